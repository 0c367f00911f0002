// The router proxy's object: construction and destruction, the process-wide proxy with its
// start-up and shutdown, the state queries, the small requests and the send wrappers.
#include <cstdint>
#include <cstdio>

#include "platform/plat_handles.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_deleteable.h"
#include "shared/libcxxutil/ut_system.h"

// Holds the process's one router proxy and carries it from creation through start-up to shutdown.
// The proxy is created on first demand, unconnected; startup() applies the settings and may
// connect, while services and variables given earlier are queued on the object. Ending it means
// telling the shutdown listeners, clearing the process-wide pointer and dropping the reference,
// after which the destructor closes connections, frees replies and waits for launched children.
// The remaining methods are thin requests to the router, which differ mainly in whether they wait
// and whether they look at the status.
KSWITCH_DEFINE(DelaySvcRouterEnvVarPassing, 1);

namespace {

// Stands for the reference the proxy was created with. Code that ends the proxy clears this first
// and releases afterwards.
constinit ServiceRouter_Proxy* g_proxy = nullptr;
// Raised before it is handed out, so the first cookie is 1.
constinit int32_t g_request_cookie = 0;
constinit bool g_report_abnormal_shutdown = false;
constinit bool g_exit_release_registered = false;

// Limit for each child separately, used only when waiting was asked for; otherwise the limit is 0.
constexpr int32_t kChildWaitMs = 30000;

// Releases the process-wide proxy when the process exits.
class GlobalProxyRelease : public DeleteAble {
 public:
  ~GlobalProxyRelease() override { servicerouter_proxy_destroy_global(); }
};

// Registers once per process, although a proxy can be created anew after a shutdown. The release
// looks up g_proxy when it runs, so one registration serves whichever proxy is current then.
void release_at_exit() {
  if (g_exit_release_registered) return;
  g_exit_release_registered = true;
  DeleteAble::registerAtExit(new GlobalProxyRelease, 0.0f);
}

// Declared ahead because waitForLaunchedChildren passes it as a callback, while its body needs the
// proxy's methods.
void report_router_still_alive(int32_t, const char* name);

}  // namespace

ServiceRouter_Proxy* theServiceRouterProxy() { return g_proxy; }

// Swaps the pointer only: the previous proxy is neither notified nor released, no reference is
// taken on the new one, and no release at exit is registered.
void setTheServiceRouterProxy(ServiceRouter_Proxy* proxy) { g_proxy = proxy; }

ServiceRouter_Proxy* servicerouter_proxy_ensure_global() {
  if (g_proxy == nullptr) {
    g_proxy = new ServiceRouter_Proxy();
    release_at_exit();
  }
  return g_proxy;
}

// Clears the pointer before notifying, so a listener that asks for the process-wide proxy gets
// null. It sends the router no disconnect request, unlike shutdown(). After shutdown() there is
// nothing left to do here and the call returns at once.
void servicerouter_proxy_destroy_global() {
  ServiceRouter_Proxy* proxy = g_proxy;
  if (proxy == nullptr) return;
  g_proxy = nullptr;
  proxy->notifyShutdown();
  proxy->release();
}

int32_t servicerouter_request_cookie_counter() { return g_request_cookie; }

int32_t servicerouter_next_request_cookie() { return ++g_request_cookie; }

// ---- Construction and destruction ----

ServiceRouter_Proxy::ServiceRouter_Proxy()
    : _rn_services(new std::map<int32_t, ServiceFactory*>),
      _negotiator(nullptr),
      _died_listeners(new OwnedList<ConnectionDiedListener*>),
      _shutdown_listeners(new OwnedList<SRProxyShutdownListener*>),
      _connection_replies(new OwnedList<ConnectionReply>),
      _spare_rns(new OwnedList<int32_t>),
      _plugin_connected_replies(new std::map<int32_t, PluginConnectedReply>),
      _value_replies(new std::map<PluginNameKey, char*>),
      _plugin_id_replies(new std::map<int32_t, PluginIdForServiceReply*>),
      _launched_plugins(new OwnedList<UTCommand*>) {
  _negotiator = new Negotiator(this);
  // The list owns its resolvers; the destructor deletes them one by one.
  _resolvers.pushBack(new CwdNameValueResolver());
}

ServiceRouter_Proxy::~ServiceRouter_Proxy() {
  logText("Destroying ServiceRouter_Proxy.\n");
  gen_free_hook(_debugger);
  gen_free_hook(_debugger_opts);
  gen_free_hook(_debug_debugger);
  gen_free_hook(_debug_debugger_opts);
  gen_free_hook(_debug_plugin);
  for (int32_t i = 0; i < _debug_format_count; ++i) gen_free_hook(_debug_format[i]);
  gen_free_hook(_debug_format);
  gen_free_hook(_router_dir);
  delete _rn_services;
  delete _negotiator;
  // Runs while the log still exists, since closing a connection may trace.
  closeAllConnections();
  gen_free_hook(_router_log_path);
  gen_free_hook(_router_internal_log_path);
  // Nothing may still trace into the log once it is gone.
  setSendLog(nullptr);
  setReceiveLog(nullptr);
  // Deleted before the file is closed, in case the log still has something to write to it.
  delete _log;
  if (_log_file != nullptr) std::fclose(_log_file);
  for (auto& [key, value] : _value_cache) gen_free_hook(value);
  attachRouterTransport(nullptr, nullptr);
  for (LinkedListNode* n = _resolvers.head(); n != nullptr; n = n->next) {
    delete LinkedList<NameValueResolver*>::valueOf(n);
  }
  delete _died_listeners;
  delete _shutdown_listeners;
  // Frees what the reply containers point to, so it has to come before the containers themselves
  // are deleted below.
  releaseReplies();
  // By now the connections are closed and the router transport is detached, so this process does
  // not hold on to the router while waiting for it to end.
  waitForLaunchedChildren();
  gen_free_hook(_zone);
  gen_free_hook(_program_name);
  gen_free_hook(_router_host);
  delete _connection_replies;
  delete _spare_rns;
  delete _plugin_connected_replies;
  delete _value_replies;
  delete _plugin_id_replies;
  // Only the process-wide proxy may clear the pointer. Others exist too, such as the probe in
  // report_router_still_alive, and their end must leave it alone.
  if (g_proxy == this) g_proxy = nullptr;
  // Reached without notifyShutdown() when the last reference was simply dropped; the message
  // appears only if setReportAbnormalShutdown(true) was called.
  if (!_shutdown_notified && g_report_abnormal_shutdown) {
    gen_fprintf(stderr, "%s: Abnormal servicerouter proxy shutdown.\n", gen_getprogname());
  }
}

void ServiceRouter_Proxy::closeAllConnections() {
  for (LinkedList<ServiceConnectionEntry*>* list : {&_negotiating, &_established}) {
    // Takes the head afresh on each turn instead of stepping along the list, and unlinks the entry
    // before touching its connection. The calls below may therefore change the list without
    // upsetting the loop.
    while (LinkedListNode* node = list->head()) {
      ServiceConnectionEntry* entry = LinkedList<ServiceConnectionEntry*>::valueOf(node);
      list->erase(node);
      entry->getConnection()->setConnectionDown();
      deleteEntry(entry);
    }
  }
}

// Frees the contents but leaves the containers with stale pointers, so it is fit only for the
// destructor, which deletes them afterwards.
void ServiceRouter_Proxy::releaseReplies() {
  for (LinkedListNode* n = _connection_replies->head(); n != nullptr; n = n->next) {
    LinkedList<ConnectionReply>::valueOf(n).release();
  }
  for (auto& [cookie, reply] : *_plugin_connected_replies) gen_free_hook(reply.errors);
  for (auto& [key, value] : *_value_replies) gen_free_hook(value);
  for (auto& [cookie, reply] : *_plugin_id_replies) delete reply;
}

void ServiceRouter_Proxy::waitForLaunchedChildren() {
  // The limit is per child, not shared: with two plugins and the router each using it up, the wait
  // comes to about 90 seconds.
  const int32_t wait_ms = _wait_for_children ? kChildWaitMs : 0;
  for (LinkedListNode* n = _launched_plugins->head(); n != nullptr; n = n->next) {
    UTCommand* command = LinkedList<UTCommand*>::valueOf(n);
    const int32_t handle = command->getPid(false);
    SharedString name("plugin");
    // A known name is added to the label, giving "plugin foo" instead of "plugin". The handle's
    // entry is dropped, as it means nothing once the child is gone.
    if (auto found = _launched_plugin_names.find(handle); found != _launched_plugin_names.end()) {
      name.appendChar(' ');
      name.appendString(found->second);
      _launched_plugin_names.erase(found);
    }
    ut_wait_for_child(handle, name.c_str(), wait_ms, _wait_for_children, _wait_for_children,
                      nullptr);
    delete command;
  }
  delete _launched_plugins;
  if (_router_process == nullptr) return;
  // The router comes last, after the plugins, and is the one child with a callback for the case
  // that it does not end.
  ut_wait_for_child(_router_process->getPid(false), "svc_router", wait_ms, _wait_for_children,
                    _wait_for_children, report_router_still_alive);
  delete _router_process;
}

void ServiceRouter_Proxy::logText(const char* text) {
  if (_log == nullptr) return;
  _log->logStart(this);
  _log->append(text);
  _log->logEnd(this);
}

// ---- The process-wide proxy ----

bool ServiceRouter_Proxy::startup(bool persistent, int* argc, char** argv,
                                  const char* programName, bool isPrivate, RetryHandler* rt,
                                  bool startNow, bool mayLaunch) {
  ServiceRouter_Proxy* proxy = servicerouter_proxy_ensure_global();
  // Only the first call has an effect. A later one returns true without reading its arguments, and
  // without saying whether the first managed to connect.
  if (proxy->_started) return true;
  proxy->_started = true;
  proxy->_persistent = persistent;
  proxy->_private = isPrivate;
  proxy->_start_now = startNow;
  proxy->_may_launch = mayLaunch;
  proxy->parseOptions(argc, argv);
  proxy->logText("Created global ServiceRouter_Proxy.\n");
  proxy->debugStartup();
  gen_strset(&proxy->_program_name, programName);
  const ServiceFactoryList* factories = ServiceFactoryList::instance();
  // Overrides startNow: a process that offers a service, or that the router itself launched, has
  // to connect. With startNow false and one registered factory, the connection is still made.
  if ((factories != nullptr && factories->size() > 0) || proxy->_launched_by_router) {
    proxy->_start_now = true;
  }
  // Without a reason to start now, this is true and no connection is tried.
  const bool result = !proxy->_start_now || proxy->connectOrLaunch(rt);
  // Set only after the connection attempt. Until then addService() merely queues a factory and
  // does not start an attempt of its own.
  proxy->_startup_done = true;
  return result;
}

void ServiceRouter_Proxy::shutdown(bool waitForChildren) {
  ServiceRouter_Proxy* proxy = g_proxy;
  if (proxy == nullptr) return;
  // Sent while g_proxy is still set and the connections are open, so listeners can still use both.
  proxy->requestShutdown(nullptr);
  // Only stored here; the destructor reads it, so the wait for children happens when the last
  // reference goes.
  proxy->setWaitForChildren(waitForChildren);
  g_proxy = nullptr;
  // The direct listeners of its connections hold references on the proxy: without their
  // entries gone, the release below would leave it behind, unreachable.
  proxy->closeAllConnections();
  proxy->release();
}

void ServiceRouter_Proxy::setReportAbnormalShutdown(bool report) {
  g_report_abnormal_shutdown = report;
}

bool ServiceRouter_Proxy::waitForOtherPersistentServices(RetryHandler* rt, int32_t limitMs) {
  const int64_t start = ut_get_time_ms();
  // The limit is checked between queries, so a slow query can overrun it. With a limit of 250 and
  // quick answers, the list is fetched at about 0, 100 and 200 ms, then the result is false. A
  // limit of 0 gives false without a query.
  while (ut_get_time_ms() - start < limitMs) {
    ConnectedPluginInfoList list;
    // No proxy or a failed query counts as nobody left to wait for.
    if (g_proxy == nullptr || !g_proxy->getConnectedPluginInfo(rt, &list)) return true;
    int32_t persistent = 0;
    for (int32_t i = 0; i < list.count; ++i) persistent += list.data[i]._persistent ? 1 : 0;
    // One persistent service is accepted, as that may be this process itself; waiting goes on from
    // two upwards.
    if (list.count < 2 || persistent < 2) return true;
    gen_sleep_ms(100);
  }
  return false;
}

// Answers in the opposite sense to waitForOtherPersistentServices: true means that others are
// still connected. A failed query gives false and prints nothing.
bool ServiceRouter_Proxy::reportOtherPersistentServices(RetryHandler* rt) {
  ConnectedPluginInfoList list;
  if (g_proxy == nullptr || !g_proxy->getConnectedPluginInfo(rt, &list)) return false;
  int32_t persistent = 0;
  for (int32_t i = 0; i < list.count; ++i) persistent += list.data[i]._persistent ? 1 : 0;
  if (list.count <= 1 || persistent < 2) return false;
  gen_fprintf(stderr, "ERROR: %d persistent services still alive, only 1 expected. Still connected:\n",
              persistent);
  for (int32_t i = 0; i < list.count; ++i) {
    const ConnectedPluginInfo& info = list.data[i];
    // The own entry is left out of the listing but not out of the count above. With this process
    // and one other persistent, the heading says 2 and one line follows.
    if (!info._persistent || info._pluginID == g_proxy->_plugin_id) continue;
    if (info._exec != nullptr && *info._exec != '\0') {
      gen_fprintf(stderr, "\t%s, PluginId: %d, persistent: %d\n", info._exec, info._pluginID,
                  info._persistent ? 1 : 0);
    } else {
      gen_fprintf(stderr, "\tUnnamed, PluginId: %d, persistent: %d\n", info._pluginID,
                  info._persistent ? 1 : 0);
    }
  }
  return true;
}

namespace {

void report_router_still_alive(int32_t process, const char* name) {
  ServiceRouter_Proxy* proxy = theServiceRouterProxy();
  // Needs the process-wide proxy to be set, since the router's location is read from it.
  if (proxy == nullptr || name == nullptr || gen_strstr(name, "svc_router") == nullptr) return;
  uint32_t code = 0;
  // Goes on only if the exit code could be read and says the process is still running.
  if (plat::process_exit_code(process, code) != 0 || code != plat::still_active) {
    gen_fprintf(stderr, "svc_router apparently still exists, but we cannot find its PID.\n");
    return;
  }
  const char* host = nullptr;
  int32_t port = 0;
  if (!proxy->getServiceRouterLocation(&host, &port, nullptr)) return;
  // A separate proxy asks the router, because the process-wide one is on its way out. It lives on
  // the heap since it ends through release().
  auto* probe = new ServiceRouter_Proxy();
  bool connected = probe->startupConnect(true, host, port, nullptr);
  if (!connected) {
    gen_fprintf(stderr, "Unable to connect to sr_host %s, trying again with 127.0.0.1.\n", host);
    // Second try through the loopback interface with the same port, for a host name that cannot be
    // reached from here.
    connected = probe->startupConnect(true, "127.0.0.1", port, nullptr);
  }
  if (!connected) {
    gen_fprintf(stderr, "Unable to connect to svc_router which is apparently still alive.\n");
  } else if (probe->isAlive()) {
    ConnectedPluginInfoList list;
    if (!probe->getConnectedPluginInfo(nullptr, &list)) {
      gen_fprintf(stderr, "Unable to get connected plugin info from svc_router.\n");
    } else if (list.count == 0) {
      gen_fprintf(stderr, "Timed out waiting for svc_router to disconnect, but found no plugins "
                          "still connected.\n");
    } else {
      gen_fprintf(stderr, "Plugins still connected to svc_router:\n");
      for (int32_t i = 0; i < list.count; ++i) {
        const ConnectedPluginInfo& info = list.data[i];
        gen_fprintf(stderr, "\tPlugin: %s (PID=%d), Persistent: %d, Plugin ID: %d\n",
                    info._exec != nullptr ? info._exec : "", info._pid, info._persistent ? 1 : 0,
                    info._pluginID);
      }
      // The probe is itself connected and may show up in the list, so its number lets the reader
      // discount it.
      gen_fprintf(stderr, "I am plugin ID: %d\n", probe->getPluginId());
    }
  }
  // Marks the probe as properly shut down, which keeps its destructor from printing the abnormal
  // shutdown message.
  probe->notifyShutdown();
  probe->release();
}

}  // namespace

// ---- State and small requests ----

void ServiceRouter_Proxy::notifyShutdown() {
  for (LinkedListNode* n = _shutdown_listeners->head(); n != nullptr; n = n->next) {
    LinkedList<SRProxyShutdownListener*>::valueOf(n)->proxyShutdown(this);
  }
  // Emptied so that each registration is served once, even when shutdown is asked for again. The
  // listeners themselves are not deleted.
  _shutdown_listeners->clear();
  _shutdown_notified = true;
}

void ServiceRouter_Proxy::requestShutdown(RetryHandler* rt) {
  // Listeners are told first, while the router has not yet been asked to disconnect.
  notifyShutdown();
  if (isAlive()) sendRequestServiceRouterDisconnect(true, rt, nullptr);
}

void ServiceRouter_Proxy::addShutdownListener(SRProxyShutdownListener* listener) {
  _shutdown_listeners->pushBack(listener);
}

bool ServiceRouter_Proxy::removeShutdownListener(SRProxyShutdownListener* listener) {
  return sr_erase_first(*_shutdown_listeners, listener);
}

// True as well for a proxy that has not connected yet; only after connecting can it count as dead.
// hasLiveTransport() is the stricter question. Both name the base class's getTransport explicitly,
// because the proxy's own would try to connect just to answer.
bool ServiceRouter_Proxy::isAlive() {
  if (!_connected) return true;
  ZPXTransport* transport = ZPXSpecClass::getTransport();
  return transport != nullptr && !transport->isDead() && !isConnectionDown();
}

bool ServiceRouter_Proxy::hasLiveTransport() {
  ZPXTransport* transport = ZPXSpecClass::getTransport();
  return transport != nullptr && !transport->isDead();
}

// Connects on demand, so asking for the transport can start a connection; null means that this
// failed or that there is no transport.
ZPXTransport* ServiceRouter_Proxy::getTransport() {
  return ensureConnected(nullptr) ? ZPXSpecClass::getTransport() : nullptr;
}

// An endpoint that was given a different log keeps it; only uses of the old one are replaced.
void ServiceRouter_Proxy::replaceLogOn(ZPXSpecClass* endpoint, ZPXLog* old, ZPXLog* log) {
  if (endpoint->getSendLog() == old) endpoint->setSendLog(log);
  if (endpoint->getReceiveLog() == old) endpoint->setReceiveLog(log);
}

// The proxy takes over the log and deletes it later, either here on the next change or in its
// destructor. Null switches off tracing wherever the old log was in use.
void ServiceRouter_Proxy::setLog(ZPXLog* log) {
  ZPXLog* old = _log;
  _log = log;
  // Every holder of the old log gets the new one first, so nothing traces into freed
  // memory once it is deleted.
  if (old != nullptr) replaceLogOn(this, old, log);
  for (LinkedList<ServiceConnectionEntry*>* list : {&_established, &_negotiating}) {
    for (LinkedListNode* n = list->head(); n != nullptr; n = n->next) {
      ServiceConnectionEntry* entry = LinkedList<ServiceConnectionEntry*>::valueOf(n);
      if (old != nullptr) replaceLogOn(entry->getConnection(), old, log);
      // Unlike the replacement above, this also reaches connections that had no log, so a first
      // log takes effect on those already open.
      if (log != nullptr) entry->getConnection()->setLog(log);
      DirectConnect_ZPXSocketListener* direct = entry->getDirectListener();
      if (direct != nullptr && direct->getLog() == old) direct->setLog(log);
    }
  }
  // Setting the same log again must not delete the one still in use.
  if (old != log) delete old;
}

bool ServiceRouter_Proxy::addService(ServiceFactory* factory, RetryHandler* rt) {
  _start_now = true;
  // Unconnected, the factory is queued. Before startup() has finished that counts as success;
  // afterwards the result is that of the connection attempt.
  if (!_connected) {
    _pending_services.pushBack(factory);
    return !_startup_done || connectOrLaunch(rt);
  }
  const char* name = factory->getName();
  // Borrows the address of a local variable, so the array is valid only during this call.
  ServiceRouterStringArray names{1, const_cast<char**>(&name)};
  ZPXError error;
  sendRegisterServiceList(names, false, rt, &error);
  if (error.code != 0) return false;
  // Queued only after the send succeeded, so a failed registration leaves nothing waiting for a
  // number.
  _services_awaiting_rn.pushBack(factory);
  return true;
}

bool ServiceRouter_Proxy::setPersistent(bool persistent, RetryHandler* rt, ZPXError* error) {
  _persistent = persistent;
  // Unconnected, the wish is only stored, and the caller's error record is left as it was.
  if (!_connected) return true;
  ZPXError own;
  // The result is read from the record, so a local one stands in when the caller passes null.
  ZPXError* status = error != nullptr ? error : &own;
  sendPersistentService(persistent, false, rt, status);
  return status->code == 0;
}

// Gives -1 when the query fails, which keeps a failure apart from a count of 0; numTotal is then
// not written. It may be null if only the persistent count matters.
int32_t ServiceRouter_Proxy::numPersistentServices(RetryHandler* rt, int32_t* numTotal) {
  ZPXError error;
  int32_t persistent = 0;
  int32_t total = 0;
  sendNumPersistentServices(&persistent, &total, rt, &error);
  if (error.code != 0) return -1;
  if (numTotal != nullptr) *numTotal = total;
  return persistent;
}

bool ServiceRouter_Proxy::getConnectedPluginInfo(RetryHandler* rt, ConnectedPluginInfoList* list) {
  if (list == nullptr) return false;
  ZPXError error;
  send_GetConnectedPluginInfo(list, rt, &error);
  return error.code == 0;
}

bool ServiceRouter_Proxy::shutdownNow(const char* message) {
  if (!ensureConnected(nullptr)) return false;
  send_ShutdownNow(message, true, nullptr, nullptr);
  // True means that there was a connection to send on; no status is read, so it does not confirm
  // that the router acted.
  return true;
}

void ServiceRouter_Proxy::setEnvironmentVariable(const char* name, const char* value) {
  // Held back until there is a connection when the switch is on. Setting the same name twice
  // before that keeps the last value only.
  if (KSwitch_GetValue(&DelaySvcRouterEnvVarPassing) != 0 && !_connected) {
    _pending_env[SharedString(name)] = SharedString(value);
    return;
  }
  send_SetEnvironmentVariable(name, value, false, nullptr, nullptr);
}

// No status is passed on, so a failed request and a variable without a value can both come back as
// null.
char* ServiceRouter_Proxy::getEnvironmentVariable(const char* name) {
  char* value = nullptr;
  send_GetEnvironmentVariable(name, &value, nullptr, nullptr);
  return value;
}

// The result is true whatever happens to the request, because no status record is passed.
bool ServiceRouter_Proxy::dumpPluginLog(int32_t plugin_id, const char* reason, bool trace,
                                        const char* trace_filename, const char* history_dir,
                                        uint64_t history_buf_size) {
  send_DumpPluginLog(plugin_id, reason, trace, trace_filename, history_dir, history_buf_size,
                     true, nullptr, nullptr);
  return true;
}

bool ServiceRouter_Proxy::debugPlugin(const char* plugin_name, bool doDebug) {
  // Debugger and options are passed as null and only the stored format strings go along. They
  // remain the proxy's.
  sendDebugPlugin(plugin_name, doDebug, nullptr, nullptr, _debug_format_count, _debug_format,
                  false, nullptr, nullptr);
  return true;
}

// Ends the whole process with exit code 0; the message is not used.
void ServiceRouter_Proxy::onShutdownNowEvent(const char*) { gen_exit_hook(0); }

// ---- Send wrappers ----

void ServiceRouter_Proxy::sendDebugPlugin(const char* plugin_name, bool do_debug,
                                          const char* debugger, const char* debugger_opts,
                                          int32_t formatCount, char** format, bool wait,
                                          RetryHandler* rt, ZPXError* error) {
  send_DebugPlugin(plugin_name, do_debug, debugger, debugger_opts, {formatCount, format}, wait,
                   rt, error);
}

void ServiceRouter_Proxy::sendRequestPluginConnect(const char* host, int32_t port,
                                                   int32_t cookie, bool wait, RetryHandler* rt,
                                                   ZPXError* error) {
  send_RequestPluginConnect(host, port, cookie, wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestPluginIdForService(int32_t cookie, const char* serviceName,
                                                        const char* working_dir,
                                                        bool startup_if_not_running, bool wait,
                                                        RetryHandler* rt, ZPXError* error) {
  send_RequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, wait,
                                 rt, error);
}

void ServiceRouter_Proxy::sendRequestServiceRouterDisconnect(bool wait, RetryHandler* rt,
                                                             ZPXError* error) {
  send_RequestServiceRouterDisconnect(wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestServiceConnection(const char* serviceName,
                                                       int32_t providingPluginID,
                                                       const char* working_dir, bool local_only,
                                                       int32_t client_cookie, bool no_reuse,
                                                       bool client_start, bool direct_connect,
                                                       int32_t direct_connect_port, bool wait,
                                                       RetryHandler* rt, ZPXError* error) {
  const int32_t pairs = numEnabledNameValueResolvers();
  // Room for a name and a value per enabled resolver, plus one so that the size is never zero: two
  // resolvers give five places, of which four are filled.
  auto** texts = static_cast<char**>(gen_calloc_hook(static_cast<uint64_t>(pairs) * 2 + 1, sizeof(char*)));
  int32_t n = 0;
  for (LinkedListNode* node = _resolvers.head(); node != nullptr; node = node->next) {
    NameValueResolver* resolver = LinkedList<NameValueResolver*>::valueOf(node);
    // Must pick the same resolvers that numEnabledNameValueResolvers() counted, or the array would
    // be too small.
    if (!resolver->isEnabled()) continue;
    // Names and values alternate, so the resolver in position i fills places 2i and 2i+1.
    texts[n++] = const_cast<char*>(resolver->getName());
    texts[n++] = const_cast<char*>(resolver->getValue(resolver->getName()));
  }
  send_RequestServiceConnection(serviceName, providingPluginID, {n, texts}, working_dir,
                                local_only, client_cookie, no_reuse, client_start, direct_connect,
                                direct_connect_port, wait, rt, error);
  // Frees the array alone; the texts in it came from the resolvers and are not released here.
  gen_free_hook(texts);
}

void ServiceRouter_Proxy::sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait,
                                                    RetryHandler* rt, ZPXError* error) {
  send_DropServiceConnection(localRN, serviceRN, wait, rt, error);
}

void ServiceRouter_Proxy::sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN,
                                                      bool accept, bool wait, RetryHandler* rt,
                                                      ZPXError* error) {
  send_ConnectionAcceptedEvent(serviceRN, remoteRN, accept, wait, rt, error);
}

void ServiceRouter_Proxy::sendStartPluginEvent(int32_t cookie, bool success,
                                               const char* error_message, bool wait,
                                               RetryHandler* rt, ZPXError* error) {
  send_StartPluginEvent(cookie, success, error_message, wait, rt, error);
}

void ServiceRouter_Proxy::sendSetWorkingDir(const char* working_dir, bool wait, RetryHandler* rt,
                                            ZPXError* error) {
  send_SetWorkingDir(working_dir, wait, rt, error);
}

void ServiceRouter_Proxy::sendPersistentService(bool persistent, bool wait, RetryHandler* rt,
                                                ZPXError* error) {
  send_PersistentService(persistent, wait, rt, error);
}

void ServiceRouter_Proxy::sendNumPersistentServices(int32_t* num_persistent, int32_t* num_total,
                                                    RetryHandler* rt, ZPXError* error) {
  send_NumPersistentServices(num_persistent, num_total, rt, error);
}

void ServiceRouter_Proxy::sendReserveRNBlock(int32_t count, bool wait, RetryHandler* rt,
                                             ZPXError* error) {
  send_ReserveRNBlock(count, wait, rt, error);
}

void ServiceRouter_Proxy::sendReleaseRN(int32_t rn, bool wait, RetryHandler* rt,
                                        ZPXError* error) {
  // The number stops counting as used before the router is told, and stays so even if the send
  // fails.
  _used_rns.erase(rn);
  send_ReleaseRN(rn, wait, rt, error);
}

void ServiceRouter_Proxy::sendRegisterServiceList(ServiceRouterStringArray names, bool wait,
                                                  RetryHandler* rt, ZPXError* error) {
  send_RegisterServiceList(names, wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char* name,
                                                         bool wait, RetryHandler* rt,
                                                         ZPXError* error) {
  send_RequestValueOfNameOnPlugin(plugin_id, name, wait, rt, error);
}

void ServiceRouter_Proxy::sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id,
                                                               int32_t plugin_id,
                                                               const char* name,
                                                               const char* value) {
  // Waits for the send but passes no status record, so a failure is not reported to the caller.
  send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, plugin_id, name, value, true,
                                        nullptr, nullptr);
}
