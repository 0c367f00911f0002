// The service host: the factories that create the server objects of the services this
// library offers, kept in one process-wide list; the registry of the services a host started
// through the shared-object entry points; and the host's side of that contract, which loads
// a service library and pairs its own transport with the library's.
#pragma once

#include <cstdint>
#include <map>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_linkedlist.h"

class ServiceRouter_Proxy;
class ZPXSpecClass;
class ZPXTransport;

// ---- Service factories ----

/// A named creator of server objects for one kind of service.
class ServiceFactory {
 public:
  /// Copies name; maximum -1 means no limit. With registerFactory the factory is appended to
  /// the process-wide list, which the first such factory creates.
  ServiceFactory(const char* name, int32_t maximum, bool registerFactory);
  /// Copies name; hands the factory to proxy (addService without a retry policy), neither
  /// creating the process's proxy nor registering in the list. A null proxy gets nothing.
  ServiceFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t maximum);
  /// Frees the name. A registered factory lives until the process ends.
  virtual ~ServiceFactory();
  ServiceFactory(const ServiceFactory&) = delete;
  ServiceFactory& operator=(const ServiceFactory&) = delete;

  /// True when the maximum is -1 or the instance count is below it.
  virtual bool canCreate();
  /// A new server object attached to transport with those routing numbers, or null.
  virtual ZPXSpecClass* createService(ZPXTransport* transport, int32_t localRN,
                                      int32_t remoteRN) = 0;
  /// Told when a connection that the service router handed over is set up; does nothing.
  virtual void connectionReady(ZPXSpecClass* connection);

  /// The service name.
  const char* getName() const { return _name; }
  /// The instance count (nothing raises it).
  int32_t getInstanceCount() const { return _instance_count; }
  /// True once createConnection has created a server object.
  bool wasUsed() const { return _used; }

  /// createService when canCreate allows it; a server object created marks the factory and
  /// the process as used. Null when none was created.
  ZPXSpecClass* createConnection(ZPXTransport* transport, int32_t localRN, int32_t remoteRN);

 private:
  char* _name;
  int32_t _maximum;
  int32_t _instance_count = 0;
  bool _used = false;
};

/// True once any factory of the process created a server object.
bool anyServiceCreated();

/// The process-wide list of registered factories, in registration order. It does not own
/// the factories and never loses one.
class ServiceFactoryList {
 public:
  /// The list, or null while no factory has registered.
  static ServiceFactoryList* instance();

  ServiceFactoryList() = default;
  /// Frees the list's nodes, never the factories.
  ~ServiceFactoryList() { _factories.clear(); }
  ServiceFactoryList(const ServiceFactoryList&) = delete;
  ServiceFactoryList& operator=(const ServiceFactoryList&) = delete;

  /// Appends factory at the tail.
  void append(ServiceFactory* factory) { _factories.pushBack(factory); }
  /// The factories, for iteration from the head in registration order.
  const LinkedList<ServiceFactory*>& begin() const { return _factories; }
  /// The first factory registered under exactly that name (case matters), or null (also
  /// for a null name).
  ServiceFactory* find(const char* name) const;
  /// The number of registered factories.
  int32_t size() const { return _factories.count(); }

 private:
  LinkedList<ServiceFactory*> _factories;
};

// ---- Services started through the shared-object entry points ----

/// A host's callback, called with the argument the host gave.
using SharedObjectHostCallback = void (*)(int32_t argument);

/// The shared-object entry points, as a host calls them.
using SharedObjectInitializeFn = int32_t (*)(const char* serviceName, int32_t* hostStart,
                                             int32_t* hostLength, int32_t* hostCapacity,
                                             char** hostBuffer, void (*hostWake)(int32_t),
                                             int32_t hostWakeArgument, int32_t** start,
                                             int32_t** length, int32_t** capacity,
                                             char*** buffer, void (**wake)(int32_t),
                                             int32_t* wakeArgument, void (*hostCallback)(int32_t),
                                             int32_t hostCallbackArgument,
                                             const char* libraryPath);
using SharedObjectNegotiateFn = unsigned char (*)(int32_t id);
using SharedObjectServiceFn = void (*)(int32_t id);

/// The event-loop listener of one service: it has no socket, so every socket pass of the
/// process-wide loop finds it ready; it then calls the host back and pulls what the host
/// queued. Holds a reference on the transport.
class HostFuncListener : public SocketListener {
 public:
  /// Takes a transport reference and registers with the process-wide loop unless that is
  /// gone.
  HostFuncListener(SharedObjectHostCallback callback, int32_t argument, ZPXTransport* transport);
  /// Releases the transport and leaves the loop, when it still exists.
  ~HostFuncListener() override;

  bool isActive() override;
  int getSocket() override;
  bool wantsRead() override;
  bool wantsWrite() override;
  bool hasPendingWork() override;
  bool isDead() override;
  /// Calls the host back, then pulls and delivers what the host queued.
  void onReadable() override;
  void onWritable() override;
  void processPending() override;
  void onDead() override;

 private:
  SharedObjectHostCallback _callback;
  int32_t _argument;
  ZPXTransport* _transport;
};

/// One started service: its server object (one reference held) and its listener (owned).
class SharedObjectService {
 public:
  SharedObjectService(ZPXSpecClass* connection, HostFuncListener* listener,
                      SharedObjectHostCallback callback, int32_t argument);
  /// Closes the service's transport, releases the server object, then deletes the listener.
  ~SharedObjectService();
  SharedObjectService(const SharedObjectService&) = delete;
  SharedObjectService& operator=(const SharedObjectService&) = delete;

  ZPXSpecClass* getConnection() const { return _connection; }
  /// Calls the host's callback with its argument.
  void callHost() const;

 private:
  ZPXSpecClass* _connection;
  HostFuncListener* _listener;
  SharedObjectHostCallback _callback;
  int32_t _argument;
};

/// The process-wide registry of started services, by id.
class SharedObjectServiceList {
 public:
  /// The registry, or null while none exists.
  static SharedObjectServiceList* instance();
  /// The registry, created (ids from 1) when none exists.
  static SharedObjectServiceList* obtain();
  /// Deletes the registry; the next obtain starts the ids at 1 again.
  static void destroy();

  SharedObjectServiceList() = default;
  /// Deletes every remaining service.
  ~SharedObjectServiceList();
  SharedObjectServiceList(const SharedObjectServiceList&) = delete;
  SharedObjectServiceList& operator=(const SharedObjectServiceList&) = delete;

  /// Starts the service named serviceName on a new in-process transport paired with the
  /// host's queue cells and wake function; outputs the new transport's cells, wake function
  /// and id. The new service id (from 1, in the order of successful starts), or -1 when no
  /// factory of that name exists or it declines; a failed start leaves nothing behind.
  int32_t initializeService(const char* serviceName, int32_t* hostStart, int32_t* hostLength,
                            int32_t* hostCapacity, char** hostBuffer,
                            void (*hostWake)(int32_t), int32_t hostWakeArgument,
                            int32_t** start, int32_t** length, int32_t** capacity,
                            char*** buffer, void (**wake)(int32_t), int32_t* wakeArgument,
                            SharedObjectHostCallback hostCallback, int32_t hostCallbackArgument);
  /// True when the service was found and ended.
  bool shutdownService(int32_t id);
  /// The number of live services.
  int32_t size() const { return static_cast<int32_t>(_services.size()); }
  /// The service's server object, or null.
  ZPXSpecClass* getConnection(int32_t id) const;
  /// The service's transport, or null.
  ZPXTransport* getTransport(int32_t id) const;
  /// When the host queued input: pulls and delivers it, then calls the host back when
  /// output is queued. Nothing when the host queued nothing.
  void driveIdle(int32_t id);

 private:
  SharedObjectService* find(int32_t id) const;

  int32_t _last_id = 0;
  std::map<int32_t, SharedObjectService*> _services;
};

// ---- The host's side: loading a service library ----

/// One service of a service library, as the process that uses it sees it: the library
/// loaded (never unloaded), its service started on an in-process transport paired with this
/// side's, and this side's endpoint negotiated with the service's.
class SharedObjectConnection {
 public:
  /// The four entry points of a service library.
  struct EntryPoints {
    SharedObjectInitializeFn initializeService = nullptr;
    SharedObjectServiceFn shutdownService = nullptr;
    SharedObjectNegotiateFn negotiate = nullptr;
    SharedObjectServiceFn driveIdle = nullptr;
  };

  SharedObjectConnection() = default;
  /// Leaves the registry, ends the library's service, releases the endpoint and the
  /// transport; the library stays loaded.
  virtual ~SharedObjectConnection();
  SharedObjectConnection(const SharedObjectConnection&) = delete;
  SharedObjectConnection& operator=(const SharedObjectConnection&) = delete;

  /// Loads libraryName (as given, else with ".dll", else with ".so"), starts serviceName in
  /// it and negotiates connection (one reference taken) with it. True when the interface is
  /// negotiated; false, with a message for each failure but a library that cannot be loaded.
  bool connect(const char* libraryName, const char* serviceName, ZPXSpecClass* connection);
  /// connect with the entry points of a library that is already at hand; libraryName is the
  /// program path the library receives.
  bool connect(const EntryPoints& entryPoints, const char* libraryName, const char* serviceName,
               ZPXSpecClass* connection);

  /// This side's transport, or null.
  ZPXTransport* getTransport() const { return _transport; }
  /// The name under which the library was loaded, or null.
  const char* getLibraryName() const { return _library_name; }
  /// The id the library gave the service (-1 when it refused, 0 before the start).
  int32_t getServiceId() const { return _service_id; }
  /// This connection's id in the host-side registry (0 before the start).
  int32_t getOwnId() const { return _own_id; }

 private:
  void attach(ZPXSpecClass* connection);
  bool load(const char* libraryName);
  bool resolve();
  bool start(const char* serviceName);

  ZPXTransport* _transport = nullptr;
  ZPXSpecClass* _connection = nullptr;
  char* _library_name = nullptr;
  void* _library = nullptr;
  int32_t _service_id = 0;
  int32_t _own_id = 0;
  EntryPoints _entry{};
};

/// Registers connection under ownId (creating the registry), replacing an earlier entry.
void addSharedObjectConnection(int32_t ownId, SharedObjectConnection* connection);
/// Forgets ownId; nothing when it is not registered.
void removeSharedObjectConnection(int32_t ownId);
/// The connection registered under ownId, or null.
SharedObjectConnection* findSharedObjectConnection(int32_t ownId);
/// The host callback given to a library: pulls and delivers what the library queued for the
/// connection registered under ownId.
void wakeSharedObjectConnection(int32_t ownId);

// ---- The service-router client ----
// The router client's interface: the plugin interface and its records, the proxy, the
// rendezvous files and the service event loop.
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"     // NOLINT(build/include_order)
#include "services/servicerouter_proxy/servicerouter_proxy_eventloop.h"  // NOLINT(build/include_order)
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"  // NOLINT(build/include_order)
