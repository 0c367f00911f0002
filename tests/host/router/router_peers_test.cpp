// svc_router under greedy and slow peers: a plugin connect that waits on a full backlog while
// other plugins are answered, the budget that drops the plugin holding the most, settings
// that end with their plugin, and a request log that stays bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_owner.h"
#include "platform/plat_socket.h"
#include "platform/plat_system.h"
#include "router_child.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

using rttest::kWaitMs;

/// A listen socket of the test whose backlog is full: connects to it stay under way until the
/// test accepts.
class FullListener {
 public:
  FullListener() {
    ZPXError error;
    socket = ZPXTransport::getListenSocket(&port, &error, true);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    for (int i = 0; i < 32 && !full; ++i) {
      int client = -1;
      int code = plat::socket_connect_start(loopback, port, client);
      if (code == plat::wsa_einprogress) code = plat::socket_connect_finish(client, 200000);
      if (code == plat::wsa_einprogress) full = true;
      if (client >= 0) clients.push_back(client);
    }
  }
  ~FullListener() {
    for (int client : clients) zpx_close_socket(client, true);
    zpx_close_socket(socket, true);
  }
  /// The next accepted connection whose peer is process pid, within a bounded wait; others
  /// are closed.
  int acceptFrom(int32_t pid, RetryHandler& rt) {
    for (int i = 0; i < 1000; ++i) {
      ZPXError error;
      const int32_t accepted = ZPXTransport::acceptClient(socket, false, &error);
      if (accepted < 0) {
        rt.waitOnce();
        continue;
      }
      int32_t peer = 0;
      int32_t uid = -1;
      if (plat::socket_peer_credentials(accepted, peer, uid) == 0 && peer == pid) return accepted;
      zpx_close_socket(accepted, true);
    }
    return -1;
  }

  int32_t socket = -1;
  int32_t port = 0;
  bool full = false;
  std::vector<int> clients;
};

class RouterPeers : public rttest::RouterTest {};

TEST_F(RouterPeers, OtherPluginsAreAnsweredWhileAPluginConnectWaitsOnAFullBacklog) {
  ASSERT_NO_FATAL_FAILURE(startRouter());
  FullListener listener;
  ASSERT_TRUE(listener.full);
  ServiceRouter_Proxy* asking = plugin();
  ServiceRouter_Proxy* other = plugin();
  constexpr int32_t kCookie = 4711;
  asking->sendRequestPluginConnect("127.0.0.1", listener.port, kCookie, true, &rt, nullptr);
  for (int call = 0; call < 3; ++call) {
    int32_t total = 0;
    EXPECT_EQ(other->numPersistentServices(&rt, &total), 0);
    EXPECT_EQ(total, 2);
  }

  // Once the backlog has room, the connect completes and the plugin it reached is the one
  // the asking plugin is told of.
  const int accepted = listener.acceptFrom(router->pid(), rt);
  ASSERT_GE(accepted, 0);
  auto* transport = new ZPXTransport(0x8000);
  ASSERT_TRUE(transport->bindFD(accepted));
  auto* reached = new ServiceRouter_Proxy();
  proxies.push_back(reached);
  ASSERT_TRUE(reached->startupOnTransport(false, transport, &rt));
  char* error = nullptr;
  EXPECT_EQ(asking->waitForPluginConnected(kCookie, &rt, &error), reached->getPluginId())
      << srtest::taken(error);
}

TEST_F(RouterPeers, APluginConnectThatIsRefusedIsAnsweredAsFailed) {
  ASSERT_NO_FATAL_FAILURE(startRouter());
  int32_t free_port = 0;
  ZPXError ignored;
  zpx_close_socket(ZPXTransport::getListenSocket(&free_port, &ignored, true), true);
  ServiceRouter_Proxy* asking = plugin();
  char* error = nullptr;
  EXPECT_EQ(asking->connectPlugin("127.0.0.1", free_port, &rt, &error), -1);
  EXPECT_EQ(srtest::taken(error), "Unable to connect to the plugin.");
  int32_t total = 0;
  EXPECT_EQ(asking->numPersistentServices(&rt, &total), 0);
  EXPECT_EQ(total, 1);
}

// Writes what the transport has queued without reading anything, in bounded steps; true
// when all of it went out.
bool flush(ZPXTransport* transport) {
  for (int step = 0; step < 1000 && transport->hasPendingOutput(); ++step) {
    transport->handleWrite();
    if (transport->hasPendingOutput()) plat::sleep_ms(1);
  }
  return !transport->hasPendingOutput();
}

// Sends all of bytes on a connected socket, waiting for room in bounded steps.
bool send_all(int socket, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  for (int step = 0; step < 10000 && sent < bytes.size(); ++step) {
    int code = 0;
    const int64_t n = plat::socket_send(socket, bytes.data() + sent, bytes.size() - sent, code);
    if (n > 0) sent += static_cast<size_t>(n);
    if (n < 0 && code != plat::wsa_ewouldblock) return false;
    if (n < 0) plat::sleep_ms(1);
  }
  return sent == bytes.size();
}

// The start of a packet that announces a body of announced bytes, followed by sent of them.
std::vector<uint8_t> partial_packet(int32_t announced, size_t sent) {
  const int32_t words[11] = {44, announced, 2, 1, 2, 0, 15, 1, 2, 0, 0};
  std::vector<uint8_t> bytes(44 + sent, 0x5a);
  for (int i = 0; i < 11; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return bytes;
}

TEST_F(RouterPeers, PartialBodiesBeyondTheBudgetDropTheConnectionHoldingTheMost) {
  ASSERT_NO_FATAL_FAILURE(startRouter({"-budget_mb", "12"}));
  const uint8_t loopback[4] = {127, 0, 0, 1};
  std::vector<int> sockets;
  // Neither input alone reaches the budget; together, with room for the next read, they do.
  for (size_t size : {size_t{1} << 20, size_t{5} << 20}) {
    int socket = -1;
    int code = plat::socket_connect_start(loopback, router->port, socket);
    if (code == plat::wsa_einprogress) code = plat::socket_connect_finish(socket, kWaitMs * 1000);
    ASSERT_EQ(code, 0);
    sockets.push_back(socket);
    ASSERT_TRUE(send_all(socket, partial_packet(60 << 20, size)));
  }
  EXPECT_TRUE(router->awaitError("dropping plugin 2,"));
  EXPECT_EQ(router->errors().find("dropping plugin 1,"), std::string::npos);
  ServiceRouter_Proxy* later = plugin();
  int32_t total = 0;
  EXPECT_EQ(later->numPersistentServices(&rt, &total), 0);
  EXPECT_EQ(total, 2);
  for (int socket : sockets) zpx_close_socket(socket, true);
}

TEST_F(RouterPeers, APluginThatNeverReadsIsDroppedAndTheOthersStayServed) {
  ASSERT_NO_FATAL_FAILURE(startRouter({"-budget_mb", "4"}));
  ServiceRouter_Proxy* greedy = plugin();
  ServiceRouter_Proxy* other = plugin();
  // Each request is answered with an event as large; the greedy plugin sends them without
  // ever reading, so the answers pile up in the router.
  const std::string name(256 * 1024, 'n');
  ZPXTransport* transport = greedy->ZPXSpecClass::getTransport();
  for (int i = 0; i < 64 && transport->isConnected(); ++i) {
    greedy->send_RequestValueOfNameOnPlugin(999, name.c_str(), false, nullptr, nullptr);
    flush(transport);
  }
  const std::string dropped = "dropping plugin " + std::to_string(greedy->getPluginId()) + ",";
  EXPECT_TRUE(router->awaitError(dropped));
  int32_t total = 0;
  EXPECT_EQ(other->numPersistentServices(&rt, &total), 0);
  EXPECT_EQ(total, 1);
}

TEST_F(RouterPeers, SettingsEndWithThePluginThatMadeThem) {
  ASSERT_NO_FATAL_FAILURE(startRouter());
  ServiceRouter_Proxy* setter = plugin();
  ServiceRouter_Proxy* reader = plugin();
  const char* kName = "KTX_ROUTER_TEST_SETTING";
  auto setting = [&] {
    char* value = nullptr;
    reader->send_GetEnvironmentVariable(kName, &value, &rt, nullptr);
    return srtest::taken(value);
  };
  setter->send_SetEnvironmentVariable(kName, "on", false, &rt, nullptr);
  // The router has taken the setting once it answered the setter's next call.
  int32_t total = 0;
  ASSERT_EQ(setter->numPersistentServices(&rt, &total), 0);
  EXPECT_EQ(setting(), "on");
  setter->requestShutdown(&rt);
  ASSERT_TRUE(awaitGone(setter));
  for (int i = 0; i < 500; ++i) {
    reader->numPersistentServices(&rt, &total);
    if (total == 1) break;
    rt.waitOnce();
  }
  ASSERT_EQ(total, 1);
  EXPECT_EQ(setting(), "<null>");
}

TEST_F(RouterPeers, AFloodOfLogMessagesKeepsTheLogBounded) {
  ASSERT_NO_FATAL_FAILURE(startRouter());
  ServiceRouter_Proxy* chatty = plugin();
  ZPXTransport* transport = chatty->ZPXSpecClass::getTransport();
  // Small enough that what the router may write before it holds back fits the pipe that the
  // test reads its standard error from only now and then.
  const std::string text(20, 'x');
  constexpr int kMessages = 2000;
  for (int i = 0; i < kMessages; ++i) chatty->send_LogMessageEvent(text.c_str(), false, &rt, nullptr);
  ASSERT_TRUE(flush(transport));
  // Once the log takes lines again it says how many it left out, and cuts a long message
  // short.
  const std::string last = "after the flood " + std::string(10000, 'y');
  bool logged = false;
  for (int i = 0; i < 100 && !logged; ++i) {
    chatty->send_LogMessageEvent(last.c_str(), false, &rt, nullptr);
    ASSERT_TRUE(flush(transport));
    logged = router->awaitError("after the flood", 100);
  }
  ASSERT_TRUE(logged);
  ASSERT_TRUE(router->awaitError("yy\n"));
  const std::string log = router->errors();
  EXPECT_LT(log.size(), size_t{kMessages} * text.size() / 2);
  EXPECT_NE(log.find("requests not logged"), std::string::npos);
  const size_t at = log.find("after the flood");
  EXPECT_LE(log.find('\n', at) - at, size_t{1000});
}

}  // namespace
