// The service host: the factories that create the server objects of the services this
// library offers, kept in one process-wide list.
#pragma once

#include <cstdint>

#include "shared/zpx_transport/zpx_linkedlist.h"

class ZPXSpecClass;
class ZPXTransport;

// ---- Service factories ----

/// A named creator of server objects for one kind of service.
class ServiceFactory {
 public:
  /// Copies name; maximum -1 means no limit. With registerFactory the factory is appended to
  /// the process-wide list, which the first such factory creates.
  ServiceFactory(const char* name, int32_t maximum, bool registerFactory);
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
