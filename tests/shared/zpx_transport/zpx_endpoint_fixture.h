// A small test interface with two sides built from static tables as the generated
// interfaces are, endpoints that record what they are given, and the wirings that connect
// two of them: an in-process pair whose sides wake each other (as a host and its service
// do), one whose sides do not, and a loopback socket; the last two are driven by a retry
// policy that services both transports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/zpx_transport/zpx_packet_testing.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace zpxtest {

// Indexes of the tables below.
enum ServerReceives : int32_t { kAdd, kNote, kPing, kStrict, kWork };
enum ServerSends : int32_t { kAlert, kProgress, kQuery, kServerOnly };
enum ClientSends : int32_t { kSendAdd, kSendNote, kSendPing, kSendStrict, kSendWork, kSendZap };

inline constexpr ZPXMessageEntry kServerReceiveTable[] = {
    {"add", "a:%num% b:%num% | sum:%num% ", 0, 0x1},
    {"note", "text:%str% ", 1, 0x2},
    {"ping", "| ", 2, 0x1},
    {"strict", "| ", 3, 0x5},
    {"work", "n:%num% | done:%num% ", 4, 0x1},
};
inline constexpr ZPXMessageEntry kServerSendTable[] = {
    {"alert", "text:%str% ", 0, 0x12},
    {"progress", "step:%num% | ok:%num% ", 1, 0x1},
    {"query", "| answer:%num% ", 2, 0x1},
    {"server_only", "", 3, 0x102},
};
inline constexpr ZPXMessageEntry kClientReceiveTable[] = {
    {"alert", "text:%str% ", 0, 0x12},
    {"newer", "", 1, 0x2},
    {"progress", "step:%num% | ok:%num% more:%num% ", 2, 0x1},
    {"query", "| answer:%num% ", 3, 0x1},
};
inline constexpr ZPXMessageEntry kClientSendTable[] = {
    {"add", "a:%num% b:%num% | sum:%num% ", 0, 0x1},
    {"note", "text:%str% ", 1, 0x2},
    {"ping", "| ", 2, 0x1},
    {"strict", "| ", 3, 0x1},
    {"work", "n:%num% | done:%num% ", 4, 0x1},
    {"zap", "", 5, 0x1},
};
inline constexpr const char* kServerTags[] = {"alpha", "beta", "gamma"};
inline constexpr const char* kClientTags[] = {"alpha", "delta", "gamma"};

inline constexpr ZPXInterface kServerSide = {
    .groupName = "Calc",
    .roleWord = "server",
    .versionStamp = "1",
    .flags = 0,
    .receiveTable = kServerReceiveTable,
    .receiveCount = 5,
    .sendTable = kServerSendTable,
    .sendCount = 4,
    .tagNames = kServerTags,
    .tagCount = 3,
};
inline constexpr ZPXInterface kClientSide = {
    .groupName = "CalcClient",
    .roleWord = "client",
    .versionStamp = "2.5",
    .flags = 0,
    .receiveTable = kClientReceiveTable,
    .receiveCount = 4,
    .sendTable = kClientSendTable,
    .sendCount = 6,
    .tagNames = kClientTags,
    .tagCount = 3,
};

/// What an endpoint's handler was given.
struct Delivered {
  int32_t id;
  std::string name;
  int32_t flags;
  int32_t sequence;
  int32_t origin;
  int32_t depth;
  bool withReply;
};

/// An endpoint of either side whose text handler records each message and then runs onText.
class Endpoint : public ZPXSpecClass {
 public:
  Endpoint(const ZPXInterface& side, int32_t localRN, int32_t remoteRN, bool* destroyed = nullptr)
      : ZPXSpecClass(side), _local(localRN), _remote(remoteRN), _destroyed(destroyed) {}

  int32_t defaultLocalRN() override { return _local; }
  int32_t defaultRemoteRN() override { return _remote; }
  void handleAscii(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) override {
    delivered.push_back({id, getReceiveName(id), message->flags, message->sequence,
                         message->origin, message->depth, reply != nullptr});
    if (onText) onText(message, reply, id);
  }
  /// Records the action and answers it plus one.
  uint8_t handleCommand(ZPXReceivedMessage*, ZPXMessage*, int32_t id, int32_t action) override {
    commands.push_back({id, action});
    return static_cast<uint8_t>(action + 1);
  }
  void onConnectionDown() override { ++downs; }

  /// Sends entry index with a text body written by body; for a call, waits for the reply.
  ZPXReceivedMessage* call(int32_t index, int32_t headerFlags,
                           const std::function<void(ZPXMessage*)>& body = nullptr,
                           ZPXError* status = nullptr, RetryHandler* rt = nullptr) {
    const bool wait = (getSendEntry(index).flags & ZPX_MSG_CALL) != 0;
    ZPXSendBracket bracket(this, index, true, rt, status);
    if (!bracket.accepted()) return nullptr;
    if (ZPXLog* log = bracket.openTrace()) log->logEnd(this);
    ZPXMessage* message = bracket.createMessage(ZPX_TYPE_TEXT, headerFlags);
    message->asciiPutBareWord(getSendEntry(index).name);
    if (body) body(message);
    const int32_t sequence = bracket.transmit(message);
    if (!bracket.done(sequence) || !wait) return nullptr;
    return bracket.awaitReply(sequence);
  }

  std::vector<Delivered> delivered;
  std::vector<std::pair<int32_t, int32_t>> commands;
  int downs = 0;
  std::function<void(ZPXReceivedMessage*, ZPXMessage*, int32_t)> onText;

 protected:
  ~Endpoint() override {
    if (_destroyed != nullptr) *_destroyed = true;
  }

 private:
  int32_t _local;
  int32_t _remote;
  bool* _destroyed;
};

/// Keeps every finished line of a trace.
class LineLog : public ZPXLog {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

/// Services both transports in every step, for as many steps as it is given.
class PumpRetry : public RetryHandler {
 public:
  PumpRetry(ZPXTransport* a, ZPXTransport* b, int steps = 2000) : _a(a), _b(b), _steps(steps) {}
  void begin() override { _left = _steps; }
  bool retryOp() override { return RetryHandler::retryOp() && --_left > 0; }
  void waitOnce() override {
    for (ZPXTransport* t : {_a, _b}) {
      if (!t->isDead()) t->serviceOnce(t->isLoopback() ? 0 : 5);
    }
  }

 private:
  ZPXTransport* _a;
  ZPXTransport* _b;
  int _steps;
  int _left = 0;
};

enum class Wiring { WakingPair, LinkedPair, Socket };

inline std::string wiring_name(const ::testing::TestParamInfo<Wiring>& info) {
  switch (info.param) {
    case Wiring::WakingPair:
      return "WakingPair";
    case Wiring::LinkedPair:
      return "LinkedPair";
    case Wiring::Socket:
      return "Socket";
  }
  return "";
}

/// A client endpoint (RNs 1, 2) and a server endpoint (RNs 2, 1) on two connected
/// transports; the depth, the counters and the conversation stack are checked afterwards.
class TwoEndpoints : public ::testing::Test {
 protected:
  void connect(Wiring wiring) {
    a = new ZPXTransport(0x8000);
    b = new ZPXTransport(0x8000);
    if (wiring != Wiring::Socket) {
      ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, wiring == Wiring::WakingPair));
    }
    if (wiring == Wiring::Socket) connect_sockets();
    client = new Endpoint(kClientSide, 0, 0, &client_destroyed);
    server = new Endpoint(kServerSide, 0, 0, &server_destroyed);
    client->setTransport(a, 1, 2, 0);
    server->setTransport(b, 2, 1, 0);
    if (wiring != Wiring::WakingPair) {
      client->setRetryHandler(new PumpRetry(a, b));
      server->setRetryHandler(new PumpRetry(a, b));
    }
  }

  void TearDown() override {
    if (client != nullptr) client->release();
    if (server != nullptr) server->release();
    if (a != nullptr) a->release();
    if (b != nullptr) b->release();
    EXPECT_EQ(ZPXTransport::liveTransportCount(), 0);
    EXPECT_EQ(ZPXTransport::messageDepth, 0);
    EXPECT_EQ(ZPXTransport::exclusiveWaits, 0);
    EXPECT_EQ(ZPXTransport::writingCount, 0);
    EXPECT_TRUE(zpx_conversation_stack_empty());
    zpx_reset_conversations_for_testing();
  }

  /// Both sides negotiated with each other.
  void negotiate_both() {
    ZPXError error;
    client->sendNegotiate(false, nullptr, &error);
    ASSERT_EQ(error.code, 0) << error.message;
    server->negotiate(server->getRetryHandler(), &error);
    ASSERT_EQ(error.code, 0) << error.message;
    client->awaitTags(client->getRetryHandler(), &error);
    ASSERT_EQ(error.code, 0) << error.message;
    ASSERT_TRUE(client->isNegotiated() && server->isNegotiated());
  }

  /// Services both transports until done holds or the steps run out; done's last value.
  template <typename Done>
  bool settle(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      for (ZPXTransport* t : {a, b}) {
        if (!t->isDead()) t->serviceOnce(t->isLoopback() ? 0 : 5);
      }
    }
    return done();
  }

  ZPXTransport* a = nullptr;
  ZPXTransport* b = nullptr;
  Endpoint* client = nullptr;
  Endpoint* server = nullptr;
  bool client_destroyed = false;
  bool server_destroyed = false;

 private:
  void connect_sockets() {
    int32_t port = 0;
    ZPXError error;
    const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, true);
    ASSERT_GE(listen_socket, 0) << error.message;
    ASSERT_TRUE(b->startListenOnFD(listen_socket));
    ASSERT_TRUE(a->connect("127.0.0.1", port, &error)) << error.message;
    for (int i = 0; i < 200 && !b->isConnected(); ++i) {
      b->serviceOnce(10);
      b->tryAccept(true, &error);
    }
    ASSERT_TRUE(b->isConnected()) << error.message;
  }
};

}  // namespace zpxtest
