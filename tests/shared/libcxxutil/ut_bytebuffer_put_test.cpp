/*
 * Checks the exact bytes the marshalling buffer writes and how its storage grows. Most layouts
 * come from a table: each case runs its puts on an empty buffer, and the bytes up to the write end
 * are compared with the expected ones. Further tests cover writes at a caller's offset, which
 * leave the write end alone, so seekWrite is needed before those bytes show up in written. The
 * growth tests fix the capacity formula, and the death tests expect the process to exit when a
 * size no longer fits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "shared/libcxxutil/ut_bytebuffer.h"
#include "ut_bytebuffer_bytes.h"

namespace {

using ktxtest::Bytes;
using ktxtest::capacity_of;
using ktxtest::write_offset;
using ktxtest::written;

// The flag is set before put runs, because it affects the word order of 64-bit values and whether
// arrays get a size byte.
struct PutCase {
  const char* name;
  bool low_word_first;
  std::function<void(ByteBuffer&)> put;
  Bytes expected;
};

// These sit at namespace scope so that the lambdas in the table can use them without capturing
// anything.
const uint16_t kHalves[] = {1, 2, 3};
const uint32_t kWords[] = {10, 11};
const uint64_t kLongs[] = {0x0000000100000002ull};
const uint8_t kOctets[] = {0xaa, 0xbb};

// Expected bytes include the padding, which is zero. Alignment counts from the start of the block,
// and a 64-bit value is aligned to 4, not 8.
const PutCase kPutCases[] = {
    {"byte then aligned word",
     false,
     [](ByteBuffer& b) {
       b.putU8(1);
       b.putU32(2);
     },
     {0x01, 0, 0, 0, 0x02, 0, 0, 0}},
    {"byte then aligned half",
     false,
     [](ByteBuffer& b) {
       b.putU8(1);
       b.putU16(0x0302);
     },
     {0x01, 0, 0x02, 0x03}},
    {"three bytes then word",
     false,
     [](ByteBuffer& b) {
       b.putU8(1);
       b.putU8(2);
       b.putU8(3);
       b.putU32(4);
     },
     {1, 2, 3, 0, 4, 0, 0, 0}},
    {"64-bit high word first",
     false,
     [](ByteBuffer& b) { b.putU64(0x1122334455667788ull); },
     {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
    {"64-bit low word first",
     true,
     [](ByteBuffer& b) { b.putU64(0x1122334455667788ull); },
     {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {"64-bit after a byte is word aligned",
     false,
     [](ByteBuffer& b) {
       b.putU8(9);
       b.putU64(0x1122334455667788ull);
     },
     {0x09, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
    {"float bits", false, [](ByteBuffer& b) { b.putFloat(1.0f); }, {0, 0, 0x80, 0x3f}},
    {"double high word first",
     false,
     [](ByteBuffer& b) { b.putDouble(1.0); },
     {0, 0, 0xf0, 0x3f, 0, 0, 0, 0}},
    {"double low word first",
     true,
     [](ByteBuffer& b) { b.putDouble(1.0); },
     {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
    {"text is unaligned and unterminated",
     false,
     [](ByteBuffer& b) {
       b.putU8(1);
       b.putText("ab");
     },
     {0x01, 'a', 'b'}},
    {"null string", false, [](ByteBuffer& b) { b.putString(nullptr); }, {0, 0, 0, 0}},
    {"empty string", false, [](ByteBuffer& b) { b.putString(""); }, {1, 0, 0, 0, 0}},
    {"string then word",
     false,
     [](ByteBuffer& b) {
       // The length 3 includes the terminator, so the string ends at offset 7 and one zero byte
       // brings the next word to 8.
       b.putString("ab");
       b.putU32(7);
     },
     {3, 0, 0, 0, 'a', 'b', 0, 0, 7, 0, 0, 0}},
    {"halves with size byte",
     true,
     [](ByteBuffer& b) { b.putArray(kHalves, 3, 2); },
     {0x02, 0, 1, 0, 2, 0, 3, 0}},
    {"halves without size byte",
     false,
     [](ByteBuffer& b) {
       // No size byte is written with the flag off, so the zero at offset 1 is only padding that
       // puts the halves on an even offset.
       b.putU8(7);
       b.putArray(kHalves, 3, 2);
     },
     {0x07, 0, 1, 0, 2, 0, 3, 0}},
    {"bytes with size byte",
     true,
     [](ByteBuffer& b) { b.putArray(kOctets, 2, 1); },
     {0x01, 0xaa, 0xbb}},
    {"64-bit elements high word first",
     false,
     [](ByteBuffer& b) { b.putArray(kLongs, 1, 8); },
     {1, 0, 0, 0, 2, 0, 0, 0}},
    {"64-bit elements low word first",
     true,
     [](ByteBuffer& b) { b.putArray(kLongs, 1, 8); },
     {0x08, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}},
    {"odd element size writes zeros unaligned",
     false,
     [](ByteBuffer& b) {
       // Two elements of the unsupported size 3 still take up 2 x 3 = 6 bytes, written as zeros
       // straight after the 5.
       b.putU8(5);
       b.putArray(kOctets, 2, 3);
     },
     {0x05, 0, 0, 0, 0, 0, 0}},
    {"counted words with size byte",
     true,
     [](ByteBuffer& b) { b.putCountedArray(kWords, 2, 4); },
     {2, 0, 0, 0, 0x04, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0}},
    {"counted empty array",
     false,
     [](ByteBuffer& b) { b.putCountedArray(nullptr, 0, 4); },
     {0, 0, 0, 0}},
    {"counted empty array with size byte",
     true,
     [](ByteBuffer& b) { b.putCountedArray(nullptr, 0, 4); },
     {0, 0, 0, 0, 0x04, 0, 0, 0}},
};

TEST(ByteBufferPut, Layouts) {
  for (const PutCase& c : kPutCases) {
    ByteBuffer buffer;
    buffer._low_word_first = c.low_word_first;
    c.put(buffer);
    EXPECT_EQ(written(buffer), c.expected) << c.name;
  }
}

// Offset 1 is aligned to 4, and the word ends at 8, which is both returned and stored in offset.
// The write end stays at 1 until seekWrite moves it over the new bytes.
TEST(ByteBufferPut, WordAtOffsetLeavesWriteEnd) {
  ByteBuffer buffer;
  buffer.putU8(1);
  int offset = 1;
  EXPECT_EQ(buffer.putU32At(offset, 0xaabbccdd), 8);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(write_offset(buffer), 1);
  buffer.seekWrite(8);
  EXPECT_EQ(written(buffer), (Bytes{1, 0, 0, 0, 0xdd, 0xcc, 0xbb, 0xaa}));
}

// Offset 9 aligns to 12 and the word ends at 16, which is 8 past the capacity of 8. Growth doubles
// the old capacity and adds that shortfall, giving 24.
TEST(ByteBufferPut, WordAtOffsetGrowsByShortfall) {
  ByteBuffer buffer(8);
  int offset = 9;
  buffer.putU32At(offset, 5);
  EXPECT_EQ(offset, 16);
  EXPECT_EQ(capacity_of(buffer), 2 * 8 + 8);
  EXPECT_EQ(write_offset(buffer), 0);
}

TEST(ByteBufferPut, LongAtOffsetFollowsWordOrder) {
  for (bool low_first : {false, true}) {
    ByteBuffer buffer;
    buffer._low_word_first = low_first;
    int offset = 2;
    EXPECT_EQ(buffer.putU64At(offset, 0x0000000200000001ull), 12);
    buffer.seekWrite(12);
    const Bytes high_first{0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
    const Bytes low_word{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(written(buffer), low_first ? low_word : high_first);
  }
}

// The size byte goes at offset 3 and the halves fill 4 to 10. The array reaches past the write end
// of 8, yet the end is put back to 8 rather than left at 10.
TEST(ByteBufferPut, ArrayAtOffsetRestoresWriteEnd) {
  ByteBuffer buffer;
  buffer._low_word_first = true;
  buffer.putU32(0xffffffff);
  buffer.putU32(0xffffffff);
  int offset = 3;
  EXPECT_EQ(buffer.putArrayAt(offset, kHalves, 3, 2), 10);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(write_offset(buffer), 8);
  buffer.seekWrite(10);
  EXPECT_EQ(written(buffer), (Bytes{0xff, 0xff, 0xff, 0x02, 1, 0, 2, 0, 3, 0}));
}

struct GrowthStep {
  std::function<void(ByteBuffer&)> put;
  int capacity;
};

// The steps share one buffer, so their order matters. A first allocation is the request plus 14;
// later ones double the capacity and add the request. A word asks for 7 bytes, its own 4 and up to
// 3 of padding, whatever the actual alignment.
TEST(ByteBufferPut, GrowthSizes) {
  ByteBuffer buffer;
  const std::vector<GrowthStep> steps = {
      {[](ByteBuffer& b) { b.putU8(1); }, 15},  // 1 + 14
      {[](ByteBuffer& b) {
         for (int i = 0; i < 8; ++i) b.putU8(1);
       },
       15},
      {[](ByteBuffer& b) { b.putU32(2); }, 37},  // 9 + 7 > 15: 2 x 15 + 7
      {[](ByteBuffer& b) { b.putU16(3); }, 37},
      {[](ByteBuffer& b) { b.putArray(kWords, 2, 4); }, 37},
      {[](ByteBuffer& b) { b.putText("0123456789012345678901234"); }, 99},  // 2 x 37 + 25
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].put(buffer);
    EXPECT_EQ(capacity_of(buffer), steps[i].capacity) << "step " << i;
  }
}

// The 3 bytes of possible padding are requested even though the array starts at offset 0 and needs
// none.
TEST(ByteBufferPut, ArrayGrowthCountsPadding) {
  ByteBuffer buffer;
  buffer.putArray(kWords, 2, 4);
  EXPECT_EQ(capacity_of(buffer), 3 + 8 + 14);
}

// The sixteenth byte forces growth from 15 to 2 x 15 + 1 = 31. seekWrite then exposes the 15 bytes
// never written, which must be zero because padding and skipped ranges become part of the stream.
TEST(ByteBufferPut, GrownRoomReadsAsZero) {
  ByteBuffer buffer;
  for (int i = 0; i < 15; ++i) buffer.putU8(0xff);
  buffer.putU8(0xee);
  ASSERT_EQ(capacity_of(buffer), 31);
  buffer.seekWrite(31);
  const Bytes tail(buffer._begin + 16, buffer._end);
  EXPECT_EQ(tail, Bytes(15, 0));
}

// A missing or negative size allocates nothing. A buffer built from bytes holds its own copy, with
// the cursor at the start for reading and no spare room behind the data.
TEST(ByteBufferPut, ConstructorsSetUpStorage) {
  ByteBuffer none;
  EXPECT_EQ(none._begin, nullptr);
  EXPECT_FALSE(none._low_word_first);
  EXPECT_FALSE(none._pending_cr);
  ByteBuffer negative(-5);
  EXPECT_EQ(negative._begin, nullptr);
  ByteBuffer sized(12);
  EXPECT_EQ(capacity_of(sized), 12);
  EXPECT_EQ(write_offset(sized), 0);
  EXPECT_EQ(Bytes(sized._begin, sized._limit), Bytes(12, 0));
  const uint8_t bytes[] = {1, 2, 3};
  ByteBuffer copy(bytes, 3);
  EXPECT_NE(copy._begin, bytes);
  EXPECT_EQ(written(copy), (Bytes{1, 2, 3}));
  EXPECT_EQ(copy._cursor, copy._begin);
  EXPECT_EQ(copy._limit, copy._end);
}

using ByteBufferPutDeathTest = ::testing::Test;

// Each statement runs in a child process that has to exit with code 3. On the empty buffer INT_MAX
// + 14 is too large for a signed 32-bit size; on the 16-byte one, doubling adds 32 to the missing
// INT_MAX - 16 bytes, which is again too large.
TEST_F(ByteBufferPutDeathTest, GrowthPastThirtyTwoBitsIsOutOfMemory) {
  EXPECT_EXIT(
      {
        ByteBuffer buffer;
        buffer.seekWrite(INT_MAX);
      },
      ::testing::ExitedWithCode(3), "Out of memory \\(0x");
  EXPECT_EXIT(
      {
        ByteBuffer buffer(16);
        buffer.seekWrite(INT_MAX);
      },
      ::testing::ExitedWithCode(3), "Out of memory \\(0x");
}

// If the product wrapped to 0, the child would get through putArray without exiting and the
// expectation would fail.
TEST_F(ByteBufferPutDeathTest, ArrayByteCountIsSixtyFourBit) {
  // 0x40000000 elements of 4 bytes are 2^32 bytes: no 32-bit wrap to an empty array.
  EXPECT_EXIT(
      {
        ByteBuffer buffer;
        buffer.putArray(kWords, 0x40000000, 4);
      },
      ::testing::ExitedWithCode(3), "Out of memory \\(0x");
}

}  // namespace
