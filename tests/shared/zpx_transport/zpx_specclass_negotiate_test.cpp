/*
 * Checks how two endpoints learn each other's tables and what happens when they cannot. Each side
 * sends a description of its receive table and tags, and the other matches it by name against its
 * own send table and tags, which gives the ids to use on the wire. Further tests cover waiting for
 * a description, refused operations, the request for message formats and the synchronisation that
 * both sides take part in. The last group skips the transport and hands written descriptions
 * straight to handleNegotiate.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared/genout.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "support/capture.h"
#include "support/fake_skeld_host.h"
#include "zpx_endpoint_fixture.h"

namespace {

using zpxtest::Endpoint;
using zpxtest::kClientSide;
using zpxtest::kServerSide;
using zpxtest::TwoEndpoints;
using zpxtest::Wiring;

using zpxtest::LineLog;

// The ids by position in the endpoint's own send table; -1 marks a message that the peer does not
// receive.
std::vector<int32_t> send_ids(const ZPXSpecClass* endpoint) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < endpoint->getSendCount(); ++i) ids.push_back(endpoint->getSendEntry(i).id);
  return ids;
}

// The index is the position of one of the endpoint's own tags and the value its position in the
// peer's list, or -1 if the peer lacks it.
std::vector<int32_t> tag_map(const ZPXSpecClass* endpoint) {
  return {endpoint->getTagMap(), endpoint->getTagMap() + endpoint->getTagCount()};
}

class ZPXNegotiationTest : public TwoEndpoints {};

TEST_F(ZPXNegotiationTest, BothSidesLearnTheOthersTablesTagsAndIdentity) {
  connect(Wiring::WakingPair);
  negotiate_both();
  EXPECT_STREQ(client->getPeerRoleWord(), "server");
  EXPECT_STREQ(client->getPeerVersionStamp(), "1");
  EXPECT_STREQ(server->getPeerRoleWord(), "client");
  EXPECT_STREQ(server->getPeerVersionStamp(), "2.5");
  EXPECT_EQ(client->getPeerFlags(), 0);
  // add, note, ping, strict, work take the server's ids; the server lacks zap.
  EXPECT_EQ(send_ids(client), (std::vector<int32_t>{0, 1, 2, 3, 4, -1}));
  // The flags of a send entry are taken from the peer's receive table together with the id.
  EXPECT_EQ(client->getSendEntry(zpxtest::kSendStrict).flags, 0x5);
  EXPECT_EQ(client->getExtraCount(), 0);
  // alert, progress and query take the client's ids; the client lacks server_only, and
  // receives newer, which the server does not send.
  EXPECT_EQ(send_ids(server), (std::vector<int32_t>{0, 2, 3, -1}));
  ASSERT_EQ(server->getExtraCount(), 1);
  EXPECT_STREQ(server->getExtraEntry(0).name, "newer");
  EXPECT_EQ(server->getExtraEntry(0).id, 1);
  EXPECT_EQ(server->getExtraEntry(0).flags, 0x2);
  // A lookup by name covers the extra entries too, and it returns the stored entry itself, not a
  // copy.
  EXPECT_EQ(server->findSendEntry("newer"), &server->getExtraEntry(0));
  // Each side has three tags and shares the first and the third with the other. The middle one is
  // unknown to the peer in both directions, hence -1.
  EXPECT_EQ(tag_map(server), (std::vector<int32_t>{0, -1, 2}));
  EXPECT_EQ(tag_map(client), (std::vector<int32_t>{0, -1, 2}));
}

TEST_F(ZPXNegotiationTest, DescriptionCarriesRoleStampFlagsTagsAndReceiveTable) {
  connect(Wiring::LinkedPair);
  // Unbinds the server, so that no endpoint takes the description off the transport before the
  // test has read it.
  server->setTransport(nullptr, 0, 0, 0);
  ZPXError error;
  client->sendNegotiate(false, nullptr, &error);
  ASSERT_EQ(error.code, 0);
  b->handleRead();
  ASSERT_EQ(b->incoming().count(), 1);
  ZPXReceivedMessage* m = LinkedList<ZPXReceivedMessage*>::valueOf(b->incoming().head());
  EXPECT_EQ(m->type, ZPX_TYPE_CONTROL);
  EXPECT_EQ(m->id, CTL_MID_NEGOTIATE);
  EXPECT_EQ(m->flags, ZPX_FLAG_ONEWAY);
  // The text is compared exactly, with its double spaces and hexadecimal counts, because the peer
  // parses this very form.
  EXPECT_EQ(std::string(m->getBody()),
            "name:client vstamp:\"2.5\" flags:0x0 tags:(0x3 )[ alpha delta gamma  ] "
            "msgs:(0x4 )[ { id:0x0 name:alert flags:0x12  } { id:0x1 name:newer flags:0x2  } "
            "{ id:0x2 name:progress flags:0x1  } { id:0x3 name:query flags:0x1  }  ] ");
  // Nobody listened: the description waits until the server is bound and awaits it.
  server->setTransport(b, 2, 1, 0);
  EXPECT_FALSE(server->isNegotiated());
  // The description has already arrived, so the wait finds it among the incoming messages and
  // takes it from there.
  server->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(server->isNegotiated());
  EXPECT_TRUE(b->incoming().empty());
}

TEST_F(ZPXNegotiationTest, AwaitTagsEndsWithTheRetryPolicyOrAClosedPeer) {
  connect(Wiring::LinkedPair);
  ZPXError error;
  // A policy with a short limit, so the wait ends by itself while the peer is open but silent.
  TimeoutZPXRetryHandler quick(a, 30);
  client->awaitTags(&quick, &error);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "awaitNegotiate: timed out waiting for reply.");
  EXPECT_FALSE(client->isNegotiated());
  // A wait that fails must also take back the depth it added, or later messages would be treated
  // as nested.
  EXPECT_EQ(client->getHandlerDepth(), 0);
  b->close();
  // No policy is passed this time; the closed peer ends the wait, and the code is 5 where the
  // timeout gave 7.
  client->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 5);
  EXPECT_FALSE(client->isNegotiated());
}

TEST_F(ZPXNegotiationTest, ControlOperationsNeedATransportAndTheirSide) {
  connect(Wiring::LinkedPair);
  ZPXError error;
  // Never bound to a transport, so both operations fail before anything is sent or read. The two
  // messages tell which one refused.
  auto* loose = new Endpoint(kClientSide, 1, 2);
  loose->sendNegotiate(true, nullptr, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[sendNegotiate]: cannot send with NULL transport");
  loose->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[awaitTags]: cannot receive tags on NULL transport");
  loose->release();
  client->setSendDown();
  // The message names sendNegotiate, since negotiate starts by sending and fails there.
  client->negotiate(nullptr, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[sendNegotiate]: virtual connection is down");
  // The two directions are closed separately: with sending down only negotiate was tried, and
  // awaitTags is refused once receiving is down as well.
  client->setReceiveDown();
  client->awaitTags(nullptr, &error);
  EXPECT_STREQ(error.message, "[awaitTags]: virtual connection is down");
}

// The connection markers of the trace log: {incoming, connection id} in their order.
std::vector<std::pair<bool, uint64_t>> markers(const ktxtest::FakeSkeldHost& host) {
  std::vector<std::pair<bool, uint64_t>> found;
  for (const ktxtest::SkeldEntry& entry : host.entries()) {
    if (entry.type == skeld_type::connection_in || entry.type == skeld_type::connection_out) {
      found.emplace_back(entry.type == skeld_type::connection_in, entry.value);
    }
  }
  return found;
}

TEST_F(ZPXNegotiationTest, TheInterfaceRequestBringsThePeersSpecifications) {
  connect(Wiring::WakingPair);
  negotiate_both();
  // Created after the negotiation, so that its entries hold only the traffic of the interface
  // request.
  ktxtest::FakeSkeldHost host;
  // Binds both again with connection ids 5 and 9. The markers checked at the end carry 5 alone,
  // which shows that they come from the client.
  client->setTransport(a, 1, 2, 5);
  server->setTransport(b, 2, 1, 9);
  LineLog received;
  LineLog sent;
  client->setReceiveLog(&received);
  client->setSendLog(&sent);
  ZPXError error;
  server->requestInterface(nullptr, &error);
  ASSERT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(server->isInterfaceReceived());
  // Negotiation carries no formats; they come with the interface reply. A bar separates the fields
  // of the request from those of its reply.
  EXPECT_STREQ(server->getSendEntry(zpxtest::kProgress).fmt, "step:%num% | ok:%num% more:%num% ");
  EXPECT_STREQ(server->getExtraEntry(0).fmt, "");
  ASSERT_EQ(received.lines.size(), 1u);
  EXPECT_EQ(received.lines[0],
            "RECV: CalcClient: localRN: 0x1, remoteRN: 0x2. Got CTL_MID_INTERFACE\n");
  ASSERT_EQ(sent.lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the rest of the long line open.
  EXPECT_EQ(sent.lines[0].rfind("SEND: msgs:(4)[{ name:alert fmt:\"text:%str% \"  } ", 0), 0u)
      << sent.lines[0];
  // Only the side that answers marks traffic: the request in, its reply out.
  EXPECT_EQ(markers(host), (std::vector<std::pair<bool, uint64_t>>{{true, 5}, {false, 5}}));
}

TEST_F(ZPXNegotiationTest, SynchronizeWaitsForThePeersSync) {
  connect(Wiring::LinkedPair);
  negotiate_both();
  // The server's synchronisation came first; the client's own goes out and the wait ends.
  client->handleSync();
  ZPXError error;
  client->synchronize(nullptr, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_FALSE(client->isSyncPending());
  // The client's own synchronisation has to cross the linked pair first, so the server's transport
  // is serviced for at most ten rounds until it shows.
  for (int i = 0; i < 10 && !server->isSyncPending(); ++i) b->serviceOnce(0);
  EXPECT_TRUE(server->isSyncPending());
}

TEST_F(ZPXNegotiationTest, SecondSyncWhilePendingWarnsOnce) {
  connect(Wiring::LinkedPair);
  LineLog received;
  server->setReceiveLog(&received);
  ktxtest::MessageCapture messages;
  server->handleSync();
  // The first one is still pending, so this one brings the warning but changes nothing else: the
  // state stays pending and does not count up.
  server->handleSync();
  EXPECT_TRUE(server->isSyncPending());
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0].level, GEN_LEVEL_WARNING);
  EXPECT_EQ(messages.messages()[0].text,
            "Received synchronize when we already have a pending unhandled synchronize.\n");
  EXPECT_EQ(received.lines,
            (std::vector<std::string>{
                "RECV: Calc: localRN 0x2, remoteRN: 0x1. Got CTL_MID_SYNC\n",
                "RECV: Calc: localRN 0x2, remoteRN: 0x1. Got CTL_MID_SYNC\n",
                "WARNING: Received synchronize when we already have a pending unhandled "
                "synchronize.\n"}));
}

// An endpoint whose send table is {a, b, c, e} and whose tags are {t1, t3}, for the merge.
constexpr ZPXMessageEntry kMergeSends[] = {
    {"a", "", 0, 0x1}, {"b", "", 1, 0x1}, {"c", "", 2, 0x1}, {"e", "", 3, 0x1}};
constexpr const char* kMergeTags[] = {"t1", "t3"};
// There is no receive table, because the merge looks only at what this side sends and at its tags.
constexpr ZPXInterface kMergeSide = {.groupName = "Merge",
                                     .roleWord = "m",
                                     .versionStamp = "1",
                                     .flags = 0,
                                     .receiveTable = nullptr,
                                     .receiveCount = 0,
                                     .sendTable = kMergeSends,
                                     .sendCount = 4,
                                     .tagNames = kMergeTags,
                                     .tagCount = 2};

// A description and what the merge must make of it. The lists ids and flags follow the order of
// the own send table, tags follows the order of the own tags, and extras names what the peer
// receives but this side does not send.
struct MergeCase {
  const char* name;
  std::string body;
  std::vector<int32_t> ids;
  std::vector<int32_t> flags;
  std::vector<std::string> extras;
  std::vector<int32_t> tags;
};

// One message record in the form used inside a description, with id and flags in hexadecimal.
std::string record(const char* name, int32_t id, int32_t flags) {
  char text[96];
  std::snprintf(text, sizeof text, "{ id:0x%x name:%s flags:0x%x  } ", static_cast<unsigned>(id),
                name, static_cast<unsigned>(flags));
  return text;
}

std::string description(const std::string& tags, const std::vector<std::string>& records) {
  std::string body = "name:p vstamp:\"1\" flags:0x0 " + tags;
  body += "msgs:(0x" + std::to_string(records.size()) + " )[ ";
  for (const std::string& r : records) body += r;
  return body + " ] ";
}

class ZPXMergeTest : public ::testing::TestWithParam<MergeCase> {
 protected:
  void TearDown() override { zpx_reset_conversations_for_testing(); }
};

TEST_P(ZPXMergeTest, PeerListMapsOntoTheOwnTables) {
  // Stays unbound, since handling a description needs no transport.
  auto* endpoint = new Endpoint(kMergeSide, 1, 2);
  // A first description, which the second replaces rather than adds to.
  ZPXReceivedMessage first(description("tags:(0x1 )[ t3  ] ", {record("z", 9, 2)}).c_str());
  endpoint->handleNegotiate(&first);
  // Makes sure that there is an old entry for the second description to remove; if z stayed, it
  // would turn up in the extras of every case.
  ASSERT_EQ(endpoint->getExtraCount(), 1);
  ZPXReceivedMessage second(GetParam().body.c_str());
  endpoint->handleNegotiate(&second);
  std::vector<int32_t> flags;
  for (int32_t i = 0; i < endpoint->getSendCount(); ++i) {
    // A message that the peer does not list keeps the flags of its own table, here 0x1, while its
    // id becomes -1.
    flags.push_back(endpoint->getSendEntry(i).flags);
  }
  std::vector<std::string> extras;
  for (int32_t i = 0; i < endpoint->getExtraCount(); ++i) {
    extras.emplace_back(endpoint->getExtraEntry(i).name);
  }
  EXPECT_EQ(send_ids(endpoint), GetParam().ids);
  EXPECT_EQ(flags, GetParam().flags);
  EXPECT_EQ(extras, GetParam().extras);
  EXPECT_EQ(tag_map(endpoint), GetParam().tags);
  EXPECT_TRUE(endpoint->isNegotiated());
  endpoint->release();
}

// In Sorted, a and c take ids 10 and 12, b and e find no match, and d becomes an extra. Unsorted
// gives the same ids from reversed lists; only the tag positions change, to 1 and 0. In Twice the
// first of two equal names wins, so a gets 10 and not 99. A count larger than the body discards
// the whole list, even the valid record for a. In FieldsMissing, b gets 0x14, which is 20, with
// flags 0, and the record without a name adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Lists, ZPXMergeTest,
    ::testing::Values(
        MergeCase{"Sorted",
                  description("tags:(0x3 )[ t0 t1 t3  ] ",
                              {record("a", 10, 0x11), record("c", 12, 0x12), record("d", 13, 2)}),
                  {10, -1, 12, -1}, {0x11, 1, 0x12, 1}, {"d"}, {1, 2}},
        MergeCase{"Unsorted",
                  description("tags:(0x2 )[ t3 t1  ] ",
                              {record("d", 13, 2), record("c", 12, 0x12), record("a", 10, 0x11)}),
                  {10, -1, 12, -1}, {0x11, 1, 0x12, 1}, {"d"}, {1, 0}},
        MergeCase{"Twice",
                  description("tags:(0x3 )[ t1 t1 t3  ] ",
                              {record("a", 10, 0x11), record("a", 99, 0x2), record("c", 12, 0x12),
                               record("d", 13, 2), record("d", 14, 2)}),
                  {10, -1, 12, -1}, {0x11, 1, 0x12, 1}, {"d"}, {0, 2}},
        MergeCase{"CountsBeyondTheBody",
                  "name:p tags:(0x7fffffff )[ t1  ] msgs:(0x7fffffff )[ { id:0x1 name:a "
                  "flags:0x1  }  ] ",
                  {-1, -1, -1, -1}, {1, 1, 1, 1}, {}, {-1, -1}},
        MergeCase{"FieldsMissing",
                  "name:p msgs:(0x2 )[ { id:0x14 name:b  } { id:0x3 flags:0x4  }  ] ",
                  {-1, 20, -1, -1}, {1, 0, 1, 1}, {}, {-1, -1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
