/*
 * Checks how the marshalling buffer is read back. A test either wraps literal bytes with stream_of
 * or writes a stream with the put methods, then compares both the value read and the place where
 * the cursor, or the caller's offset, stops. Padding is counted from the start of the block, and a
 * read that finds too little data parks at the end of the data instead of stopping partway. The
 * _low_word_first flag matters twice: it orders the two words of a 64-bit value and decides
 * whether an array is preceded by a byte giving its stored element size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_bytebuffer.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"
#include "ut_bytebuffer_bytes.h"

namespace {

using ktxtest::Bytes;
using ktxtest::read_offset;
using ktxtest::stream_of;
using ktxtest::write_offset;

// One read from a fresh stream; cursor_after equals the stream length in each case, because a
// short read uses up whatever is left.
struct ShortRead {
  Bytes stream;
  int width;  // 2 or 4
  uint32_t expected;
  int cursor_after;
};

TEST(ByteBufferGet, ShortScalarReads) {
  const ShortRead cases[] = {
      {{0x11, 0x22, 0x33}, 4, 0, 3},  // three bytes left: nothing
      {{0x11, 0x22}, 4, 0x2211, 2},   // two left: their 16-bit value
      {{0x11}, 4, 0x11, 1},           // one left: the byte
      {{}, 4, 0, 0},
      {{0x11}, 2, 0x11, 1},
      {{}, 2, 0, 0},
      {{0x11, 0x22, 0x33, 0x44}, 4, 0x44332211, 4},
  };
  for (const ShortRead& c : cases) {
    auto buffer = stream_of(c.stream);
    const uint32_t value = c.width == 4 ? buffer->getU32() : buffer->getU16();
    EXPECT_EQ(value, c.expected) << c.stream.size() << " bytes, width " << c.width;
    EXPECT_EQ(read_offset(*buffer), c.cursor_after);
  }
}

// The byte 0xee at offset 1 is padding: the 16-bit read moves from 1 to 2 and the 32-bit read
// starts at 4. The last getU8 finds the cursor at the end, returns 0 and leaves it there.
TEST(ByteBufferGet, ReadsAlignFromTheStart) {
  auto buffer = stream_of({0x01, 0xee, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  EXPECT_EQ(buffer->getU8(), 0x01);
  EXPECT_EQ(buffer->getU16(), 0x0302);
  EXPECT_EQ(buffer->getU32(), 0x07060504u);
  EXPECT_EQ(buffer->getU8(), 0);
  EXPECT_EQ(read_offset(*buffer), 8);
}

TEST(ByteBufferGet, ShortReadAfterAlignmentParksAtEnd) {
  auto buffer = stream_of({0x01, 0x02, 0x03, 0x04, 0x05});
  buffer->getU8();
  EXPECT_EQ(buffer->getU32(), 0x05u);  // aligned to 4: one byte left
  EXPECT_EQ(read_offset(*buffer), 5);
}

// Each word is little-endian on its own, so the stream holds 0x11223344 and then 0x55667788. The
// flag only decides which of the two becomes the upper half.
TEST(ByteBufferGet, LongsInBothWordOrders) {
  const Bytes stream{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(stream_of(stream, false)->getU64(), 0x1122334455667788ull);
  EXPECT_EQ(stream_of(stream, true)->getU64(), 0x5566778811223344ull);
}

// Gets must follow the puts in the same order, since the stream carries no type marks. The leading
// byte pushes the 64-bit value to offset 4, so both sides have to skip the same padding to stay in
// step.
TEST(ByteBufferGet, RoundTripOfEveryScalar) {
  for (bool low_first : {false, true}) {
    ByteBuffer buffer;
    buffer._low_word_first = low_first;
    buffer.putU8(0xab);
    buffer.putU64(0x0123456789abcdefull);
    buffer.putU16(0xbeef);
    buffer.putFloat(-2.5f);
    buffer.putDouble(3.25);
    buffer.putU32(0xfeedface);
    EXPECT_EQ(buffer.getU8(), 0xab);
    EXPECT_EQ(buffer.getU64(), 0x0123456789abcdefull);
    EXPECT_EQ(buffer.getU16(), 0xbeef);
    EXPECT_EQ(buffer.getFloat(), -2.5f);
    EXPECT_EQ(buffer.getDouble(), 3.25);
    EXPECT_EQ(buffer.getU32(), 0xfeedfaceu);
    EXPECT_EQ(buffer._cursor, buffer._end);
  }
}

// The At forms work on the caller's offset and leave the cursor at 0. Offset 1 is aligned to 4 and
// ends at 8. Offset 11 aligns to 12, which is already the end, so the result is 0. A negative
// offset also gives 0 and is moved to the end.
TEST(ByteBufferGet, AtFormsReadAtTheOffsetOnly) {
  auto buffer = stream_of({0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0});
  int offset = 1;
  EXPECT_EQ(buffer->getU32At(offset), 2u);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(buffer->getU16At(offset), 3u);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(read_offset(*buffer), 0);
  offset = 11;
  EXPECT_EQ(buffer->getU32At(offset), 0u);
  EXPECT_EQ(offset, 12);
  offset = -4;
  EXPECT_EQ(buffer->getU8At(offset), 0);
  EXPECT_EQ(offset, 12);
}

// A null string is stored as length 0 and an empty one as length 1, counting its terminator, which
// is how the reader tells them apart. The final word proves that the padding after the odd-sized
// strings is skipped.
TEST(ByteBufferGet, CountedStrings) {
  ByteBuffer buffer;
  buffer.putString("ab");
  buffer.putString(nullptr);
  buffer.putString("");
  buffer.putU32(9);
  EXPECT_EQ(ktxtest::take(buffer.getString()), "ab");
  EXPECT_EQ(buffer.getString(), nullptr);
  EXPECT_EQ(ktxtest::take(buffer.getString()), "");
  EXPECT_EQ(buffer.getU32(), 9u);
}

// The length says 10 but only 4 bytes follow. The copying, offset and in-place forms each return
// null and stop at 8; seekRead(0) rewinds because the first call has already moved the cursor.
TEST(ByteBufferGet, StringRunningPastTheEndIsShort) {
  auto buffer = stream_of({10, 0, 0, 0, 'a', 'b', 'c', 0});
  EXPECT_EQ(buffer->getString(), nullptr);
  EXPECT_EQ(read_offset(*buffer), 8);
  int offset = 0;
  EXPECT_EQ(buffer->getStringAt(offset), nullptr);
  EXPECT_EQ(offset, 8);
  buffer->seekRead(0);
  EXPECT_EQ(buffer->getStringInPlace(), nullptr);
  EXPECT_EQ(read_offset(*buffer), 8);
}

// The length word 0xfffffffe is -2 when taken as signed; it must not move the cursor backwards.
TEST(ByteBufferGet, NegativeLengthIsShort) {
  auto buffer = stream_of({0xfe, 0xff, 0xff, 0xff, 'a', 0, 0, 0});
  EXPECT_EQ(buffer->getString(), nullptr);
  EXPECT_EQ(read_offset(*buffer), 8);
}

// Here the counted 3 bytes are all text, so the copy has to supply its own terminator. Without it
// the string would run on into the '!'.
TEST(ByteBufferGet, CopiedStringIsTerminatedWithoutPeerNul) {
  auto buffer = stream_of({3, 0, 0, 0, 'x', 'y', 'z', '!'});
  int offset = 0;
  EXPECT_EQ(ktxtest::take(buffer->getStringAt(offset)), "xyz");
  EXPECT_EQ(offset, 7);
}

// The result is not a copy but a pointer just past the 4-byte length, so it must not be freed and
// is usable only while the block stays in place.
TEST(ByteBufferGet, StringInPlacePointsIntoTheBuffer) {
  auto buffer = stream_of({3, 0, 0, 0, 'a', 'b', 0, 0});
  char* text = buffer->getStringInPlace();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(text), buffer->_begin + 4);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(read_offset(*buffer), 7);
}

TEST(ByteBufferGet, StringInPlaceWithoutNulIsShort) {
  // The last byte of the data ends the counted span but is no terminator.
  auto buffer = stream_of({3, 0, 0, 0, 'a', 'b', 'c'});
  // An in-place string cannot be given a terminator without writing over the data, so a span
  // lacking one is refused, unlike in the copying form.
  EXPECT_EQ(buffer->getStringInPlace(), nullptr);
  EXPECT_EQ(read_offset(*buffer), 7);
  int offset = 0;
  EXPECT_EQ(buffer->getStringInPlaceAt(offset), nullptr);
  EXPECT_EQ(offset, 7);
}

// The old contents of 9 show that the two missing elements are really overwritten with zeros.
TEST(ByteBufferGet, ArrayCutShortIsZeroFilled) {
  auto buffer = stream_of({1, 0, 0, 0, 2, 0, 0, 0});
  uint32_t out[4] = {9, 9, 9, 9};
  buffer->getArray(out, 4, 4);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{1, 2, 0, 0}));
  EXPECT_EQ(read_offset(*buffer), 8);
}

// With the flag set, each array is stored with its element size, so the reader may ask for another
// size. Widening fills with zeros, not the sign: 0xfffffffe stays positive. Narrowing keeps the
// low 32 bits.
TEST(ByteBufferGet, ArrayConvertsStoredElementSize) {
  ByteBuffer buffer;
  buffer._low_word_first = true;
  const uint32_t words[] = {0xfffffffe, 7};
  const uint64_t longs[] = {0x1111111122222222ull, 0x3333333344444444ull};
  buffer.putArray(words, 2, 4);
  buffer.putArray(longs, 2, 8);
  uint64_t widened[2];
  buffer.getArray(widened, 2, 8);
  EXPECT_EQ(widened[0], 0xfffffffeull);
  EXPECT_EQ(widened[1], 7ull);
  uint32_t narrowed[2];
  buffer.getArray(narrowed, 2, 4);
  EXPECT_EQ(narrowed[0], 0x22222222u);
  EXPECT_EQ(narrowed[1], 0x44444444u);
  EXPECT_EQ(buffer._cursor, buffer._end);
}

TEST(ByteBufferGet, ArraySpanIsSixtyFourBit) {
  // 0x40000001 stored elements of 4 bytes wrap to 4 bytes in 32 bits; the span runs past the
  // end, so the read is short. A destination size of 0 keeps the destination untouched.
  auto buffer = stream_of({0x04, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, true);
  buffer->getArray(nullptr, 0x40000001, 0);
  EXPECT_EQ(read_offset(*buffer), 12);
}

TEST(ByteBufferGet, ArrayOfLongsInBothWordOrders) {
  for (bool low_first : {false, true}) {
    ByteBuffer buffer;
    buffer._low_word_first = low_first;
    const uint64_t longs[] = {0x0102030405060708ull};
    buffer.putArray(longs, 1, 8);
    uint64_t back = 0;
    buffer.getArray(&back, 1, 8);
    EXPECT_EQ(back, longs[0]);
  }
}

// Converts elements of s bytes into elements of d bytes; the element count is the source size
// divided by s.
struct Conversion {
  int d;
  int s;
  Bytes source;
  Bytes expected;
};

TEST(ByteBufferGet, ElementConversions) {
  const Conversion cases[] = {
      {2, 1, {0x81, 0x02}, {0x81, 0, 0x02, 0}},
      {4, 2, {0x01, 0x80}, {0x01, 0x80, 0, 0}},
      {8, 4, {1, 2, 3, 4}, {1, 2, 3, 4, 0, 0, 0, 0}},
      {1, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 5}},
      {2, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2}},
      {4, 3, {1, 2, 3}, {0, 0, 0, 0}},
      {3, 4, {1, 2, 3, 4}, {0, 0, 0}},
      {3, 3, {1, 2, 3}, {0, 0, 0}},
  };
  // The 0xcc fill reveals bytes left unwritten, so sizes such as 3 must produce explicit zeros.
  // Going from 8 to 2 keeps the leading bytes 1 and 2 even though the flag is false.
  for (const Conversion& c : cases) {
    const int count = static_cast<int>(c.source.size()) / c.s;
    Bytes out(c.expected.size(), 0xcc);
    ut_convert_elements(out.data(), c.d, c.source.data(), c.s, count, false);
    EXPECT_EQ(out, c.expected) << c.s << " -> " << c.d;
  }
}

TEST(ByteBufferGet, EqualLongElementsFollowTheFlag) {
  const Bytes source{1, 0, 0, 0, 2, 0, 0, 0};
  uint64_t value = 0;
  ut_convert_elements(&value, 8, source.data(), 8, 1, true);
  EXPECT_EQ(value, 0x0000000200000001ull);
  ut_convert_elements(&value, 8, source.data(), 8, 1, false);
  EXPECT_EQ(value, 0x0000000100000002ull);
}

// The array returned belongs to the caller, who releases it with gen_free_hook. An empty array
// comes back as null with a count of 0, so there is nothing to free.
TEST(ByteBufferGet, CountedArrayRoundTrip) {
  ByteBuffer buffer;
  buffer._low_word_first = true;
  const uint16_t halves[] = {5, 6, 7};
  buffer.putCountedArray(halves, 3, 2);
  buffer.putCountedArray(nullptr, 0, 2);
  buffer.putU32(0x55);
  int count = -1;
  auto* back = static_cast<uint32_t*>(buffer.getCountedArray(&count, 4));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), (std::vector<uint32_t>{5, 6, 7}));
  gen_free_hook(back);
  EXPECT_EQ(buffer.getCountedArray(&count, 4), nullptr);
  EXPECT_EQ(count, 0);
  // The empty array's size byte is consumed, so the stream stays in step.
  EXPECT_EQ(buffer.getU32(), 0x55u);
}

struct RefusedCount {
  const char* name;
  bool low_word_first;
  Bytes stream;
};

// The count comes from the stream, so it has to be checked before memory is requested for it. A
// stored size of 0 would make 0x10000000 elements take up no stream bytes, yet the destination
// would still need 8 bytes for each.
TEST(ByteBufferGet, CountedArrayCountBeyondTheDataIsRefused) {
  const RefusedCount cases[] = {
      {"count above readable bytes", false, {0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4}},
      {"negative count", false, {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}},
      {"elements of size 0", true, {0x00, 0x00, 0x00, 0x10, 0x00, 0, 0, 0}},
      // 0x40000001 elements of 4 bytes wrap to 4 bytes in 32-bit arithmetic.
      {"byte count past 32 bits", true, {0x01, 0, 0, 0x40, 0x04, 0, 0, 0, 1, 2, 3, 4}},
  };
  for (const RefusedCount& c : cases) {
    auto buffer = stream_of(c.stream, c.low_word_first);
    int count = -1;
    void* array = nullptr;
    const ktxtest::AllocRecord allocated =
        ktxtest::record_allocations([&] { array = buffer->getCountedArray(&count, 8); });
    EXPECT_EQ(array, nullptr) << c.name;
    EXPECT_EQ(allocated.allocations, 0) << c.name;
    EXPECT_EQ(count, 0) << c.name;
    EXPECT_EQ(read_offset(*buffer), write_offset(*buffer)) << c.name;
  }
}

// A plausible count is kept even though only 8 of the 24 bytes are present: the first element is
// read, high word first, and the other two are zero.
TEST(ByteBufferGet, CountedArrayCutShortKeepsItsCount) {
  auto buffer = stream_of({3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
  int count = 0;
  auto* back = static_cast<uint64_t*>(buffer->getCountedArray(&count, 8));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<uint64_t>(back, back + 3),
            (std::vector<uint64_t>{0x0000000100000002ull, 0, 0}));
  EXPECT_EQ(read_offset(*buffer), 12);
  gen_free_hook(back);
}

// The count takes 4 bytes and the two halves another 4, which moves the offset to 8 while the
// cursor stays at 0.
TEST(ByteBufferGet, CountedArrayAtLeavesTheCursor) {
  auto buffer = stream_of({2, 0, 0, 0, 0x0a, 0, 0x0b, 0});
  int offset = 0;
  int count = 0;
  auto* back = static_cast<uint16_t*>(buffer->getCountedArrayAt(offset, &count, 2));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(back[0], 0x0a);
  EXPECT_EQ(back[1], 0x0b);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(read_offset(*buffer), 0);
  gen_free_hook(back);
}

TEST(ByteBufferGet, WireWordsAreHostOrder) {
  EXPECT_EQ(ut_wire_to_host32(0x11223344u), 0x11223344u);
}

}  // namespace
