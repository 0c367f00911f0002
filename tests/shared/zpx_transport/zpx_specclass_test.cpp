/*
 * Tests how an endpoint binds to a transport, looks up messages by name, counts references,
 * negotiates and sends. The fixture supplies a client endpoint, a separate transport and a
 * loopback pair, so bytes sent on peer can be read back on other. A send needs a fixed order:
 * setTransport, then negotiation or its skipping, then call, which reports through a ZPXError and
 * the trace log. The refusal tests stop at chosen points of that order. The destroyed flag tells
 * teardown whether the client still has to be released.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport_testing.h"
#include "support/fake_skeld_host.h"
#include "zpx_endpoint_fixture.h"

namespace {

using zpxtest::Endpoint;
using zpxtest::kClientSide;
using zpxtest::kServerSide;

using zpxtest::LineLog;

// Counts its own destruction.
class CountedRetry : public ZPXRetryHandler {
 public:
  explicit CountedRetry(int* deleted) : _deleted(deleted) {}
  ~CountedRetry() override { ++*_deleted; }

 private:
  int* _deleted;
};

class ZPXEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport = new ZPXTransport(0x8000);
    ASSERT_TRUE(ZPXTransport::createLoopbackPair(&peer, &other));
    client = new Endpoint(kClientSide, 1, 2, &destroyed);
    client->setSendLog(&log);
  }
  void TearDown() override {
    // A test may already have dropped the last reference, and a second release would touch a
    // deleted object. The client goes first, since a bound endpoint also holds a reference on its
    // transport.
    if (!destroyed) client->release();
    transport->release();
    peer->release();
    other->release();
    zpx_reset_conversations_for_testing();
  }

  ktxtest::FakeSkeldHost host;
  ZPXTransport* transport = nullptr;
  // A pair whose other side reads what the endpoint sends on peer.
  ZPXTransport* peer = nullptr;
  ZPXTransport* other = nullptr;
  Endpoint* client = nullptr;
  bool destroyed = false;
  LineLog log;
};

TEST_F(ZPXEndpointTest, BindingNamesTheLogsWithTheRoutingNumbers) {
  auto* server = new Endpoint(kServerSide, 2, 1);
  EXPECT_EQ(std::string(server->getLogName()).rfind("Uninitialized ZPXSpecClass: 0x", 0), 0u);
  EXPECT_STREQ(server->getReceiveLogName(0), "Calc[?,?]::msg_add");
  EXPECT_STREQ(server->getSendLogName(3), "Calc[?,?]::send_server_only");
  // Zero for both routing numbers keeps those from the constructor, 2 and 1; the later call with 5
  // and 6 replaces them.
  server->setTransport(transport, 0, 0, 7);
  EXPECT_EQ(server->getLocalRN(), 2);
  EXPECT_EQ(server->getRemoteRN(), 1);
  EXPECT_STREQ(server->getLogName(), "ZPX__Calc [2,1]");
  EXPECT_STREQ(server->getReceiveLogName(4), "Calc[2,1]::msg_work");
  EXPECT_STREQ(server->getSendLogName(0), "Calc[2,1]::send_alert");
  // One reference is the fixture's, the other belongs to the bound endpoint.
  EXPECT_EQ(transport->getRefCount(), 2);
  // Rebinding moves the reference and the listener.
  server->setTransport(peer, 5, 6, 0);
  EXPECT_EQ(transport->getRefCount(), 1);
  EXPECT_STREQ(server->getLogName(), "ZPX__Calc [5,6]");
  int listeners = 0;
  for (auto& entry : peer->listeners()) {
    // Keys are seen from the incoming packet: its source is the endpoint's remote number, 6, and
    // its destination the local one, 5.
    EXPECT_EQ(entry.key.sourceRN, 6);
    EXPECT_EQ(entry.key.destinationRN, 5);
    ++listeners;
  }
  EXPECT_EQ(listeners, 4);
  EXPECT_TRUE(transport->listeners().empty());
  server->release();
  EXPECT_EQ(peer->getRefCount(), 1);
  EXPECT_TRUE(peer->listeners().empty());
}

// The length argument bounds the word, so more text may follow it: in "work n:0x1 " length 4 picks
// out work, while 3 gives wor and finds nothing. Conversely, addition must not match its prefix
// add.
TEST_F(ZPXEndpointTest, ReceiveNamesAreFoundByWholeWordsOnly) {
  auto* server = new Endpoint(kServerSide, 2, 1);
  const char* body = "work n:0x1 ";
  EXPECT_EQ(server->getReceiveIdByWord(body, 4), zpxtest::kWork);
  EXPECT_EQ(server->getReceiveIdByWord(body, 3), -1);
  EXPECT_EQ(server->getReceiveIdByWord(body, 0), -1);
  EXPECT_EQ(server->getReceiveIdByWord("addition", 8), -1);
  EXPECT_EQ(server->getReceiveIdByName("add"), zpxtest::kAdd);
  EXPECT_EQ(server->getReceiveIdByName("strict"), zpxtest::kStrict);
  EXPECT_EQ(server->getReceiveIdByName(""), -1);
  EXPECT_EQ(server->getReceiveIdByName(nullptr), -1);
  EXPECT_STREQ(server->getReceiveName(2), "ping");
  EXPECT_STREQ(server->getReceiveName(5), "");
  EXPECT_STREQ(server->getReceiveName(-1), "");
  EXPECT_EQ(server->findSendEntry("progress"), &server->getSendEntry(zpxtest::kProgress));
  EXPECT_EQ(server->findSendEntryByWord("query x", 5), &server->getSendEntry(zpxtest::kQuery));
  EXPECT_EQ(server->findSendEntry("nothing"), nullptr);
  server->release();
}

// Names with spare zero bytes behind them, as names kept in larger buffers have.
constexpr char kPaddedAb[8] = "ab";
constexpr char kPaddedCd[8] = "cd";
// Names stand in ascending order, which the endpoint's constructor insists on. The same table
// serves both directions, so one expected id covers the receive and the send lookup.
constexpr ZPXMessageEntry kPaddedTable[] = {{kPaddedAb, "", 0, 0x1}, {kPaddedCd, "", 1, 0x1}};
constexpr ZPXInterface kPaddedSide = {.groupName = "Padded",
                                      .roleWord = "p",
                                      .versionStamp = "1",
                                      .flags = 0,
                                      .receiveTable = kPaddedTable,
                                      .receiveCount = 2,
                                      .sendTable = kPaddedTable,
                                      .sendCount = 2,
                                      .tagNames = nullptr,
                                      .tagCount = 0};

struct WordCase {
  const char* name;
  std::string text;
  int32_t id;
};

class ZPXWordLookupTest : public ::testing::TestWithParam<WordCase> {
 protected:
  void TearDown() override { zpx_reset_conversations_for_testing(); }
};

// For "ab\0" with length 3 a plain comparison of three bytes would succeed, because the padded
// name has a zero there too. The lookup has to notice that the name itself is only two characters
// long.
TEST_P(ZPXWordLookupTest, TheWholeGivenWordMustBeTheName) {
  auto* endpoint = new Endpoint(kPaddedSide, 1, 2);
  const std::string& text = GetParam().text;
  const auto length = static_cast<int32_t>(text.size());
  EXPECT_EQ(endpoint->getReceiveIdByWord(text.data(), length), GetParam().id);
  const ZPXMessageEntry* entry = endpoint->findSendEntryByWord(text.data(), length);
  EXPECT_EQ(entry, GetParam().id < 0 ? nullptr : &endpoint->getSendEntry(GetParam().id));
  endpoint->release();
}

INSTANTIATE_TEST_SUITE_P(
    Words, ZPXWordLookupTest,
    ::testing::Values(WordCase{"Exact", "ab", 0}, WordCase{"Second", "cd", 1},
                      WordCase{"Prefix", "a", -1}, WordCase{"Longer", "abc", -1},
                      WordCase{"TrailingNul", std::string("ab\0", 3), -1},
                      WordCase{"NulInside", std::string("ab\0cd", 5), -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Handlers pass into the endpoint's ownership. As one was chosen explicitly, the later default is
// deleted at once, giving a count of 1; the chosen one goes with the endpoint, giving 2.
TEST_F(ZPXEndpointTest, UserRetryHandlerSurvivesBindingAndDefaultsAreDeleted) {
  int deleted = 0;
  auto* chosen = new CountedRetry(&deleted);
  client->setRetryHandler(chosen);
  client->setTransport(transport, 0, 0, 0);
  EXPECT_EQ(client->getRetryHandler(), chosen);
  client->setDefaultRetryHandler(new CountedRetry(&deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(client->getRetryHandler(), chosen);
  client->release();
  destroyed = true;
  EXPECT_EQ(deleted, 2);
}

// The count is 1 from construction, 2 after addRef and 3 while the condition lives. Leaving its
// scope returns one, and the two releases take the rest. Losing only the send side does not stop
// retries; losing the connection does, and reporting that twice counts once.
TEST_F(ZPXEndpointTest, ReferencesKeepTheEndpointAndConditionsEndWithTheConnection) {
  client->addRef();
  {
    ZPX_RetryCondition condition(client);
    EXPECT_EQ(client->getNumRefs(), 3);
    EXPECT_TRUE(condition.canRetry());
    client->setSendDown();
    EXPECT_TRUE(condition.canRetry());
    client->setConnectionDown();
    client->setConnectionDown();
    EXPECT_FALSE(condition.canRetry());
    EXPECT_EQ(client->downs, 1);
  }
  client->release();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(client->getNumRefs(), 1);
  client->release();
  EXPECT_TRUE(destroyed);
  // Released once more after destruction would be a fault of the caller; the fixture does
  // not.
}

// With no peer description the endpoint assumes matching tables, so index i is sent as id i with
// the client's own flags. Of the three tags, 2 maps to itself, while 3 is out of range and gives
// -1.
TEST_F(ZPXEndpointTest, SkipNegotiateMapsEverythingToItsOwnIndex) {
  client->skipNegotiate(nullptr);
  EXPECT_TRUE(client->isNegotiated());
  for (int32_t i = 0; i < client->getSendCount(); ++i) {
    EXPECT_EQ(client->getSendEntry(i).id, i);
    EXPECT_EQ(client->getSendEntry(i).flags, kClientSide.sendTable[i].flags);
  }
  EXPECT_EQ(std::vector<int32_t>(client->getTagMap(), client->getTagMap() + 3),
            (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(client->getPeerTag(2), 2);
  EXPECT_EQ(client->getPeerTag(3), -1);
}

struct Refusal {
  const char* name;
  int32_t index;
  int32_t code;
  const char* text;
};

class ZPXSendRefusalTest : public ZPXEndpointTest,
                           public ::testing::WithParamInterface<Refusal> {
 protected:
  // Brings the client into the state the refusal needs.
  void prepare(const std::string& name) {
    // The states build on one another: each early return leaves out the steps after it, so
    // NoTransport stays unbound and NotNegotiated is only bound.
    if (name == "NoTransport") return;
    client->setTransport(peer, 0, 0, 0);
    if (name == "NotNegotiated") return;
    client->skipNegotiate(nullptr);
    if (name == "SendSideDown") client->setSendDown();
    if (name == "CallWithReceiveDown") client->setReceiveDown();
    if (name == "DeadTransport") peer->close();
    // This description replaces the mapping made by skipNegotiate. It lists add alone, as id 7,
    // with peer flags 0, so zap has no counterpart and may not be sent.
    if (name == "PeerLacksIt") {
      ZPXReceivedMessage description("name:server vstamp:\"1\" flags:0x0 msgs:(0x1 )[ { id:0x7 "
                                     "name:add flags:0x1  }  ] ");
      client->handleNegotiate(&description);
    }
  }
};

// A refusal has to leave nothing behind: no bytes waiting on the transport, no raised handler
// depth and no extra reference on the endpoint. The trace carries the same text as the error.
TEST_P(ZPXSendRefusalTest, RefusesWithItsCodeAndTraceLine) {
  prepare(GetParam().name);
  ZPXError status;
  EXPECT_EQ(client->call(GetParam().index, 0x41, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, GetParam().code);
  EXPECT_STREQ(status.message, GetParam().text);
  const std::string entry = client->getSendEntry(GetParam().index).name;
  EXPECT_EQ(log.lines, (std::vector<std::string>{"SEND FAILED: " + entry + " (" +
                                                 GetParam().text + ")\n"}));
  EXPECT_FALSE(peer->hasPendingOutput());
  EXPECT_EQ(client->getHandlerDepth(), 0);
  EXPECT_EQ(client->getNumRefs(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sends, ZPXSendRefusalTest,
    ::testing::Values(
        Refusal{"NoTransport", zpxtest::kSendAdd, 3, "Attempted send on NULL transport."},
        Refusal{"NotNegotiated", zpxtest::kSendAdd, 3,
                "Attempted send before negotiation is complete."},
        Refusal{"SendSideDown", zpxtest::kSendNote, 1, "[send]: virtual connection is down"},
        Refusal{"CallWithReceiveDown", zpxtest::kSendAdd, 1,
                "[send]: virtual connection is down"},
        Refusal{"DeadTransport", zpxtest::kSendAdd, 5, "[send]: physical connection is down"},
        Refusal{"PeerLacksIt", zpxtest::kSendZap, 8,
                "[send]: sending a message the other side does not support"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A one-way message expects no answer, so a closed receive side does not hold it back, unlike the
// CallWithReceiveDown case.
TEST_F(ZPXEndpointTest, OneWayMessagesGoOutWithTheReceiveSideDown) {
  client->setTransport(peer, 0, 0, 0);
  client->skipNegotiate(nullptr);
  client->setReceiveDown();
  ZPXError status;
  client->call(zpxtest::kSendNote, ZPX_FLAG_ONEWAY, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_TRUE(peer->hasPendingOutput());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"SEND: note: \n"}));
}

// The peer lists no messages but sets flag 1, so the client identifies the message by name: the id
// goes out as -1 and the body starts with the word note. With flags 0 the same gap is refused with
// code 8.
TEST_F(ZPXEndpointTest, PeerThatTakesUnknownMessagesGetsThemWithIdMinusOne) {
  client->setTransport(peer, 0, 0, 0);
  ZPXReceivedMessage description("name:server vstamp:\"1\" flags:0x1 msgs:(0x0 )[ ] ");
  client->handleNegotiate(&description);
  EXPECT_EQ(client->getPeerFlags(), 1);
  EXPECT_EQ(client->getSendEntry(zpxtest::kSendNote).id, -1);
  ZPXError status;
  client->call(zpxtest::kSendNote, ZPX_FLAG_ONEWAY, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  other->handleRead();
  ASSERT_EQ(other->incoming().count(), 1);
  ZPXReceivedMessage* sent = LinkedList<ZPXReceivedMessage*>::valueOf(other->incoming().head());
  EXPECT_EQ(sent->id, -1);
  EXPECT_STREQ(sent->getBody(), "note ");
}

TEST_F(ZPXEndpointTest, EntriesMarkedUntracedWriteNoSendTrace) {
  auto* server = new Endpoint(kServerSide, 2, 1);
  server->setSendLog(&log);
  // Not bound yet, so this send cannot go out; even its refusal must leave the log empty.
  server->call(zpxtest::kServerOnly, ZPX_FLAG_ONEWAY);
  server->setTransport(peer, 0, 0, 0);
  server->skipNegotiate(nullptr);
  ZPXError status;
  server->call(zpxtest::kServerOnly, ZPX_FLAG_ONEWAY, nullptr, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(peer->hasPendingOutput());
  EXPECT_TRUE(log.lines.empty());
  server->release();
}

TEST_F(ZPXEndpointTest, FailedTransmissionIsTraced) {
  client->setTransport(peer, 0, 0, 0);
  client->skipNegotiate(nullptr);
  // Sixteen bytes cannot hold even the 44-byte header of a text message, so transmission fails
  // after the endpoint's own checks have passed. The cap is not tied to this transport and has to
  // be put back for the tests that follow.
  const int64_t saved = zpx_set_output_cap_for_testing(16);
  ZPXError status;
  EXPECT_EQ(client->call(zpxtest::kSendAdd, 0x41, nullptr, &status), nullptr);
  zpx_set_output_cap_for_testing(saved);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "SEND: add: \n", "\tFAILED TO SEND: add, transport indicates error\n"}));
  EXPECT_EQ(client->getHandlerDepth(), 0);
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
}

// EXPECT_EXIT constructs the endpoint in a child process, since the refusal ends the process with
// exit code 1 and a message containing failed.
TEST(ZPXEndpointTableTest, TablesOutOfOrderAreRefused) {
  static constexpr ZPXMessageEntry unsorted[] = {{"b", "", 0, 1}, {"a", "", 1, 1}};
  ZPXInterface side = kServerSide;
  side.receiveTable = unsorted;
  side.receiveCount = 2;
  EXPECT_EXIT(new Endpoint(side, 1, 2), ::testing::ExitedWithCode(1), "failed");
}

}  // namespace
