/*
 * Exercises calls, replies, syncs and listener delivery between two transports joined inside one
 * process, and then failing sends on socket pairs. In the plain linked setup a packet stays queued
 * until the other side reads it, through handleRead or through a step of the retry policy given to
 * a wait, so a test decides when a reply becomes visible. Message depth, writing count and the
 * conversation stack are static and shared by the transports of the process. The fixture therefore
 * resets the conversations around each of its tests and checks at the end that depth, count and
 * stack are back at rest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/plat_socket.h"
#include "shared/genout.h"
#include "shared/zpx_transport/zpx_packet_testing.h"
#include "shared/zpx_transport/zpx_transport.h"
#include "support/capture.h"

namespace {

// Counts its steps and services one transport in each; gives up after limit steps.
class CountingRetry : public RetryHandler {
 public:
  CountingRetry(ZPXTransport* transport, int limit) : _transport(transport), _limit(limit) {}
  // The base policy is asked first and can end the wait early. With limit 3, three calls of
  // waitOnce bring steps to 3, and 3 < 3 then ends the wait.
  bool retryOp() override { return RetryHandler::retryOp() && steps < _limit; }
  void waitOnce() override {
    ++steps;
    // Passing no waiting time makes the limit a number of passes rather than a length of time, so
    // the timeout tests end quickly.
    _transport->serviceOnce(0);
  }
  int steps = 0;

 private:
  ZPXTransport* _transport;
  int _limit;
};

// Takes whatever it is offered by returning true, so calls is the number of deliveries made to it.
class CountingListener : public ResponseListener {
 public:
  bool handleMessage(ZPXReceivedMessage*, bool) override {
    ++calls;
    return true;
  }
  const char* getName() override { return "counting"; }
  const char* getMessageName(ZPXReceivedMessage*) override { return nullptr; }
  int calls = 0;
};

// Gives each test a fresh linked pair, with a as the calling side and b as the peer. A test that
// leaves a conversation open or a write unfinished fails in TearDown even if its own checks pass.
class ZPXRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Conversation numbering has to start afresh, because the first test expects its conversation
    // to have id 1.
    zpx_reset_conversations_for_testing();
    ASSERT_TRUE(ZPXTransport::createLoopbackPair(&a, &b));
  }
  void TearDown() override {
    a->release();
    b->release();
    EXPECT_EQ(ZPXTransport::messageDepth, 0);
    EXPECT_EQ(ZPXTransport::writingCount, 0);
    EXPECT_TRUE(zpx_conversation_stack_empty());
    zpx_reset_conversations_for_testing();
  }

  // A call from a's side, sent; its sequence number.
  int32_t send_call(int32_t flags = ZPX_FLAG_CALL) { return send_call_reporting(nullptr, flags); }
  // The same, with the send's status.
  int32_t send_call_reporting(ZPXError* error, int32_t flags = ZPX_FLAG_CALL) {
    ZPXMessage* request = ZPXTransport::createMessage(1, 2, ZPX_TYPE_TEXT, 0, flags);
    request->asciiPutBareWord("work");
    const int32_t sequence = a->sendMessage(request, nullptr, error);
    // The send leaves ownership with the caller, on success and on failure alike, so the request
    // is deleted here whatever the sequence number is.
    delete request;
    return sequence;
  }
  // b's answer to sequence, queued for a.
  void answer(int32_t sequence) {
    // Nothing has read b's side yet, so the request must first be moved into its incoming list. It
    // is looked at there and not removed; a second answer in the same test would again see the
    // first request at the head.
    b->handleRead();
    ASSERT_FALSE(b->incoming().empty());
    ZPXReceivedMessage* request = LinkedList<ZPXReceivedMessage*>::valueOf(b->incoming().head());
    // The addresses are the request's 1 and 2 swapped, and origin and depth are copied from the
    // request so that the reply belongs to the conversation that is waiting for it.
    ZPXMessage reply(2, 1, ZPX_TYPE_REPLY, -1, sequence, 0, request->origin, request->depth);
    reply.asciiPutNum("done", 1);
    b->enqueueMessage(&reply);
  }

  ZPXTransport* a = nullptr;
  ZPXTransport* b = nullptr;
};

TEST_F(ZPXRequestTest, ReplyAlreadyQueuedIsTakenWithoutAWaitStep) {
  const int32_t sequence = send_call();
  ASSERT_EQ(sequence, 2);
  EXPECT_EQ(ZPXTransport::messageDepth, 1);
  ASSERT_FALSE(zpx_conversation_stack_empty());
  // The first conversation of the process, at depth 1.
  EXPECT_EQ(ZPXTransport::currentConversation()->conversationId, 1);
  EXPECT_EQ(ZPXTransport::currentConversation()->depth, 1);
  answer(sequence);
  // Reading before the wait files the reply under responses, so awaitResponse finds it there and
  // the policy is not asked to wait: steps stays 0.
  a->handleRead();
  ASSERT_EQ(a->responses().count(), 1);
  CountingRetry retry(a, 10);
  ZPXError error;
  ZPXReceivedMessage* reply = a->awaitResponse(sequence, &retry, nullptr, &error);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(retry.steps, 0);
  EXPECT_EQ(reply->asciiGetNum("done"), 1u);
  EXPECT_EQ(error.code, 0);
  // The reply handed out by awaitResponse belongs to the caller.
  delete reply;
}

TEST_F(ZPXRequestTest, OneWayMessageLeavesTheConversationAtOnce) {
  // A one-way message still gets a nonzero sequence number, but no reply is due, so the depth must
  // drop back to 0 without any wait.
  EXPECT_NE(send_call(ZPX_FLAG_ONEWAY), 0);
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
  EXPECT_TRUE(zpx_conversation_stack_empty());
}

TEST_F(ZPXRequestTest, ReplyArrivingDuringTheWaitIsTakenAndCountersReturn) {
  const int32_t sequence = send_call(0x41);
  CountingRetry retry(a, 10);
  b->handleRead();
  // The peer answers before the second step.
  ZPXReceivedMessage* request = LinkedList<ZPXReceivedMessage*>::valueOf(b->incoming().head());
  ZPXMessage reply(2, 1, ZPX_TYPE_REPLY, -1, sequence, 0, request->origin, request->depth);
  b->enqueueMessage(&reply);
  // The reply is queued but a has not read it, so one step of the policy is needed to bring it in,
  // and exactly one.
  ZPXReceivedMessage* got = a->awaitResponse(sequence, &retry, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(retry.steps, 1);
  EXPECT_EQ(ZPXTransport::exclusiveWaits, 0);
  // A number left behind in awaited would matter later: a reply to an awaited number is held for
  // its caller instead of going to a listener.
  EXPECT_TRUE(a->awaited().empty());
  delete got;
}

TEST_F(ZPXRequestTest, WaitsEndWithTheirCodeWhenNoReplyComes) {
  const int32_t first = send_call();
  CountingRetry retry(a, 5);
  ZPXError error;
  // No one reads or answers b's side, so the five steps run out. The timeout must also leave the
  // conversation, or the depth would stay at 1 for the next call.
  EXPECT_EQ(a->awaitResponse(first, &retry, nullptr, &error), nullptr);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitResponse]: reached timeout while waiting to receive response");
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
  const int32_t second = send_call();
  b->close();
  // No step and no policy is needed to see a closed connection.
  EXPECT_EQ(a->awaitResponse(second, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error.code, 5);
  EXPECT_STREQ(error.message, "[awaitResponse]: connection closed while waiting to receive response");
}

TEST_F(ZPXRequestTest, SendOnADeadTransportFailsAtOnceAndQueuesNothing) {
  // This transport has neither a peer nor a descriptor. The failed call must not enter a
  // conversation either, which the fixture's TearDown checks through the shared depth and stack.
  auto* dead = new ZPXTransport(0x8000);
  ZPXMessage* request = ZPXTransport::createMessage(1, 2, ZPX_TYPE_TEXT, 0, ZPX_FLAG_CALL);
  ZPXError error;
  EXPECT_EQ(dead->sendMessage(request, nullptr, &error), 0);
  EXPECT_EQ(error.code, 5);
  EXPECT_STREQ(error.message, "[send]: physical connection is down");
  EXPECT_EQ(dead->sendImmediate(request, 2, &error), 0);
  EXPECT_EQ(error.code, 5);
  int32_t type = 0;
  int32_t id = 0;
  EXPECT_FALSE(dead->getLastEnqueued(&type, &id));
  delete request;
  dead->release();
}

// Holds -1 until the wake callback runs. The expected reading is 0, so without a distinct start
// value a callback that was not called would look like success. It is a global because the
// callback is a plain function with no place for a test object.
constinit int32_t g_writing_at_wake = -1;

void record_wake(int32_t) { g_writing_at_wake = ZPXTransport::writingCount; }

TEST_F(ZPXRequestTest, WakingAnInProcessPeerWritesNothing) {
  int32_t* start;
  int32_t* length;
  int32_t* capacity;
  uint8_t** buffer;
  // These are addresses of b's live queue fields, not copies, so a can be linked to b again by
  // hand with a wake function that records what it sees.
  b->getLoopbackBuffers(&start, &length, &capacity, &buffer);
  ASSERT_TRUE(a->setLoopbackPeer(0, start, length, capacity, buffer, &record_wake, 0));
  g_writing_at_wake = -1;
  EXPECT_NE(send_call(ZPX_FLAG_ONEWAY), 0);
  EXPECT_EQ(g_writing_at_wake, 0);
  // Setting the marker back proves that sendImmediate wakes the peer too, and not just the earlier
  // send.
  g_writing_at_wake = -1;
  ZPXMessage reply(1, 2, ZPX_TYPE_REPLY, -1, 9, 0, 0, 0);
  EXPECT_NE(a->sendImmediate(&reply, 2), 0);
  EXPECT_EQ(g_writing_at_wake, 0);
}

// Takes the first request it is offered and, inside that delivery, makes a call of its own on
// the other transport whose reply never comes, as a handler woken by the request may.
class NestedCallListener : public CountingListener {
 public:
  explicit NestedCallListener(ZPXTransport* other) : _other(other) {}
  bool handleMessage(ZPXReceivedMessage* message, bool nested) override {
    // The count goes up before the nested send. If that request is delivered to this same
    // listener, it is taken at once instead of starting another call, and so on without end.
    if (calls++ > 0) return true;
    ZPXMessage* request = ZPXTransport::createMessage(1, 2, ZPX_TYPE_TEXT, 0, ZPX_FLAG_CALL);
    const int32_t sequence = _other->sendMessage(request, nullptr);
    delete request;
    // One step is enough for the nested wait to fail with code 7; its result is then null, which
    // delete accepts.
    CountingRetry retry(_other, 1);
    ZPXError error;
    delete _other->awaitResponse(sequence, &retry, nullptr, &error);
    nested_code = error.code;
    return CountingListener::handleMessage(message, nested);
  }
  int32_t nested_code = 0;

 private:
  ZPXTransport* _other;
};

TEST_F(ZPXRequestTest, WhatAWokenPeerDidMeanwhileIsNotTheOutcomeOfTheSend) {
  // With this link b handles a message before a's send returns: the test reads nested_code right
  // after the send, with no handleRead on b.
  ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, true));
  NestedCallListener listener(a);
  b->addResponseListener(1, 2, &listener, ZPX_TYPE_TEXT);
  ZPXError error;
  ZPXMessage note(1, 2, ZPX_TYPE_TEXT, 0, 0, ZPX_FLAG_ONEWAY, 0, 1);
  // The nested wait times out on a itself while a's outer send is still under way. Its code 7 must
  // stay with the nested caller, and the outer send must report 0.
  EXPECT_NE(a->sendImmediate(&note, 2, &error), 0);
  EXPECT_EQ(listener.nested_code, 7);
  EXPECT_EQ(error.code, 0) << error.message;
  // The listener makes its nested call only when calls is 0, so it has to be rearmed for the
  // second round.
  listener.calls = 0;
  listener.nested_code = 0;
  const int32_t sequence = send_call_reporting(&error);
  // The listener lives in this function while b lasts until TearDown, so it is removed before an
  // assertion can leave the test.
  b->removeResponseListener(&listener);
  EXPECT_EQ(listener.nested_code, 7);
  ASSERT_NE(sequence, 0) << error.message;
  EXPECT_EQ(error.code, 0) << error.message;
  // The call stays open for its reply.
  EXPECT_EQ(ZPXTransport::messageDepth, 1);
  ZPXMessage reply(2, 1, ZPX_TYPE_REPLY, -1, sequence, 0, 0, 1);
  b->enqueueMessage(&reply);
  CountingRetry retry(a, 3);
  delete a->awaitResponse(sequence, &retry, nullptr, &error);
  EXPECT_EQ(error.code, 0) << error.message;
}

TEST_F(ZPXRequestTest, AwaitSyncWaitsForThePeersSync) {
  b->sendSync(2, 1);
  CountingRetry retry(a, 10);
  ZPXError error;
  a->awaitSync(1, 2, &retry, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  // The first awaitSync also sent a sync of its own, which b finds here after reading.
  b->handleRead();
  EXPECT_TRUE(b->takeSync(1, 2));
  // b sent one sync and the first wait used it up, so a second wait has nothing to find and times
  // out.
  CountingRetry short_retry(a, 2);
  a->awaitSync(1, 2, &short_retry, &error);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitSync]: reached timeout while waiting to receive sync packet");
}

TEST_F(ZPXRequestTest, IgnoredSyncAndChannelPacketsAreConsumed) {
  ktxtest::MessageCapture messages;
  for (int32_t type : {ZPX_TYPE_IGNORED, ZPX_TYPE_SYNC, ZPX_TYPE_CHANNEL}) {
    ZPXMessage packet(2, 1, type, 0, 0, 0, 0, 0);
    b->enqueueMessage(&packet);
  }
  // None of the three packets may reach incoming. The sync is remembered for takeSync, the channel
  // packet leaves a message, and the ignored one leaves nothing.
  a->handleRead();
  EXPECT_TRUE(a->incoming().empty());
  EXPECT_TRUE(a->takeSync(2, 1));
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0].text, "Channels are not supported.");
}

TEST_F(ZPXRequestTest, AwaitedReplyIsKeptForItsCallerWhateverListens) {
  CountingListener listener;
  a->addResponseListener(2, 1, &listener, ZPX_TYPE_REPLY);
  // Marks 7 as awaited without making a call. Of the two replies, 7 must go to responses and 8 to
  // the listener, hence a single call.
  a->awaited().insert(7);
  for (int32_t replyTo : {7, 8}) {
    ZPXMessage reply(2, 1, ZPX_TYPE_REPLY, -1, replyTo, 0, 0, 0);
    b->enqueueMessage(&reply);
  }
  a->handleRead();
  EXPECT_EQ(listener.calls, 1);
  ZPXReceivedMessage* kept = a->takeResponse(7);
  ASSERT_NE(kept, nullptr);
  delete kept;
  EXPECT_TRUE(a->responses().empty());
  a->removeResponseListener(&listener);
}

// Takes a message once it has refused it `refusals` times; records the delayed mark each
// offer showed it. It may remove another listener from its transport while it handles one.
class ScriptedListener : public ResponseListener {
 public:
  explicit ScriptedListener(int refusals = 0) : _refusals(refusals) {}
  bool handleMessage(ZPXReceivedMessage* message, bool) override {
    // The mark is recorded before it is changed below, so marks shows what the transport presented
    // at each offer.
    marks.push_back(message->delayedMark);
    if (remove_from != nullptr) remove_from->removeResponseListener(removed);
    // Built with 2, the listener refuses twice and takes the third offer, recording false, true,
    // true.
    if (_refusals == 0) return true;
    --_refusals;
    message->delayedMark = true;
    return false;
  }
  const char* getName() override { return "scripted"; }
  const char* getMessageName(ZPXReceivedMessage*) override { return nullptr; }

  std::vector<bool> marks;
  ZPXTransport* remove_from = nullptr;
  ResponseListener* removed = nullptr;

 private:
  int _refusals;
};

class ZPXListenersTest : public ZPXRequestTest {
 protected:
  void listen(ScriptedListener& listener) { a->addResponseListener(2, 1, &listener, ZPX_TYPE_TEXT); }
  void receive_request() {
    ZPXMessage request(2, 1, ZPX_TYPE_TEXT, 0, 0, 0, 0, 0);
    b->enqueueMessage(&request);
    a->handleRead();
  }
  void TearDown() override {
    // Both listeners are members of the fixture and must be unregistered before the transports are
    // released. Some tests have removed them already or did not register them, so removing an
    // absent listener has to be harmless.
    for (ScriptedListener* listener : {&one, &two}) a->removeResponseListener(listener);
    ZPXRequestTest::TearDown();
  }
  ScriptedListener one;
  // Input processing offers delayed messages again before it returns: two refusals keep the
  // message delayed past one read.
  ScriptedListener two{2};
};

TEST_F(ZPXListenersTest, EveryListenerOfTheKeyTakesTheMessageOnce) {
  one = ScriptedListener();
  two = ScriptedListener();
  listen(one);
  listen(two);
  receive_request();
  EXPECT_EQ(one.marks, std::vector<bool>{false});
  EXPECT_EQ(two.marks, std::vector<bool>{false});
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_TRUE(a->incoming().empty());
  // Another pass with nothing new must not offer the message again.
  a->processInput();
  EXPECT_EQ(one.marks.size(), 1u);
}

TEST_F(ZPXListenersTest, ARefusedMessageGoesAgainOnlyToTheListenerThatRefusedIt) {
  // The refusing listener is registered first, so its refusal has already happened when the other
  // one is offered the message.
  listen(two);
  listen(one);
  receive_request();
  ASSERT_EQ(a->delayed().count(), 1);
  // The second listener is not shown the first one's refusal as its own.
  EXPECT_EQ(one.marks, std::vector<bool>{false});
  EXPECT_EQ(two.marks, (std::vector<bool>{false, true}));
  // The read used up both refusals, one at delivery and one when delayed messages were offered
  // again. This pass is the third offer and is accepted.
  a->processInput();
  EXPECT_EQ(two.marks, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(one.marks.size(), 1u);
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_TRUE(a->incoming().empty());
}

TEST_F(ZPXListenersTest, AMessageWhoseRefusingListenerWentIsNotOfferedAgain) {
  listen(two);
  listen(one);
  receive_request();
  ASSERT_EQ(a->delayed().count(), 1);
  // The only listener that still owed an answer is gone and the other has taken the message, so
  // the delayed copy must be dropped.
  a->removeResponseListener(&two);
  a->processInput();
  EXPECT_EQ(two.marks.size(), 2u);
  EXPECT_EQ(one.marks.size(), 1u);
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_TRUE(a->incoming().empty());
  // With every listener gone, a message one of them took is not kept for a later one.
  two = ScriptedListener(2);
  // Listener one is still registered from the first half, so it takes this message while two
  // refuses it twice.
  listen(two);
  receive_request();
  ASSERT_EQ(a->delayed().count(), 1);
  a->removeResponseListener(&one);
  a->removeResponseListener(&two);
  a->processInput();
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_TRUE(a->incoming().empty());
}

TEST_F(ZPXListenersTest, AListenerRemovedByAnEarlierOneIsNotOffered) {
  // Whichever is offered first removes the other.
  two = ScriptedListener();
  // Each listener is set to remove the other while it handles the message, so the transport's
  // listener list changes in the middle of a delivery.
  for (auto [listener, other] : {std::pair{&one, &two}, std::pair{&two, &one}}) {
    listener->remove_from = a;
    listener->removed = other;
    listen(*listener);
  }
  receive_request();
  // The sum is compared because the test does not depend on which listener comes first.
  EXPECT_EQ(one.marks.size() + two.marks.size(), 1u);
  EXPECT_TRUE(a->delayed().empty());
  EXPECT_TRUE(a->incoming().empty());
}

TEST(ZPXMessageDepthTest, NegativeDepthEndsTheProcess) {
  // The exit tests run their statement in a child process, so neither the exit nor the negative
  // depth reaches this one. The decrement reports the depth after the change, 0 to -1, while the
  // increment reports the -3 it found.
  EXPECT_EXIT(ZPXTransport::decrementMessageDepth(), ::testing::ExitedWithCode(1),
              "Decrement with negative message depth! -1");
  EXPECT_EXIT(
      {
        ZPXTransport::messageDepth = -3;
        ZPXTransport::incrementMessageDepth();
      },
      ::testing::ExitedWithCode(1), "Incrementing with negative message depth! -3");
}

TEST(ZPXSocketRequestTest, FailedWriteFailsTheSendAndUndoesItsConversation) {
  int fds[2];
  ASSERT_EQ(plat::socket_pair(fds), 0);
  auto* t = new ZPXTransport(0x8000);
  ASSERT_TRUE(t->bindFD(fds[0]));
  // The peer is closed before the send, so the write itself fails. The send must then return 0 and
  // leave the conversation it had entered.
  plat::socket_close(fds[1]);
  ZPXMessage* request = ZPXTransport::createMessage(1, 2, ZPX_TYPE_TEXT, 0, ZPX_FLAG_CALL);
  ZPXError error;
  EXPECT_EQ(t->sendMessage(request, nullptr, &error), 0);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[handleWrite]: Virtual circuit reset");
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
  EXPECT_TRUE(zpx_conversation_stack_empty());
  delete request;
  t->release();
}

TEST(ZPXSocketRequestTest, OutputThatDoesNotDrainEndsTheSendWithTheRetryPolicy) {
  int fds[2];
  ASSERT_EQ(plat::socket_pair(fds), 0);
  auto* t = new ZPXTransport(0x8000);
  ASSERT_TRUE(t->bindFD(fds[0]));
  // The peer reads nothing, so a large packet stays queued.
  ZPXMessage* request = ZPXTransport::createMessage(1, 2, ZPX_TYPE_TEXT, 0, ZPX_FLAG_CALL);
  // This is 16 MiB of text, far more than the pair can hold unread, so output remains queued
  // through all three steps.
  request->asciiAppendText(std::string(0x1000000, 'd').c_str());
  CountingRetry retry(t, 3);
  ZPXError error;
  EXPECT_EQ(t->sendMessage(request, &retry, &error), 0);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[sendMessage]: reached timeout while waiting to send message");
  EXPECT_EQ(ZPXTransport::writingCount, 0);
  EXPECT_EQ(ZPXTransport::messageDepth, 0);
  delete request;
  t->release();
  // The peer stays open until here; closed before the send, it would cause a reset with code 1
  // instead of the timeout.
  plat::socket_close(fds[1]);
}

}  // namespace
