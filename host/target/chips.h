// The simulated chips: identification, flash banks with their geometry codes and block lists,
// lock layout, agent choice, page size and shadow blocks. Everything that varies between chips
// is a row of the table in chips.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/target/lock_layout.h"

namespace sim {

/// Target RAM, the same on every chip: the agent area at its start, the host's staging buffers
/// behind it.
inline constexpr uint32_t sram_base = 0x40000000u;
inline constexpr uint32_t sram_size = 0x10000u;
inline constexpr uint32_t agent_area_size = 0x1000u;

/// MIDR sits at SIU + 4 on every chip; MIDR2 at `ChipDesc::midr2_offset`.
inline constexpr uint32_t midr_offset = 4;

/// The register block of a module, and of a lock bank, spans this many bytes.
inline constexpr uint32_t register_block_size = 0x4000u;

/// The agent set a bank runs when the driver chooses the part-0x5633 images (outside the
/// table of sets 0 to 11).
inline constexpr int8_t part_5633_images = 12;

enum class ModuleKind : uint8_t { c90fl, c90lc };

/// `count` blocks of `size` bytes of one space, following the previous run.
struct BlockRun {
  uint8_t count = 0;
  uint32_t size = 0;
  Space space = Space::low;
};

/// `size` bytes from `address`.
struct AddressRange {
  uint32_t address = 0;
  uint32_t size = 0;
};

struct BankDesc {
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t reg_base = 0;
  /// MCR[SIZE], MCR[LAS], MCR[MAS] as the module reports them.
  uint8_t size_code = 0;
  uint8_t las_code = 0;
  uint8_t mas_code = 0;
  /// The main array's blocks in address order from `base`.
  std::span<const BlockRun> runs{};
  std::span<const AddressRange> shadows{};
  /// Lock bits start cleared at reset, not set.
  bool reset_unlocked = false;
  /// The chip database's "driver_ver" for the bank; empty when it names none.
  std::string_view driver_ver{};
  /// The agent set the driver runs on the bank (named, or chosen by part number).
  int8_t agent_set = -1;
};

struct ChipDesc {
  std::string_view name{};
  uint32_t pvr = 0;
  std::string_view cpu{};
  uint32_t siu_base = 0;
  uint32_t midr = 0;
  uint32_t midr2 = 0;
  uint32_t midr2_offset = 8;
  Layout layout = Layout::standard;
  /// Added to a lock type to form SetLock's lock indicator.
  uint32_t lock_base = 2;
  uint32_t page_size = 8;
  ModuleKind kind = ModuleKind::c90fl;
  /// A program step started with BIUCR[BFEN] set fails (see `Module`).
  bool biucr_quirk = false;
  std::span<const BankDesc> banks{};
};

/// One block as the chip database numbers a bank's blocks: the main array's blocks, then,
/// when the bank has shadow blocks, a filler block up to the first of them, then the shadow
/// blocks.
struct Block {
  uint32_t address = 0;
  uint32_t size = 0;
  Space space = Space::low;
  /// Position within its space (0 for the filler).
  uint8_t index = 0;
  bool filler = false;
};

/// Every simulated chip, p5668 (the MIDR variant of p5643) included.
std::span<const ChipDesc> chips();
/// The chip named `name`, or null.
const ChipDesc* find_chip(std::string_view name);
/// The bank's blocks in the chip database's numbering.
std::vector<Block> bank_blocks(const BankDesc& bank);

}  // namespace sim
