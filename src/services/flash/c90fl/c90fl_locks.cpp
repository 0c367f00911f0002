// Block locks: the address spaces of a block, the lock bits of the three register layouts
// and the unlock of a block before it is erased or programmed.
#include <cstring>

#include "services/flash/c90fl/c90fl_internal.h"
#include "services/flash/c90fl/flash_support.h"

namespace {

// The dual layout's second module, whose lock registers sit at a fixed address.
constexpr uint32_t kDualBank = 0xC3FB0000;
// The wide layout's mid-space lock registers, above the module's own.
constexpr uint32_t kWideBank = 0x4000;
// Offsets of the lock registers from a module's register base. An odd lock type selects kSecondary
// and an even one kPrimary, except type 4, which reads kHigh.
constexpr uint32_t kPrimary = 0x4;
constexpr uint32_t kSecondary = 0xC;
constexpr uint32_t kHigh = 0x8;

// These names must match in full, whereas the dual layout is recognised by a part of the name.
constexpr const char* kWideSetNames[] = {"c90fl:0.4.3b:5644A", "c90fl:0.9.0:JDP",
                                         "c90fl:0.4.7b:5676R"};

uint32_t read_register(uint64_t ti, uint32_t address) {
  return static_cast<uint32_t>(fd_target_read(ti, address, 32, nullptr));
}

// The width must stay below 32, because shifting 1u by 32 is undefined; the callers pass at most
// 24. For example, field(0x00050000, 16, 4) is 5.
uint32_t field(uint32_t value, uint32_t low_bit, uint32_t width) {
  return (value >> low_bit) & ((1u << width) - 1);
}

// Bit position block - start inside a space of count blocks, or -1 outside it; a mask holds
// 32 positions, so a larger space's blocks beyond them have none.
int32_t space_position(int32_t block, uint32_t start, uint32_t count) {
  // The subtraction is done in 64 bits so that it cannot overflow for any block and start. With
  // start 8 and count 4, block 10 gives position 2, while block 12 gives 4 and is outside.
  const int64_t position = int64_t{block} - int64_t{static_cast<int32_t>(start)};
  if (position < 0 || position >= int64_t{static_cast<int32_t>(count)} || position >= 32) {
    return -1;
  }
  return static_cast<int32_t>(position);
}

uint32_t one_block_mask(int32_t block, uint32_t start, uint32_t count) {
  // The -1 has to be caught before the shift, since a negative shift count is undefined. A zero
  // mask therefore means that the block is not in this space.
  const int32_t position = space_position(block, start, count);
  return position < 0 ? 0 : 1u << position;
}

using ArchWord = uint32_t c90fl_arch_info::*;

// Bit i for the touched block start + i of the bank's space; a mask holds 32 of them.
uint32_t touched_mask(uint64_t bi, ArchWord start_field, ArchWord count_field) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint32_t start = arch.*start_field;
  uint32_t mask = 0;
  // The limit of 32 also keeps the shift defined when the record holds a larger count. With start
  // 8 and count 4, touched blocks 9 and 11 give the mask 0xA.
  for (uint32_t i = 0; i < arch.*count_field && i < 32; ++i) {
    if (fd_block_touched(bi, static_cast<int32_t>(start + i))) mask |= 1u << i;
  }
  return mask;
}

uint32_t shadow_touched(uint64_t bi, uint8_t c90fl_arch_info::*valid,
                        int32_t c90fl_arch_info::*block) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  // The valid flag is tested first, so the block number of an absent shadow block is never looked
  // up.
  return arch.*valid != 0 && fd_block_touched(bi, arch.*block) ? 1 : 0;
}

uint32_t read_low_bits(uint64_t ti, c90fl_lock_layout layout, uint32_t reg_base, uint32_t lock) {
  const uint32_t value = read_register(ti, reg_base + lock);
  switch (layout) {
    case c90fl_lock_layout::standard:
      return field(value, 0, 16);
    case c90fl_lock_layout::wide:
      // Register bits 16 and 17 go to mask bits 10 and 11, so a value of 0x00030000 reads as
      // 0xC00.
      return field(value, 0, 16) | field(value, 16, 2) << 10;
    case c90fl_lock_layout::dual:
      // Each module supplies eight bits, and those of the second module become mask bits 8 to 15.
      // Values 0x01 and 0x80 combine to 0x8001.
      return field(value, 0, 8) | field(read_register(ti, kDualBank + lock), 0, 8) << 8;
  }
  return 0;
}

uint32_t read_mid_bits(uint64_t ti, c90fl_lock_layout layout, uint32_t reg_base, uint32_t lock) {
  switch (layout) {
    case c90fl_lock_layout::standard:
      return field(read_register(ti, reg_base + lock), 16, 4);
    case c90fl_lock_layout::wide: {
      const uint32_t value = read_register(ti, reg_base + kWideBank + lock);
      // Register bit 0 is the first mid block and bits 16 to 19 are the next four. A value of
      // 0x00020001 gives 2 << 1 | 1, which is 5.
      return field(value, 16, 4) << 1 | field(value, 0, 1);
    }
    case c90fl_lock_layout::dual: {
      const uint32_t value = read_register(ti, reg_base + lock);
      // Both modules share the same two mask bits, so a mid block counts as locked when either
      // module has it locked.
      return field(value | read_register(ti, kDualBank + lock), 16, 2);
    }
  }
  return 0;
}

// Whether lock bits show the block locked for the lock type.
bool is_locked(int32_t lock_type, uint32_t bits, uint32_t low, uint32_t mid, uint32_t high,
               uint32_t shadow_flags) {
  // The masks describe a single block, so a locked neighbour in the same space does not make the
  // result true. A shadow type has just one lock bit, and the flag tells whether the block is that
  // shadow block.
  switch (lock_type) {
    case -4:
    case -3:
      return (shadow_flags & 1) != 0 && (bits & 1) != 0;
    case -2:
    case -1:
      return (shadow_flags & 2) != 0 && (bits & 1) != 0;
    case 0:
    case 1:
      return (low & bits) != 0;
    case 2:
    case 3:
      return (mid & bits) != 0;
    case 4:
      return (high & bits) != 0;
    default:
      return false;
  }
}

// The blocks of the lock type's space that the current operation touches.
uint32_t touched_bits(uint64_t bi, int32_t lock_type) {
  switch (lock_type) {
    case -4:
    case -3:
      return c90fl_shadow0_touched(bi);
    case -2:
    case -1:
      return c90fl_shadow1_touched(bi);
    case 0:
    case 1:
      return c90fl_low_touched_mask(bi);
    case 2:
    case 3:
      return c90fl_mid_touched_mask(bi);
    default:
      return c90fl_high_touched_mask(bi);
  }
}

uint32_t enable_of(int32_t lock_type) {
  // Masking a negative type with 1 gives 0 for -4 and -2, and 1 for -3 and -1, the same primary
  // and secondary pattern as types 0 and 1. A type above 4 would index past the table; the caller
  // gets here only after is_locked returned true, which limits the type to -4 to 4.
  return c90fl_lock_enable[lock_type >= 0 ? lock_type : lock_type & 1];
}

}  // namespace

const uint32_t c90fl_lock_enable[5] = {0xA1A11111, 0xC3C33333, 0xA1A11111, 0xC3C33333, 0xB2B22222};

c90fl_lock_layout c90fl_lock_layout_of(const c90fl_arch_info& arch) {
  // The name is null when the record names no agent set; then the part number alone decides
  // between wide and standard. The dual test comes first, so a matching set name wins over the
  // part number.
  const char* name = c90fl_agent_set_name(arch.agent_set);
  if (name != nullptr && std::strstr(name, "5675K") != nullptr) return c90fl_lock_layout::dual;
  if (c90fl_is_part_5674(arch.midr)) return c90fl_lock_layout::wide;
  if (name != nullptr) {
    for (const char* wide : kWideSetNames) {
      if (std::strcmp(name, wide) == 0) return c90fl_lock_layout::wide;
    }
  }
  return c90fl_lock_layout::standard;
}

void c90fl_block_masks(uint64_t bi, int32_t block, uint32_t* low, uint32_t* mid, uint32_t* high,
                       uint32_t* shadow_flags) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  *low = one_block_mask(block, arch.low_block_start, arch.low_block_count);
  *mid = one_block_mask(block, arch.mid_block_start, arch.mid_block_count);
  *high = one_block_mask(block, arch.high_block_start, arch.high_block_count);
  *shadow_flags = 0;
  // The valid flag matters because a shadow number left at 0 would otherwise match block 0.
  if (arch.shadow0_valid != 0 && arch.shadow0 == block) *shadow_flags |= 1;
  if (arch.shadow1_valid != 0 && arch.shadow1 == block) *shadow_flags |= 2;
}

uint32_t c90fl_low_touched_mask(uint64_t bi) {
  return touched_mask(bi, &c90fl_arch_info::low_block_start, &c90fl_arch_info::low_block_count);
}

uint32_t c90fl_mid_touched_mask(uint64_t bi) {
  return touched_mask(bi, &c90fl_arch_info::mid_block_start, &c90fl_arch_info::mid_block_count);
}

uint32_t c90fl_high_touched_mask(uint64_t bi) {
  return touched_mask(bi, &c90fl_arch_info::high_block_start, &c90fl_arch_info::high_block_count);
}

uint32_t c90fl_shadow0_touched(uint64_t bi) {
  return shadow_touched(bi, &c90fl_arch_info::shadow0_valid, &c90fl_arch_info::shadow0);
}

uint32_t c90fl_shadow1_touched(uint64_t bi) {
  return shadow_touched(bi, &c90fl_arch_info::shadow1_valid, &c90fl_arch_info::shadow1);
}

uint32_t c90fl_read_lock_bits(uint64_t bi, int32_t lock_type) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint64_t ti = fd_get_ti(bi);
  const c90fl_lock_layout layout = c90fl_lock_layout_of(arch);
  // This holds for negative types too: -3 & 1 is 1, so -3 and -1 read the secondary register.
  const uint32_t lock = (lock_type & 1) != 0 ? kSecondary : kPrimary;
  switch (lock_type) {
    case -4:
    case -3:
      return field(read_register(ti, arch.reg_base + lock), 20, 1);
    case -2:
    case -1:
      // Only the dual layout has a register for the second shadow block. Elsewhere the 0 makes the
      // block look unlocked, so no unlock is tried for it.
      if (layout != c90fl_lock_layout::dual) return 0;
      return field(read_register(ti, kDualBank + lock), 20, 1);
    case 0:
    case 1:
      return read_low_bits(ti, layout, arch.reg_base, lock);
    case 2:
    case 3:
      return read_mid_bits(ti, layout, arch.reg_base, lock);
    case 4:
      return field(read_register(ti, arch.reg_base + kHigh), 0, 24);
    default:
      return 0;
  }
}

void c90fl_unlock_space(uint64_t bi, c90fl_config* config, uint32_t config_bytes, int32_t lock_type,
                        int32_t block, uint32_t low, uint32_t mid, uint32_t high,
                        uint32_t shadow_flags, fd_einfo* einfo) {
  const uint32_t bits = c90fl_read_lock_bits(bi, lock_type);
  // A block that is already clear ends here, before the host's unlock setting is consulted and
  // without running an agent.
  if (!is_locked(lock_type, bits, low, mid, high, shadow_flags)) return;
  if (!fd_unlock_blocks_enabled(bi)) {
    flash_set_error(einfo, 2, "Block %d locked", block);
    return;
  }
  // One call clears the bits of every block of the space that the operation touches, so
  // the unlocks of its later blocks find them clear.
  const uint32_t new_bits = bits & ~touched_bits(bi, lock_type);
  // With lock bits 0x0F and blocks 0 and 2 of the space touched (0x05), new_bits is 0x0A, so
  // blocks 1 and 3 stay locked.
  const uint32_t result =
      c90fl_set_lock(bi, config, config_bytes, lock_type, new_bits, enable_of(lock_type), einfo);
  // What follows can only add a message, so it is skipped when there is nowhere to put one or when
  // the agent call has already reported an error.
  if (einfo == nullptr || flash_has_error(einfo)) return;
  if (result == 0xA00 || result == 0xB00) {
    flash_set_error(einfo, -1, "Incorrect unlock password");
    return;
  }
  // The register is read again because the block must really show as unlocked; a result code other
  // than the two above is not taken as proof.
  const uint32_t again = c90fl_read_lock_bits(bi, lock_type);
  if (is_locked(lock_type, again, low, mid, high, shadow_flags)) {
    flash_set_error(einfo, -1, "Unknown error unlocking block %d", block);
  }
}

void c90fl_unlock_block(uint64_t bi, int32_t block, c90fl_config* config, uint32_t config_bytes,
                        fd_einfo* einfo) {
  uint32_t low = 0;
  uint32_t mid = 0;
  uint32_t high = 0;
  uint32_t shadow_flags = 0;
  // These masks cover this block alone and decide whether it is locked; which bits are then
  // cleared depends on the blocks touched by the whole operation.
  c90fl_block_masks(bi, block, &low, &mid, &high, &shadow_flags);
  int32_t primary = 0;
  // The first match wins, with the shadow blocks ahead of the low, mid and high spaces. A low
  // block uses types 0 and 1, the first shadow block -4 and -3.
  if ((shadow_flags & 1) != 0) {
    primary = -4;
  } else if ((shadow_flags & 2) != 0) {
    primary = -2;
  } else if (low != 0) {
    primary = 0;
  } else if (mid != 0) {
    primary = 2;
  } else if (high != 0) {
    primary = 4;
  } else {
    // The block lies in no known space. An error that is already recorded is kept, not replaced.
    if (einfo != nullptr && einfo->id == 0) flash_set_error(einfo, 4, "Unhandled lock indicator");
    return;
  }
  auto unlock = [&](int32_t lock_type) {
    c90fl_unlock_space(bi, config, config_bytes, lock_type, block, low, mid, high, shadow_flags,
                       einfo);
  };
  unlock(primary);
  // The secondary register is left alone once the primary unlock has failed. Type 4 stops here
  // because type 5 does not exist.
  if (flash_has_error(einfo) || primary == 4) return;
  // Every space but the high one has a secondary register: the primary type + 1.
  unlock(primary + 1);
}
