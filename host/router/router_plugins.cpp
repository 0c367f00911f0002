// svc_router's plugins: the router's endpoint of each plugin connection, taking plugins in
// from the listen socket, identifying them once negotiated, routing the packets of their
// service connections, and letting them go; the loop and the rendezvous file.
#include <cstdint>
#include <cstdio>

#include "router.h"
#include "platform/plat_owner.h"
#include "platform/plat_signals.h"
#include "platform/plat_socket.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// Runs the router's event loop and manages each plugin connection from accept to removal. An
// accepted socket whose peer runs as the same user gets a transport, an endpoint and a listener,
// kept together in one entry of _plugins. Requests to the router itself pass through the endpoint
// to onRequest, while packets for a plugin's routing numbers go through the forwarding resolver to
// the transport that owns the number. Each turn handles idle work, timers and sockets first and
// housekeeping last, so that plugins found dead are taken out between callbacks and not inside
// one. start has to succeed before run is called.
constexpr int kTurnMs = 1000;
// After a stop, at most five turns, each given kTurnMs as its wait for sockets, are spent on
// remaining output, so a plugin that does not read cannot hold up the exit for long.
constexpr int kDrainTurns = 5;
// Many plugins may connect at once; the library's backlog of 5 would make the rest wait for
// the kernel's connect retries.
constexpr int kListenBacklog = 1024;
// Accepts per readable listen socket, so that one turn takes in a crowd but still ends.
constexpr int kAcceptsPerTurn = 64;

}  // namespace

// ---- Endpoint ----

RouterEndpoint::RouterEndpoint(Router* router, int32_t pluginId)
    : ZPXSpecClass(kServiceRouterRouterSide), _router(router), _plugin_id(pluginId) {}

RouterEndpoint::~RouterEndpoint() = default;

void RouterEndpoint::handleBinary(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) {
  // The id comes from the plugin and indexes the request table and the shapes below, so it has to
  // be checked before either is touched.
  if (id < 0 || id >= SR_RQ_COUNT) {
    gen_warning("plugin %d sent unknown message %d\n", _plugin_id, id);
    return;
  }
  const SRReceived values(this, message, kServiceRouterRequestTable[id].name,
                          kServiceRouterRequestShapes[id], getReceiveLogName(id), getTagMap());
  _router->onRequest(this, id, values, reply);
}

// The index serves both as the message id and as the position of the event's shape, so the
// arguments must match that shape in number, order and type. The events are one-way: nothing waits
// for an answer.
void RouterEndpoint::sendEvent(int32_t index, std::initializer_list<SRArg> args) {
  sr_send(this, ZPX_FLAG_ONEWAY, kServiceRouterEventShapes[index], index, args, false, nullptr,
          nullptr);
}

// ---- Event-loop listeners ----

/// Accepts plugins on the listen socket.
class RouterListenListener : public SocketListener {
 public:
  RouterListenListener(Router* router, int socket) : _router(router), _socket(socket) {
    IdleNotifier::getGlobalNotifier()->addSocketListener(this);
  }
  ~RouterListenListener() override {
    // At the end of the process the global notifier may already be gone, in which case there is
    // nothing to unregister from.
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
      notifier->removeSocketListener(this);
    }
  }
  bool isActive() override { return true; }
  int getSocket() override { return _socket; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isDead() override { return false; }
  void onReadable() override {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      ZPXError error;
      // A negative result ends this turn's accepts, whether no connection is left or the accept
      // failed. With more than 64 waiting, the rest are taken in the next turns.
      const int32_t client = ZPXTransport::acceptClient(_socket, false, &error);
      if (client < 0) return;
      _router->acceptPlugin(client);
    }
  }
  void onWritable() override {}
  void processPending() override {}
  void onDead() override {}

 private:
  Router* _router;
  int _socket;
};

namespace {

/// Drives a plugin's transport and holds the router to its budget around each step that may
/// grow a queue.
class RouterPluginListener : public ZPXSocketListener {
 public:
  RouterPluginListener(Router* router, ZPXTransport* transport, int32_t pluginId)
      : ZPXSocketListener(transport), _router(router), _plugin_id(pluginId) {}
  void onReadable() override {
    // The budget is checked before reading, since reading can add to the queues. The check may
    // leave this transport dead, and then it must not be read.
    _router->enforceBudget(_plugin_id);
    if (getTransport()->isDead()) return;
    ZPXSocketListener::onReadable();
    // What was just read may have been forwarded into other plugins' queues, so the check here is
    // not tied to this plugin.
    _router->enforceBudget();
  }
  void processPending() override {
    ZPXSocketListener::processPending();
    _router->enforceBudget();
  }

 private:
  Router* _router;
  int32_t _plugin_id;
};

/// Stops the router when SIGTERM or SIGINT arrives.
class TerminationListener : public ObjectListener {
 public:
  TerminationListener(Router* router, plat::Handle handle) : ObjectListener(handle), _router(router) {
    IdleNotifier::getGlobalNotifier()->addObjectListener(this);
  }
  ~TerminationListener() override {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
      notifier->removeObjectListener(this);
    }
  }
  bool isActive() override { return true; }
  plat::Handle getHandle() override { return _handle; }
  void onSignaled() override {
    if (plat::termination_requested(_handle)) _router->stop();
  }

 private:
  Router* _router;
};

/// Sends every packet addressed to a plugin's routing number to that plugin.
class RouteByRN : public ZPXForwardingResolver {
 public:
  explicit RouteByRN(Router* router) : _router(router) {}
  ZPXTransport* resolve(int32_t destinationRN) override {
    // Looking the owner up for each packet means a released number or a removed plugin takes
    // effect at once; the result is null when nobody live owns the number.
    return _router->transportOwning(destinationRN);
  }

 private:
  Router* _router;
};

}  // namespace

// ---- Life ----

Router::Router(const RouterOptions& options) : _options(options) {
  // The transports of all plugins share this one resolver, so it has to outlive them.
  _resolver = new RouteByRN(this);
  if (_options.trace) _trace = new TimestampedZPXStdErrLog();
}

Router::~Router() {
  // Plugins go first: their transports refer to _resolver and their endpoints may log to _trace,
  // which are therefore deleted last. The steps also hold after a start that failed halfway, when
  // the listeners are still null or the socket is negative.
  shutdownAll();
  delete _listen_listener;
  delete _signal_listener;
  if (_listen_socket >= 0) ZPXTransport::closeListenSocket(_listen_socket, nullptr);
  releaseRendezvous();
  delete _resolver;
  delete _trace;
}

bool Router::listenForPlugins(ZPXError& error) {
  if (_options.port == 0) {
    // With port 0 the system picks the port and it is stored in _port; otherwise _port is the port
    // asked for. Either way _port is the real one from here on.
    _listen_socket = ZPXTransport::getListenSocket(&_port, &error, true);
  } else {
    _port = _options.port;
    _listen_socket = ZPXTransport::getListenSocket(_port, &error, true);
  }
  if (_listen_socket < 0) return false;
  if (plat::socket_set_backlog(_listen_socket, kListenBacklog) != 0) {
    gen_warning("keeping the listen backlog of 5\n");
  }
  return true;
}

bool Router::start() {
  ZPXError error;
  if (!listenForPlugins(error)) {
    gen_error("%s\n", error.message);
    return false;
  }
  // The rendezvous record carries _port, which is known only once the socket listens, so the claim
  // comes after it. When another router serves the zone, start fails here and the destructor
  // closes the socket.
  if (!claimRendezvous()) return false;
  plat::Handle signals = plat::no_handle;
  // Failing to catch the signals does not stop the start; the router then runs without a
  // TerminationListener.
  if (plat::catch_termination_signals(signals) == 0) {
    _signal_listener = new TerminationListener(this, signals);
  }
  _listen_listener = new RouterListenListener(this, _listen_socket);
  std::printf("svc_router: listening on port %d\n", _port);
  // Standard output to a pipe or file is buffered, so without the flush a program waiting to read
  // the port would not see the line yet.
  std::fflush(stdout);
  return true;
}

void Router::run() {
  while (!_stopping) turn();
  // What was queued for the plugins before the stop still goes out, for a bounded time.
  for (int i = 0; i < kDrainTurns && hasPendingOutput(); ++i) turn();
}

bool Router::hasPendingOutput() const {
  for (const auto& [id, plugin] : _plugins) {
    if (plugin.transport->hasPendingOutput()) return true;
  }
  return false;
}

void Router::turn() {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  notifier->notifyIdle(false);
  notifier->notifyTimers(false);
  notifier->notifySocketActivity(kTurnMs, true, false);
  housekeep();
}

void Router::housekeep() {
  identifyPlugins();
  reapLaunches();
  reapConnects();
  removeDeadPlugins();
}

void Router::shutdownAll() {
  dropConnects();
  while (!_plugins.empty()) removePlugin(_plugins.begin()->second);
  // The launch entries hold plain pointers to their commands, so clearing the map alone would leak
  // them.
  for (auto& [cookie, launch] : _launches) delete launch.command;
  _launches.clear();
}

// ---- Plugins ----

void Router::acceptPlugin(int socket) {
  int32_t pid = 0;
  int32_t uid = -1;
  // A loopback peer of another user could otherwise have plugins started in our name.
  if (plat::socket_peer_credentials(socket, pid, uid) != 0 || uid != plat::current_user_id()) {
    gen_warning("refusing a connection of another user\n");
    zpx_close_socket(socket, false);
    return;
  }
  // The new transport's first reference belongs to this function. addPlugin takes another for the
  // plugin's entry, so the release at the end leaves the entry as holder.
  auto* transport = new ZPXTransport(kRouterQueueBytes);
  if (!transport->bindFD(socket)) {
    // A socket that could not be bound is still ours to close.
    zpx_close_socket(socket, false);
    transport->release();
    return;
  }
  addPlugin(transport, pid);
  transport->release();
}

int32_t Router::addPlugin(ZPXTransport* transport, int32_t pid) {
  const int32_t id = _next_plugin_id++;
  RouterPlugin& plugin = _plugins[id];
  plugin.id = id;
  plugin.pid = pid;
  plugin.transport = transport;
  transport->addRef();
  // The resolver and the endpoint are in place before negotiation starts, so the first packets
  // already find them.
  transport->setForwardingResolver(_resolver);
  plugin.endpoint = new RouterEndpoint(this, id);
  plugin.endpoint->setTransport(transport, 1, 2, pid);
  if (_trace != nullptr) plugin.endpoint->setLog(_trace);
  plugin.listener = new RouterPluginListener(this, transport, id);
  ZPXError error;
  // Negotiation only begins here. identifyPlugins notices its completion in a later housekeeping
  // and then tells the plugin its id.
  plugin.endpoint->sendNegotiate(false, nullptr, &error);
  return id;
}

RouterPlugin* Router::findPlugin(int32_t id) {
  auto found = _plugins.find(id);
  return found != _plugins.end() ? &found->second : nullptr;
}

ZPXTransport* Router::transportOwning(int32_t rn) {
  auto owner = _rn_owners.find(rn);
  if (owner == _rn_owners.end()) return nullptr;
  RouterPlugin* plugin = findPlugin(owner->second);
  // A plugin can be dead but not yet removed during a turn; packets for it get no transport.
  return plugin != nullptr && !plugin->transport->isDead() ? plugin->transport : nullptr;
}

void Router::identifyPlugins() {
  for (auto& [id, plugin] : _plugins) {
    if (plugin.identified || !plugin.endpoint->isNegotiated()) continue;
    // The mark makes the plugin id go out once, although this loop runs each turn.
    plugin.identified = true;
    plugin.endpoint->sendEvent(SR_EV_PluginId, {id});
    // A requester of -1 means that no other plugin asked for this connection, so nobody is waiting
    // for an answer.
    if (plugin.connect_requester != -1) {
      answerLaunch(plugin.connect_requester, plugin.connect_cookie, id, nullptr);
    }
  }
}

void Router::removeDeadPlugins() {
  for (auto it = _plugins.begin(); it != _plugins.end();) {
    RouterPlugin& plugin = it->second;
    // The iterator moves on before removePlugin erases the entry it pointed to.
    ++it;
    // A closing plugin is closed only when its queue is empty, so events sent just before still
    // reach it. The close can make the next test true and remove the plugin in this same pass.
    if (plugin.closing && !plugin.transport->hasPendingOutput()) plugin.transport->close();
    if (plugin.transport->isDead()) removePlugin(plugin);
  }
}

void Router::removePlugin(RouterPlugin& plugin) {
  // The id is copied because plugin refers to the map entry, which the erase at the end destroys.
  // The entry has to stay until then, as dropSettingsOf looks the plugin up and the pointers
  // released below are read from it.
  const int32_t id = plugin.id;
  dropRoutesOf(id);
  releaseRNsOf(id);
  for (auto it = _services.begin(); it != _services.end();) {
    it = it->second.first == id ? _services.erase(it) : std::next(it);
  }
  dropSettingsOf(id);
  delete plugin.listener;
  plugin.transport->setForwardingResolver(nullptr);
  plugin.transport->close();
  plugin.endpoint->setConnectionDown();
  plugin.endpoint->release();
  plugin.transport->release();
  _plugins.erase(id);
}

void Router::dropRoutesOf(int32_t pluginId) {
  for (auto it = _routes.begin(); it != _routes.end();) {
    // A copy, since the erase below would leave a reference dangling while the event still needs
    // the numbers.
    const RouterRoute route = *it;
    if (route.requester != pluginId && route.provider != pluginId) {
      ++it;
      continue;
    }
    it = _routes.erase(it);
    if (!route.accepted) continue;
    // The other side learns of the end as its own endpoint names it: local, then remote.
    if (route.requester == pluginId) {
      // For a route from requester number 12 to service number 5, a vanished requester makes the
      // provider receive {5, 12}, and a vanished provider makes the requester receive {12, 5}.
      if (RouterPlugin* other = findPlugin(route.provider)) {
        other->endpoint->sendEvent(SR_EV_ConnectionDroppedEvent, {route.serviceRN, route.localRN});
      }
    } else if (RouterPlugin* other = findPlugin(route.requester)) {
      other->endpoint->sendEvent(SR_EV_ConnectionDroppedEvent, {route.localRN, route.serviceRN});
    }
  }
}

void Router::releaseRNsOf(int32_t pluginId) {
  for (auto it = _rn_owners.begin(); it != _rn_owners.end();) {
    it = it->second == pluginId ? _rn_owners.erase(it) : std::next(it);
  }
}

int32_t Router::reserveRN(int32_t owner) {
  // One counter serves all plugins, so a routing number alone is enough to find its owner.
  const int32_t rn = _next_rn++;
  _rn_owners[rn] = owner;
  return rn;
}
