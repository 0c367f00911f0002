// The CRC-32 against the bit-at-a-time definition.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "services/flash/c90fl/flash_support.h"
#include "services/flash/c90fl/flash_support_testing.h"
#include "shared/indgen.h"

namespace c90fltest {
namespace {

// Compares the table-driven CRC with a separate bit-by-bit one on random data, then checks fixed
// values, odd lengths and the CRC of a repeated byte. The table is shared by the whole process, so
// the fixture resets it around each test; otherwise the order of the tests would decide whether a
// function finds it already built.
class FlashCrcTest : public testing::Test {
 protected:
  void SetUp() override { flash_crc32_reset_for_testing(); }
  void TearDown() override { flash_crc32_reset_for_testing(); }
};

// The definition: one bit a step, least significant first.
uint32_t bit_loop(uint32_t crc, const uint8_t* data, size_t length) {
  return gen_crc_lsb(data, length, crc, 0xEDB88320);
}

TEST_F(FlashCrcTest, tables_give_the_bit_loops_state_on_random_data) {
  flash_crc32_init();
  // The fixed seed makes a failing trial come back on the next run.
  std::mt19937 random(20240611);
  std::vector<uint8_t> data(5000);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  for (int trial = 0; trial < 400; ++trial) {
    const size_t offset = random() % 16;  // unaligned starts too
    // The first 100 trials take the lengths 0 to 99 in turn, so the short ones are all covered.
    // Later lengths stay below 4984, which with an offset of at most 15 keeps within the 5000
    // bytes.
    const size_t length = trial < 100 ? static_cast<size_t>(trial) : random() % (data.size() - 16);
    const auto initial = static_cast<uint32_t>(random());
    ASSERT_EQ(flash_crc32_update(initial, data.data() + offset, static_cast<int32_t>(length)),
              bit_loop(initial, data.data() + offset, length))
        << "offset " << offset << " length " << length;
  }
}

TEST_F(FlashCrcTest, known_values_and_self_test) {
  EXPECT_TRUE(flash_crc32_self_test());
  const auto* text = reinterpret_cast<const uint8_t*>("test string\n");
  EXPECT_EQ(flash_crc32(text, 12), 0x3472F499u);
  EXPECT_EQ(flash_crc32(text, 0), 0u);
  EXPECT_EQ(flash_crc32(text, -1), 0u);
  // A negative length counts as no data, so the state comes back unchanged.
  EXPECT_EQ(flash_crc32_update(0x1234, text, -5), 0x1234u);
  EXPECT_EQ(flash_crc32_table[12], 0x09B64C2Bu);
}

TEST_F(FlashCrcTest, repeat_builds_its_table_and_remembers_the_last_pair) {
  // The first use, before anything built the table.
  const uint32_t erased = flash_crc32_repeat(1024, 0xFF);
  const std::vector<uint8_t> ones(1024, 0xFF);
  EXPECT_EQ(erased, bit_loop(0xFFFFFFFF, ones.data(), ones.size()) ^ 0xFFFFFFFF);
  // Asking again for the same pair must give the same value.
  EXPECT_EQ(flash_crc32_repeat(1024, 0xFF), erased);
  const std::vector<uint8_t> zeros(7, 0);
  EXPECT_EQ(flash_crc32_repeat(7, 0), flash_crc32(zeros.data(), 7));
  EXPECT_EQ(flash_crc32_repeat(0, 0x55), 0u);
}

}  // namespace
}  // namespace c90fltest
