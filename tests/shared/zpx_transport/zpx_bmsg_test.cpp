/*
 * Checks the binary message encoding from both sides: put calls on a ZPXMessage are compared with
 * exact body bytes, and get calls on a ZPXReceivedMessage are checked for values, lookup order and
 * behaviour on damaged input. Round trips go from new_binary_message through receive, which
 * rebuilds the message from its packet; malformed bodies are spelled out word by word and wrapped
 * by receive_body. A reader keeps an in-order position, nextTagOffset, and a scope that enter
 * calls save and leave calls restore, so those calls must be paired. The fixture puts the global
 * lookup switch back after each of its tests.
 */
#include "shared/zpx_transport/zpx_bmsg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "support/alloc_hooks.h"
#include "support/capture.h"

namespace {

using ktxtest::MessageCapture;

// Emits the low byte of each word first whatever the machine's own byte order, so 0x310 becomes 10
// 03 00 00.
std::vector<uint8_t> le_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

// Taking the left side by value lets a chain of words and loose bytes grow one vector while the
// operands stay unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list) { return list; }

// Reads up to the buffer's end pointer, so it also works on a message that is still being written
// and has not been finalized.
std::vector<uint8_t> body_of(ZPXMessage& message) {
  const auto* begin = reinterpret_cast<const uint8_t*>(message.getBody());
  const uint8_t* end = message.buffer()._end;
  return std::vector<uint8_t>(begin, end);
}

// Takes over a string returned by getString: copies it first, then frees it. A null comes back as
// a marker text, which keeps it distinct from an empty string.
std::string taken(char* text) {
  std::string copy = text == nullptr ? "<null>" : text;
  gen_free_hook(text);
  return copy;
}

ZPXMessage new_binary_message(int32_t flags = 0) {
  return ZPXMessage(2, 1, ZPX_TYPE_BINARY, 0, 0, flags, 1, 1);
}

// A received copy of the message, finalized as the transport would.
std::unique_ptr<ZPXReceivedMessage> receive(ZPXMessage& message) {
  // Finalizing comes before getPacket, which reports the header and body lengths that the
  // receiving constructor needs.
  message.finalize(2);
  int32_t h;
  int32_t b;
  const uint8_t* packet = message.getPacket(&h, &b);
  return std::make_unique<ZPXReceivedMessage>(packet, h, b);
}

// A received packet holding body (a 44-byte header in front of it).
std::unique_ptr<ZPXReceivedMessage> receive_body(const std::vector<uint8_t>& body,
                                                 uint32_t flags = 0) {
  const auto length = static_cast<uint32_t>(body.size());
  // Eleven words of four bytes make the 44-byte header, whose first two words are the header and
  // body lengths. The vector is gone once this returns, so the tests count on the received message
  // keeping its own copy.
  const std::vector<uint8_t> packet =
      le_words({44, length, 1, 2, 2, 0, ZPX_TYPE_BINARY, 0, flags, 1, 1}) + body;
  return std::make_unique<ZPXReceivedMessage>(packet.data(), 44, static_cast<int32_t>(length));
}

class ZPXBinaryTest : public ::testing::Test {
 protected:
  // The switch is global and one test flips it, so the value found at the start is kept and
  // restored even when that test fails.
  void SetUp() override { _saved = zpx_fix_out_of_order_tag_finding(); }
  void TearDown() override { zpx_set_fix_out_of_order_tag_finding(_saved); }

 private:
  int32_t _saved = 1;
};

// Each field starts with a word that has the tag above the low byte and the kind and value size
// inside it: 0x724 is tag 7 with a four-byte value, 0x828 tag 8 with an eight-byte one. Strings,
// records and arrays add a length word.
TEST_F(ZPXBinaryTest, FieldsByteForByte) {
  struct Case {
    std::function<void(ZPXMessage&)> write;
    std::vector<uint8_t> bytes;
    int32_t flags;
  };
  const uint16_t halves[3] = {1, 2, 3};
  const uint32_t words[2] = {0xa, 0xb};
  const uint64_t wide[1] = {0x0000000100000002ull};
  // A string's length counts its terminator, so the empty string has length 1 and a null string
  // length 0. Counted arrays put the element count before the data and include it in the length:
  // two four-byte words give 4 + 8 = 12. With ZPX_FLAG_LOW_WORD_FIRST a fixed array gains a
  // two-byte prefix equal to the element size, hence 8 instead of 6.
  const Case cases[] = {
      {[](ZPXMessage& m) { m.putString(3, "ab"); }, le_words({0x310, 3}) + bytes({'a', 'b', 0}), 0},
      {[](ZPXMessage& m) { m.putString(3, ""); }, le_words({0x310, 1}) + bytes({0}), 0},
      {[](ZPXMessage& m) { m.putString(3, nullptr); }, le_words({0x310, 0}), 0},
      {[](ZPXMessage& m) { m.putU8(5, 0xab); }, le_words({0x521}) + bytes({0xab}), 0},
      {[](ZPXMessage& m) { m.putU16(6, 0x1234); }, le_words({0x622}) + bytes({0x34, 0x12}), 0},
      {[](ZPXMessage& m) { m.putU32(7, 0xdeadbeef); }, le_words({0x724, 0xdeadbeef}), 0},
      {[](ZPXMessage& m) { m.putU64(8, 0x0000000100000002ull); }, le_words({0x828, 1, 2}), 0},
      {[](ZPXMessage& m) { m.putU64(8, 0x0000000100000002ull); }, le_words({0x828, 2, 1}),
       ZPX_FLAG_LOW_WORD_FIRST},
      {[](ZPXMessage& m) { m.putFloat(9, 1.0f); }, le_words({0x934, 0x3f800000}), 0},
      {[](ZPXMessage& m) { m.putDouble(10, 1.0); }, le_words({0xa38, 0x3ff00000, 0}), 0},
      {[](ZPXMessage& m) { m.putDouble(10, 1.0); }, le_words({0xa38, 0, 0x3ff00000}),
       ZPX_FLAG_LOW_WORD_FIRST},
      {[](ZPXMessage& m) {
         // The length 16 is 4 for the first tag word, 1 for the value, 3 of padding before the
         // next tag word, then 4 + 4 for the second field.
         const int32_t at = m.beginStruct(4);
         m.putU8(1, 7);
         m.putU32(2, 9);
         m.endStruct(at);
       },
       le_words({0x440, 16, 0x121}) + bytes({7, 0, 0, 0}) + le_words({0x224, 9}), 0},
      {[](ZPXMessage& m) {
         // Here the length is 5, a tag word and one byte: padding is added when the next field
         // begins, after the record was closed, and so is not counted in it.
         const int32_t at = m.beginStruct(4);
         m.putU8(1, 7);
         m.endStruct(at);
         m.putU8(2, 8);
       },
       le_words({0x440, 5, 0x121}) + bytes({7, 0, 0, 0}) + le_words({0x221}) + bytes({8}), 0},
      {[](ZPXMessage& m) { m.endStruct(m.beginUntaggedStruct()); }, le_words({0x40, 0}), 0},
      {[](ZPXMessage& m) { m.endArray(m.beginUntaggedArray()); }, le_words({0x50, 0}), 0},
      {[&](ZPXMessage& m) { m.putFixedArray(11, halves, 3, 2); },
       le_words({0xb50, 6}) + bytes({1, 0, 2, 0, 3, 0}), 0},
      {[&](ZPXMessage& m) { m.putFixedArray(11, halves, 3, 2); },
       le_words({0xb50, 8}) + bytes({2, 0, 1, 0, 2, 0, 3, 0}), ZPX_FLAG_LOW_WORD_FIRST},
      {[&](ZPXMessage& m) { m.putDynamicArray(12, words, 2, 4); },
       le_words({0xc50, 12, 2, 0xa, 0xb}), 0},
      {[&](ZPXMessage& m) { m.putDynamicArray(12, wide, 1, 8); }, le_words({0xc50, 12, 1, 1, 2}),
       0},
      {[&](ZPXMessage& m) { m.putDynamicArray(12, nullptr, 0, 4); }, le_words({0xc50, 4, 0}), 0},
      {[](ZPXMessage& m) { m.putU32(-1, 1); }, le_words({0xffffff24, 1}), 0},
  };
  for (const Case& c : cases) {
    // The word order is a property of the message's flags, so each case starts with a fresh
    // message.
    ZPXMessage message = new_binary_message(c.flags);
    c.write(message);
    EXPECT_EQ(body_of(message), c.bytes);
  }
}

TEST_F(ZPXBinaryTest, EveryKindReadsBackInWrittenOrder) {
  ZPXMessage message = new_binary_message();
  message.putString(1, "text");
  message.putString(2, nullptr);
  message.putString(3, "");
  message.putU8(4, 0xfe);
  message.putU16(5, 0xbeef);
  message.putU32(6, 0x12345678);
  message.putU64(7, 0x0000000100000002ull);
  message.putFloat(8, 2.5f);
  message.putDouble(9, -0.125);
  const uint32_t elements[3] = {4, 5, 6};
  message.putFixedArray(10, elements, 3, 4);
  message.putDynamicArray(11, elements, 2, 4);
  auto r = receive(message);

  EXPECT_EQ(taken(r->getString(1)), "text");
  EXPECT_EQ(taken(r->getString(2)), "<null>");
  EXPECT_EQ(taken(r->getString(3)), "");
  EXPECT_EQ(r->getU8(4), 0xfe);
  EXPECT_EQ(r->getU16(5), 0xbeef);
  EXPECT_EQ(r->getU32(6), 0x12345678u);
  EXPECT_EQ(r->getU64(7), 0x0000000100000002ull);
  EXPECT_EQ(r->getFloat(8), 2.5f);
  EXPECT_EQ(r->getDouble(9), -0.125);
  uint32_t fixed[3] = {};
  r->getFixedArray(10, fixed, 3, 4);
  EXPECT_EQ(std::vector<uint32_t>(fixed, fixed + 3), (std::vector<uint32_t>{4, 5, 6}));
  // Starting from -1 shows that the call really stores the count.
  int32_t count = -1;
  auto* dynamic = static_cast<uint32_t*>(r->getDynamicArray(11, &count, 4));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::vector<uint32_t>(dynamic, dynamic + 2), (std::vector<uint32_t>{4, 5}));
  // The array was allocated for the caller, who has to free it.
  gen_free_hook(dynamic);
  EXPECT_EQ(r->findTag(12), 0u);
}

TEST_F(ZPXBinaryTest, LowWordFirstMessagesReadBackTheirWideValues) {
  ZPXMessage message = new_binary_message(ZPX_FLAG_LOW_WORD_FIRST);
  message.putU64(1, 0x1122334455667788ull);
  const uint64_t wide[2] = {0x0000000100000002ull, 3};
  message.putDynamicArray(2, wide, 2, 8);
  // receive hands over nothing but the packet, so the reader has to learn the word order from the
  // flags carried in it.
  auto r = receive(message);
  EXPECT_EQ(r->getU64(1), 0x1122334455667788ull);
  int32_t count;
  auto* elements = static_cast<uint64_t*>(r->getDynamicArray(2, &count, 8));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(elements[0], 0x0000000100000002ull);
  EXPECT_EQ(elements[1], 3u);
  gen_free_hook(elements);
}

TEST_F(ZPXBinaryTest, TagOfMinusOneReadsNothingAndKeepsTheOrder) {
  ZPXMessage message = new_binary_message();
  message.putU32(1, 11);
  message.putU32(2, 22);
  auto r = receive(message);
  // A lookup for tag -1 must leave this position alone; otherwise the in-order reads of fields 1
  // and 2 below could start in the wrong place.
  const int32_t next = r->nextTagOffset;
  EXPECT_EQ(r->getU32(-1), 0u);
  EXPECT_EQ(taken(r->getString(-1)), "<null>");
  EXPECT_EQ(r->nextTagOffset, next);
  EXPECT_EQ(r->getU32(1), 11u);
  EXPECT_GT(r->nextTagOffset, next);
  EXPECT_EQ(r->getU32(2), 22u);
}

TEST_F(ZPXBinaryTest, ReverseOrderInsideARecordFindsEveryField) {
  ZPXMessage message = new_binary_message();
  const int32_t at = message.beginStruct(1);
  message.putU8(2, 1);
  message.putString(3, "s");
  message.putU64(4, 5);
  message.endStruct(at);
  message.putU32(5, 6);
  auto r = receive(message);

  int64_t saved;
  r->enterStruct(&saved, 1);
  // Finds made out of order do not move the in-order position: it still equals this value after
  // all three fields have been read backwards. Leaving the record then continues behind it, at
  // field 5.
  const int32_t start = r->nextTagOffset;
  EXPECT_EQ(r->getU64(4), 5u);
  EXPECT_EQ(taken(r->getString(3)), "s");
  EXPECT_EQ(r->getU8(2), 1);
  EXPECT_EQ(r->nextTagOffset, start);
  r->leaveStruct(saved);
  EXPECT_EQ(r->getU32(5), 6u);
}

TEST_F(ZPXBinaryTest, UntaggedRecordsOfAnArray) {
  ZPXMessage message = new_binary_message();
  const int32_t array = message.beginArray(1);
  for (uint32_t v : {10u, 20u, 30u}) {
    const int32_t record = message.beginUntaggedStruct();
    message.putU32(2, v);
    message.putString(3, "x");
    message.endStruct(record);
  }
  message.endArray(array);
  message.putU32(4, 99);
  auto r = receive(message);

  int64_t array_scope;
  // Scopes nest, so each record's saved scope is restored before the next record is entered, and
  // the array's own scope is restored last.
  r->enterArray(&array_scope, 1);
  for (uint32_t v : {10u, 20u, 30u}) {
    int64_t record_scope;
    r->enterUntaggedStruct(&record_scope);
    EXPECT_EQ(r->getU32(2), v);
    r->leaveStruct(record_scope);
  }
  int64_t none;
  // The array holds three records, so a fourth entry finds nothing. Reads in that empty scope give
  // 0, and it still has to be left before the array is.
  r->enterUntaggedStruct(&none);
  EXPECT_EQ(r->getU32(2), 0u);
  r->leaveStruct(none);
  r->leaveArray(array_scope);
  EXPECT_EQ(r->getU32(4), 99u);
}

TEST_F(ZPXBinaryTest, RepeatedTagsAfterAnOutOfOrderLookupFollowTheSwitch) {
  for (int32_t on : {1, 0}) {
    zpx_set_fix_out_of_order_tag_finding(on);
    ZPXMessage message = new_binary_message();
    const int32_t at = message.beginStruct(1);
    message.putU32(5, 100);
    message.putU32(7, 200);
    message.putU32(5, 300);
    message.endStruct(at);
    auto r = receive(message);

    int64_t saved;
    r->enterStruct(&saved, 1);
    EXPECT_EQ(r->getU32(7), 200u);
    EXPECT_EQ(r->getU32(5), 100u);
    // Reading 7 first passes over the first 5, which the next lookup goes back for. With the
    // switch on, the following lookup moves on to the second 5 and gives 300; with it off, the
    // first is found again and gives 100.
    EXPECT_EQ(r->getU32(5), on ? 300u : 100u);
    r->leaveStruct(saved);
  }
}

TEST_F(ZPXBinaryTest, FoundFieldsAreMarkedConsumedInTheReceiversCopy) {
  ZPXMessage message = new_binary_message();
  message.putU32(5, 1);
  auto r = receive(message);
  // findTag returns the whole leading word, not just the tag: 5 shifted left by 8, plus 0x24.
  EXPECT_EQ(r->findTag(5), 0x524u);
  uint32_t word;
  std::memcpy(&word, r->getBody(), 4);
  // The tag part has been overwritten with -1 while the low byte 0x24 is kept, so the field's kind
  // and size can still be read but a second lookup for 5 no longer matches.
  EXPECT_EQ(word, 0xffffff24u);
  EXPECT_EQ(r->findTag(5), 0u);
}

// The record holds fields with tag 9 as well. A lookup outside it must step over the record by its
// length and reach 42, not descend and return 1.
TEST_F(ZPXBinaryTest, UnknownFieldsAreSteppedOverWhole) {
  ZPXMessage message = new_binary_message();
  const int32_t record = message.beginStruct(1);
  message.putU32(9, 1);
  message.putString(9, "inner");
  message.endStruct(record);
  const uint16_t halves[3] = {9, 9, 9};
  message.putFixedArray(2, halves, 3, 2);
  message.putDouble(3, 1.5);
  message.putString(4, "skip me");
  message.putU8(5, 1);
  message.putU32(9, 42);
  auto r = receive(message);
  EXPECT_EQ(r->getU32(9), 42u);
  // Field 5 lies before the one just read, so this lookup has to go back.
  EXPECT_EQ(r->getU8(5), 1);
}

TEST_F(ZPXBinaryTest, ArraysShorterThanAskedAreZeroFilledAndConverted) {
  ZPXMessage message = new_binary_message();
  const uint16_t halves[2] = {0x1111, 0x2222};
  message.putFixedArray(1, halves, 2, 2);
  message.putDynamicArray(2, nullptr, 0, 4);
  auto r = receive(message);
  // The packet has two elements of two bytes while four of four bytes are asked for. The 7s make
  // it visible that elements without data are set to zero and not left as they were.
  uint32_t wide[4] = {7, 7, 7, 7};
  r->getFixedArray(1, wide, 4, 4);
  EXPECT_EQ(wide[0] & 0xffff, 0x1111u);
  EXPECT_EQ(wide[2], 0u);
  EXPECT_EQ(wide[3], 0u);
  int32_t count = -1;
  // An array with no elements and an absent one look the same to the caller: null and a count of
  // 0.
  EXPECT_EQ(r->getDynamicArray(2, &count, 4), nullptr);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(r->getDynamicArray(3, &count, 4), nullptr);
  EXPECT_EQ(count, 0);
  uint8_t absent[2] = {5, 5};
  r->getFixedArray(3, absent, 2, 1);
  EXPECT_EQ(absent[0], 0);
  EXPECT_EQ(absent[1], 0);
}

TEST_F(ZPXBinaryTest, GetBytesPointsIntoThePacket) {
  ZPXMessage message = new_binary_message();
  message.putString(1, "abc");
  message.putString(2, nullptr);
  auto r = receive(message);
  const uint8_t* p = r->getBytes(1);
  ASSERT_NE(p, nullptr);
  // The text begins 8 bytes into the body, after the tag word and the length word. Since the
  // pointer refers to the message's own buffer, it is valid only as long as r and must not be
  // freed.
  EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(r->getBody()) + 8);
  EXPECT_EQ(std::memcmp(p, "abc", 4), 0);
  EXPECT_EQ(r->getBytes(2), nullptr);
  EXPECT_EQ(r->getBytes(3), nullptr);
}

TEST_F(ZPXBinaryTest, EmptyRecordWarnsAndReadsEmpty) {
  MessageCapture capture;
  ZPXMessage message = new_binary_message();
  // Closing the record straight away leaves a length of 0.
  message.endStruct(message.beginStruct(1));
  message.putString(2, nullptr);
  message.putU32(3, 4);
  auto r = receive(message);
  int64_t saved;
  r->enterStruct(&saved, 1);
  EXPECT_EQ(r->getU32(0), 0u);
  r->leaveStruct(saved);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].text, "findTag: Length is 0\n");
  EXPECT_EQ(taken(r->getString(2)), "<null>");
  EXPECT_EQ(r->getU32(3), 4u);
  // The null string also has length 0 but adds no warning, so the count is still one.
  EXPECT_EQ(capture.messages().size(), 1u);
}

TEST_F(ZPXBinaryTest, StringLongerThanItsFieldReadsNullAndTheNextFieldInOrder) {
  // The string field claims 12 bytes but the enclosing record ends after 4 of them.
  const std::vector<uint8_t> body =
      le_words({0x140, 12, 0x210, 12}) + bytes({'a', 'b', 'c', 0}) + le_words({0x324, 7, 0});
  // The record's 12 bytes are the string's tag word, its length word and four characters, so a
  // claim of 12 characters would run into field 3. The string reads as null and field 3 stays
  // readable after the record is left.
  auto r = receive_body(body);
  int64_t saved;
  r->enterStruct(&saved, 1);
  EXPECT_EQ(taken(r->getString(2)), "<null>");
  r->leaveStruct(saved);
  EXPECT_EQ(r->getU32(3), 7u);

  // Nine bytes are claimed and two are there; the cursor must stop at the end of the buffer and
  // not beyond.
  const std::vector<uint8_t> cut = le_words({0x210, 9}) + bytes({'a', 'b'});
  auto s = receive_body(cut);
  EXPECT_EQ(taken(s->getString(2)), "<null>");
  EXPECT_EQ(s->buffer()._cursor, s->buffer()._end);
}

TEST_F(ZPXBinaryTest, NegativeLengthsEndTheScope) {
  MessageCapture capture;
  // A record whose length is negative cannot be stepped over: what follows reads as absent.
  const std::vector<uint8_t> skipped = le_words({0x140, 0xfffffff0, 0x224, 5, 0x324, 6, 0});
  // As a signed word 0xfffffff0 is -16; adding it to a position would move backwards, and a scan
  // could repeat forever.
  auto r = receive_body(skipped);
  EXPECT_EQ(r->getU32(3), 0u);
  EXPECT_EQ(r->getU32(2), 0u);

  // Found directly, the same record and a string of length -4 read as empty, and the next
  // lookup does not move behind them.
  auto s = receive_body(skipped);
  int64_t saved;
  s->enterStruct(&saved, 1);
  EXPECT_EQ(s->getU32(2), 0u);
  s->leaveStruct(saved);
  // 44 is the header size, so the position is still at the first field of the body.
  EXPECT_EQ(s->nextTagOffset, 44);
  const std::vector<uint8_t> string = le_words({0x110, 0xfffffffc, 0x224, 5, 0});
  auto t = receive_body(string);
  EXPECT_EQ(t->findTag(1), 0u);
  EXPECT_EQ(taken(t->getString(1)), "<null>");
  EXPECT_EQ(t->getU32(2), 0u);
  // The damaged lengths are met by several lookups, yet just one message for each of the two
  // values is logged.
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(capture.messages()[0].text, "findTag: Length is -16\n");
  EXPECT_EQ(capture.messages()[1].text, "findTag: Length is -4\n");
}

TEST_F(ZPXBinaryTest, HugeLengthsAndCountsStayInsideThePacket) {
  // A record claiming 0x7fffffff bytes is clamped to the packet; a counted array claiming
  // 0x7fffffff elements allocates nothing.
  const std::vector<uint8_t> body =
      le_words({0x150, 0x7ffffff0, 0x7fffffff, 1, 2, 0}) + le_words({0x240, 0x7fffffff, 0});
  auto r = receive_body(body);
  int32_t count = -1;
  void* elements = nullptr;
  // 0x7fffffff elements of 8 bytes come to about 16 GiB, which does not fit a 32-bit size.
  // Counting allocations shows that the count is rejected before memory is requested.
  const ktxtest::AllocRecord record =
      ktxtest::record_allocations([&] { elements = r->getDynamicArray(1, &count, 8); });
  EXPECT_EQ(elements, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(record.allocations, 0);

  auto s = receive_body(body);
  EXPECT_EQ(s->getU32(9), 0u);
  int64_t saved;
  s->enterStruct(&saved, 1);
  // The body is nine words, 36 bytes, so the scope may end no later than offset 80, counted from
  // the start of the packet.
  EXPECT_LE(s->scopeEnd, 44 + static_cast<int32_t>(body.size()));
  s->leaveStruct(saved);
}

TEST_F(ZPXBinaryTest, TruncatedFieldsReadOnlyWhatIsThere) {
  struct Case {
    std::vector<uint8_t> body;
    std::function<void(ZPXReceivedMessage&)> read;
  };
  // Each body stops inside a field: within an eight-byte value, before a value, before a length
  // word, within counted or fixed array data, and halfway through a tag word.
  const Case cases[] = {
      {le_words({0x128}) + bytes({1, 2}), [](ZPXReceivedMessage& r) { r.getU64(1); }},
      {le_words({0x124}), [](ZPXReceivedMessage& r) { EXPECT_EQ(r.getU32(1), 0u); }},
      {le_words({0x110}), [](ZPXReceivedMessage& r) { EXPECT_EQ(r.getString(1), nullptr); }},
      {le_words({0x150, 8, 5}),
       [](ZPXReceivedMessage& r) {
         int32_t count;
         EXPECT_EQ(r.getDynamicArray(1, &count, 4), nullptr);
       }},
      {le_words({0x150, 8}) + bytes({4}),
       [](ZPXReceivedMessage& r) {
         // The array is left uninitialized, so a zero in the last element has to come from the
         // call.
         uint32_t out[4];
         r.getFixedArray(1, out, 4, 4);
         EXPECT_EQ(out[3], 0u);
       }},
      {bytes({0x24, 0x01}), [](ZPXReceivedMessage& r) { EXPECT_EQ(r.getU32(1), 0u); }},
  };
  for (const Case& c : cases) {
    auto r = receive_body(c.body);
    c.read(*r);
    // Whatever a read returns, the cursor may not pass the 44 header bytes plus the body.
    EXPECT_LE(r->buffer()._cursor - r->buffer()._begin, 44 + static_cast<int64_t>(c.body.size()));
  }
}

TEST_F(ZPXBinaryTest, SkipFieldFindsWithoutReading) {
  ZPXMessage message = new_binary_message();
  message.putU32(1, 5);
  message.putU32(2, 6);
  auto r = receive(message);
  // Skipping field 1 must not use up field 2, which the next get still finds.
  r->skipField(1);
  EXPECT_EQ(r->buffer()._end - r->buffer()._cursor, 4);
  EXPECT_EQ(r->getU32(2), 6u);
}

TEST(ZPXTagMapTest, PeerTagsThroughTheMap) {
  // The map is indexed by the local tag, so 0 gives 2. An entry of -1, an index outside the three
  // entries and a null map give -1 alike.
  const int32_t map[3] = {2, -1, 0};
  EXPECT_EQ(zpx_peer_tag(map, 3, 0), 2);
  EXPECT_EQ(zpx_peer_tag(map, 3, 1), -1);
  EXPECT_EQ(zpx_peer_tag(map, 3, 3), -1);
  EXPECT_EQ(zpx_peer_tag(map, 3, -1), -1);
  EXPECT_EQ(zpx_peer_tag(nullptr, 3, 0), -1);
  // The tag is the word shifted right by 8 with its sign kept, which turns 0xffffff24 into -1 and
  // 0x12340 into 0x123.
  EXPECT_EQ(zpx_tag_of(0xffffff24u), -1);
  EXPECT_EQ(zpx_tag_of(0x00012340u), 0x123);
}

}  // namespace
