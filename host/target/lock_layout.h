// Where the lock and select bits of each flash block sit, for the three register layouts of
// the simulated modules: standard, wide (a lock bank at R + 0x4000) and dual (a lock bank at
// 0xC3FB0000 shared with a second array half).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sim {

enum class Layout : uint8_t { standard, wide, dual };

/// The address spaces of a module's blocks.
enum class Space : uint8_t { low, mid, high, shadow };

/// The lock and select registers, in the order of their offsets (4, 8, 0xC, 0x10, 0x14).
enum class LockReg : uint8_t { lmlr, hlr, slmlr, lmsr, hsr };
inline constexpr int lock_reg_count = 5;

/// Offset of a lock or select register from the start of its register block.
constexpr uint32_t lock_reg_offset(LockReg reg) { return 4u + 4u * static_cast<uint32_t>(reg); }

/// The module's own register block, and the lock bank of the wide and dual layouts.
inline constexpr uint8_t own_bank = 0;
inline constexpr uint8_t lock_bank = 1;

/// One bit of a lock or select register.
struct RegBit {
  uint8_t bank = own_bank;
  LockReg reg = LockReg::lmlr;
  uint8_t bit = 0;
};

/// The bits that lock a block (it is locked when any is set) and select it for erasing (it is
/// selected when any is set). A block outside what the layout covers has none.
struct BlockBits {
  std::array<RegBit, 4> locks{};
  uint8_t lock_count = 0;
  std::array<RegBit, 2> selects{};
  uint8_t select_count = 0;

  std::span<const RegBit> lock_bits() const { return {locks.data(), lock_count}; }
  std::span<const RegBit> select_bits() const { return {selects.data(), select_count}; }
};

/// The bits of block `index` (counted within its space) under `layout`.
BlockBits block_bits(Layout layout, Space space, unsigned index);

/// Address of the lock bank of a module whose registers start at reg_base; 0 when the layout
/// has none.
uint32_t lock_bank_base(Layout layout, uint32_t reg_base);

}  // namespace sim
