// svc_router's plugin connects: a plugin listening on this host is connected to and taken
// as a new plugin. The connect runs beside the loop, finished when its socket becomes ready
// or its time is up, so that a listener whose backlog is full delays only the plugin that
// asked for it.
#include <cstdint>
#include <cstring>

#include "router.h"
#include "platform/plat_clock.h"
#include "platform/plat_owner.h"
#include "platform/plat_socket.h"

namespace {

constexpr uint64_t kConnectMs = 10000;
// Each connect under way holds a descriptor; a plugin asking for many must not use them up.
constexpr size_t kMaxConnects = 64;

bool local_host(const char* host) {
  return host != nullptr &&
         (std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "localhost") == 0);
}

bool same_user_peer(int socket, int32_t& pid) {
  int32_t uid = -1;
  return plat::socket_peer_credentials(socket, pid, uid) == 0 && uid == plat::current_user_id();
}

}  // namespace

/// A connect under way: owns its socket until it connected, failed or ran out of time.
class RouterConnect : public SocketListener {
 public:
  RouterConnect(Router* router, int socket, int32_t requesterId, int32_t requestCookie)
      : requester(requesterId),
        cookie(requestCookie),
        deadline_ms(plat::monotonic_ms() + kConnectMs),
        _router(router),
        _socket(socket) {
    IdleNotifier::getGlobalNotifier()->addSocketListener(this);
  }
  ~RouterConnect() override {
    unregister();
    if (_socket >= 0) zpx_close_socket(_socket, true);
  }
  RouterConnect(const RouterConnect&) = delete;
  RouterConnect& operator=(const RouterConnect&) = delete;

  bool isActive() override { return true; }
  int getSocket() override { return _socket; }
  bool wantsRead() override { return false; }
  bool wantsWrite() override { return true; }
  bool hasPendingWork() override { return false; }
  bool isDead() override { return false; }
  void onReadable() override {}
  void onWritable() override {
    const int code = plat::socket_connect_finish(_socket, 0);
    if (code != plat::wsa_einprogress) finish(code);
  }
  void processPending() override {}
  void onDead() override {}

  /// Ends the connect with code; the router takes the socket when it connected.
  void finish(int code) {
    unregister();
    done = true;
    _router->finishConnect(*this, code);
  }
  /// The socket, which the caller now owns.
  int takeSocket() {
    const int socket = _socket;
    _socket = -1;
    return socket;
  }

  const int32_t requester;
  const int32_t cookie;
  const uint64_t deadline_ms;
  bool done = false;

 private:
  void unregister() {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
      notifier->removeSocketListener(this);
    }
  }

  Router* _router;
  int _socket;
};

void Router::connectPlugin(RouterPlugin& plugin, const char* host, int32_t port, int32_t cookie) {
  if (!local_host(host)) {
    return answerLaunch(plugin.id, cookie, -1, "Only plugins on this host can be connected.");
  }
  if (_connects.size() >= kMaxConnects) {
    return answerLaunch(plugin.id, cookie, -1, "Too many plugin connects are under way.");
  }
  uint8_t address[4];
  int socket = -1;
  const int code = plat::resolve_ipv4(host, address) && port > 0 && port <= 0xFFFF
                       ? plat::socket_connect_start(address, port, socket)
                       : plat::wsa_einval;
  if (code != 0 && code != plat::wsa_einprogress) {
    return answerLaunch(plugin.id, cookie, -1, "Unable to connect to the plugin.");
  }
  auto* connect = new RouterConnect(this, socket, plugin.id, cookie);
  _connects.push_back(connect);
  if (code == 0) connect->finish(0);
}

void Router::finishConnect(RouterConnect& connect, int code) {
  int32_t pid = 0;
  if (code != 0 || !same_user_peer(connect.getSocket(), pid)) {
    return answerLaunch(connect.requester, connect.cookie, -1, "Unable to connect to the plugin.");
  }
  const int socket = connect.takeSocket();
  auto* transport = new ZPXTransport(kRouterQueueBytes);
  transport->bindFD(socket);
  const int32_t id = addPlugin(transport, pid);
  transport->release();
  RouterPlugin* added = findPlugin(id);
  added->connect_requester = connect.requester;
  added->connect_cookie = connect.cookie;
}

void Router::reapConnects() {
  const uint64_t now = plat::monotonic_ms();
  for (RouterConnect* connect : _connects) {
    if (!connect->done && now >= connect->deadline_ms) connect->finish(plat::wsa_etimedout);
  }
  std::erase_if(_connects, [](RouterConnect* connect) {
    if (!connect->done) return false;
    delete connect;
    return true;
  });
}

void Router::dropConnects() {
  for (RouterConnect* connect : _connects) delete connect;
  _connects.clear();
}
