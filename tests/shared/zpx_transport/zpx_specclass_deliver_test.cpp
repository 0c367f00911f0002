/*
 * Runs requests, replies and call-backs through endpoints and checks which are delivered at once
 * and which are held back. One group of tests makes real calls between two negotiated endpoints,
 * once for each wiring. The other has a single endpoint on a linked pair and puts the peer's
 * packets on the far transport by hand. A scripted retry handler passed to call() sends those
 * packets from inside the wait, so a test controls what arrives while a call is open. Handler
 * depth, exclusive waits and the conversation stack are shared by the process, so each test has to
 * leave them as it found them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/zpx_transport/zpx_specclass.h"
#include "support/fake_skeld_host.h"
#include "zpx_endpoint_fixture.h"

namespace {

using zpxtest::Endpoint;
using zpxtest::kServerSide;
using zpxtest::TwoEndpoints;
using zpxtest::Wiring;

// The fields of a text request after its name.
void skip_name(ZPXReceivedMessage* message) {
  // The word is read only to move the message past its name; length receives an out value that
  // nobody needs.
  int32_t length = 0;
  message->asciiNextWord(&length);
}

// Both endpoints are negotiated before each test body runs. The default server handler answers
// kAdd and stores the text of kNote; for other ids it writes nothing, which gives an empty reply.
// A test that assigns its own onText replaces all of this.
class ZPXCallTest : public TwoEndpoints, public ::testing::WithParamInterface<Wiring> {
 protected:
  void SetUp() override {
    connect(GetParam());
    negotiate_both();
    server->onText = [this](ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) {
      skip_name(message);
      if (id == zpxtest::kAdd) {
        const uint32_t sum = message->asciiGetNum("a") + message->asciiGetNum("b");
        reply->asciiPutNum("sum", sum);
      }
      // The string from asciiGetStr is kept as a raw pointer, so the fixture owns it until
      // TearDown.
      if (id == zpxtest::kNote) notes.emplace_back(message->asciiGetStr("text"));
    };
  }
  void TearDown() override {
    // These strings are handed back through gen_free_hook, not with delete.
    for (char* note : notes) gen_free_hook(note);
    TwoEndpoints::TearDown();
  }

  std::vector<char*> notes;
};

TEST_P(ZPXCallTest, CallGetsItsReply) {
  ZPXError status;
  ZPXReceivedMessage* reply = client->call(
      zpxtest::kSendAdd, ZPX_FLAG_CALL,
      [](ZPXMessage* m) {
        m->asciiPutNum("a", 2);
        m->asciiPutNum("b", 40);
      },
      &status);
  // ASSERT rather than EXPECT, because the lines below read through reply.
  ASSERT_NE(reply, nullptr) << status.message;
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(reply->type, ZPX_TYPE_REPLY);
  EXPECT_EQ(reply->asciiGetNum("sum"), 42u);
  ASSERT_EQ(server->delivered.size(), 1u);
  EXPECT_EQ(server->delivered[0].name, "add");
  EXPECT_TRUE(server->delivered[0].withReply);
  // A request that opens a conversation has depth 1. A call made back while it is being served
  // carries 2, as the nesting test below checks.
  EXPECT_EQ(server->delivered[0].depth, 1);
  // A reply is tied to its request by the sequence number, and it stays in the conversation of the
  // request by carrying the same origin.
  EXPECT_EQ(reply->replyTo, server->delivered[0].sequence);
  EXPECT_EQ(reply->origin, server->delivered[0].origin);
  // The caller owns the reply that call() returns.
  delete reply;
  EXPECT_EQ(client->getHandlerDepth(), 0);
  EXPECT_EQ(server->getHandlerDepth(), 0);
}

TEST_P(ZPXCallTest, OneWayMessageLeavesDepthAndConversationsAsTheyWere) {
  ZPXError status;
  // A one-way call returns null on success too, so only status tells whether it was sent.
  EXPECT_EQ(client->call(zpxtest::kSendNote, ZPX_FLAG_ONEWAY,
                         [](ZPXMessage* m) { m->asciiPutStr("text", "hello \"there\""); },
                         &status),
            nullptr);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
  EXPECT_TRUE(zpx_conversation_stack_empty());
  // The note may still be under way when call() returns, so its effects can be checked only after
  // settle has seen it stored.
  ASSERT_TRUE(settle([this] { return !notes.empty(); }));
  // The inner quotes must survive the trip through the quoted text form.
  EXPECT_STREQ(notes[0], "hello \"there\"");
  EXPECT_FALSE(server->delivered[0].withReply);
}

TEST_P(ZPXCallTest, HandlerThatWritesNothingSendsAnEmptyReply) {
  ZPXReceivedMessage* reply = client->call(zpxtest::kSendPing, ZPX_FLAG_CALL);
  ASSERT_NE(reply, nullptr);
  // An empty text still makes a body of 4 bytes, so bodyLength is no test for an empty reply.
  EXPECT_EQ(reply->bodyLength, 4);
  EXPECT_STREQ(reply->getBody(), "");
  EXPECT_EQ(reply->replyTo, server->delivered.at(0).sequence);
  delete reply;
}

TEST_P(ZPXCallTest, CallBackFromTheServingHandlerNestsInTheConversation) {
  // Two endpoints of one process share the conversation stack, so an exclusive wait of one
  // would hold the other's delivery back; only a peer answering inside its wake call sees
  // the request before the wait begins, as a host does.
  const int32_t flags = GetParam() == Wiring::WakingPair ? 0x41 : ZPX_FLAG_CALL;
  // The 7 written here travels through both replies: the server's handler reads it as ok and
  // passes it on as done, which the outer caller reads at the end.
  client->onText = [](ZPXReceivedMessage*, ZPXMessage* reply, int32_t) {
    reply->asciiPutNum("ok", 7);
  };
  server->onText = [&](ZPXReceivedMessage*, ZPXMessage* reply, int32_t) {
    ZPXError inner;
    ZPXReceivedMessage* answer = server->call(
        zpxtest::kProgress, flags, [](ZPXMessage* m) { m->asciiPutNum("step", 1); }, &inner);
    EXPECT_NE(answer, nullptr) << inner.message;
    // A failed inner call gives 0 here, so the outer check fails on a number and no null pointer
    // is read.
    reply->asciiPutNum("done", answer != nullptr ? answer->asciiGetNum("ok") : 0);
    delete answer;
  };
  ZPXError status;
  ZPXReceivedMessage* reply = client->call(
      zpxtest::kSendWork, flags, [](ZPXMessage* m) { m->asciiPutNum("n", 1); }, &status);
  ASSERT_NE(reply, nullptr) << status.message;
  EXPECT_EQ(reply->asciiGetNum("done"), 7u);
  delete reply;
  ASSERT_EQ(client->delivered.size(), 1u);
  EXPECT_EQ(client->delivered[0].name, "progress");
  // The call-back keeps the origin of the request being served and only its depth rises, from 1 to
  // 2. This is what marks it as part of the same conversation.
  EXPECT_EQ(client->delivered[0].origin, server->delivered.at(0).origin);
  EXPECT_EQ(client->delivered[0].depth, 2);
}

TEST_P(ZPXCallTest, PeerClosingDuringTheCallEndsItAsClosed) {
  // The transport is closed while the request is being served, so the client is already waiting
  // for a reply that can no longer come.
  server->onText = [this](ZPXReceivedMessage*, ZPXMessage*, int32_t) { b->close(); };
  ZPXError status;
  EXPECT_EQ(client->call(zpxtest::kSendWork, ZPX_FLAG_CALL, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, 5) << status.message;
  EXPECT_TRUE(a->isDead());
  // Later calls are refused at once.
  EXPECT_EQ(client->call(zpxtest::kSendAdd, ZPX_FLAG_CALL, nullptr, &status), nullptr);
  // The same status object is passed again; the message checked next shows that this call failed
  // at the send step and never began to wait.
  EXPECT_EQ(status.code, 5);
  EXPECT_STREQ(status.message, "[send]: physical connection is down");
}

INSTANTIATE_TEST_SUITE_P(Wirings, ZPXCallTest,
                         ::testing::Values(Wiring::WakingPair, Wiring::LinkedPair, Wiring::Socket),
                         zpxtest::wiring_name);

// Runs one scripted action of the peer before each wait step on the endpoint's transport.
class ScriptedRetry : public RetryHandler {
 public:
  ScriptedRetry(ZPXTransport* transport, std::vector<std::function<void()>> steps)
      : _transport(transport), _steps(std::move(steps)) {}
  // Ends the wait a few rounds after the script has run out, so a reply that never comes fails the
  // test and does not hang it. With two steps the limit is reached when _next passes 5.
  bool retryOp() override { return RetryHandler::retryOp() && _next <= _steps.size() + 3; }
  // The step runs before the transport is serviced, so packets it sends can be read in the same
  // round. What they caused is therefore checked in the step after it.
  void waitOnce() override {
    if (_next < _steps.size()) _steps[_next]();
    // Counts on after the last step, because retryOp measures the extra rounds by it.
    ++_next;
    _transport->serviceOnce(0);
  }

 private:
  ZPXTransport* _transport;
  std::vector<std::function<void()>> _steps;
  size_t _next = 0;
};

// A server endpoint on one side of a linked pair; the test plays its peer on the other side
// with packets it builds itself, as another process would send them.
class ZPXDeliveryRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZPXTransport::createLoopbackPair(&a, &b));
    // The endpoint reports its end through destroyed, which lets TearDown and the lifetime test
    // know whether the pointer may still be used.
    server = new Endpoint(kServerSide, 2, 1, &destroyed);
    server->setTransport(a, 0, 0, 0);
    // The peer here is no endpoint and sends no description of itself, so the endpoint has to go
    // on without one.
    server->skipNegotiate(nullptr);
    server->onText = [](ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) {
      skip_name(message);
      if (id == zpxtest::kAdd && reply != nullptr) {
        reply->asciiPutNum("sum", message->asciiGetNum("a") + message->asciiGetNum("b"));
      }
    };
  }
  void TearDown() override {
    // A test may have let go of the endpoint itself; releasing it again would touch a deleted
    // object.
    if (!destroyed) server->release();
    // Messages from peer_take live until here, so tests may keep pointers to them but must not
    // delete them.
    for (ZPXReceivedMessage* m : taken) delete m;
    a->release();
    b->release();
    // Both counters are static, so a value left over would change how the next test's messages are
    // delivered.
    EXPECT_EQ(ZPXTransport::messageDepth, 0);
    EXPECT_EQ(ZPXTransport::exclusiveWaits, 0);
    zpx_reset_conversations_for_testing();
  }

  // Sends a packet from the peer; its sequence number.
  int32_t peer_send(int32_t type, int32_t id, int32_t flags, int32_t origin, int32_t depth,
                    const char* body, int32_t replyTo = 0) {
    // The first two numbers are the endpoint's 2 and 1 swapped, since what is local for one side
    // is remote for the other.
    ZPXMessage message(1, 2, type, id, replyTo, flags, origin, depth);
    message.asciiAppendText(body);
    return b->enqueueMessage(&message);
  }
  // The peer's reply with body to request.
  void peer_answer(const ZPXReceivedMessage* request, const char* body) {
    // The id is -1 because a reply is matched by the sequence number of the request, not by an id.
    // Origin and depth are copied from the request to stay in its conversation.
    peer_send(ZPX_TYPE_REPLY, -1, 0, request->origin, request->depth, body, request->sequence);
  }
  // The next packet the endpoint sent to the peer, or null.
  ZPXReceivedMessage* peer_take() {
    // Reads what has arrived, then takes from incoming before responses. If a request and a reply
    // are both waiting, the request comes out first, whichever was sent first.
    b->handleRead();
    if (b->incoming().empty() && b->responses().empty()) return nullptr;
    auto& list = b->incoming().empty() ? b->responses() : b->incoming();
    // The value is read before the node is erased. From then on the message belongs to taken and
    // no longer to the transport.
    ZPXReceivedMessage* message = LinkedList<ZPXReceivedMessage*>::valueOf(list.head());
    list.erase(list.head());
    taken.push_back(message);
    return message;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& d : server->delivered) out.push_back(d.name);
    return out;
  }

  // The origin of messages that belong to a conversation other than the endpoint's own call. The
  // log notes print it in decimal, as 458753.
  static constexpr int32_t kOtherConversation = 0x00070001;

  ktxtest::FakeSkeldHost host;
  ZPXTransport* a = nullptr;
  ZPXTransport* b = nullptr;
  Endpoint* server = nullptr;
  bool destroyed = false;
  std::vector<ZPXReceivedMessage*> taken;
};

// The same strict message is held back in a later test where a call is open; here no handler or
// wait is active, so it goes straight to the handler. The control message is not recorded in
// delivered, and the empty delayed list shows that it was not kept either.
TEST_F(ZPXDeliveryRuleTest, AtDepthZeroEverythingIsDeliveredAtOnce) {
  peer_send(ZPX_TYPE_TEXT, zpxtest::kStrict, ZPX_FLAG_CALL, kOtherConversation, 1, "strict ");
  peer_send(ZPX_TYPE_CONTROL, 9, 0, kOtherConversation, 1, "");
  a->handleRead();
  EXPECT_EQ(names(), (std::vector<std::string>{"strict"}));
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
}

TEST_F(ZPXDeliveryRuleTest, ExclusiveWaitHoldsOtherConversationsBackButNotCallBacks) {
  ZPXReceivedMessage* request = nullptr;
  // Step one sends an add from another conversation, step two sees it held back and calls back
  // within the endpoint's own conversation, and step three sees only that call-back served and
  // answers the request. Each step relies on the round before it having read the packets.
  ScriptedRetry script(
      a, {[&] {
            request = peer_take();
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(ZPXTransport::exclusiveWaits, 1);
            peer_send(ZPX_TYPE_TEXT, zpxtest::kAdd, ZPX_FLAG_CALL, kOtherConversation, 1,
                      "add a:0x1 b:0x2 ");
          },
          [&] {
            EXPECT_TRUE(server->delivered.empty());
            EXPECT_EQ(a->delayed().count(), 1);
            // The transport keeps the held message, and the endpoint counts the ones that are
            // waiting for it.
            EXPECT_EQ(server->getDelayedCount(), 1);
            // The peer calls back from inside its handler of the request.
            peer_send(ZPX_TYPE_TEXT, zpxtest::kPing, ZPX_FLAG_CALL, request->origin,
                      request->depth + 1, "ping ");
          },
          [&] {
            EXPECT_EQ(names(), (std::vector<std::string>{"ping"}));
            // The reply to the call-back has to be taken off here, or a later peer_take would
            // return it in place of the sum.
            ZPXReceivedMessage* pong = peer_take();
            ASSERT_NE(pong, nullptr);
            EXPECT_EQ(pong->type, ZPX_TYPE_REPLY);
            peer_answer(request, "ok:0x1 ");
          }});
  ZPXError status;
  // Flags 0x41 make this wait exclusive, which the script confirms by finding exclusiveWaits at 1.
  ZPXReceivedMessage* reply = server->call(zpxtest::kProgress, 0x41, nullptr, &status, &script);
  ASSERT_NE(reply, nullptr) << status.message;
  EXPECT_EQ(reply->asciiGetNum("ok"), 1u);
  delete reply;
  EXPECT_EQ(ZPXTransport::exclusiveWaits, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"ping"}));
  // The next input processing delivers what was held back.
  a->processInput();
  EXPECT_EQ(names(), (std::vector<std::string>{"ping", "add"}));
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_EQ(server->getDelayedCount(), 0);
  ZPXReceivedMessage* sum = peer_take();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->asciiGetNum("sum"), 3u);
  const std::string log = server->getLogName();
  // With the decimal origin this reads " add (2,458753)".
  const std::string note = " add (2," + std::to_string(kOtherConversation) + ")";
  EXPECT_TRUE(host.has_text(log, "Note: Delaying delivery of" + note));
  EXPECT_TRUE(host.has_text(log, "Note: Delivered delayed message" + note));
  EXPECT_TRUE(host.has_text(log, "Note: Finished delivering all delayed messages on connection"));
}

// Two endpoints with the same pair of numbers sit on one transport. The held message is a single
// entry in the transport's list but is counted by each endpoint, and it may leave the list only
// when both have had it.
TEST_F(ZPXDeliveryRuleTest, EndpointsSharingAKeyEachGetAHeldBackMessageOnce) {
  bool twin_destroyed = false;
  auto* twin = new Endpoint(kServerSide, 2, 1, &twin_destroyed);
  twin->setTransport(a, 0, 0, 0);
  twin->skipNegotiate(nullptr);
  ScriptedRetry script(
      a, {[&] {
            ZPXReceivedMessage* request = peer_take();
            ASSERT_NE(request, nullptr);
            peer_send(ZPX_TYPE_TEXT, zpxtest::kNote, ZPX_FLAG_ONEWAY, kOtherConversation, 1,
                      "note text:\"n\" ");
            peer_answer(request, "ok:0x1 ");
          }});
  // The reply itself does not matter here; deleting the result is valid even if it is null.
  delete server->call(zpxtest::kProgress, 0x41, nullptr, nullptr, &script);
  EXPECT_EQ(a->delayed().count(), 1);
  EXPECT_EQ(server->getDelayedCount(), 1);
  EXPECT_EQ(twin->getDelayedCount(), 1);
  a->processInput();
  // The second pass must find nothing left to deliver, which would otherwise show as a second
  // note.
  a->processInput();
  EXPECT_EQ(names(), (std::vector<std::string>{"note"}));
  ASSERT_EQ(twin->delivered.size(), 1u);
  EXPECT_EQ(twin->delivered[0].name, "note");
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_EQ(server->getDelayedCount(), 0);
  EXPECT_EQ(twin->getDelayedCount(), 0);
  // Neither keeps the reference it took for its delayed message.
  twin->release();
  // Releasing the owner's reference destroys the twin only if no reference for the delayed message
  // is left.
  EXPECT_TRUE(twin_destroyed);
}

TEST_F(ZPXDeliveryRuleTest, RequestHeldBackDuringAHandlersCallIsServedOnceTheHandlerEnds) {
  // The peer's second request comes while the handler of its first waits for a call-back's
  // reply; nothing more arrives afterwards, as from a host that waits for both answers.
  ZPXReceivedMessage* callback = nullptr;
  ScriptedRetry script(
      a, {[&] {
            callback = peer_take();
            ASSERT_NE(callback, nullptr);
            peer_send(ZPX_TYPE_TEXT, zpxtest::kAdd, ZPX_FLAG_CALL, kOtherConversation, 1,
                      "add a:0x1 b:0x2 ");
          },
          [&] {
            peer_answer(callback, "ok:0x1 ");
          }});
  // A copy of the fixture's handler, because onText is replaced next and the new handler passes
  // every id but kWork on to it.
  const auto serve = server->onText;
  server->onText = [&](ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) {
    if (id != zpxtest::kWork) return serve(message, reply, id);
    ZPXReceivedMessage* answer = server->call(zpxtest::kProgress, 0x41, nullptr, nullptr, &script);
    EXPECT_NE(answer, nullptr);
    delete answer;
  };
  const int32_t work = peer_send(ZPX_TYPE_TEXT, zpxtest::kWork, ZPX_FLAG_CALL, 0x00050001, 1,
                                 "work n:0x1 ");
  // This single read serves both requests. The handler of work waits for its call-back, add is
  // held meanwhile, and it is delivered when that handler ends, with no further packet to trigger
  // it.
  a->handleRead();
  EXPECT_EQ(names(), (std::vector<std::string>{"work", "add"}));
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_EQ(server->getDelayedCount(), 0);
  // The reply to work leaves before the one to add, since add was served only after the work
  // handler had ended.
  ZPXReceivedMessage* done = peer_take();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->replyTo, work);
  ZPXReceivedMessage* sum = peer_take();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->asciiGetNum("sum"), 3u);
}

TEST_F(ZPXDeliveryRuleTest, WhileNestedControlMessagesPassAndConversationBoundOnesWait) {
  ScriptedRetry script(
      a, {[&] {
            ZPXReceivedMessage* request = peer_take();
            ASSERT_NE(request, nullptr);
            // Flag 0x4 comes from the receive table.
            peer_send(ZPX_TYPE_TEXT, zpxtest::kStrict, ZPX_FLAG_CALL, kOtherConversation, 1,
                      "strict ");
            peer_send(ZPX_TYPE_CONTROL, CTL_MID_NEGOTIATE, ZPX_FLAG_ONEWAY, kOtherConversation, 1,
                      "name:later vstamp:\"3\" flags:0x0 ");
            peer_send(ZPX_TYPE_CONTROL, 9, 0, kOtherConversation, 1, "");
            // An empty body is enough to end the wait, as the reply is matched by its header.
            peer_answer(request, "");
          }});
  ZPXError status;
  // Not an exclusive wait: only flag 0x4 holds messages back.
  ZPXReceivedMessage* reply =
      server->call(zpxtest::kQuery, ZPX_FLAG_CALL, nullptr, &status, &script);
  ASSERT_NE(reply, nullptr) << status.message;
  delete reply;
  // The new role word proves that the description was handled during the wait. The two held
  // messages are therefore strict and control 9.
  EXPECT_STREQ(server->getPeerRoleWord(), "later");
  EXPECT_TRUE(server->delivered.empty());
  EXPECT_EQ(a->delayed().count(), 2);
  a->processInput();
  // Control 9 is handled as well but leaves no entry here, because delivered does not record it.
  EXPECT_EQ(names(), (std::vector<std::string>{"strict"}));
  EXPECT_TRUE(a->delayed().empty());
}

TEST_F(ZPXDeliveryRuleTest, TextAndCommandsSentWithoutIdAreFoundByTheirFirstWord) {
  const int32_t add = peer_send(ZPX_TYPE_TEXT, -1, ZPX_FLAG_CALL, kOtherConversation, 1,
                                "add a:0x5 b:0x6 ");
  peer_send(ZPX_TYPE_TEXT, -1, ZPX_FLAG_ONEWAY, kOtherConversation, 1, "unheard x:0x1 ");
  peer_send(ZPX_TYPE_COMMAND, -1, ZPX_FLAG_CALL, kOtherConversation, 1, "reset __action:0x5 ");
  a->handleRead();
  ASSERT_EQ(server->delivered.size(), 2u);
  // Both arrived with id -1. The word add is in the receive table and gets its id from there;
  // unheard is not, so it reaches the handler still as -1.
  EXPECT_EQ(server->delivered[0].id, zpxtest::kAdd);
  EXPECT_EQ(server->delivered[1].id, -1);
  EXPECT_EQ(server->commands, (std::vector<std::pair<int32_t, int32_t>>{{-1, 5}}));
  // The unknown text was one-way, so only two replies are waiting: the sum 5 + 6 = 11 and then the
  // result of the command in __ret.
  ZPXReceivedMessage* sum = peer_take();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->replyTo, add);
  EXPECT_EQ(sum->asciiGetNum("sum"), 11u);
  ZPXReceivedMessage* ret = peer_take();
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->asciiGetNum("__ret"), 6u);
}

TEST_F(ZPXDeliveryRuleTest, DelayedMessagesKeepTheEndpointUntilTheyAreDelivered) {
  ZPXReceivedMessage* request = nullptr;
  ScriptedRetry script(
      a, {[&] {
            request = peer_take();
            ASSERT_NE(request, nullptr);
            peer_send(ZPX_TYPE_TEXT, zpxtest::kNote, ZPX_FLAG_ONEWAY, kOtherConversation, 1,
                      "note ");
            peer_send(ZPX_TYPE_TEXT, zpxtest::kPing, ZPX_FLAG_ONEWAY, kOtherConversation, 1,
                      "ping ");
          },
          [&] {
            EXPECT_EQ(server->getDelayedCount(), 2);
            // The owner lets go while the endpoint waits.
            server->release();
            peer_answer(request, "");
          }});
  // The endpoint loses its owner's reference inside this call, so it has to stay alive until the
  // call returns.
  ZPXReceivedMessage* reply = server->call(zpxtest::kProgress, 0x41, nullptr, nullptr, &script);
  ASSERT_NE(reply, nullptr);
  delete reply;
  // Has to stop the test on failure, since the next lines use the endpoint.
  ASSERT_FALSE(destroyed);
  // Two messages are waiting but just one reference is left, so the endpoint holds one for all its
  // delayed messages together, not one for each.
  EXPECT_EQ(server->getNumRefs(), 1);
  // Copied now, because processInput destroys the endpoint and the name with it.
  const std::string log = server->getLogName();
  a->processInput();
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(host.has_text(
      log, "Note: Destroying ZPXSpecClass after delivering last delayed message on connection"));
}

}  // namespace
