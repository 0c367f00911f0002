// Connecting to, launching and negotiating with the router: the connection sequence with
// its rendezvous file, the socket connection, the negotiation that follows it, the routing
// numbers of the registered services, the router's location and the wait loop of every
// wait of the proxy.
#include <cstdint>
#include <functional>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"

namespace {

// Brings the proxy from no connection to a negotiated one and keeps the routing numbers that
// follow. connectOrLaunch picks a route: the router that launched this program, a given port, or
// the port in the rendezvous file. Each route that opens a socket goes through connect, which
// attaches the transport, and then negotiateWithRouter, which sends the start-up messages in a
// fixed order. The router's answers arrive through the on... handlers, which fill the fields that
// waitLoop conditions watch. Launching is refused here, so routes that need a new router end in
// false.
constexpr int32_t kQueueBytes = 0x8000;
constexpr int32_t kServiceStepMs = 10000;
// Other processes wait this long for the rendezvous lock; a negotiation made while holding
// it may not take longer, or a router that accepts but never answers would lock them out.
constexpr int32_t kLockedNegotiationMs = 20000;

// The rendezvous lock for the scope of the connection sequence.
class HeldRouterLock {
 public:
  HeldRouterLock() = default;
  ~HeldRouterLock() { unlock(); }
  HeldRouterLock(const HeldRouterLock&) = delete;
  HeldRouterLock& operator=(const HeldRouterLock&) = delete;

  bool lock(const char* zone, const char* program, const char* dir) {
    return lockRouterFiles(&_lock, zone, program, dir);
  }
  // Can run twice for one lock, since connectToRendezvous releases early and the destructor then
  // unlocks again, and it also runs after a failed lock. unlockRouterFiles therefore has to accept
  // a lock that is not held.
  void unlock() { unlockRouterFiles(&_lock); }
  bool held() const { return _lock.locked1; }

 private:
  RouterFilesLock _lock;
};

}  // namespace

// Services the transport step by step until the condition holds, and returns true only in that
// case. It gives up when the transport is gone or dead, when the connection is down and
// endWhenDown is set, or when the retry handler refuses another try. With no handler there is no
// time limit: each step gets up to 10000 ms and the loop goes on.
bool ServiceRouter_Proxy::waitLoop(RetryHandler* rt, bool endWhenDown,
                                   const std::function<bool()>& condition) {
  const ZPXMessageDepthGuard depth(true);
  ZPX_RetryCondition retry_condition(this);
  RetryHandler* handler = rt != nullptr ? rt : getRetryHandler();
  if (handler != nullptr) {
    handler->begin();
    handler->installCondition(&retry_condition);
  }
  bool done = false;
  for (;;) {
    ZPXTransport* transport = ZPXSpecClass::getTransport();
    if (handler != nullptr) {
      handler->waitOnce();
    } else if (transport != nullptr) {
      transport->serviceOnce(kServiceStepMs);
    }
    // Tested before the transport checks, so an answer that came in just before the connection
    // closed still counts as success.
    if (condition()) {
      done = true;
      break;
    }
    // Read again after servicing, so the checks look at the transport set now and not at one
    // fetched before the step.
    transport = ZPXSpecClass::getTransport();
    if (transport == nullptr || transport->isDead()) break;
    if (endWhenDown && isConnectionDown()) break;
    if (handler != nullptr && !handler->retryOp()) break;
  }
  if (handler != nullptr) {
    // Has to come out before returning, because retry_condition lives on this stack frame.
    handler->uninstallCondition(&retry_condition);
    handler->end();
  }
  return done;
}

bool ServiceRouter_Proxy::ensureConnected(RetryHandler* rt) {
  return _connected || connectOrLaunch(rt);
}

bool ServiceRouter_Proxy::connectOrLaunch(RetryHandler* rt) {
  // A nested call made while a connection attempt is waiting gets false at once instead of
  // starting a second attempt.
  if (_connecting) return false;
  const ReentryFlagGuard guard(&_connecting);
  if (_launched_by_router && (_new_router || _private)) {
    gen_warning("Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n");
  }
  if (!_may_launch && (_new_router || _private)) return false;
  if (_launched_by_router) {
    if (!connect("127.0.0.1", _router_port, 0)) {
      gen_error("Unable to connect to ServiceRouter who launched us.\n");
      return false;
    }
    return negotiateFound(rt);
  }
  if (_new_router) {
    removeRouterFiles(_zone, _program_name, _router_dir);
    if (_private) {
      launchServiceRouter(rt, true);
      gen_warning("Unable to launch private service router.\n");
      return false;
    }
    // A nonzero port is the only place tried, and failure there is final. Port 0 falls through to
    // the rendezvous, whose files were removed just above.
    if (_router_port != 0) {
      if (!connect("127.0.0.1", _router_port, 0)) {
        gen_warning("Unable to connect to service router on 127.0.0.1 port %d.\n", _router_port);
        return false;
      }
      return negotiateFound(rt);
    }
  }
  return connectToRendezvous(rt);
}

// Holds the rendezvous lock while reading the port and trying the router found there, so that
// other processes wait for the outcome. Every return releases it through the destructor. Port 0
// means no router was found.
bool ServiceRouter_Proxy::connectToRendezvous(RetryHandler* rt) {
  HeldRouterLock lock;
  if (!lock.lock(_zone, _program_name, _router_dir)) {
    gen_error("Unable to lock service router file.\n");
    return false;
  }
  const int port = readRouterPort(_zone, _program_name, _router_dir);
  if (port == 0) {
    if (!_may_launch) return false;
    launchServiceRouter(rt, false);
    gen_warning("Unable to launch service router.\n");
    return false;
  }
  if (!connect("127.0.0.1", port, 0)) {
    if (!_may_launch) return false;
    launchServiceRouter(rt, false);
    gen_warning("Unable to connect to a running or launch a new servicerouter.\n");
    return false;
  }
  // The lock is held until the negotiation with the router found there has ended.
  TimeoutZPXRetryHandler bounded(ZPXSpecClass::getTransport(), kLockedNegotiationMs);
  // A null handler or a negative time limit would wait without end, so the 20000 ms handler
  // replaces it. A handler limited to 5000 ms, for example, is used as it is.
  const bool unbounded = rt == nullptr || rt->getTimeLimit() < 0;
  if (negotiateWithRouter(_persistent, unbounded ? &bounded : rt)) return true;
  lock.unlock();
  if (!_may_launch) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  gen_warning("Unable to connect to existing service router, attempting to start our own...\n");
  // The lock is taken again before the files are removed, since other processes may be using them.
  if (!lock.lock(_zone, _program_name, _router_dir)) {
    gen_error("Unable to lock service router file.\n");
    return false;
  }
  removeRouterFiles(_zone, _program_name, _router_dir);
  launchServiceRouter(rt, false);
  gen_warning("Unable to launch new servicerouter.\n");
  return false;
}

bool ServiceRouter_Proxy::negotiateFound(RetryHandler* rt) {
  if (negotiateWithRouter(_persistent, rt)) return true;
  gen_warning("Unable to initialize service router.\n");
  return false;
}

// Takes over the caller's reference to the transport and owns the listener from here on. The
// transport passed in must not be the one already attached, because that one is closed and
// released before the new pointer is stored.
void ServiceRouter_Proxy::attachRouterTransport(ZPXTransport* transport,
                                                ZPXSocketListener* listener) {
  // A listener still registered with the event loop is taken out before it is replaced,
  // and the transport it drove is given up with it.
  delete _router_listener;
  _router_listener = listener;
  if (_router_transport != nullptr) {
    _router_transport->close();
    _router_transport->release();
  }
  _router_transport = transport;
}

// Builds the new transport aside and attaches it only once the socket is open, so a failed attempt
// leaves the previous transport and listener in place.
bool ServiceRouter_Proxy::connect(const char* host, int32_t port, int32_t loggingConnectionId) {
  auto* transport = new ZPXTransport(kQueueBytes);
  auto* listener = new ZPXSocketListener(transport);
  ZPXError error;
  if (!transport->connect(host, port, &error)) {
    // The listener goes first because it was built on the transport released next.
    delete listener;
    transport->release();
    return false;
  }
  attachRouterTransport(transport, listener);
  setTransport(transport, 2, 1, loggingConnectionId);
  return true;
}

// Starts no process: it reports an error and returns false whatever the arguments. Callers ignore
// the result and go on to their own warning and failure return.
bool ServiceRouter_Proxy::launchServiceRouter(RetryHandler*, bool) {
  gen_error("A non-IDE application attempts to launch svc_router");
  return false;
}

bool ServiceRouter_Proxy::startupConnect(bool persistent, const char* host, int32_t port,
                                         RetryHandler* rt) {
  if (!connect(host, port, 0)) {
    gen_warning("Unable to connect to specified service router.\n");
    return false;
  }
  if (!negotiateWithRouter(persistent, rt)) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::startupOnTransport(bool persistent, ZPXTransport* transport,
                                             RetryHandler* rt) {
  setTransport(transport, 2, 1, 0);
  attachRouterTransport(transport, new ZPXSocketListener(transport));
  if (!negotiateWithRouter(persistent, rt)) {
    gen_warning("Warning: Unable to initialize service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::startupMe(bool persistent, RetryHandler* rt) {
  if (_connected) {
    gen_error("Instance of ServiceRouter_Proxy already started when startupMe called.\n");
    return false;
  }
  _persistent = persistent;
  launchServiceRouter(rt, true);
  gen_warning("Unable to launch service router.\n");
  return false;
}

// Runs the start-up exchange on the transport already set. The order is negotiation, plugin id,
// environment, start cookie, working directory, services, debug settings and persistence. Most
// failures end it with false.
bool ServiceRouter_Proxy::negotiateWithRouter(bool persistent, RetryHandler* rt) {
  if (_log != nullptr) ZPXSpecClass::setLog(_log);
  ZPXError error;
  negotiate(rt, &error);
  if (error.code != 0) {
    gen_warning("Negotiation with ServiceRouter failed during initialization: %s.\n", error.message);
    return false;
  }
  // Set before the remaining steps, so that ensureConnected answers true during them and does not
  // open another connection.
  _connected = true;
  if (!waitForPluginId(rt)) return false;
  if (KSwitch_GetValue(&DelaySvcRouterEnvVarPassing) != 0) {
    for (const auto& [name, value] : _pending_env) {
      send_SetEnvironmentVariable(name.c_str(), value.c_str(), false, rt, nullptr);
    }
  }
  if (_client_start_cookie_given) {
    sendStartPluginEvent(_client_start_cookie, true, "", false, rt, &error);
    if (error.code != 0) {
      gen_error("Unable to give the ServiceRouter the client start cookie.\n");
      return false;
    }
  }
  // A program launched by the router sends its directory only if it was given a start cookie; one
  // started any other way always sends it.
  if (!_launched_by_router || _client_start_cookie_given) {
    sendSetWorkingDir(gen_getcwd(), false, getRetryHandler(), &error);
    if (error.code != 0) {
      gen_error("Unable to send our working directory to the ServiceRouter.\n");
      return false;
    }
  }
  registerServices(rt, &error);
  if (error.code != 0) {
    gen_error("Failed to send list of available services.\n");
    return false;
  }
  // One setting is enough to send the whole group. No error object is passed, so a failure here
  // does not end the negotiation.
  if (_debug_plugin != nullptr || _debugger != nullptr || _debugger_opts != nullptr ||
      _debug_format_count != 0) {
    sendDebugPlugin(_debug_plugin, !_stop_debug, _debugger, _debugger_opts, _debug_format_count,
                    _debug_format, false, nullptr, nullptr);
  }
  // A persistent start needs no further message; otherwise the result of setPersistent decides the
  // outcome.
  return persistent || setPersistent(false, rt, &error);
}

// Sends the names of the listed factories and then the pending ones in a single message, and
// queues the factories in that same order. With 2 listed and 1 pending, names gets 3 slots and the
// pending one is last. With none, nothing is sent.
void ServiceRouter_Proxy::registerServices(RetryHandler* rt, ZPXError* error) {
  const ServiceFactoryList* factories = ServiceFactoryList::instance();
  const int32_t listed = factories != nullptr ? factories->size() : 0;
  const int32_t total = listed + _pending_services.count();
  if (total <= 0) return;
  auto** names = static_cast<char**>(gen_calloc_hook(static_cast<uint64_t>(total), sizeof(char*)));
  int32_t n = 0;
  if (factories != nullptr) {
    for (LinkedListNode* node = factories->begin().head(); node != nullptr; node = node->next) {
      ServiceFactory* factory = LinkedList<ServiceFactory*>::valueOf(node);
      names[n++] = const_cast<char*>(factory->getName());
      _services_awaiting_rn.pushBack(factory);
    }
  }
  // Moves each pending factory to the waiting list until the head is null. The factory is read
  // before its node is erased.
  while (LinkedListNode* node = _pending_services.head()) {
    ServiceFactory* factory = LinkedList<ServiceFactory*>::valueOf(node);
    names[n++] = const_cast<char*>(factory->getName());
    _services_awaiting_rn.pushBack(factory);
    _pending_services.erase(node);
  }
  // The waiting list is already filled, so numbers that arrive during the send find their
  // factories.
  sendRegisterServiceList({n, names}, false, rt, error);
  // Frees only the array; the name strings still belong to the factories.
  gen_free_hook(names);
}

// An id of -1 means none has arrived. The field is read again after the wait, so the result
// depends on the id itself.
bool ServiceRouter_Proxy::waitForPluginId(RetryHandler* rt) {
  if (_plugin_id != -1) return true;
  waitLoop(rt, true, [this] { return _plugin_id != -1; });
  return _plugin_id != -1;
}

void ServiceRouter_Proxy::onPluginId(int32_t plugin_id) {
  _plugin_id = plugin_id;
  // The origin id keeps only the low 16 bits: a plugin id of 65537 gives 1, while _plugin_id holds
  // the full value.
  ZPXTransport::setOriginId(static_cast<uint16_t>(plugin_id & 0xFFFF));
}

// Deals numbers to waiting factories in queue order and keeps the surplus. With two factories
// waiting, a block of 5, 6, 7 gives 5 to the first, 6 to the second and puts 7 in the spare list.
void ServiceRouter_Proxy::onRNBlockReservedEvent(ServiceRouterArray32 rn_list) {
  for (int32_t i = 0; i < rn_list.count; ++i) {
    const auto rn = static_cast<int32_t>(rn_list.data[i]);
    LinkedListNode* node = _services_awaiting_rn.head();
    if (node == nullptr) {
      _spare_rns->pushBack(rn);
      continue;
    }
    (*_rn_services)[rn] = LinkedList<ServiceFactory*>::valueOf(node);
    _services_awaiting_rn.erase(node);
    _used_rns[rn] = true;
  }
}

// Tests for the key alone. A number that onRNBlockReservedEvent puts in the spare list is not
// marked there as used.
bool ServiceRouter_Proxy::usesRN(int32_t rn) const { return _used_rns.count(rn) != 0; }

// Asks the router only while no host is known; later calls answer from the stored fields. The
// outputs are written only on success, and the host string stays the proxy's own.
bool ServiceRouter_Proxy::getServiceRouterLocation(const char** host, int32_t* port,
                                                   RetryHandler* rt) {
  if (_router_host == nullptr) {
    if (!ensureConnected(nullptr)) return false;
    send_RequestLocation(false, nullptr, nullptr);
    // A connection reported as down does not end this wait; a missing or dead transport or the
    // retry handler does.
    waitLoop(rt, false, [this] { return _router_host != nullptr; });
    if (_router_host == nullptr) return false;
  }
  *host = _router_host;
  *port = _router_port;
  return true;
}

void ServiceRouter_Proxy::onLocationEvent(const char* hostname, int32_t port) {
  // The first answer is kept, so a host pointer already handed out by getServiceRouterLocation is
  // not replaced by a later event.
  if (_router_host != nullptr) return;
  _router_host = gen_strdup(hostname);
  _router_port = port;
}
