/*
 * Describes the simulated chips as constant data and turns a bank's description into a flat list
 * of blocks. The data is layered: runs of equal blocks and shadow ranges feed bank descriptions,
 * which feed the chip entries of one table. Everything is constexpr with static storage, so
 * pointers and spans handed out stay good for the whole program, which matters because a Module
 * keeps its chip and bank by reference. A caller picks a chip by name or from the full list, then
 * expands one of its banks into blocks.
 */
#include "host/target/chips.h"

#include <array>

namespace sim {

namespace {

constexpr uint32_t kib = 1024;

constexpr uint32_t default_siu = 0xC3F90000u;
// Register block of the first bank on every chip here except p5643 and its variant, which use
// 0xFFFF8000.
constexpr uint32_t code_regs = 0xC3F88000u;
constexpr uint32_t data_regs = 0xC3F8C000u;

// Low space of 32, 16, 16, 32, 32 and 128 KiB, then two mid blocks: the small C90LC banks.
constexpr BlockRun small_lc_runs[] = {
    {1, 32 * kib, Space::low}, {2, 16 * kib, Space::low}, {2, 32 * kib, Space::low},
    {1, 128 * kib, Space::low}, {2, 128 * kib, Space::mid},
};
constexpr BlockRun p5604_data_runs[] = {{4, 16 * kib, Space::low}};
// The runs of a bank must add up to its .size, as block addresses come from the runs alone. Here
// 8*16 + 4*32 + 2*128 + 20*128 = 3072 KiB, which is 0x300000.
constexpr BlockRun p5674_runs[] = {
    {8, 16 * kib, Space::low}, {4, 32 * kib, Space::low},
    {2, 128 * kib, Space::mid}, {20, 128 * kib, Space::high},
};
constexpr BlockRun p5633_runs[] = {
    {1, 16 * kib, Space::low}, {2, 48 * kib, Space::low}, {1, 16 * kib, Space::low},
    {2, 64 * kib, Space::low}, {2, 128 * kib, Space::mid}, {4, 128 * kib, Space::high},
};
// Starts with the same blocks as small_lc_runs and adds eight high blocks, 512 + 1024 = 1536 KiB.
constexpr BlockRun p5607_runs[] = {
    {1, 32 * kib, Space::low}, {2, 16 * kib, Space::low}, {2, 32 * kib, Space::low},
    {1, 128 * kib, Space::low}, {2, 128 * kib, Space::mid}, {8, 128 * kib, Space::high},
};
// Differs from p5633_runs only in its high blocks, twelve instead of four.
constexpr BlockRun p5643_runs[] = {
    {1, 16 * kib, Space::low}, {2, 48 * kib, Space::low}, {1, 16 * kib, Space::low},
    {2, 64 * kib, Space::low}, {2, 128 * kib, Space::mid}, {12, 128 * kib, Space::high},
};
constexpr BlockRun p5675k_runs[] = {
    {16, 32 * kib, Space::low}, {2, 128 * kib, Space::mid}, {10, 128 * kib, Space::high},
};
constexpr BlockRun p5600_bank1_runs[] = {{2, 128 * kib, Space::low}, {2, 128 * kib, Space::mid}};

constexpr AddressRange shadow_200000[] = {{0x200000, 16 * kib}};
constexpr AddressRange shadow_ffc000[] = {{0xFFC000, 16 * kib}};
constexpr AddressRange shadow_fffc00[] = {{0xFFFC00, 1 * kib}};
// Keep these in ascending order: bank_blocks measures the filler up to the first entry, so with
// the two swapped the filler would cover the block at 0xFF8000.
constexpr AddressRange shadows_5675k[] = {{0xFF8000, 16 * kib}, {0xFFC000, 16 * kib}};

constexpr BankDesc p5604_banks[] = {
    {.base = 0x000000, .size = 0x80000, .reg_base = code_regs, .size_code = 2, .las_code = 2,
     .mas_code = 0, .runs = small_lc_runs, .shadows = shadow_200000,
     .driver_ver = "c90lc:0.9.5b:SM", .agent_set = 10},
    {.base = 0x800000, .size = 0x10000, .reg_base = data_regs, .size_code = 0, .las_code = 1,
     .mas_code = 1, .runs = p5604_data_runs, .reset_unlocked = true,
     .driver_ver = "C90LC:0.9.4B:SM", .agent_set = 9},
};
constexpr BankDesc p5674_banks[] = {
    {.base = 0x000000, .size = 0x300000, .reg_base = code_regs, .size_code = 6, .las_code = 3,
     .mas_code = 0, .runs = p5674_runs, .shadows = shadow_ffc000, .agent_set = 2},
};
constexpr BankDesc p5633_banks[] = {
    {.base = 0x000000, .size = 0x100000, .reg_base = code_regs, .size_code = 3, .las_code = 2,
     .mas_code = 0, .runs = p5633_runs, .shadows = shadow_fffc00,
     .agent_set = part_5633_images},
};
constexpr BankDesc p5607_banks[] = {
    {.base = 0x000000, .size = 0x180000, .reg_base = code_regs, .size_code = 4, .las_code = 2,
     .mas_code = 0, .runs = p5607_runs, .shadows = shadow_200000, .agent_set = 3},
};
// This register block lies in the last 32 KiB of the address space, where base plus 0x8000 wraps
// to 0. Range checks should therefore subtract the base first, as owns_register does.
constexpr BankDesc p5643_banks[] = {
    {.base = 0x000000, .size = 0x200000, .reg_base = 0xFFFF8000u, .size_code = 5, .las_code = 2,
     .mas_code = 0, .runs = p5643_runs, .shadows = shadow_fffc00, .agent_set = 4},
};
constexpr BankDesc p5675k_banks[] = {
    {.base = 0x000000, .size = 0x200000, .reg_base = code_regs, .size_code = 5, .las_code = 4,
     .mas_code = 0, .runs = p5675k_runs, .shadows = shadows_5675k,
     .driver_ver = "c90lc:0.1.1b:5675K", .agent_set = 5},
};
// Bank 1's MCR claims no low space on purpose: the driver repairs the counts for this part.
constexpr BankDesc p5600_banks[] = {
    {.base = 0x000000, .size = 0x80000, .reg_base = code_regs, .size_code = 2, .las_code = 2,
     .mas_code = 0, .runs = small_lc_runs, .shadows = shadow_200000, .agent_set = 1},
    {.base = 0x080000, .size = 0x80000, .reg_base = 0xC3FB0000u, .size_code = 2, .las_code = 0,
     .mas_code = 0, .runs = p5600_bank1_runs, .agent_set = 1},
    {.base = 0x100000, .size = 0x80000, .reg_base = 0xC3FB4000u, .size_code = 2, .las_code = 2,
     .mas_code = 0, .runs = small_lc_runs, .agent_set = 1},
};

// Kept outside the table because it is also the source of the p5668 entry; a change here reaches
// both chips.
constexpr ChipDesc p5643 = {
    .name = "p5643", .pvr = 0x81150000u, .cpu = "powerpc32", .siu_base = 0xFFFE8000u,
    .midr = 0x56430000u, .midr2 = 0x28004100u, .page_size = 16, .banks = p5643_banks};

// Takes the chip by value, so the source entry stays as it is and every field but the name and
// MIDR carries over.
constexpr ChipDesc midr_variant(ChipDesc chip, std::string_view name, uint32_t midr) {
  chip.name = name;
  chip.midr = midr;
  return chip;
}

// Seven chips and the MIDR variant of p5643.
constexpr std::array<ChipDesc, 8> chip_table = {{
    {.name = "p5604", .pvr = 0x81B00000u, .cpu = "PowerPC", .siu_base = default_siu,
     .midr = 0x56041001u, .midr2 = 0x18004200u, .kind = ModuleKind::c90lc,
     .banks = p5604_banks},
    {.name = "p5674", .pvr = 0x81A00000u, .cpu = "id1080", .siu_base = default_siu,
     .midr = 0x56740000u, .midr2 = 0x30004600u, .layout = Layout::wide, .lock_base = 4,
     .page_size = 16, .banks = p5674_banks},
    {.name = "p5633", .pvr = 0x81D00000u, .cpu = "PowerPC", .siu_base = default_siu,
     .midr = 0x56330000u, .midr2 = 0xA0004D00u, .page_size = 16, .biucr_quirk = true,
     .banks = p5633_banks},
    {.name = "p5607", .pvr = 0x81B10000u, .cpu = "PowerPC", .siu_base = default_siu,
     .midr = 0x56070000u, .midr2 = 0x28004200u, .kind = ModuleKind::c90lc,
     .banks = p5607_banks},
    p5643,
    midr_variant(p5643, "p5668", 0x56680000u),
    {.name = "p5675k", .pvr = 0x85E00000u, .cpu = "id10E3", .siu_base = default_siu,
     .midr = 0x56750000u, .midr2 = 0x28004B00u, .layout = Layout::dual, .lock_base = 4,
     .kind = ModuleKind::c90lc, .banks = p5675k_banks},
    {.name = "p5600", .pvr = 0x81570000u, .cpu = "PowerPC", .siu_base = default_siu,
     .midr = 0x56000000u, .midr2 = 0x28005200u, .midr2_offset = 0, .kind = ModuleKind::c90lc,
     .banks = p5600_banks},
}};
static_assert(chip_table.size() == 8);
// These are the chips with more than one bank; adding or removing one stops the build until the
// count here is changed too.
static_assert(std::size(p5600_banks) == 3 && std::size(p5604_banks) == 2);

}  // namespace

std::span<const ChipDesc> chips() { return chip_table; }

// The match is exact and case-sensitive, so "P5604" finds nothing and gives nullptr.
const ChipDesc* find_chip(std::string_view name) {
  for (const ChipDesc& chip : chip_table) {
    if (chip.name == name) return &chip;
  }
  return nullptr;
}

// Returns the main blocks in address order, then the filler and the shadow blocks if the bank has
// any. The first p5604 bank gives 8 + 1 + 1 = 10 entries, its second bank just 4.
std::vector<Block> bank_blocks(const BankDesc& bank) {
  std::vector<Block> blocks;
  // One counter per Space value, so numbering restarts at 0 in each space: small_lc_runs gives low
  // 0 to 5, then mid 0 and 1.
  std::array<uint8_t, 4> next_index{};
  uint32_t address = bank.base;
  for (const BlockRun& run : bank.runs) {
    for (unsigned i = 0; i < run.count; ++i) {
      blocks.push_back({address, run.size, run.space, next_index[static_cast<int>(run.space)]++});
      address += run.size;
    }
  }
  // The address is now the end of the main array. For the first p5604 bank that is 0x80000, so the
  // filler runs for 0x180000 bytes up to 0x200000. A first shadow below this end would make the
  // unsigned size wrap. The filler's index is a plain 0 and uses up no low number.
  if (bank.shadows.empty()) return blocks;
  // The database reaches the shadow blocks through an address row, which always costs one
  // filler block, even an empty one.
  blocks.push_back({address, bank.shadows[0].address - address, Space::low, 0, true});
  // Shadow addresses come from the table, not from the running address, so gaps between them would
  // get no filler.
  for (const AddressRange& shadow : bank.shadows) {
    blocks.push_back(
        {shadow.address, shadow.size, Space::shadow, next_index[static_cast<int>(Space::shadow)]++});
  }
  return blocks;
}

}  // namespace sim
