/*
 * Checks the packet format, the stream framing and the conversation bookkeeping against literal
 * values. Outgoing tests build a ZPXMessage, put body bytes into its buffer, finish it and compare
 * the raw packet with words written out by hand. Incoming tests run the other way, from
 * hand-written words to the fields of a ZPXReceivedMessage, and the framing tests cover how packet
 * lengths are taken from a byte stream. The conversation tests work on state that outlives a test,
 * so their fixture resets it before and after.
 */
#include "shared/zpx_transport/zpx_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/zpx_transport/zpx_packet_testing.h"

namespace {

// Shifts the bytes out lowest first, so the result does not depend on the host's byte order:
// 0x00030001 becomes 01 00 03 00.
std::vector<uint8_t> le_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

// Copies header and body as one run, so it relies on getPacket returning them contiguous. The zero
// terminator is part of the copy once finalize has counted it into the body length.
std::vector<uint8_t> packet_bytes(ZPXMessage& message) {
  int32_t h = 0;
  int32_t b = 0;
  const uint8_t* p = message.getPacket(&h, &b);
  return std::vector<uint8_t>(p, p + h + b);
}

TEST(ZPXPacketHeaderTest, FinalizedEmptyPacketIsFortyEightBytes) {
  ZPXMessage message(2, 1, ZPX_TYPE_TEXT, 7, 0, ZPX_FLAG_CALL | ZPX_FLAG_EXCLUSIVE, 0x00030001, 1);
  message.finalize(2);
  // An empty body still gets a four-byte zero terminator.
  EXPECT_EQ(message.bodyLength, 4);
  EXPECT_EQ(zpx_stream_size(message.headerLength, message.bodyLength), 48);
  // Eleven header words and the terminator. Sequence 2 comes from finalize, not from the
  // constructor; 0x41 is the two flags combined.
  EXPECT_EQ(packet_bytes(message), le_words({44, 4, 2, 1, 2, 0, 14, 7, 0x41, 0x00030001, 1, 0}));
}

TEST(ZPXPacketHeaderTest, ReplyHeaderAndTerminatorAfterBody) {
  ZPXMessage reply(1, 2, ZPX_TYPE_REPLY, -1, 2, 0, 0x00000005, 3);
  reply.buffer().putU8('a');
  reply.buffer().putU8('b');
  reply.buffer().putU8('c');
  reply.finalize(9);
  std::vector<uint8_t> expected = le_words({44, 8, 1, 2, 9, 2, 0xffffffff, 0xffffffff, 0, 5, 3});
  // Three characters are padded with one zero to a word boundary, then the four-byte terminator
  // follows: 3 + 1 + 4 = 8, the body length in the second word.
  const uint8_t body[] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  expected.insert(expected.end(), body, body + sizeof body);
  EXPECT_EQ(packet_bytes(reply), expected);
}

TEST(ZPXPacketHeaderTest, WordOrderFlagFollowsHeaderFlagButNotTheHeaderWords) {
  ZPXMessage plain(1, 2, ZPX_TYPE_BINARY, 0, 0, 0, 0, 1);
  EXPECT_FALSE(plain.buffer()._low_word_first);

  ZPXMessage swapped(1, 2, ZPX_TYPE_BINARY, 0, 0, ZPX_FLAG_LOW_WORD_FIRST, 0, 1);
  EXPECT_TRUE(swapped.buffer()._low_word_first);
  swapped.buffer().putU64(0x0000000100000002ull);
  swapped.finalize(5);
  EXPECT_TRUE(swapped.buffer()._low_word_first);
  // The 64-bit value goes out as 2 then 1, low word before high, while the header words keep their
  // layout. Eight body bytes plus the terminator make 12.
  std::vector<uint8_t> expected = le_words({44, 12, 1, 2, 5, 0, 15, 0, 0x200, 0, 1, 2, 1, 0});
  EXPECT_EQ(packet_bytes(swapped), expected);
}

TEST(ZPXPacketHeaderTest, FinishHeaderWritesLengthsWithoutTerminator) {
  ZPXMessage message(1, 2, ZPX_TYPE_TEXT, 0, 0, 0, 0, 1);
  message.buffer().putU32(0x11223344);
  // finishHeader takes bodyLength as it stands, so it has to be set by hand first.
  message.bodyLength = 4;
  message.finishHeader();
  const std::vector<uint8_t> bytes = packet_bytes(message);
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), le_words({44, 4}));
  // These nine words stay zero although the constructor was given a type and a depth: finishHeader
  // fills in the two lengths and leaves the rest to finalize.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 44),
            std::vector<uint8_t>(36, 0));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()), le_words({0x11223344}));
}

TEST(ZPXReceivedPacketTest, FortyEightByteHeaderWithFiveByteBody) {
  // The twelfth word, 0xdeadbeef, belongs to the header but to no field, so the body starts at 48
  // rather than 44.
  std::vector<uint8_t> bytes =
      le_words({48, 5, 3, 4, 10, 0, ZPX_TYPE_TEXT, 2, 0x10, 0x00070009, 4, 0xdeadbeef});
  const uint8_t body[] = {'h', 'i', ' ', 0, 0};
  bytes.insert(bytes.end(), body, body + sizeof body);
  // 48 + 5 = 53 is rounded up to 56 in the stream, while scopeEnd below stays at the unpadded 53.
  EXPECT_EQ(zpx_stream_size(48, 5), 56);

  ZPXReceivedMessage message(bytes.data(), 48, 5);
  EXPECT_EQ(message.headerLength, 48);
  EXPECT_EQ(message.bodyLength, 5);
  EXPECT_EQ(message.sourceRN, 3);
  EXPECT_EQ(message.destinationRN, 4);
  EXPECT_EQ(message.sequence, 10);
  EXPECT_EQ(message.type, ZPX_TYPE_TEXT);
  EXPECT_EQ(message.id, 2);
  EXPECT_EQ(message.flags, 0x10);
  EXPECT_EQ(message.origin, 0x00070009);
  EXPECT_EQ(message.depth, 4);
  EXPECT_FALSE(message.delayedMark);
  EXPECT_EQ(message.nextTagOffset, 48);
  EXPECT_EQ(message.scopeEnd, 53);
  EXPECT_STREQ(message.nextField, "hi ");
  EXPECT_EQ(message.buffer()._cursor - message.buffer()._begin, 48);
}

TEST(ZPXReceivedPacketTest, ShortHeaderLeavesMissingWordsZero) {
  // Thirty-two bytes hold eight header words, the last being id 5. Flags, origin and depth would
  // lie past the header, so they must read as zero.
  std::vector<uint8_t> bytes = le_words({32, 4, 1, 2, 3, 0, ZPX_TYPE_TEXT, 5, 0});
  ZPXReceivedMessage message(bytes.data(), 32, 4);
  EXPECT_EQ(message.id, 5);
  EXPECT_EQ(message.flags, 0);
  EXPECT_EQ(message.origin, 0);
  EXPECT_EQ(message.depth, 0);
  EXPECT_EQ(message.nextTagOffset, 32);
}

TEST(ZPXReceivedPacketTest, WordsBeyondTheEleventhAreSkippedAndFlagsPassThrough) {
  std::vector<uint8_t> bytes =
      le_words({56, 4, 1, 2, 3, 0, ZPX_TYPE_IGNORED, 0, ZPX_FLAG_ROUTER | ZPX_FLAG_LOW_WORD_FIRST,
                0, 2, 0x99, 0x99, 0});
  ZPXReceivedMessage message(bytes.data(), 56, 4);
  EXPECT_EQ(message.type, ZPX_TYPE_IGNORED);
  EXPECT_EQ(message.flags, 0x220);
  EXPECT_EQ(message.depth, 2);
  EXPECT_TRUE(message.buffer()._low_word_first);
  EXPECT_EQ(message.nextTagOffset, 56);
}

// A reader must stay within the bytes that were framed, whatever the header words claim.
TEST(ZPXReceivedPacketTest, FramedLengthsWinOverHeaderWordsThatDisagree) {
  std::vector<uint8_t> bytes =
      le_words({128, 0x7ffffff0, 1, 2, 3, 0, ZPX_TYPE_BINARY, 0, 0, 0, 1, 0});
  // The arguments 44 and 4 set the bounds. Going by the header words would put the end of the body
  // far past these 48 bytes.
  ZPXReceivedMessage message(bytes.data(), 44, 4);
  EXPECT_EQ(message.headerLength, 44);
  EXPECT_EQ(message.bodyLength, 4);
  EXPECT_EQ(message.scopeEnd, 48);
}

TEST(ZPXReceivedPacketTest, ImpossibleLengthsGiveAnEmptyMessage) {
  const std::vector<uint8_t> bytes = le_words({44, 4, 1, 2, 3, 0, 14, 0, 0, 0, 1, 0});
  // The first pair has a positive sum, -4 + 8, so checking the sum alone would accept it. The sum
  // of the last pair does not fit in int32_t.
  for (auto [h, b] : {std::pair{-4, 8}, {44, -1}, {0x7ffffff0, 0x7ffffff0}}) {
    ZPXReceivedMessage message(bytes.data(), h, b);
    EXPECT_EQ(message.headerLength, 0);
    EXPECT_EQ(message.bodyLength, 0);
    EXPECT_EQ(message.type, 0);
    EXPECT_EQ(message.scopeEnd, 0);
    EXPECT_STREQ(message.nextField, "");
  }
}

TEST(ZPXFramingTest, HeaderLengthChecks) {
  struct Case {
    int32_t headerLength;
    int32_t bodyLength;
    bool valid;
  };
  // A header is valid from 32 to 128 bytes, both included, in multiples of four. The body length
  // just has to be non-negative.
  const Case cases[] = {{32, 0, true},   {44, 4, true},         {128, 0, true},  {28, 4, false},
                        {132, 4, false}, {46, 4, false},        {44, -1, false}, {0, 0, false},
                        {-44, 4, false}, {44, 0x7fffffff, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(zpx_header_lengths_valid(c.headerLength, c.bodyLength), c.valid)
        << c.headerLength << "/" << c.bodyLength;
  }
  // 128 + 0x7fffffff is 0x8000007f, rounded up to 0x80000080, which is more than int32_t can hold.
  EXPECT_EQ(zpx_stream_size(128, 0x7fffffff), 0x80000080);
}

TEST(ZPXFramingTest, PacketsAreTakenOnlyWhenWhollyBuffered) {
  std::vector<uint8_t> stream = le_words({48, 5, 1, 2, 2, 0, 14, 0, 0, 0, 1, 0});
  // Five body bytes and three padding bytes, filled with 'x' so that the padding's content must
  // not matter.
  stream.resize(56, 'x');
  const std::vector<uint8_t> second = le_words({44, 4, 1, 2, 3, 0, 14, 0, 0, 0, 1, 0});
  stream.insert(stream.end(), second.begin(), second.end());

  ZPXFrame frame{};
  EXPECT_EQ(zpx_frame_packet(stream.data(), 7, &frame), ZPXFrameStatus::Incomplete);
  // 53 bytes cover header and body, but the packet counts as incomplete until its padding has
  // arrived too.
  EXPECT_EQ(zpx_frame_packet(stream.data(), 53, &frame), ZPXFrameStatus::Incomplete);
  EXPECT_EQ(zpx_frame_packet(stream.data(), 55, &frame), ZPXFrameStatus::Incomplete);
  ASSERT_EQ(zpx_frame_packet(stream.data(), static_cast<int64_t>(stream.size()), &frame),
            ZPXFrameStatus::Complete);
  EXPECT_EQ(frame.headerLength, 48);
  EXPECT_EQ(frame.bodyLength, 5);
  EXPECT_EQ(frame.streamSize, 56);
  ASSERT_EQ(zpx_frame_packet(stream.data() + 56, 48, &frame), ZPXFrameStatus::Complete);
  EXPECT_EQ(frame.streamSize, 48);

  // Two length words are enough to reject a packet. Incomplete would leave a reader waiting for
  // bytes that cannot help. 0x80000000 is negative as int32_t.
  const std::vector<uint8_t> bad_header = le_words({30, 4});
  const std::vector<uint8_t> bad_body = le_words({44, 0x80000000});
  EXPECT_EQ(zpx_frame_packet(bad_header.data(), 8, &frame), ZPXFrameStatus::Invalid);
  EXPECT_EQ(zpx_frame_packet(bad_body.data(), 8, &frame), ZPXFrameStatus::Invalid);
}

// The counter is advanced before its value is returned, so it holds the last number given out.
// After -1 the next step would be 0, which is passed over for 1.
TEST(ZPXSequenceTest, NumbersStartAtTwoAndSkipZero) {
  int32_t counter = 1;
  EXPECT_EQ(zpx_next_sequence(&counter), 2);
  EXPECT_EQ(zpx_next_sequence(&counter), 3);
  counter = -2;
  EXPECT_EQ(zpx_next_sequence(&counter), -1);
  EXPECT_EQ(zpx_next_sequence(&counter), 1);
  EXPECT_EQ(counter, 1);
}

TEST(ZPXPacketTypeTest, NamesInMessages) {
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_SYNC), "transport SYNC");
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_CONTROL), "control");
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_COMMAND), "command");
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_TEXT), "text message");
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_BINARY), "binary message");
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_REPLY), "reply");
  EXPECT_STREQ(zpx_packet_type_name(ZPX_TYPE_CHANNEL), "");
}

// The tests expect ids counted from 1, so they need the reset whatever ran before them. A test
// that ends with a context still pushed relies on TearDown to clear it.
class ZPXConversationTest : public ::testing::Test {
 protected:
  void SetUp() override { zpx_reset_conversations_for_testing(); }
  void TearDown() override { zpx_reset_conversations_for_testing(); }

  // What createMessage takes for a new request: origin and depth + 1.
  static std::pair<int32_t, int32_t> new_request() {
    ZPXConversationContext* context = zpx_new_conversation();
    return {zpx_conversation_origin(context), context->depth + 1};
  }
};

TEST_F(ZPXConversationTest, FirstRequestAndARequestSentFromItsHandler) {
  const auto [origin, depth] = new_request();
  // Origin id 0 in the upper 16 bits and conversation 1 in the lower.
  EXPECT_EQ(origin, 1);
  EXPECT_EQ(depth, 1);

  // The receiving process pushes the request's context while its handler runs.
  zpx_push_conversation(origin, depth, ZPX_FLAG_CALL);
  const auto [nested_origin, nested_depth] = new_request();
  // While a context is on the stack no new conversation starts: the origin stays and the depth
  // becomes 1 + 1 = 2.
  EXPECT_EQ(nested_origin, 1);
  EXPECT_EQ(nested_depth, 2);

  // A reply takes the handled request's context unchanged.
  ZPXConversationContext* current = zpx_current_conversation();
  EXPECT_EQ(zpx_conversation_origin(current), 1);
  EXPECT_EQ(current->depth, 1);
  EXPECT_EQ(current->flags, ZPX_FLAG_CALL);
  zpx_pop_conversation();
}

TEST_F(ZPXConversationTest, EmptiedStackTakesTheNextCounterValue) {
  const auto [origin, depth] = new_request();
  zpx_push_conversation(origin, depth, 0);
  zpx_pop_conversation();
  EXPECT_EQ(zpx_current_conversation()->conversationId, 0);
  // The counter does not go back when the stack empties, so the second conversation is 2.
  EXPECT_EQ(new_request().first, 2);
  EXPECT_EQ(zpx_spare_conversations_for_testing(), 1);

  // The spare record is reused by the next push.
  zpx_push_conversation(0x00040002, 1, 0);
  EXPECT_EQ(zpx_spare_conversations_for_testing(), 0);
  EXPECT_EQ(zpx_current_conversation()->originId, 4);
  EXPECT_EQ(zpx_current_conversation()->conversationId, 2);
}

TEST_F(ZPXConversationTest, CounterSkipsZeroAfterItsLastValue) {
  // With the stack empty, each call starts a conversation. The loop uses up ids 1 to 0xfffe.
  for (int i = 1; i < 0xffff; ++i) zpx_new_conversation();
  EXPECT_EQ(zpx_new_conversation()->conversationId, 0xffff);
  EXPECT_EQ(zpx_new_conversation()->conversationId, 1);
}

TEST_F(ZPXConversationTest, OriginIdOfTheProcessStartsItsConversations) {
  zpx_set_origin_id(0x1234);
  EXPECT_EQ(static_cast<uint32_t>(zpx_conversation_origin(zpx_new_conversation())), 0x12340001u);
  // A pushed context carries the origin of the packet, not the process's.
  zpx_push_conversation(static_cast<int32_t>(0xabcd0007u), 3, 0x41);
  ZPXConversationContext* top = zpx_new_conversation();
  // 0xabcd0007 is negative as int32_t, so its upper half must be taken without sign extension.
  EXPECT_EQ(top->originId, 0xabcd);
  EXPECT_EQ(top->conversationId, 7);
  EXPECT_EQ(top->depth, 3);
  zpx_pop_conversation();
  EXPECT_EQ(zpx_current_conversation()->originId, 0x1234);
}

TEST_F(ZPXConversationTest, PopOnEmptyStackAndFreeingAllRecords) {
  zpx_pop_conversation();
  EXPECT_EQ(zpx_current_conversation()->depth, 0);
  EXPECT_EQ(zpx_new_conversation()->conversationId, 1);
  zpx_push_conversation(1, 1, 0);
  zpx_push_conversation(1, 2, 0);
  zpx_push_conversation(1, 3, 0);
  zpx_pop_conversation();
  // Two records are still on the stack and one is spare; the call drops them all. The counter
  // survives, so the next id is 2, not 1.
  zpx_free_conversations();
  EXPECT_EQ(zpx_spare_conversations_for_testing(), 0);
  EXPECT_EQ(zpx_current_conversation()->depth, 0);
  EXPECT_EQ(zpx_current_conversation()->conversationId, 0);
  EXPECT_EQ(zpx_new_conversation()->conversationId, 2);
}

}  // namespace
