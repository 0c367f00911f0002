// The service-router client: ServiceRouter_Proxy, the process's one plugin-side endpoint of
// the router connection, with the classes around it (service connections and their
// negotiator, the direct-connection listener, named values, shutdown and connection-died
// listeners, the forwarding trace log) and its process-wide state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include "services/servicerouter_proxy/servicerouter_proxy_lists.h"
#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/gen_switch.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_linkedlist.h"
#include "shared/zpx_transport/zpx_sharedstring.h"
#include "shared/zpx_transport/zpx_transport.h"

class ServiceFactory;
class SharedObjectConnection;
class ServiceRouter_Proxy;
class UTCommand;

/// DelaySvcRouterEnvVarPassing (compiled in as 1): environment variables set before the
/// router connection are kept and sent after the negotiation.
extern KSwitch DelaySvcRouterEnvVarPassing;

// ---- Named values ----

/// A value this plugin tells other plugins by name.
class NameValueResolver {
 public:
  /// Copies of both texts.
  NameValueResolver(const char* name, const char* value, bool enabled);
  virtual ~NameValueResolver();
  NameValueResolver(const NameValueResolver&) = delete;
  NameValueResolver& operator=(const NameValueResolver&) = delete;

  virtual const char* getName();
  /// True when name and the resolver's name are both set and equal byte for byte.
  virtual bool matches(const char* name);
  /// The value when matches(name), else null.
  virtual const char* getValue(const char* name);
  /// Enabled values travel with every service-connection request.
  bool isEnabled() const { return _enabled; }

 protected:
  bool _enabled;
  char* _name;
  char* _value;
};

/// The resolver "cwd": the current directory at construction; when it could not be read
/// then, the base library's current directory when first asked for.
class CwdNameValueResolver : public NameValueResolver {
 public:
  CwdNameValueResolver();
  const char* getValue(const char* name) override;
};

/// (plugin id, name), ordered by id, then by name in strcmp order (null as "").
struct PluginNameKey {
  PluginNameKey(int32_t pluginId, const char* text) : plugin_id(pluginId), name(text) {}
  bool operator<(const PluginNameKey& other) const;

  int32_t plugin_id;
  SharedString name;
};

/// A PluginConnectedEvent kept per cookie.
struct PluginConnectedReply {
  int32_t pluginID = -1;
  char* errors = nullptr;
};

/// A ConnectionReplyEvent kept until its request finds it; the texts are its own.
struct ConnectionReply {
  char* serviceName = nullptr;
  int32_t localRN = 0;
  bool wasFound = false;
  bool is_shared_object = false;
  bool wasAccepted = false;
  int32_t serviceRN = 0;
  int32_t plugin_id = 0;
  int32_t plugin_pid = 0;
  char* shared_object_name = nullptr;
  int32_t client_cookie = 0;
  char* error_msg = nullptr;

  /// Releases the three texts.
  void release();
};

// ---- Service connections ----

class DirectConnect_ZPXSocketListener;

/// One service connection of this plugin.
class ServiceConnectionEntry {
 public:
  /// Takes a reference on connection; owns sharedObject and one reference on listener.
  ServiceConnectionEntry(ZPXSpecClass* connection, bool isSharedObject, int32_t pluginId,
                         bool isIncoming, SharedObjectConnection* sharedObject,
                         DirectConnect_ZPXSocketListener* listener);
  /// Releases the connection, deletes the shared object, closes the direct transport and
  /// releases the listener.
  ~ServiceConnectionEntry();
  ServiceConnectionEntry(const ServiceConnectionEntry&) = delete;
  ServiceConnectionEntry& operator=(const ServiceConnectionEntry&) = delete;

  ZPXSpecClass* getConnection() const { return _connection; }
  int32_t getPluginId() const { return _plugin_id; }
  bool isSharedObject() const { return _is_shared_object; }
  bool isIncoming() const { return _is_incoming; }
  SharedObjectConnection* getSharedObjectConnection() const { return _shared_object; }
  DirectConnect_ZPXSocketListener* getDirectListener() const { return _direct_listener; }

 private:
  ZPXSpecClass* _connection;
  int32_t _plugin_id;
  bool _is_shared_object;
  bool _is_incoming;
  SharedObjectConnection* _shared_object;
  DirectConnect_ZPXSocketListener* _direct_listener;
};

/// An accepted connection whose negotiation is not finished.
struct PendingNegotiation {
  ZPXSpecClass* connection;
  int32_t pluginId;
  ServiceFactory* factory;
};

/// Finishes the negotiation of accepted connections at idle time.
class Negotiator final : public Idler {
 public:
  explicit Negotiator(ServiceRouter_Proxy* proxy);
  /// Leaves the idle notifier when it still has records; their connections are released.
  ~Negotiator();
  Negotiator(const Negotiator&) = delete;
  Negotiator& operator=(const Negotiator&) = delete;

  /// Queues the interface description for the requester and keeps the record.
  void addConnection(ZPXSpecClass* connection, int32_t pluginId, ServiceFactory* factory);
  void idle(IdleNotifier* notifier) override;
  bool runWhenNested() override;
  /// The records still waiting.
  int32_t pendingCount() const { return _pending.count(); }

 private:
  bool finish(const PendingNegotiation& record);

  ServiceRouter_Proxy* _proxy;
  OwnedList<PendingNegotiation> _pending;
};

/// Drives the transport of a direct connection; counted by hand.
class DirectConnect_ZPXSocketListener : public ZPXSocketListener {
 public:
  /// Takes a reference on the transport (the base) and on the proxy.
  DirectConnect_ZPXSocketListener(ZPXTransport* transport, ServiceRouter_Proxy* proxy,
                                  ZPXLog* log);
  /// Ends the process when the count is not 0; else releases the proxy.
  ~DirectConnect_ZPXSocketListener() override;

  void addRef() { ++_ref_count; }
  /// Deletes the listener at 0 or below.
  void release();
  /// Reads; on a listening transport accepts the peer (a peer off the loopback network is
  /// refused by the transport).
  void onReadable() override;
  void setLog(ZPXLog* log) { _log = log; }
  ZPXLog* getLog() const { return _log; }

 private:
  ServiceRouter_Proxy* _proxy;
  int32_t _ref_count = 1;
  ZPXLog* _log;
};

/// A retry policy that also ends a wait once its service connection is down.
class ServiceConnRetryHandler : public ZPXRetryHandler {
 public:
  /// On the proxy's router transport (connecting when needed), limit limitMs.
  ServiceConnRetryHandler(ZPXSpecClass* connection, int32_t limitMs, ServiceRouter_Proxy* proxy);
  ServiceConnRetryHandler(ZPXSpecClass* connection, int32_t limitMs, ZPXTransport* transport);
  ~ServiceConnRetryHandler() override;
  bool retryOp() override;
  bool isCancelled() override;

 private:
  ZPXSpecClass* _connection;
};

/// Told when a service connection ends.
class ConnectionDiedListener {
 public:
  ConnectionDiedListener();
  /// Takes a reference on connection.
  explicit ConnectionDiedListener(ZPXSpecClass* connection);
  /// Releases the connection.
  virtual ~ConnectionDiedListener();
  ConnectionDiedListener(const ConnectionDiedListener&) = delete;
  ConnectionDiedListener& operator=(const ConnectionDiedListener&) = delete;

  virtual void connectionDied(ZPXSpecClass* connection);
  /// True: removed from the proxy once told about its own connection.
  virtual bool removeAfterNotify();
  ZPXSpecClass* getConnection() const { return _connection; }

 private:
  ZPXSpecClass* _connection;
};

/// Told when the proxy shuts down.
class SRProxyShutdownListener {
 public:
  SRProxyShutdownListener() = default;
  explicit SRProxyShutdownListener(void* data) : _data(data) {}
  virtual ~SRProxyShutdownListener();
  virtual void proxyShutdown(ServiceRouter_Proxy* proxy) = 0;

 protected:
  void* _data = nullptr;
};

/// A trace log whose lines go to the router as LogMessageEvent.
class ForwardingZPXLog : public ZPXLog {
 public:
  explicit ForwardingZPXLog(ServiceRouter_Proxy* proxy);
  /// "time: program(pid): group(local,remote): "; without an originator "time:
  /// program(pid): ".
  void writePrefix(ZPXSpecClass* originator) override;
  /// Sends the line; a line the sending itself traces is never sent again.
  void writeLine(const char* line) override;

 private:
  ServiceRouter_Proxy* _proxy;
  bool _forwarding = false;
};

// ---- The proxy ----

/// What a request for a service connection asks the router for.
struct ServiceRequest {
  const char* serviceName;
  int32_t providingPluginId;
  const char* working_dir;
  bool local_only;
  bool no_reuse;
  bool client_start;
  bool direct_connect;
};

class ServiceRouter_Proxy : public ServiceRouter_plugin_Impl {
 public:
  ServiceRouter_Proxy();

  // ---- Process-wide ----

  /// Starts the process-wide proxy (constructing it when there is none) once.
  static bool startup(bool persistent, int* argc, char** argv, const char* programName,
                      bool isPrivate, RetryHandler* rt, bool startNow, bool mayLaunch);
  /// Asks the router to let this plugin go and releases the process-wide proxy.
  static void shutdown(bool waitForChildren);
  static bool waitForOtherPersistentServices(RetryHandler* rt, int32_t limitMs);
  static bool reportOtherPersistentServices(RetryHandler* rt);
  static bool hasConnectOption(int argc, char** argv);
  static bool isServiceRouterOption(int argc, char** argv, int index, int* entries);
  static void setReportAbnormalShutdown(bool report);
  static char* resolvePathForPlugin(int32_t pluginId, const char* path, RetryHandler* rt);

  // ---- Life, state and small requests (servicerouter_proxy_object.cpp) ----

  void requestShutdown(RetryHandler* rt);
  void notifyShutdown();
  void addShutdownListener(SRProxyShutdownListener* listener);
  bool removeShutdownListener(SRProxyShutdownListener* listener);
  bool isAlive();
  bool hasLiveTransport();
  bool isConnected() const { return _connected; }
  bool wasLaunchedByRouter() const { return _launched_by_router; }
  bool isPersistent() const { return _persistent; }
  const char* getZone() const { return _zone; }
  const char* getServiceRouterDir() const { return _router_dir; }
  int32_t getPluginId() const { return _plugin_id; }
  ZPXLog* getLog() const { return _log; }
  void setWaitForChildren(bool wait) { _wait_for_children = wait; }
  /// The router transport after ensureConnected; null when that fails.
  ZPXTransport* getTransport();
  /// Replaces the trace log (owned) on the proxy and on every connection that held the old
  /// one, before the old one goes.
  void setLog(ZPXLog* log);
  bool addService(ServiceFactory* factory, RetryHandler* rt);
  bool setPersistent(bool persistent, RetryHandler* rt, ZPXError* error);
  int32_t numPersistentServices(RetryHandler* rt, int32_t* numTotal);
  bool getConnectedPluginInfo(RetryHandler* rt, ConnectedPluginInfoList* list);
  bool shutdownNow(const char* message);
  void setEnvironmentVariable(const char* name, const char* value);
  char* getEnvironmentVariable(const char* name);
  bool dumpPluginLog(int32_t plugin_id, const char* reason, bool trace,
                     const char* trace_filename, const char* history_dir,
                     uint64_t history_buf_size);
  bool debugPlugin(const char* plugin_name, bool doDebug);
  void onShutdownNowEvent(const char* shutdown_message) override;

  // ---- Connecting (servicerouter_proxy_connect.cpp) ----

  bool ensureConnected(RetryHandler* rt);
  bool connectOrLaunch(RetryHandler* rt);
  bool connect(const char* host, int32_t port, int32_t loggingConnectionId);
  bool launchServiceRouter(RetryHandler* rt, bool isPrivate);
  bool negotiateWithRouter(bool persistent, RetryHandler* rt);
  bool waitForPluginId(RetryHandler* rt);
  bool startupConnect(bool persistent, const char* host, int32_t port, RetryHandler* rt);
  bool startupOnTransport(bool persistent, ZPXTransport* transport, RetryHandler* rt);
  bool startupMe(bool persistent, RetryHandler* rt);
  bool getServiceRouterLocation(const char** host, int32_t* port, RetryHandler* rt);
  void onPluginId(int32_t plugin_id) override;
  void onRNBlockReservedEvent(ServiceRouterArray32 rn_list) override;
  void onLocationEvent(const char* hostname, int32_t port) override;

  // ---- Service connections (servicerouter_proxy_connections.cpp) ----

  bool requestServiceConnection(const char* serviceName, ZPXSpecClass* connection, bool* found,
                                bool* accepted, RetryHandler* rt, const char* working_dir,
                                bool local_only, bool no_reuse, bool client_start,
                                bool direct_connect, char** errorText);
  bool connectToService(const char* serviceName, ZPXSpecClass* connection,
                        int32_t providingPluginId, RetryHandler* rt, bool direct_connect,
                        char** errorText);
  bool waitForConnection(const char* serviceName, ZPXSpecClass* connection, bool* found,
                         bool* accepted, int32_t cookie, RetryHandler* rt,
                         DirectConnect_ZPXSocketListener* listener, char** errorText);
  int32_t nextClientCookie() { return _client_cookie_counter++; }
  void onConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound,
                              bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                              int32_t plugin_id, int32_t plugin_pid,
                              const char* shared_object_name, int32_t client_cookie,
                              const char* error_msg) override;
  void onConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                  int32_t serviceRN, int32_t remoteRN,
                                  ServiceRouterStringArray name_value_pairs, bool direct_connect,
                                  int32_t direct_connect_port,
                                  const char* direct_connect_addr) override;
  bool closeConnection(ZPXSpecClass* connection, RetryHandler* rt, bool force);
  void onConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override;
  void dropConnectionEntry(ServiceConnectionEntry* entry, bool wasEstablished, bool outgoing);
  void notifyConnectionDied(ZPXSpecClass* connection);
  void addConnectionDiedListener(ConnectionDiedListener* listener);
  bool removeConnectionDiedListener(ConnectionDiedListener* listener);

  // ---- Connection lists (servicerouter_proxy_entries.cpp) ----

  void addEstablishedConnection(ZPXSpecClass* connection, bool isSharedObject, int32_t pluginId,
                                bool isIncoming, SharedObjectConnection* sharedObject,
                                DirectConnect_ZPXSocketListener* listener);
  void appendEstablishedEntry(ServiceConnectionEntry* entry);
  void addNegotiatingConnection(ZPXSpecClass* connection, int32_t pluginId, bool isIncoming,
                                DirectConnect_ZPXSocketListener* listener);
  void removeConnection(ZPXSpecClass* connection);
  void removeNegotiatingConnection(ZPXSpecClass* connection);
  ServiceConnectionEntry* takeNegotiatingEntry(ZPXSpecClass* connection);
  bool isOutgoingConnection(ZPXSpecClass* connection);
  int32_t getPluginIdOfConnection(ZPXSpecClass* connection);
  ZPXSpecClass* findConnectionByPluginId(int32_t pluginId);
  int32_t numServiceConnections() const { return _established.count() + _negotiating.count(); }
  int32_t numAcceptedConnections() const { return _num_accepted; }
  bool connectionsChanged() const { return _connections_changed; }
  /// Marks the accepted connection's arrival for its counters (used by the Negotiator).
  void noteAccepted(ServiceConnectionEntry* entry);
  void noteConnectionsChanged() { _connections_changed = true; }
  /// The routing numbers that belong to this plugin.
  bool usesRN(int32_t rn) const;
  /// Deletes an entry taken off the lists, its connection no longer tracing into the log.
  void deleteEntry(ServiceConnectionEntry* entry);

  // ---- Plugins, names and values (servicerouter_proxy_plugins.cpp) ----

  int32_t launchPlugin(char** argv, int32_t count, RetryHandler* rt, bool client_start,
                       char** errorText, const char* working_dir);
  int32_t launchPluginCommandLine(const char* commandLine, RetryHandler* rt, bool client_start,
                                  char** errorText);
  int32_t connectPlugin(const char* host, int32_t port, RetryHandler* rt, char** errorText);
  int32_t waitForPluginConnected(int32_t cookie, RetryHandler* rt, char** errorText);
  int32_t getPluginIdForService(const char* serviceName, const char* working_dir,
                                RetryHandler* rt, bool startup_if_not_running, bool* found);
  PluginIdForServiceReply* waitForPluginIdForService(int32_t cookie, RetryHandler* rt);
  const char* getValueOfNameOnPlugin(int32_t pluginId, const char* name, RetryHandler* rt);
  const char* getPluginCwd(int32_t pluginId, RetryHandler* rt);
  char* waitForValueOfName(int32_t pluginId, const char* name, RetryHandler* rt);
  char* resolvePathForConnection(ZPXSpecClass* connection, const char* path, RetryHandler* rt);
  void addNameValueResolver(NameValueResolver* resolver);
  int32_t numEnabledNameValueResolvers() const;
  void getLaunchedPluginPids(LinkedList<int32_t>* pids) const;
  bool forgetLaunchedPlugin(int32_t processHandle);
  void onRequestLogDump(const char* reason, bool trace, const char* trace_filename,
                        const char* history_dir, uint64_t history_buf_size) override;
  void onPluginIdForServiceReplyEvent(int32_t cookie, const char* service_name,
                                      int32_t plugin_id, bool found) override;
  void onPluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) override;
  void onForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                             const char* name) override;
  void onValueOfNameOnPluginEvent(int32_t plugin_id, const char* name,
                                  const char* value) override;
  void onStartPlugin(ServiceRouterStringArray args, int32_t cookie, const char* working_dir,
                     ServiceRouterStringArray envs) override;
  void onStartLogging(bool log_full_message) override;

  // ---- Options (servicerouter_proxy_options.cpp) ----

  void parseOptions(int* argc, char** argv);
  bool checkOptions();
  void debugStartup();

  // ---- Send wrappers ----

  virtual void sendDebugPlugin(const char* plugin_name, bool do_debug, const char* debugger,
                               const char* debugger_opts, int32_t formatCount, char** format,
                               bool wait, RetryHandler* rt, ZPXError* error);
  virtual void sendRequestPluginConnect(const char* host, int32_t port, int32_t cookie, bool wait,
                                        RetryHandler* rt, ZPXError* error);
  virtual void sendRequestPluginIdForService(int32_t cookie, const char* serviceName,
                                             const char* working_dir,
                                             bool startup_if_not_running, bool wait,
                                             RetryHandler* rt, ZPXError* error);
  virtual void sendRequestServiceRouterDisconnect(bool wait, RetryHandler* rt, ZPXError* error);
  virtual void sendRequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                            const char* working_dir, bool local_only,
                                            int32_t client_cookie, bool no_reuse,
                                            bool client_start, bool direct_connect,
                                            int32_t direct_connect_port, bool wait,
                                            RetryHandler* rt, ZPXError* error);
  virtual void sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait,
                                         RetryHandler* rt, ZPXError* error);
  virtual void sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept,
                                           bool wait, RetryHandler* rt, ZPXError* error);
  virtual void sendStartPluginEvent(int32_t cookie, bool success, const char* error_message,
                                    bool wait, RetryHandler* rt, ZPXError* error);
  virtual void sendSetWorkingDir(const char* working_dir, bool wait, RetryHandler* rt,
                                 ZPXError* error);
  virtual void sendPersistentService(bool persistent, bool wait, RetryHandler* rt,
                                     ZPXError* error);
  virtual void sendNumPersistentServices(int32_t* num_persistent, int32_t* num_total,
                                         RetryHandler* rt, ZPXError* error);
  virtual void sendReserveRNBlock(int32_t count, bool wait, RetryHandler* rt, ZPXError* error);
  virtual void sendReleaseRN(int32_t rn, bool wait, RetryHandler* rt, ZPXError* error);
  virtual void sendRegisterServiceList(ServiceRouterStringArray names, bool wait,
                                       RetryHandler* rt, ZPXError* error);
  virtual void sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char* name, bool wait,
                                              RetryHandler* rt, ZPXError* error);
  virtual void sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id,
                                                    int32_t plugin_id, const char* name,
                                                    const char* value);

 protected:
  ~ServiceRouter_Proxy() override;

 private:
  friend class Negotiator;
  friend struct ServiceRouterProxyTestAccess;

  /// The wait of every wait of the proxy: steps until condition holds (true), the router
  /// transport dies, the endpoint is marked down (with endWhenDown) or rt gives up.
  bool waitLoop(RetryHandler* rt, bool endWhenDown, const std::function<bool()>& condition);
  bool connectToRendezvous(RetryHandler* rt);
  bool requestConnection(const ServiceRequest& request, ZPXSpecClass* connection, bool* found,
                         bool* accepted, RetryHandler* rt, char** errorText);
  bool negotiateFound(RetryHandler* rt);
  void attachRouterTransport(ZPXTransport* transport, ZPXSocketListener* listener);
  void registerServices(RetryHandler* rt, ZPXError* error);
  void closeAllConnections();
  void releaseReplies();
  void waitForLaunchedChildren();
  void logText(const char* text);
  void replaceLogOn(ZPXSpecClass* endpoint, ZPXLog* old, ZPXLog* log);
  bool acceptShared(const ConnectionReply& reply, const char* serviceName,
                    ZPXSpecClass* connection, DirectConnect_ZPXSocketListener* listener);
  bool acceptRouted(const ConnectionReply& reply, ZPXSpecClass* connection, RetryHandler* rt,
                    DirectConnect_ZPXSocketListener* listener);
  ServiceConnectionEntry* findEntry(LinkedList<ServiceConnectionEntry*>& list,
                                    ZPXSpecClass* connection) const;
  ServiceConnectionEntry* unlinkEntry(LinkedList<ServiceConnectionEntry*>& list,
                                      ZPXSpecClass* connection);
  ServiceConnectionEntry* unlinkByRNs(LinkedList<ServiceConnectionEntry*>& list,
                                      int32_t serviceRN, int32_t remoteRN);
  bool applyLoggingOption(const char* option, const char* value, bool* logging_seen);
  void applyValueOption(const char* option, const char* value);
  bool applyFlagOption(const char* option);

  int32_t _client_cookie_counter = 0;
  int32_t _plugin_id = -1;
  bool _connected = false;
  bool _persistent = false;
  std::map<SharedString, SharedString> _pending_env;
  bool _connecting = false;
  bool _start_now = false;
  bool _startup_done = false;
  bool _launched_by_router = false;
  bool _may_launch = true;
  bool _started = false;
  bool _wait_for_children = false;
  char* _zone = nullptr;
  int32_t _client_start_cookie = -1;
  bool _client_start_cookie_given = false;
  char* _program_name = nullptr;
  bool _connections_changed = false;
  int32_t _num_accepted = 0;
  std::map<int32_t, ServiceFactory*>* _rn_services;
  OwnedList<ServiceFactory*> _pending_services;
  OwnedList<ServiceFactory*> _services_awaiting_rn;
  Negotiator* _negotiator;
  OwnedList<ServiceConnectionEntry*> _established;
  OwnedList<ServiceConnectionEntry*> _negotiating;
  std::map<PluginNameKey, char*> _value_cache;
  std::map<int32_t, bool> _used_rns;
  OwnedList<NameValueResolver*> _resolvers;
  OwnedList<ConnectionDiedListener*>* _died_listeners;
  OwnedList<SRProxyShutdownListener*>* _shutdown_listeners;
  OwnedList<ConnectionReply>* _connection_replies;
  OwnedList<int32_t>* _spare_rns;
  std::map<int32_t, PluginConnectedReply>* _plugin_connected_replies;
  std::map<PluginNameKey, char*>* _value_replies;
  std::map<int32_t, PluginIdForServiceReply*>* _plugin_id_replies;
  ZPXLog* _log = nullptr;
  FILE* _log_file = nullptr;
  bool _private = false;
  bool _new_router = false;
  UTCommand* _router_process = nullptr;
  OwnedList<UTCommand*>* _launched_plugins;
  std::map<int32_t, SharedString> _launched_plugin_names;
  int32_t _router_port = 0;
  char* _router_host = nullptr;
  char* _debug_plugin = nullptr;
  bool _stop_debug = false;
  char* _debugger = nullptr;
  char* _debugger_opts = nullptr;
  int32_t _debug_format_count = 0;
  char** _debug_format = nullptr;
  bool _debug_startup = false;
  char* _debug_debugger = nullptr;
  char* _debug_debugger_opts = nullptr;
  char* _router_dir = nullptr;
  char* _router_log_path = nullptr;
  char* _router_internal_log_path = nullptr;
  bool _log_full_message = false;
  ZPXSocketListener* _router_listener = nullptr;
  bool _shutdown_notified = false;
  /// The router transport whose creation reference the proxy holds, or null.
  ZPXTransport* _router_transport = nullptr;
};

// ---- Process-wide state ----

/// The process's proxy, or null.
ServiceRouter_Proxy* theServiceRouterProxy();
/// Sets the process's proxy (the factory that creates it at load uses this).
void setTheServiceRouterProxy(ServiceRouter_Proxy* proxy);
/// The process's proxy, constructed when there is none: what the first service factory
/// calls at load. Never connects; the proxy is destroyed when the process exits.
ServiceRouter_Proxy* servicerouter_proxy_ensure_global();
/// Releases the process's proxy now, telling its shutdown listeners, without talking to
/// the router; nothing when there is none. Runs at exit for a proxy made at load.
void servicerouter_proxy_destroy_global();
/// The last cookie handed out for launches, plugin connections and plugin-id queries.
int32_t servicerouter_request_cookie_counter();
/// The next such cookie (the first is 1).
int32_t servicerouter_next_request_cookie();
/// A shared object the router names is loaded only from the installation's service
/// directory (serviceDir): a new absolute path, or null when name is refused.
char* servicerouter_shared_object_path(const char* name, const char* serviceDir);
