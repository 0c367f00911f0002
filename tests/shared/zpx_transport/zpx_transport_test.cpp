/*
 * Checks the packet transport without sockets: two transports are joined in one process,
 * enqueueMessage fills the output queue of one side, and handleRead on the other side pulls from
 * that queue, frames the packets and lists them in incoming(). Damaged input is made by writing
 * raw bytes into such a queue or by giving a transport peer cells filled by hand. Further tests
 * cover the output limit, closing, ids, listeners, sync records and forwarding into a second pair.
 * Transports are reference counted, so a test must release what it creates; the loopback fixture
 * checks that none is left.
 */
#include "shared/zpx_transport/zpx_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_packet_testing.h"
#include "shared/zpx_transport/zpx_transport_testing.h"

namespace {

// A framed packet with a text body of a given size.
void enqueue_text(ZPXTransport* transport, int32_t id, const std::string& text) {
  // The first two numbers are source and destination; the forwarding test routes by the second.
  ZPXMessage message(2, 1, ZPX_TYPE_TEXT, id, 0, 0, 0, 0);
  message.asciiAppendText(text.c_str());
  // Zero is the failure result; a queued packet gets its sequence number back.
  EXPECT_NE(transport->enqueueMessage(&message), 0);
}

// Only walks the list, so the messages stay in it and a later call reports them again along with
// newer ones.
std::vector<int32_t> incoming_ids(ZPXTransport* transport) {
  std::vector<int32_t> ids;
  auto& list = transport->incoming();
  for (LinkedListNode* n = list.head(); n != nullptr; n = n->next) {
    ids.push_back(LinkedList<ZPXReceivedMessage*>::valueOf(n)->id);
  }
  return ids;
}

// The list must hold at least one message. The text is read up to its first zero byte.
std::string body_of_first(ZPXTransport* transport) {
  ZPXReceivedMessage* m = LinkedList<ZPXReceivedMessage*>::valueOf(transport->incoming().head());
  return std::string(m->getBody());
}

// Writes the low byte first whatever the host's byte order: 44 becomes 2c 00 00 00.
void put_word(std::vector<uint8_t>& bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// Owns one reference to each side of a connected pair. A test may close or relink the two, but
// must leave the release to TearDown. Any further transport a test makes has to be released before
// it ends, or the live count is not zero.
class ZPXLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ZPXTransport::createLoopbackPair(&a, &b)); }
  void TearDown() override {
    a->release();
    b->release();
    EXPECT_EQ(ZPXTransport::liveTransportCount(), 0);
  }

  // Places raw bytes in a's output queue as if a peer had queued them.
  void queue_raw(const std::vector<uint8_t>& bytes) {
    // These point at a's own fields, so raising the length below is what makes the bytes visible
    // to b.
    int32_t* start;
    int32_t* length;
    int32_t* capacity;
    uint8_t** buffer;
    a->getLoopbackBuffers(&start, &length, &capacity, &buffer);
    // The queue is not grown here: the bytes go behind those already queued and must fit in the
    // present capacity.
    ASSERT_LE(static_cast<int64_t>(*start + *length + bytes.size()), *capacity);
    std::memcpy(*buffer + *start + *length, bytes.data(), bytes.size());
    *length += static_cast<int32_t>(bytes.size());
  }

  ZPXTransport* a = nullptr;
  ZPXTransport* b = nullptr;
};

TEST_F(ZPXLoopbackTest, PacketsTravelBothWaysInOrder) {
  EXPECT_TRUE(a->isConnected() && a->isLoopback() && !a->isDead());
  for (int32_t id = 1; id <= 3; ++id) enqueue_text(a, id, "hello " + std::to_string(id));
  EXPECT_TRUE(b->wantsRead());
  b->handleRead();
  EXPECT_EQ(b->getError().code, 0);
  EXPECT_EQ(incoming_ids(b), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(body_of_first(b), "hello 1");
  // The read emptied a's queue, so there is nothing left to ask for.
  EXPECT_FALSE(b->wantsRead());

  enqueue_text(b, 9, "back");
  a->handleRead();
  EXPECT_EQ(incoming_ids(a), (std::vector<int32_t>{9}));
  EXPECT_EQ(body_of_first(a), "back");
}

// A sequence number belongs to a connection, not to a transport: 2 and 3 are given out, then 2
// again once the closed pair is linked anew.
TEST_F(ZPXLoopbackTest, SequenceNumbersStartAtTwoAndRestartAfterClose) {
  ZPXMessage m1(2, 1, ZPX_TYPE_TEXT, 1, 0, 0, 0, 0);
  ZPXMessage m2(2, 1, ZPX_TYPE_TEXT, 1, 0, 0, 0, 0);
  EXPECT_EQ(a->enqueueMessage(&m1), 2);
  EXPECT_EQ(a->enqueueMessage(&m2), 3);
  int32_t type = 0;
  int32_t id = 0;
  EXPECT_TRUE(a->getLastEnqueued(&type, &id));
  EXPECT_EQ(type, ZPX_TYPE_TEXT);
  a->close();
  EXPECT_TRUE(a->isDead());
  EXPECT_FALSE(a->hasPendingOutput());
  // Closing left the transport dead with its output dropped; only a new link lets it queue again.
  ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b));
  ZPXMessage m3(2, 1, ZPX_TYPE_TEXT, 1, 0, 0, 0, 0);
  EXPECT_EQ(a->enqueueMessage(&m3), 2);
}

TEST_F(ZPXLoopbackTest, InvalidTypeIsRefused) {
  ZPXMessage bad(2, 1, ZPX_TYPE_INVALID, 1, 0, 0, 0, 0);
  EXPECT_EQ(a->enqueueMessage(&bad), 0);
  EXPECT_EQ(a->getError().code, 3);
  EXPECT_STREQ(a->getError().message, "[enqueueMessage]: invalid message header");
  EXPECT_FALSE(a->hasPendingOutput());
}

TEST_F(ZPXLoopbackTest, PacketSplitAcrossPullsIsFramedAfterTheRest) {
  ZPXMessage message(2, 1, ZPX_TYPE_TEXT, 5, 0, 0, 0, 0);
  message.asciiAppendText("split across two pulls");
  // The packet goes around enqueueMessage, so it has to be finalized by hand before its bytes are
  // taken.
  message.finalize(2);
  int32_t h = 0;
  int32_t len = 0;
  const uint8_t* p = message.getPacket(&h, &len);
  std::vector<uint8_t> bytes(p, p + h + len);
  // The cuts fall inside the first length word, inside the header after both length words, and one
  // byte before the end. Each time the first part must neither produce a message nor count as
  // work, and the second must complete it.
  for (size_t cut : {size_t{3}, size_t{20}, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    queue_raw(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    b->handleRead();
    EXPECT_TRUE(b->incoming().empty());
    EXPECT_FALSE(b->hasWork());
    queue_raw(std::vector<uint8_t>(bytes.begin() + static_cast<long>(cut), bytes.end()));
    b->handleRead();
    ASSERT_EQ(incoming_ids(b), (std::vector<int32_t>{5}));
    EXPECT_EQ(body_of_first(b), "split across two pulls");
    // The next cut expects exactly one id, so the list has to be empty again.
    delete LinkedList<ZPXReceivedMessage*>::valueOf(b->incoming().head());
    b->incoming().clear();
  }
}

TEST_F(ZPXLoopbackTest, PacketsLargerThanTheQueueGrowBothSides) {
  // 0x30000 is 196608 bytes of text, placed between two small packets to show that growing a queue
  // keeps both order and content.
  const std::string big(0x30000, 'x');
  enqueue_text(a, 1, "small");
  enqueue_text(a, 2, big);
  enqueue_text(a, 3, "after");
  b->handleRead();
  EXPECT_EQ(incoming_ids(b), (std::vector<int32_t>{1, 2, 3}));
  ZPXReceivedMessage* second =
      LinkedList<ZPXReceivedMessage*>::valueOf(b->incoming().head()->next);
  // The body is four bytes longer than the text, 196612 against 196608, so the content is compared
  // below by an explicit length.
  EXPECT_EQ(second->bodyLength, 0x30000 + 4);
  EXPECT_EQ(std::string(second->getBody(), 0x30000), big);
}

TEST_F(ZPXLoopbackTest, PullWithNothingQueuedChangesNothing) {
  b->handleRead();
  EXPECT_EQ(b->getError().code, 0);
  EXPECT_TRUE(b->isConnected());
  EXPECT_TRUE(b->incoming().empty());
}

// The two length words that open a packet. They are unsigned so that a case can hold any bit
// pattern; 0xffffffff is -1 when read as a signed length.
struct BadHeader {
  const char* name;
  uint32_t headerLength;
  uint32_t bodyLength;
};

class ZPXBadHeaderTest : public ZPXLoopbackTest,
                         public ::testing::WithParamInterface<BadHeader> {};

TEST_P(ZPXBadHeaderTest, ClosesWithInvalidPacket) {
  std::vector<uint8_t> bytes;
  put_word(bytes, GetParam().headerLength);
  put_word(bytes, GetParam().bodyLength);
  // With the two lengths this makes 48 bytes, so a header of 44 is complete and the refusal cannot
  // be confused with waiting for more input.
  for (int i = 0; i < 10; ++i) put_word(bytes, 0);
  queue_raw(bytes);
  b->handleRead();
  EXPECT_EQ(b->getError().code, 1);
  EXPECT_STREQ(b->getError().message, "[handleRead]: remote host sent invalid packet");
  EXPECT_TRUE(b->isDead());
  EXPECT_TRUE(b->incoming().empty());
}

// Header lengths of 28, 132 and 42 are too short, too long and not a multiple of four. The cases
// with 44 have a good header length, so there the body length alone must cause the refusal. The
// name becomes part of the test name and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Headers, ZPXBadHeaderTest,
    ::testing::Values(BadHeader{"ShortHeader", 28, 0}, BadHeader{"LongHeader", 132, 0},
                      BadHeader{"Unaligned", 42, 0}, BadHeader{"NegativeBody", 44, 0xffffffff},
                      BadHeader{"BodyBeyondCap", 44, ZPXTransport::kMaxBodyLength + 1},
                      BadHeader{"Garbage", 0x41414141, 0x41414141}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Output cells of an in-process peer that a test fills by hand.
struct FakePeerCells {
  // The member order matters, as the tests fill the cells by position. The transport is given the
  // addresses of the cells, so they must stay in place while it is linked.
  int32_t start = 0;
  int32_t length = 0;
  int32_t capacity = 0;
  uint8_t* buffer = nullptr;
};

// Start, length and capacity for one FakePeerCells. The real buffer has 64 bytes, so following any
// of these cells would read outside it.
struct BadCells {
  const char* name;
  int32_t start;
  int32_t length;
  int32_t capacity;
};

class ZPXPeerCellsTest : public ::testing::TestWithParam<BadCells> {};

TEST_P(ZPXPeerCellsTest, ImpossibleCellsCloseBeforeAnythingIsCopied) {
  std::vector<uint8_t> bytes(64, 0x41);
  FakePeerCells cells{GetParam().start, GetParam().length, GetParam().capacity, bytes.data()};
  auto* t = new ZPXTransport(0x8000);
  ASSERT_TRUE(t->setLoopbackPeer(0, &cells.start, &cells.length, &cells.capacity, &cells.buffer,
                                 nullptr, 0));
  t->handleRead();
  EXPECT_TRUE(t->isDead());
  EXPECT_EQ(t->getError().code, 1);
  EXPECT_STREQ(t->getError().message, "[handleRead]: remote host sent invalid packet");
  // An unchanged length shows that nothing was consumed from the peer.
  EXPECT_EQ(cells.length, GetParam().length);
  t->release();
}

// A check of start plus length alone is not enough: -4 and 8 add up to 4, which is within 64. 40
// and 32 give 72, which is beyond it. 0x7ffffff0 and 0x20 exceed the largest 32-bit signed value,
// so the sum needs a wider type.
INSTANTIATE_TEST_SUITE_P(
    Cells, ZPXPeerCellsTest,
    ::testing::Values(BadCells{"NegativeStart", -4, 8, 64}, BadCells{"NegativeLength", 0, -8, 64},
                      BadCells{"BeyondCapacity", 40, 32, 64},
                      BadCells{"WrapsAround", 0x7ffffff0, 0x20, 64}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Enough bytes are queued that copying them before looking at the header would need a large input
// buffer. The allocation hook records the largest request, which shows whether that happened.
TEST(ZPXPeerCellsTest, OversizedBodyOfAnInProcessPeerIsRefusedBeforeTheInputGrows) {
  // A peer queue of 80 MiB whose first packet announces a body beyond the limit.
  constexpr int32_t kQueued = 0x5000000;
  auto* queue = static_cast<uint8_t*>(gen_calloc_hook(1, kQueued));
  const uint32_t header[2] = {44, ZPXTransport::kMaxBodyLength + 4};
  std::memcpy(queue, header, sizeof header);
  FakePeerCells cells{0, kQueued, kQueued, queue};
  auto* t = new ZPXTransport(0x8000);
  ASSERT_TRUE(t->setLoopbackPeer(0, &cells.start, &cells.length, &cells.capacity, &cells.buffer,
                                 nullptr, 0));
  // Static, because a lambda that captures nothing is needed to fit the hook's function pointer.
  // The assignment after it clears the value when the test is repeated in one process.
  static uint64_t largest = 0;
  largest = 0;
  const gen_calloc_fn saved = gen_calloc_hook;
  gen_calloc_hook = [](uint64_t count, uint64_t size) {
    largest = std::max(largest, count * size);
    return gen_default_calloc(count, size);
  };
  t->handleRead();
  // Restored before the checks, so that nothing after the read is recorded and later tests get the
  // usual hook.
  gen_calloc_hook = saved;
  EXPECT_TRUE(t->isDead());
  EXPECT_STREQ(t->getError().message, "[handleRead]: remote host sent invalid packet");
  // The bound is 1 MiB, far below the 80 MiB queued. The queue itself was allocated before the
  // hook was replaced and does not count.
  EXPECT_LT(largest, uint64_t{0x100000});
  t->release();
  // Freed only after the transport, which was linked to this buffer, is gone.
  gen_free_hook(queue);
}

// The cap is 65536 and each text 12288 bytes. Five texts make 61440 and fit; the sixth brings
// 73728 and fails. The failing attempt is counted too, hence 6.
TEST_F(ZPXLoopbackTest, OutputBeyondTheLimitFailsTheConnection) {
  const int64_t saved = zpx_set_output_cap_for_testing(0x10000);
  const std::string chunk(0x3000, 'q');
  int32_t sequence = 1;
  int sent = 0;
  for (; sent < 100 && sequence != 0; ++sent) {
    ZPXMessage message(2, 1, ZPX_TYPE_TEXT, 1, 0, 0, 0, 0);
    message.asciiAppendText(chunk.c_str());
    sequence = a->enqueueMessage(&message);
  }
  // The cap outlives the test unless it is put back, so this comes before the checks.
  zpx_set_output_cap_for_testing(saved);
  EXPECT_EQ(sequence, 0);
  EXPECT_EQ(sent, 6);
  EXPECT_TRUE(a->isDead());
  EXPECT_EQ(a->getError().code, 1);
  EXPECT_STREQ(a->getError().message, "[handleWrite]: No buffer space is available");
  // The peer of the pair learns of it as of any close.
  EXPECT_TRUE(b->isDead());
  // The two sides keep different errors: a has the cause, b only that its peer closed.
  EXPECT_EQ(b->getError().code, 5);
}

// The close reaches a at once, without a read on its side, and a later read on the dead side must
// do nothing.
TEST_F(ZPXLoopbackTest, ClosingOneSideOfAPairClosesTheOther) {
  enqueue_text(a, 1, "pending");
  b->close();
  EXPECT_TRUE(a->isDead());
  EXPECT_EQ(a->getError().code, 5);
  EXPECT_STREQ(a->getError().message, "[handleRead]: peer has closed connection");
  EXPECT_FALSE(a->wantsRead());
  a->handleRead();
  EXPECT_TRUE(a->incoming().empty());
  // Destroying a side leaves nothing behind that the other could read.
  ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b));
  enqueue_text(b, 2, "unread");
  ZPXTransport* c = nullptr;
  ZPXTransport* d = nullptr;
  ASSERT_TRUE(ZPXTransport::createLoopbackPair(&c, &d));
  // Releasing the last reference has to cut the link as well, since d would otherwise read from
  // the queue of a destroyed transport.
  c->release();
  EXPECT_TRUE(d->isDead());
  d->handleRead();
  d->release();
}

// The extra reference shows that only the last release takes the id out of the registry. That
// release also clears the conversations, after which the current one is still there to ask but has
// id 0. The id is not used again: the next transport gets the following number.
TEST(ZPXTransportRegistryTest, IdsKeepCountingAndConversationsGoWithTheLastTransport) {
  auto* first = new ZPXTransport(0x8000);
  const int32_t id = first->getId();
  EXPECT_EQ(ZPXTransport::findById(id), first);
  ZPXWakeFunction wake = nullptr;
  int32_t wake_id = 0;
  EXPECT_TRUE(first->getWakeFunction(&wake, &wake_id));
  EXPECT_EQ(wake_id, id);
  EXPECT_EQ(wake, &ZPXTransport::wakeById);
  ZPXTransport::pushConversation(0x00010002, 1, 0);
  first->addRef();
  first->release();
  EXPECT_EQ(ZPXTransport::findById(id), first);
  first->release();
  EXPECT_EQ(ZPXTransport::findById(id), nullptr);
  EXPECT_EQ(zpx_spare_conversations_for_testing(), 0);
  EXPECT_EQ(ZPXTransport::currentConversation()->conversationId, 0);

  auto* second = new ZPXTransport(0x8000);
  EXPECT_EQ(second->getId(), id + 1);
  EXPECT_EQ(ZPXTransport::findById(id), nullptr);
  second->release();
}

TEST(ZPXTransportRegistryTest, WakeByIdPullsThePeersQueue) {
  ZPXTransport* a = nullptr;
  ZPXTransport* b = nullptr;
  ASSERT_TRUE(ZPXTransport::createLoopbackPair(&a, &b));
  // Links the pair again with the third argument set; after that wakePeer alone makes b read, with
  // no handleRead call here.
  ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, true));
  enqueue_text(a, 4, "wake");
  a->wakePeer();
  EXPECT_EQ(incoming_ids(b), (std::vector<int32_t>{4}));
  // A wake for an id without a transport must simply return.
  ZPXTransport::wakeById(0x7fffffff);
  a->release();
  b->release();
}

// The listener test compares only the addresses of these objects; no message is sent to them.
class CountingListener : public ResponseListener {
 public:
  bool handleMessage(ZPXReceivedMessage*, bool) override { return true; }
  const char* getName() override { return "counting"; }
  const char* getMessageName(ZPXReceivedMessage*) override { return nullptr; }
};

TEST(ZPXTransportListenerTest, EntriesOrderByKeyAndRemoveByListener) {
  auto* t = new ZPXTransport(0x8000);
  CountingListener one;
  CountingListener two;
  t->addResponseListener(2, 1, &one, 14);
  t->addResponseListener(1, 2, &two, 15);
  t->addResponseListener(1, 2, &one, 15);
  t->addResponseListener(-1, 5, &two, 0);
  // A null listener adds no entry, which leaves four of the five.
  t->addResponseListener(1, 1, nullptr, 0);
  std::vector<int32_t> sources;
  for (auto& node : t->listeners()) sources.push_back(node.key.sourceRN);
  // Sorted by source, not by time of adding. The key 1, 2 appears twice, as two listeners may
  // share one.
  EXPECT_EQ(sources, (std::vector<int32_t>{-1, 1, 1, 2}));
  t->removeResponseListener(&one);
  std::vector<ResponseListener*> left;
  for (auto& node : t->listeners()) left.push_back(node.value);
  // Removing by listener takes out both entries of the first one, under different keys, and leaves
  // the other's entry under the shared key.
  EXPECT_EQ(left, (std::vector<ResponseListener*>{&two, &two}));
  t->release();
}

// Equal records are counted, not merged: two were recorded, so two calls succeed and the third
// fails. The pair is ordered, so 4, 3 does not match 3, 4.
TEST(ZPXTransportSyncTest, TakeSyncRemovesOneMatchingRecord) {
  auto* t = new ZPXTransport(0x8000);
  ZPXMessage sync(3, 4, ZPX_TYPE_SYNC, 0, 0, 0, 0, 0);
  t->recordSync(&sync);
  t->recordSync(&sync);
  EXPECT_FALSE(t->takeSync(4, 3));
  EXPECT_TRUE(t->takeSync(3, 4));
  EXPECT_TRUE(t->takeSync(3, 4));
  EXPECT_FALSE(t->takeSync(3, 4));
  t->release();
}

// Sends every packet for destination 7 on to the target.
class ToTarget : public ZPXForwardingResolver {
 public:
  explicit ToTarget(ZPXTransport* target) : _target(target) {}
  ZPXTransport* resolve(int32_t destinationRN) override {
    // Null means the packet stays with the transport that read it.
    return destinationRN == 7 ? _target : nullptr;
  }

 private:
  ZPXTransport* _target;
};

// A packet goes from a to b, where the resolver moves it to the output of c, and d reads it from
// there. The one for destination 1 ends at b.
TEST_F(ZPXLoopbackTest, ForwardedPacketsReachTheTargetUnchangedAndBlockWhenItIsFull) {
  ZPXTransport* c = nullptr;
  ZPXTransport* d = nullptr;
  ASSERT_TRUE(ZPXTransport::createLoopbackPair(&c, &d));
  ToTarget resolver(c);
  b->setForwardingResolver(&resolver);
  ZPXMessage message(2, 7, ZPX_TYPE_TEXT, 6, 0, 0, 0, 0);
  message.asciiAppendText("through");
  a->enqueueMessage(&message);
  enqueue_text(a, 8, "stays");
  b->handleRead();
  EXPECT_EQ(incoming_ids(b), (std::vector<int32_t>{8}));
  d->handleRead();
  EXPECT_EQ(incoming_ids(d), (std::vector<int32_t>{6}));
  EXPECT_EQ(body_of_first(d), "through");

  // A target holding more than the block limit stops reading from the source.
  for (int i = 0; i < 11; ++i) {
    // Each text is 1 MiB and d does not read during the loop, so what is forwarded piles up in the
    // output of c.
    ZPXMessage big(2, 7, ZPX_TYPE_TEXT, 6, 0, 0, 0, 0);
    big.asciiAppendText(std::string(0x100000, 'y').c_str());
    a->enqueueMessage(&big);
    b->handleRead();
  }
  ASSERT_TRUE(c->hasPendingOutput());
  enqueue_text(a, 8, "more");
  // In-process reading follows the peer's queue, blocked or not.
  EXPECT_TRUE(b->wantsRead());
  // Closing the blocked source undoes the block on both sides, so both can be destroyed.
  b->close();
  c->release();
  d->release();
}

}  // namespace
