// The CRC-32 against the bit-at-a-time definition, the block CRC's chunks and the search for
// the unreadable part of a block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/flash_support.h"
#include "services/flash/c90fl/flash_support_testing.h"
#include "shared/indgen.h"

namespace c90fltest {
namespace {

constexpr uint64_t kBi = 100;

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
  std::mt19937 random(20240611);
  std::vector<uint8_t> data(5000);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  for (int trial = 0; trial < 400; ++trial) {
    const size_t offset = random() % 16;  // unaligned starts too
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
  EXPECT_EQ(flash_crc32_update(0x1234, text, -5), 0x1234u);
  EXPECT_EQ(flash_crc32_table[12], 0x09B64C2Bu);
}

TEST_F(FlashCrcTest, repeat_builds_its_table_and_remembers_the_last_pair) {
  // The first use, before anything built the table.
  const uint32_t erased = flash_crc32_repeat(1024, 0xFF);
  const std::vector<uint8_t> ones(1024, 0xFF);
  EXPECT_EQ(erased, bit_loop(0xFFFFFFFF, ones.data(), ones.size()) ^ 0xFFFFFFFF);
  EXPECT_EQ(flash_crc32_repeat(1024, 0xFF), erased);
  const std::vector<uint8_t> zeros(7, 0);
  EXPECT_EQ(flash_crc32_repeat(7, 0), flash_crc32(zeros.data(), 7));
  EXPECT_EQ(flash_crc32_repeat(0, 0x55), 0u);
}

class FlashBlockCrcTest : public FlashCrcTest {
 protected:
  void add_block(uint64_t address, uint32_t size) {
    host.bank(kBi).blocks.push_back({address, size});
  }

  // The CRC state after size bytes from address, not inverted.
  uint32_t state_after(uint64_t address, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = host.flash_byte(address + i);
    return bit_loop(0xFFFFFFFF, bytes.data(), size);
  }

  uint32_t expected_crc(uint64_t address, uint32_t size) { return ~state_after(address, size); }

  FakeHost host;
};

TEST_F(FlashBlockCrcTest, host_side_crc_reads_in_8k_chunks) {
  add_block(0x40000, 20000);
  fd_einfo einfo{};
  EXPECT_EQ(c90fl_block_crc(kBi, 0, &einfo), expected_crc(0x40000, 20000));
  EXPECT_EQ(einfo.id, 0);
  const std::vector<std::pair<uint64_t, int32_t>> reads = {
      {0x40000, 8192}, {0x42000, 8192}, {0x44000, 3616}};
  EXPECT_EQ(host.array_reads, reads);
}

TEST_F(FlashBlockCrcTest, empty_block_reads_nothing) {
  add_block(0x40000, 0);
  EXPECT_EQ(c90fl_block_crc(kBi, 0, nullptr), 0u);
  EXPECT_TRUE(host.array_reads.empty());
}

TEST_F(FlashBlockCrcTest, unreadable_chunk_is_named) {
  add_block(0x40000, 0x8000);
  host.unreadable.emplace_back(0x44010, 0x44014);
  fd_einfo einfo{};
  // The CRC that comes back covers the two chunks before the failure.
  EXPECT_EQ(c90fl_block_crc(kBi, 0, &einfo), state_after(0x40000, 0x4000));
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.text,
               "Block read failure in 0x00044000-0x00045fff, possibly\ndue to corrupted data in "
               "flash.\nTry an erase-only operation on the affected area.");
}

TEST_F(FlashBlockCrcTest, short_block_is_one_chunk_and_failed_crc_covers_what_was_read) {
  add_block(0x1000, 5000);
  host.unreadable.emplace_back(0x1000, 0x1001);
  fd_einfo einfo{};
  EXPECT_EQ(flash_host_block_crc(kBi, 0, &einfo), 0xFFFFFFFFu);
  EXPECT_EQ(einfo.id, 0x14);
  host.array_reads.clear();
  c90fl_block_crc(kBi, 0, &einfo);
  EXPECT_STREQ(einfo.text,
               "Block read failure in 0x00001000-0x00002387, possibly\ndue to corrupted data in "
               "flash.\nTry an erase-only operation on the affected area.");
  const std::vector<std::pair<uint64_t, int32_t>> reads = {{0x1000, 5000}, {0x1000, 5000}};
  EXPECT_EQ(host.array_reads, reads);
}

TEST_F(FlashBlockCrcTest, error_stays_when_every_chunk_reads_on_the_search) {
  add_block(0x40000, 0x4000);
  host.fail("target_readarray8", 2);
  fd_einfo einfo{};
  c90fl_block_crc(kBi, 0, &einfo);
  EXPECT_EQ(einfo.id, 0x19);
  EXPECT_STREQ(einfo.text, "injected failure of target_readarray8");
  // Without a record the CRC runs all the same and nothing searches.
  host.array_reads.clear();
  EXPECT_EQ(c90fl_block_crc(kBi, 0, nullptr), expected_crc(0x40000, 0x4000));
  EXPECT_EQ(host.array_reads.size(), 2u);
}

}  // namespace
}  // namespace c90fltest
