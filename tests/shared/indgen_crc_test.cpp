/*
 * Tests the checksums, the hexadecimal codec and the byte order helpers. Checksums are compared
 * with known check values and with a bit-at-a-time loop kept here, which gives an answer
 * independent of any lookup table. The update functions pass on a raw state, so complementing is
 * left to whoever starts and ends the sum. Random data comes from fixed seeds, so a failure can be
 * repeated.
 */
#include <gtest/gtest.h>

#include "support/owned_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/indgen_crc_testing.h"
#include "support/capture.h"

namespace {

using ktxtest::Owned;
using ktxtest::OwnedBytes;

const char check_input[] = "123456789";
// Nine leaves out the terminating NUL of the array, which must not enter the sums.
constexpr uint64_t check_length = 9;

// Published check values of the catalogued CRCs over "123456789".
TEST(Checksums, KnownCheckValues) {
  EXPECT_EQ(gen_crc32(check_input, check_length), 0xCBF43926u);
  // gen_crc_lsb neither presets nor complements. Starting it with all ones and inverting its
  // result reproduces gen_crc32.
  EXPECT_EQ(~gen_crc_lsb(check_input, check_length, 0xFFFFFFFFu, 0xEDB88320u), 0xCBF43926u);
  // CRC-32C, reflected 0x82F63B78.
  EXPECT_EQ(~gen_crc_lsb(check_input, check_length, 0xFFFFFFFFu, 0x82F63B78u), 0xE3069283u);
  // CRC-32/MPEG-2: 0x04C11DB7 most significant bit first, initial all ones, no complement.
  uint32_t state = 0xFFFFFFFFu;
  gen_crc_msb(check_input, check_length, &state, 0x04C11DB7u);
  EXPECT_EQ(state, 0x0376E6E7u);
  // CRC-16/XMODEM (0x1021, initial 0) carried in the upper half of the state.
  state = 0;
  // The 16-bit polynomial is moved up 16 bits so that the top bit of the state drives each step.
  // The lower half stays zero, and the shift below brings the result back down.
  gen_crc_msb(check_input, check_length, &state, 0x10210000u);
  EXPECT_EQ(state >> 16, 0x31C3u);
}

TEST(Checksums, DefaultMsbPolynomialIs0x10211021) {
  uint32_t with_default = 0x12345678u;
  uint32_t with_explicit = 0x12345678u;
  gen_crc_msb_default(check_input, check_length, &with_default);
  gen_crc_msb(check_input, check_length, &with_explicit, 0x10211021u);
  EXPECT_EQ(with_default, with_explicit);
  // Without this check, two functions that both left the state alone would pass.
  EXPECT_NE(with_default, 0x12345678u);
}

TEST(Checksums, EmptyDataLeavesTheState) {
  uint32_t state = 0xDEADBEEFu;
  // With length 0 the null pointer is not read. gen_crc32 gives 0 here because its preset of all
  // ones is complemented straight away.
  gen_crc_msb(nullptr, 0, &state, 0x04C11DB7u);
  EXPECT_EQ(state, 0xDEADBEEFu);
  EXPECT_EQ(gen_crc_lsb(nullptr, 0, 0xDEADBEEFu, 0xEDB88320u), 0xDEADBEEFu);
  EXPECT_EQ(gen_crc32(nullptr, 0), 0u);
}

TEST(Checksums, Crc32UpdateOverPiecesMatchesTheWhole) {
  std::vector<unsigned char> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  for (size_t split : {0, 1, 500, 999, 1000}) {
    // The state is passed between the pieces unaltered and inverted once at the end; inverting it
    // between them would break the sum. Splits at 0 and 1000 make one of the pieces empty.
    uint32_t state = ~0u;
    state = gen_crc32_update(data.data(), split, state);
    state = gen_crc32_update(data.data() + split, data.size() - split, state);
    EXPECT_EQ(~state, gen_crc32(data.data(), data.size())) << "split at " << split;
  }
  // The byte-at-a-time path and the bit-at-a-time one agree from any state.
  EXPECT_EQ(gen_crc32_update(data.data(), data.size(), 0x1234u),
            gen_crc_lsb(data.data(), data.size(), 0x1234u, 0xEDB88320u));
}

// The reflected CRC-32 state advanced over one byte a bit at a time, without any table.
uint32_t crc32_bit_step(uint32_t state, unsigned char byte) {
  state ^= byte;
  // 0 - (state & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
  // applied only when a one is shifted out.
  for (int bit = 0; bit < 8; ++bit) state = (state >> 1) ^ (0xEDB88320u & (0u - (state & 1u)));
  return state;
}

std::vector<unsigned char> random_bytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(count);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

// The public update, which folds with carry-less multiply where the processor has it, and
// the table path that it leaves short inputs and tails to and that other processors use.
struct Crc32Path {
  const char* name;
  uint32_t (*update)(const void* data, uint64_t length, uint32_t state);
};
// Running the same tests over both entries covers the table path even on a processor where the
// public function folds long inputs.
constexpr Crc32Path crc32_paths[] = {
    {"gen_crc32_update", gen_crc32_update},
    {"table", gen_crc32_update_by_table_for_testing},
};

// Every length from 0 to 4096 at every start within a 16-byte block, so that every split
// into whole blocks and a tail is met at every alignment that a vector load can see.
TEST(Checksums, Crc32MatchesTheBitLoopAtEveryLengthAndStart) {
  constexpr size_t max_length = 4096;
  constexpr size_t starts = 16;
  // The extra 16 bytes keep the furthest case inside the buffer: start 15 plus length 4096 ends at
  // 4111 of 4112.
  const std::vector<unsigned char> data = random_bytes(max_length + starts, 1);
  for (const Crc32Path& path : crc32_paths) {
    for (size_t start = 0; start < starts; ++start) {
      const unsigned char* bytes = data.data() + start;
      uint32_t expected = 0xFFFFFFFFu;
      for (size_t length = 0; length <= max_length; ++length) {
        ASSERT_EQ(path.update(bytes, length, 0xFFFFFFFFu), expected)
            << path.name << " start " << start << " length " << length;
        // At the top of each round expected holds the state over the first length bytes, so every
        // new length costs one more byte instead of a full recount. The test on max_length avoids
        // stepping over a byte that no later round compares.
        if (length < max_length) expected = crc32_bit_step(expected, bytes[length]);
      }
    }
  }
}

// Pieces below and above the folding path's minimum, from random states.
TEST(Checksums, Crc32UpdateMatchesTheBitLoopFromAnyStateInAnyPieces) {
  const std::vector<unsigned char> data = random_bytes(1 << 16, 2);
  for (const Crc32Path& path : crc32_paths) {
    // Reseeding for each path gives both the same starts, lengths, states and pieces.
    std::mt19937 generator(3);
    for (int trial = 0; trial < 200; ++trial) {
      const size_t start = generator() % 64;
      // start is at most 63, so the divisor cannot be zero and start + length stays below the size
      // of the data.
      const size_t length = generator() % (data.size() - start);
      const uint32_t initial = generator();
      uint32_t expected = initial;
      for (size_t i = 0; i < length; ++i) expected = crc32_bit_step(expected, data[start + i]);
      uint32_t state = initial;
      for (size_t at = 0; at < length;) {
        // A piece may be empty, which must leave the state as it is; the last one is cut to what
        // remains.
        const size_t piece = std::min<size_t>(generator() % 400, length - at);
        state = path.update(data.data() + start + at, piece, state);
        at += piece;
      }
      ASSERT_EQ(state, expected) << path.name << " trial " << trial;
    }
  }
}

TEST(Hexadecimal, EncodesLowNibbleFirst) {
  const unsigned char bytes[] = {0x01, 0xAB, 0x1F, 0x00, 0xFF};
  Owned two(gen_hexencode(bytes, 2));
  // The low half of a byte comes first, against the usual order: 0x01 becomes "10" and 0xAB
  // becomes "ba".
  EXPECT_STREQ(two.get(), "10ba");
  Owned all(gen_hexencode(bytes, 5));
  EXPECT_STREQ(all.get(), "10baf100ff");
  for (int32_t length : {0, -3}) {
    Owned empty(gen_hexencode(bytes, length));
    // A zero or negative length still gives an allocated empty string, not null.
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_STREQ(empty.get(), "");
  }
}

TEST(Hexadecimal, DigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(gen_hexvalue(digits[i]), values[i]);
  // These include the neighbours of the accepted ranges: '/' and ':' around the digits, '@' and
  // '`' just before the letters, 'G' and 'g' just after them.
  for (int c : {int{'g'}, int{'G'}, int{'/'}, int{':'}, int{'@'}, int{'`'}, int{' '}, 0, -1, 0xE9})
    EXPECT_EQ(gen_hexvalue(c), -1) << c;
}

TEST(Hexadecimal, DecodeIsTheEncodersInverse) {
  int32_t count = -1;
  OwnedBytes bytes(gen_hexdecode("10ba", &count));
  ASSERT_NE(bytes.get(), nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bytes.get()[0], 0x01);
  EXPECT_EQ(bytes.get()[1], 0xAB);

  std::vector<unsigned char> every(256);
  for (int i = 0; i < 256; ++i) every[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  Owned text(gen_hexencode(every.data(), 256));
  OwnedBytes back(gen_hexdecode(text.get(), &count));
  // The count is asserted before the comparison, since a shorter block would be read past its end.
  ASSERT_EQ(count, 256);
  EXPECT_EQ(std::memcmp(back.get(), every.data(), 256), 0);

  OwnedBytes upper(gen_hexdecode("FFa0", &count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(upper.get()[0], 0xFF);
  // In "a0" the 'a' is the low half and '0' the high one, which gives 0x0A.
  EXPECT_EQ(upper.get()[1], 0x0A);
}

// An unpaired last digit is dropped without an error: "10b" gives one byte, and "1" gives a block
// with a count of 0.
TEST(Hexadecimal, DecodeEdgeCases) {
  int32_t count = -1;
  OwnedBytes odd(gen_hexdecode("1", &count));
  EXPECT_NE(odd.get(), nullptr);
  EXPECT_EQ(count, 0);

  OwnedBytes odd_tail(gen_hexdecode("10b", &count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(odd_tail.get()[0], 0x01);

  count = -1;
  EXPECT_EQ(gen_hexdecode("", &count), nullptr);
  EXPECT_EQ(count, 0);

  EXPECT_EQ(gen_hexdecode("zz", &count), nullptr);
  EXPECT_EQ(gen_hexdecode("10b?", &count), nullptr);
  // The count is set to 2 although decoding failed, so a caller has to test the pointer and not
  // the count.
  EXPECT_EQ(count, 2);
}

TEST(ByteOrder, PutAndGet) {
  unsigned char out[4] = {};
  // A nonzero last argument stores the most significant byte first, zero stores the least
  // significant first, whatever the order of the host.
  EXPECT_EQ(gen_put_u32(0x11223344u, out, 1), 1);
  EXPECT_EQ(std::memcmp(out, "\x11\x22\x33\x44", 4), 0);
  EXPECT_EQ(gen_put_u32(0x11223344u, out, 0), 1);
  EXPECT_EQ(std::memcmp(out, "\x44\x33\x22\x11", 4), 0);
  EXPECT_EQ(gen_put_u32(1, nullptr, 1), 0);

  const unsigned char in[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  uint32_t value = 0;
  EXPECT_EQ(gen_get_u32(in, &value, 1), 1);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_EQ(gen_get_u32(in, &value, 0), 1);
  EXPECT_EQ(value, 0xEFBEADDEu);
  // The 7 shows that a refused read leaves the output alone.
  value = 7;
  EXPECT_EQ(gen_get_u32(nullptr, &value, 1), 0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(gen_get_u32(in, nullptr, 1), 0);
}

TEST(ByteOrder, SwapFunctions) {
  EXPECT_EQ(gen_bswap16(0x1122u), 0x2211u);
  EXPECT_EQ(gen_bswap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(gen_bswap64(0x1122334455667788ull), 0x8877665544332211ull);
}

TEST(ByteOrder, SwitchEndianReversesEveryUnit) {
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(gen_switch_endian(buffer, 8, 4), 1);
  const unsigned char by_four[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(buffer, by_four, 8), 0);
  EXPECT_EQ(gen_switch_endian(buffer, 8, 8), 1);
  // The swap works in place, so this starts from the result of the previous call and not from 1 to
  // 8. Units of one byte succeed and change nothing.
  const unsigned char by_eight[8] = {5, 6, 7, 8, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(buffer, by_eight, 8), 0);
  EXPECT_EQ(gen_switch_endian(buffer, 8, 1), 1);
  EXPECT_EQ(std::memcmp(buffer, by_eight, 8), 0);
}

TEST(ByteOrder, SwitchEndianRefusesBadUnits) {
  const char* const message =
      "[gen_switch_endian] null buf or unit_size does not divide buf_size evenly";
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Bad {
    void* buffer;
    uint64_t unit;
  };
  // 3 does not divide 8, 0 must be caught before any division, and the last case has a good unit
  // but no buffer. A new capture for each case keeps the count of one message exact.
  for (Bad bad : {Bad{buffer, 3}, Bad{buffer, 0}, Bad{nullptr, 4}}) {
    ktxtest::MessageCapture capture;
    EXPECT_EQ(gen_switch_endian(bad.buffer, 8, bad.unit), 0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].level, 3u);
    EXPECT_EQ(capture.messages()[0].text, message);
  }
  const unsigned char unchanged[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(buffer, unchanged, 8), 0);
}

}  // namespace
