// The simulated chips' data: geometry codes against block lists, the database's block
// numbering, and lock bits that read back exactly as the driver reads each layout.
#include "host/target/chips.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "host/target/c90fl_module.h"
#include "host/target/lock_layout.h"

namespace ktxtest {
namespace {

using sim::BankDesc;
using sim::Block;
using sim::ChipDesc;
using sim::Layout;
using sim::LockReg;
using sim::Space;

std::string bank_name(const ChipDesc& chip, size_t bank) {
  return std::string(chip.name) + " bank " + std::to_string(bank);
}

// Totals of one address space within a bank; zero stands for a space the bank does not have.
struct SpaceSum {
  uint32_t blocks = 0;
  uint32_t bytes = 0;
};

std::map<Space, SpaceSum> sum_spaces(const BankDesc& bank) {
  std::map<Space, SpaceSum> sums;
  for (const sim::BlockRun& run : bank.runs) {
    // A space may be made of several runs with different block sizes, so runs are added up rather
    // than stored.
    sums[run.space].blocks += run.count;
    sums[run.space].bytes += run.count * run.size;
  }
  return sums;
}

TEST(chips, geometry_codes_reproduce_block_lists) {
  for (const ChipDesc& chip : sim::chips()) {
    for (size_t b = 0; b < chip.banks.size(); ++b) {
      SCOPED_TRACE(bank_name(chip, b));
      const BankDesc& bank = chip.banks[b];
      // The codes are packed into register bits and decoded again, so a mistake in either
      // direction shows up against the block list.
      const sim::Geometry g =
          sim::decode_geometry(sim::geometry_bits(bank.size_code, bank.las_code, bank.mas_code));
      // Not const, because operator[] below adds a zero entry for a space the bank lacks, which
      // then compares equal to a decoded count of 0.
      std::map<Space, SpaceSum> sums = sum_spaces(bank);
      EXPECT_EQ(g.main_bytes, bank.size);
      EXPECT_EQ(sums[Space::low].bytes + sums[Space::mid].bytes + sums[Space::high].bytes,
                bank.size);
      EXPECT_EQ(sums[Space::high].bytes, sums[Space::high].blocks * 0x20000u);
      if (chip.name == "p5600" && b == 1) {
        // The codes claim no low space, as the driver expects of this bank before it repairs
        // the counts.
        EXPECT_EQ(std::tie(g.low_blocks, g.mid_blocks, g.high_blocks),
                  std::make_tuple(0u, 2u, 2u));
        // The bank's total size and its high block size were already checked above; only the
        // comparison of counts per space is skipped.
        continue;
      }
      EXPECT_EQ(g.low_blocks, sums[Space::low].blocks);
      EXPECT_EQ(g.low_bytes, sums[Space::low].bytes);
      EXPECT_EQ(g.mid_blocks, sums[Space::mid].blocks);
      EXPECT_EQ(g.mid_bytes, sums[Space::mid].bytes);
      EXPECT_EQ(g.high_blocks, sums[Space::high].blocks);
    }
  }
}

TEST(chips, blocks_are_numbered_as_the_database_gives_them) {
  struct Case {
    const char* chip;
    size_t bank;
    size_t count;
    // Index of the block that fills the address gap between the main array and the shadow blocks.
    // For p5604 bank 0, blocks 0 to 7 are main, 8 is the filler and 9 is the shadow block.
    int filler;  // -1: none
    uint32_t filler_bytes;
  };
  const Case cases[] = {
      {"p5604", 0, 10, 8, 0x180000}, {"p5604", 1, 4, -1, 0},       {"p5674", 0, 36, 34, 0xCFC000},
      {"p5633", 0, 14, 12, 0xEFFC00}, {"p5607", 0, 18, 16, 0x80000}, {"p5643", 0, 22, 20, 0xDFFC00},
      {"p5668", 0, 22, 20, 0xDFFC00}, {"p5675k", 0, 31, 28, 0xDF8000}, {"p5600", 0, 10, 8, 0x180000},
      {"p5600", 1, 4, -1, 0},        {"p5600", 2, 8, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " bank " + std::to_string(c.bank));
    const ChipDesc* chip = sim::find_chip(c.chip);
    ASSERT_NE(chip, nullptr);
    const BankDesc& bank = chip->banks[c.bank];
    const std::vector<Block> blocks = sim::bank_blocks(bank);
    ASSERT_EQ(blocks.size(), c.count);
    EXPECT_EQ(blocks.front().address, bank.base);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const bool filler = static_cast<int>(i) == c.filler;
      EXPECT_EQ(blocks[i].filler, filler) << i;
      if (filler) {
        EXPECT_EQ(blocks[i].size, c.filler_bytes);
      }
      // Shadow blocks follow the filler: every block starts where the one before ends.
      if (i > 0) {
        EXPECT_EQ(blocks[i].address, blocks[i - 1].address + blocks[i - 1].size) << i;
      }
      // Blocks after the filler must be shadow blocks and those before it must not be. A bank
      // without a filler may have no shadow block at all.
      EXPECT_EQ(blocks[i].space == Space::shadow, c.filler >= 0 && static_cast<int>(i) > c.filler) << i;
    }
  }
  EXPECT_EQ(sim::find_chip("p9999"), nullptr);
}

// Values of the lock registers of one module: [bank][register].
using LockValues = std::array<std::array<uint32_t, sim::lock_reg_count>, 2>;

uint32_t bits(uint32_t value, unsigned high, unsigned low) {
  // The shift binds tighter than the mask, so bits(v, 17, 16) is (v >> 16) & 3. The field must be
  // narrower than 32 bits, or the shift that builds the mask is undefined; the widest one here has
  // 24.
  return value >> low & ((1u << (high - low + 1)) - 1);
}

// The lock mask the driver reads for a lock type: the low, mid and high spaces give one bit
// per block of the space; the shadow types give bit 0.
uint32_t driver_lock_mask(Layout layout, int type, const LockValues& v) {
  const auto own = [&v](LockReg reg) { return v[sim::own_bank][static_cast<int>(reg)]; };
  const auto second = [&v](LockReg reg) { return v[sim::lock_bank][static_cast<int>(reg)]; };
  // Odd types read SLMLR and even ones LMLR. This holds for negative types too: -3 & 1 is 1, so -4
  // and -3 are the two registers' views of the same shadow block. Type 4 does not use this choice.
  const LockReg reg = (type & 1) != 0 ? LockReg::slmlr : LockReg::lmlr;
  switch (type) {
    case -4:
    case -3: return bits(own(reg), 20, 20);
    case -2:
    case -1: return layout == Layout::dual ? bits(second(reg), 20, 20) : 0;
    case 0:
    case 1:
      // Low blocks 10 and 11 sit in bits 16 and 17, so that field moves down to mask bits 10 and
      // 11: a register value of 0x10000 gives mask 0x400.
      if (layout == Layout::wide) return bits(own(reg), 15, 0) | bits(own(reg), 17, 16) << 10;
      if (layout == Layout::dual) return bits(own(reg), 7, 0) | bits(second(reg), 7, 0) << 8;
      return bits(own(reg), 15, 0);
    case 2:
    case 3:
      // Mid block 0 is bit 0 of the lock bank and the following ones start at bit 16, so 0x10000
      // there gives mask 0x2, which is mid block 1.
      if (layout == Layout::wide) return bits(second(reg), 19, 16) << 1 | bits(second(reg), 0, 0);
      // Both halves map to the same mask bits, so a bit set in either half shows the mid block as
      // locked.
      if (layout == Layout::dual) return bits(own(reg), 17, 16) | bits(second(reg), 17, 16);
      return bits(own(reg), 19, 16);
    case 4: return bits(own(LockReg::hlr), 23, 0);
    default: return 0;
  }
}

// Setting one block's lock bits shows that block, and nothing else, to the driver; its
// select bits sit at the same positions of LMSR or HSR; no two blocks share a bit.
TEST(chips, lock_bits_read_back_as_the_driver_reads_them) {
  const std::map<Space, std::array<int, 2>> types = {
      {Space::low, {0, 1}}, {Space::mid, {2, 3}}, {Space::high, {4, 4}}};
  for (const ChipDesc& chip : sim::chips()) {
    for (size_t b = 0; b < chip.banks.size(); ++b) {
      SCOPED_TRACE(bank_name(chip, b));
      // Kept across the blocks of one bank: an insert that finds its bit already present means two
      // blocks would lock together.
      std::set<std::tuple<int, int, int>> used;
      for (const Block& block : sim::bank_blocks(chip.banks[b])) {
        if (block.filler) continue;
        SCOPED_TRACE("block at " + std::to_string(block.address));
        const sim::BlockBits bb = sim::block_bits(chip.layout, block.space, block.index);
        ASSERT_GT(bb.lock_count, 0);
        // Starts from zero for each block, so whatever the driver masks show below comes from this
        // block alone.
        LockValues values{};
        for (const sim::RegBit& rb : bb.lock_bits()) {
          values[rb.bank][static_cast<int>(rb.reg)] |= 1u << rb.bit;
          EXPECT_TRUE(used.insert({rb.bank, static_cast<int>(rb.reg), rb.bit}).second);
        }
        std::set<std::tuple<int, int, int>> selects;
        for (const sim::RegBit& rb : bb.select_bits()) selects.insert({rb.bank, static_cast<int>(rb.reg), rb.bit});
        std::set<std::tuple<int, int, int>> expected_selects;
        for (const sim::RegBit& rb : bb.lock_bits()) {
          // Shadow blocks are expected to have no select bits, so the expected set stays empty for
          // them.
          if (block.space == Space::shadow) break;
          // LMLR and SLMLR bits at one position lead to the same LMSR bit, which the set keeps
          // once.
          const LockReg select = rb.reg == LockReg::hlr ? LockReg::hsr : LockReg::lmsr;
          expected_selects.insert({rb.bank, static_cast<int>(select), rb.bit});
        }
        EXPECT_EQ(selects, expected_selects);
        // All nine types are tried, so a bit that also shows up in another space's mask fails
        // here. Low block 3, for example, must give 0x8 for types 0 and 1, and 0 for the other
        // seven.
        for (int type = -4; type <= 4; ++type) {
          uint32_t expected = 0;
          if (block.space == Space::shadow) {
            // Each shadow block answers to two neighbouring types, one per lock register: -4 and
            // -3 for the first block, -2 and -1 for the second.
            const int primary = block.index == 0 ? -4 : -2;
            expected = type == primary || type == primary + 1 ? 1 : 0;
          } else {
            const std::array<int, 2> own = types.at(block.space);
            expected = type == own[0] || type == own[1] ? 1u << block.index : 0;
          }
          EXPECT_EQ(driver_lock_mask(chip.layout, type, values), expected) << "type " << type;
        }
      }
    }
  }
}

TEST(chips, identify_as_the_driver_detects_them) {
  for (const ChipDesc& chip : sim::chips()) {
    SCOPED_TRACE(std::string(chip.name));
    // The mask leaves out bits 26 and 27, so top bytes 0x81, 0x85, 0x89 and 0x8D all pass.
    EXPECT_EQ(chip.pvr & 0xF3000000u, 0x81000000u);
    EXPECT_EQ(chip.midr >> 24, 0x56u);
    EXPECT_EQ(chip.midr2_offset, bits(chip.pvr, 23, 16) == 0x57 ? 0u : 8u);
    EXPECT_EQ(chip.banks[0].reg_base, bits(chip.pvr, 23, 16) == 0x15 ? 0xFFFF8000u : 0xC3F88000u);
  }
  const ChipDesc* variant = sim::find_chip("p5668");
  ASSERT_NE(variant, nullptr);
  EXPECT_EQ(variant->midr, 0x56680000u);
  // Compares the addresses of the bank data, not their contents: p5668 must share p5643's banks,
  // so a change to them reaches both chips.
  EXPECT_EQ(variant->banks.data(), sim::find_chip("p5643")->banks.data());
}

}  // namespace
}  // namespace ktxtest
