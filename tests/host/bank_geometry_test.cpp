// The host's check of a bank's erase-block regions: what tiles the bank is taken, anything
// with a hole, an overlap, too many blocks or blocks beyond the flash is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/debugger_host.h"

namespace {

using flashhost::EraseRegion;
using flashhost::HostBank;

// A bank of 512 KiB at 0 with two shadow blocks of 16 KiB from 0x200000.
HostBank bank(std::vector<std::optional<EraseRegion>> regions) {
  HostBank b{.number = 0, .base = 0, .size = 0x80000, .shadows = {{0x200000, 0x4000}, {0x204000, 0x4000}}};
  b.regions = std::move(regions);
  return b;
}

EraseRegion valid(uint32_t offset, uint32_t first, uint32_t count, uint32_t size) {
  return {offset, first, count, size, true, 8};
}

EraseRegion filler(uint32_t offset, uint32_t first, uint32_t size) { return {offset, first, 1, size, false, 0}; }

TEST(BankGeometryTest, regions_must_tile_the_bank_and_reach_only_its_flash) {
  struct Case {
    const char* name;
    std::vector<std::optional<EraseRegion>> regions;
    std::string error;  // empty: taken
  };
  const Case cases[] = {
      {"main and shadow",
       {valid(0, 0, 4, 0x20000), filler(0x80000, 4, 0x180000), valid(0x200000, 5, 1, 0x4000)},
       ""},
      {"two adjacent shadow blocks in one region",
       {valid(0, 0, 4, 0x20000), filler(0x80000, 4, 0x180000), valid(0x200000, 5, 2, 0x4000)},
       ""},
      {"main only", {valid(0, 0, 2, 0x8000), valid(0x10000, 2, 7, 0x10000)}, ""},
      // An empty filler right before a row with an address takes a number but no bytes.
      {"empty filler", {valid(0, 0, 4, 0x20000), filler(0x80000, 4, 0), filler(0x80000, 5, 0x180000)}, ""},
      {"nothing", {}, "the chip database gives it no blocks"},
      {"a hole", {valid(0, 0, 2, 0x20000), std::nullopt, valid(0x40000, 3, 2, 0x20000)},
       "erase-block region 1 is missing"},
      {"overlap", {valid(0, 0, 4, 0x20000), valid(0x60000, 4, 1, 0x20000)},
       "erase-block region 1 starts at offset 0x60000, block 4, not at 0x80000, block 4"},
      {"block numbers skip", {valid(0, 0, 2, 0x20000), valid(0x40000, 3, 2, 0x20000)},
       "erase-block region 1 starts at offset 0x40000, block 3, not at 0x40000, block 2"},
      {"short", {valid(0, 0, 3, 0x20000)}, "its blocks cover 0x60000 of its 0x80000 bytes"},
      {"past the main array", {valid(0, 0, 5, 0x20000)},
       "erase-block region 0 (0x00000000-0x0009ffff) lies beyond the bank's flash"},
      {"count of 2^31 - 1", {valid(0, 0, 0x7FFFFFFF, 0x20000)}, "more than 65535 blocks"},
      {"count of -1", {valid(0, 0, 0xFFFFFFFF, 0x4000)}, "more than 65535 blocks"},
      {"huge blocks", {valid(0, 0, 2, 0x80000000)},
       "erase-block region 0 (0x00000000-0xffffffff) lies beyond the bank's flash"},
      {"valid blocks off the shadow", {valid(0, 0, 4, 0x20000), valid(0x80000, 4, 1, 0x4000)},
       "erase-block region 1 (0x00080000-0x00083fff) lies beyond the bank's flash"},
      {"shadow too large",
       {valid(0, 0, 4, 0x20000), filler(0x80000, 4, 0x180000), valid(0x200000, 5, 1, 0xC000)},
       "erase-block region 2 (0x00200000-0x0020bfff) lies beyond the bank's flash"},
      {"filler past every flash",
       {valid(0, 0, 4, 0x20000), filler(0x80000, 4, 0x180000), valid(0x200000, 5, 1, 0x4000),
        filler(0x204000, 6, 0x4000), filler(0x208000, 7, 0x1000)},
       "erase-block region 4 (0x00208000-0x00208fff) lies beyond the bank's flash"},
      {"valid blocks of no bytes", {valid(0, 0, 4, 0x20000), valid(0x80000, 4, 1, 0)},
       "erase-block region 1 has blocks of 0 bytes"},
      {"many empty blocks", {valid(0, 0, 4, 0x20000), {{0x80000, 4, 1000, 0, false, 0}}},
       "erase-block region 1 has blocks of 0 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bank(c.regions).geometry_error(), c.error) << c.name;
  }
  // Regions the host could not keep would leave a hole it cannot see.
  HostBank dropped = bank({valid(0, 0, 4, 0x20000)});
  dropped.regions_dropped = true;
  EXPECT_EQ(dropped.geometry_error(), "the chip database gives it more erase-block regions than the host keeps");
}

}  // namespace
