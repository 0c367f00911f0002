// What flashhost's program and verify commands do with an image over the blocks the driver
// described: the blocks' numbers, chunks inside blocks and under the limit, the contents of
// touched blocks, addresses outside.
#include "host/flash_plan.h"

#include <gtest/gtest.h>

#include "shared/indgen.h"

namespace {

using flashhost::DebuggerHost;
using flashhost::EraseRegion;
using flashhost::Image;

// p5604 as the chip database describes it: code flash blocks of 32, 16, 16, 32, 32, 128, 128,
// 128 KiB, a filler, the shadow block; data flash of four 16 KiB blocks.
class FlashPlanTest : public ::testing::Test {
 protected:
  FlashPlanTest() {
    auto& code = host.banks()[0].regions;
    code = {EraseRegion{0, 0, 1, 0x8000, true, 8},       EraseRegion{0x8000, 1, 2, 0x4000, true, 8},
            EraseRegion{0x10000, 3, 2, 0x8000, true, 8}, EraseRegion{0x20000, 5, 3, 0x20000, true, 8},
            EraseRegion{0x80000, 8, 1, 0x180000, false, 0}, EraseRegion{0x200000, 9, 1, 0x4000, true, 8}};
    host.banks()[1].regions = {EraseRegion{0, 0, 4, 0x4000, true, 8}};
    blocks = flashhost::valid_blocks(host);
  }

  static Image image(std::vector<std::pair<uint32_t, uint32_t>> pieces) {
    Image i;
    for (auto [address, size] : pieces) {
      flashhost::ImageSegment s{address, std::vector<uint8_t>(size)};
      for (uint32_t k = 0; k < size; ++k) s.bytes[k] = static_cast<uint8_t>(address + k);
      i.segments.push_back(std::move(s));
    }
    return i;
  }

  sim::SimTarget target{*sim::find_chip("p5604")};
  DebuggerHost host{target};
  std::vector<flashhost::BlockRef> blocks;
};

TEST_F(FlashPlanTest, ValidBlocksOfEveryBankAreNumberedInOrder) {
  ASSERT_EQ(blocks.size(), 13u);
  // The filler takes a driver's number, never one the user sees.
  EXPECT_EQ(blocks[8].block, 9u);
  EXPECT_EQ(blocks[8].number, 8u);
  EXPECT_EQ(blocks[8].address, 0x200000u);
  EXPECT_TRUE(blocks[8].shadow);
  EXPECT_FALSE(blocks[7].shadow);
  EXPECT_EQ(blocks[9].bank, 1u);
  EXPECT_EQ(blocks[9].block, 0u);
  EXPECT_FALSE(blocks[9].shadow);
  EXPECT_EQ(blocks[12].address, 0x80C000u);
  EXPECT_EQ(blocks[12].number, 12u);

  // Lookups by address see valid blocks only, the shadow block beyond its bank included.
  ASSERT_NE(flashhost::block_at(blocks, 0x200010), nullptr);
  EXPECT_EQ(flashhost::block_at(blocks, 0x200010)->number, 8u);
  EXPECT_EQ(flashhost::block_at(blocks, 0x8004)->address, 0x8000u);
  EXPECT_EQ(flashhost::block_at(blocks, 0x100000), nullptr);
}

TEST_F(FlashPlanTest, ChunksStayInsideBlocksAndUnderTheLimit) {
  const Image i = image({{0x7FF0, 0x20}, {0x20000, 0x9000}, {0x200000, 16}, {0x800000, 4}});
  const flashhost::ProgramPlan plan = flashhost::plan_program(blocks, i, 0x4000);
  ASSERT_FALSE(plan.outside);
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, size_t>> got;
  for (const auto& c : plan.chunks) got.emplace_back(c.block.bank, c.block.block, c.address, c.bytes.size());
  const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, size_t>> expected = {
      {0, 0, 0x7FF0, 0x10}, {0, 1, 0x8000, 0x10},   {0, 5, 0x20000, 0x4000}, {0, 5, 0x24000, 0x4000},
      {0, 5, 0x28000, 0x1000}, {0, 9, 0x200000, 16}, {1, 0, 0x800000, 4}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(plan.chunks[1].bytes[0], 0x00);  // byte 0x8000 of the pattern
  EXPECT_EQ(plan.chunks[0].bytes[0], 0xF0);

  std::vector<uint32_t> touched;
  for (const flashhost::BlockRef& b : flashhost::touched_blocks(plan.chunks)) touched.push_back(b.number);
  EXPECT_EQ(touched, (std::vector<uint32_t>{0, 1, 5, 8, 9}));
}

TEST_F(FlashPlanTest, AddressesOutsideValidBlocksAreNamed) {
  for (uint32_t outside : {0x80000u, 0x204000u, 0x40000000u}) {
    const flashhost::ProgramPlan plan = flashhost::plan_program(blocks, image({{0x100, 4}, {outside - 2, 4}}), 0x8000);
    ASSERT_TRUE(plan.outside);
    EXPECT_EQ(*plan.outside, outside == 0x40000000u ? outside - 2 : outside);
    EXPECT_TRUE(plan.chunks.empty());
  }
}

TEST_F(FlashPlanTest, TheImageGoesOverTheBlocksContents) {
  const Image i = image({{0x4000, 0x10}, {0x7FFC, 8}});
  std::vector<uint8_t> contents(0x8000, 0x5A);
  EXPECT_FALSE(flashhost::overlay(blocks[0], i, contents));
  std::vector<uint8_t> expected(0x8000, 0x5A);
  for (uint32_t k = 0; k < 0x10; ++k) expected[0x4000 + k] = static_cast<uint8_t>(0x4000 + k);
  for (uint32_t k = 0; k < 4; ++k) expected[0x7FFC + k] = static_cast<uint8_t>(0x7FFC + k);
  EXPECT_EQ(contents, expected);

  // Two segments that fill block #1 between them cover it.
  std::vector<uint8_t> block1(0x4000, 0x5A);
  EXPECT_TRUE(flashhost::overlay(blocks[1], image({{0x7000, 0x2000}, {0x9000, 0x3000}}), block1));
  EXPECT_EQ(block1[0], 0x00);
  EXPECT_EQ(block1[0x3FFF], 0xFF);
  EXPECT_EQ(flashhost::erased_crc(0x4000), gen_crc32(std::vector<uint8_t>(0x4000, 0xFF).data(), 0x4000));
}

}  // namespace
