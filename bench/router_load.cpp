// router_load: svc_router under hostile loads on 127.0.0.1, one router per load: its peak
// memory while 16 connections send bodies just under the largest a peer may announce, its
// peak memory while 8 plugins send calls and never read the answers, and the longest delay
// of another plugin's call while three plugin connects wait on a listener whose backlog is
// full. Every loop is bounded in count and time. Run it by hand: it is no benchmark of
// `make bench`.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat_socket.h"
#include "platform/plat_system.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Ten seconds, the shared bound for the waits on the router and for a raw connect.
constexpr int kWaitMs = 10000;
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

/// A router child with its rendezvous file in a private directory.
class Router {
 public:
  // Starts the router and learns its port from the first line it prints. If the start fails or the
  // line does not begin as expected, port stays 0.
  explicit Router(const std::string& dir) {
    char* argv[] = {const_cast<char*>(SVC_ROUTER_PATH)};
    _command = new UTCommand(argv, 1);
    // TMP is set before the start, because a child receives its environment when it is started.
    _command->setEnv("TMP", dir.c_str());
    _command->setCollectStdout(true);
    _command->setCollectStderr(true);
    if (!_command->start()) return;
    char* line = _command->readStdoutLine(kWaitMs);
    const std::string text = line != nullptr ? line : "";
    // The text has been copied by now, so the line can be given back.
    gen_free_hook(line);
    const std::string prefix = "svc_router: listening on port ";
    // rfind with position 0 tests for a prefix: a line ending in "port 4711" gives 4711.
    if (text.rfind(prefix, 0) == 0) port = std::stoi(text.substr(prefix.size()));
  }
  // The order matters: the child is killed, then waited for, and then the object that controls it
  // is deleted.
  ~Router() {
    _command->kill();
    _command->waitForExit(kWaitMs);
    delete _command;
  }
  /// A field of the router's /proc status in KiB ("VmRSS", "VmHWM").
  long kib(const char* field) const {
    // The file is read as a name followed by the rest of its line. For "VmRSS: 1234 kB" the name
    // matches and 1234 is returned; other lines are skipped to their end. The result is -1 when
    // the field or the file is not there.
    std::ifstream status("/proc/" + std::to_string(_command->getPid(true)) + "/status");
    std::string name;
    long value = 0;
    while (status >> name) {
      if (name == std::string(field) + ":" && status >> value) return value;
      status.ignore(1 << 16, '\n');
    }
    return -1;
  }
  /// Lines of its standard error stream that hold text.
  int count(const std::string& text) {
    // Output still waiting in the pipe is taken in first, so that recent messages are counted as
    // well.
    _command->drainOutput();
    int32_t length = 0;
    const char* all = _command->getStderr(&length);
    const std::string err = all != nullptr ? std::string(all, static_cast<size_t>(length)) : "";
    int n = 0;
    // The search goes on one character after each hit, so this counts occurrences in everything
    // collected so far.
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }

  /// Takes in what the router wrote, so that its writes never wait for this process.
  void pump() { _command->waitStep(0); }
  int port = 0;

 private:
  UTCommand* _command;
};

// Makes a proxy that connects to the router on this port. The proxy is returned even when the
// connect failed, and the caller must release it.
ServiceRouter_Proxy* plugin(int port, RetryHandler& rt) {
  auto* proxy = new ServiceRouter_Proxy();
  std::string options[] = {"load", "-connect_servicerouter", std::to_string(port)};
  // argv points into the option strings, so they must stay alive and unmoved while parseOptions
  // reads them.
  char* argv[] = {options[0].data(), options[1].data(), options[2].data(), nullptr};
  int argc = 3;
  proxy->parseOptions(&argc, argv);
  if (!proxy->connectOrLaunch(&rt)) std::printf("a plugin did not connect\n");
  return proxy;
}

int connect_raw(int port) {
  int socket = -1;
  int code = plat::socket_connect_start(kLoopback, port, socket);
  // A connect that is still in progress is waited for here; the limit is in microseconds, hence
  // the factor of 1000.
  if (code == plat::wsa_einprogress) code = plat::socket_connect_finish(socket, kWaitMs * 1000LL);
  return code == 0 ? socket : -1;
}

// Opens 16 connections, announces a large body on each and never completes one, so the router has
// to keep what it has received. The peak then shows what such peers cost it in memory.
void partial_bodies(const std::string& dir) {
  Router router(dir);
  const long idle = router.kib("VmRSS");
  constexpr int kConnections = 16;
  // This is 67108800 bytes, 64 below 64 MiB.
  constexpr int32_t kBody = 0x4000000 - 64;
  std::vector<uint8_t> chunk(1 << 20, 0x5a);
  // Eleven 32-bit words make 44 bytes, the value in the first word; the second word announces the
  // body length.
  const int32_t header[11] = {44, kBody, 2, 1, 2, 0, 15, 1, 2, 0, 0};
  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) {
    const int socket = connect_raw(router.port);
    if (socket < 0) continue;
    int code = 0;
    plat::socket_send(socket, header, sizeof header, code);
    sockets.push_back(socket);
  }
  // Each connection gets its body all but its last bytes, 1 MiB at a time, round by round.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Kept by the same index as sockets, which holds fewer than 16 entries when some connects
  // failed.
  std::vector<int64_t> sent(sockets.size(), 0);
  for (bool more = true; more && std::chrono::steady_clock::now() < end;) {
    more = false;
    for (size_t i = 0; i < sockets.size(); ++i) {
      // Sending stops one byte short of the announced length, so the message never becomes
      // complete. Closed connections are marked -1 and skipped.
      if (sockets[i] < 0 || sent[i] >= kBody - 1) continue;
      const auto n = static_cast<size_t>(std::min<int64_t>(chunk.size(), kBody - 1 - sent[i]));
      int code = 0;
      const int64_t wrote = plat::socket_send(sockets[i], chunk.data(), n, code);
      if (wrote > 0) sent[i] += wrote;
      // A full send buffer is no failure: the connection is tried again in the next round. Other
      // errors close the socket, and the comma expression stores -1 in its place.
      if (wrote < 0 && code != plat::wsa_ewouldblock) sockets[i] = (zpx_close_socket(sockets[i], true), -1);
      // Set even if nothing was written, so the loop goes on until each connection is finished or
      // closed, or the 60 seconds are over.
      more = true;
    }
    router.pump();
    if (more) plat::sleep_ms(1);
  }
  // Gives the router time to take in bytes still held in socket buffers before its peak is read.
  plat::sleep_ms(500);
  std::printf("16 partial bodies of 64 MiB: idle %ld KiB, peak %ld KiB, %d connections dropped\n",
              idle, router.kib("VmHWM"), router.count("dropping plugin"));
  for (int socket : sockets) {
    if (socket >= 0) zpx_close_socket(socket, true);
  }
}

// Eight proxies send calls and are never serviced for input, so their answers collect on the
// router's side.
void plugins_that_never_read(const std::string& dir) {
  Router router(dir);
  IdleNotifierRetryHandler rt(1000000 + kWaitMs, 20, IdleNotifier::getGlobalNotifier());
  const long idle = router.kib("VmRSS");
  constexpr int kPlugins = 8;
  std::vector<ServiceRouter_Proxy*> greedy;
  for (int i = 0; i < kPlugins; ++i) {
    greedy.push_back(plugin(router.port, rt));
    router.pump();
  }
  const std::string name(1 << 20, 'n');
  // Each answer carries the name back; no plugin reads them. 400 MiB per plugin at most.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 400 && std::chrono::steady_clock::now() < end; ++round) {
    router.pump();
    for (ServiceRouter_Proxy* proxy : greedy) {
      ZPXTransport* transport = proxy->ZPXSpecClass::getTransport();
      // A plugin the router has dropped is passed over, while the others keep sending.
      if (transport == nullptr || !transport->isConnected()) continue;
      proxy->send_RequestValueOfNameOnPlugin(999, name.c_str(), false, nullptr, nullptr);
      // handleWrite is called directly, so that output moves and no answer is read. With at most
      // 100 steps of 1 ms, one plugin holds up a round for about 0.1 s and eight for about 0.8 s,
      // even if the router takes nothing.
      for (int step = 0; step < 100 && transport->hasPendingOutput(); ++step) {
        transport->handleWrite();
        if (transport->hasPendingOutput()) plat::sleep_ms(1);
      }
    }
  }
  plat::sleep_ms(500);
  std::printf("8 plugins that never read: idle %ld KiB, peak %ld KiB, %d plugins dropped\n", idle,
              router.kib("VmHWM"), router.count("dropping plugin"));
  for (ServiceRouter_Proxy* proxy : greedy) proxy->release();
}

// Builds a listener that never accepts, fills its queue, and has one plugin ask the router to
// connect there. The delay is measured on a second plugin, so it shows whether the waiting
// connects hold up unrelated calls.
void connects_on_a_full_backlog(const std::string& dir) {
  Router router(dir);
  IdleNotifierRetryHandler rt(1000000 + kWaitMs, 20, IdleNotifier::getGlobalNotifier());
  ZPXError error;
  int32_t port = 0;
  const int32_t listener = ZPXTransport::getListenSocket(&port, &error, true);
  std::vector<int> fillers;
  for (int i = 0; i < 32; ++i) {
    int socket = -1;
    int code = plat::socket_connect_start(kLoopback, port, socket);
    // A connect that does not finish within 200 ms is taken as the sign that the queue is full,
    // and the loop ends there.
    if (code == plat::wsa_einprogress) code = plat::socket_connect_finish(socket, 200000);
    // Stored before the result is tested, so the socket that failed to connect is closed at the
    // end as well.
    fillers.push_back(socket);
    if (code != 0) break;
  }
  ServiceRouter_Proxy* asking = plugin(router.port, rt);
  ServiceRouter_Proxy* other = plugin(router.port, rt);
  for (int32_t cookie = 1; cookie <= 3; ++cookie) {
    // The three requests differ in their cookie, 1 to 3, and go to the same full listener.
    asking->sendRequestPluginConnect("127.0.0.1", port, cookie, true, &rt, nullptr);
  }
  double longest_ms = 0;
  int calls = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    const auto start = std::chrono::steady_clock::now();
    int32_t total = 0;
    // A failed call is reported, but its time still counts towards the longest delay.
    if (other->numPersistentServices(&rt, &total) < 0) std::printf("a call failed\n");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    longest_ms = std::max(longest_ms, took.count());
    ++calls;
    router.pump();
    // With the pause of 10 ms between calls, five seconds allow at most about 500 of them.
    plat::sleep_ms(10);
  }
  std::printf("3 plugin connects on a full backlog: %d calls of another plugin, the longest %.2f ms\n",
              calls, longest_ms);
  asking->release();
  other->release();
  for (int socket : fillers) {
    if (socket >= 0) zpx_close_socket(socket, true);
  }
  zpx_close_socket(listener, true);
}

}  // namespace

int main(int argc, char** argv) {
  gen_init(&argc, argv, 0, 0);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("router_load." + std::to_string(gen_getpid()));
  std::filesystem::create_directories(dir);
  // Read after gen_init, which receives argc by address and may change it. Without an argument the
  // three loads run in turn; a word that matches none of them runs no load.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "connect") connects_on_a_full_backlog(dir.string());
  if (only.empty() || only == "bodies") partial_bodies(dir.string());
  if (only.empty() || only == "unread") plugins_that_never_read(dir.string());
  std::filesystem::remove_all(dir);
  return 0;
}
