#include "host/target/lock_layout.h"

namespace sim {

namespace {

constexpr uint8_t shadow_lock_bit = 20;
constexpr unsigned high_block_limit = 24;

void add_lock(BlockBits& bits, uint8_t bank, LockReg reg, unsigned bit) {
  bits.locks[bits.lock_count++] = {bank, reg, static_cast<uint8_t>(bit)};
}

void add_select(BlockBits& bits, uint8_t bank, LockReg reg, unsigned bit) {
  bits.selects[bits.select_count++] = {bank, reg, static_cast<uint8_t>(bit)};
}

// Low and mid blocks have a primary and a secondary lock bit and a select bit, all at the same
// position of LMLR, SLMLR and LMSR.
void add_low_mid(BlockBits& bits, uint8_t bank, unsigned bit) {
  add_lock(bits, bank, LockReg::lmlr, bit);
  add_lock(bits, bank, LockReg::slmlr, bit);
  add_select(bits, bank, LockReg::lmsr, bit);
}

BlockBits low_bits(Layout layout, unsigned i) {
  BlockBits bits;
  switch (layout) {
    case Layout::standard:
      if (i < 16) add_low_mid(bits, own_bank, i);
      break;
    case Layout::wide:
      // Blocks 10 and 11 moved to bits 16 and 17; bits 10 to 15 have no block.
      if (i < 10) add_low_mid(bits, own_bank, i);
      else if (i < 12) add_low_mid(bits, own_bank, 16 + (i - 10));
      break;
    case Layout::dual:
      if (i < 8) add_low_mid(bits, own_bank, i);
      else if (i < 16) add_low_mid(bits, lock_bank, i - 8);
      break;
  }
  return bits;
}

BlockBits mid_bits(Layout layout, unsigned j) {
  BlockBits bits;
  switch (layout) {
    case Layout::standard:
      if (j < 4) add_low_mid(bits, own_bank, 16 + j);
      break;
    case Layout::wide:
      if (j == 0) add_low_mid(bits, lock_bank, 0);
      else if (j <= 4) add_low_mid(bits, lock_bank, 16 + (j - 1));
      break;
    case Layout::dual:
      // Both halves hold a copy of the mid blocks' bits; either one locks or selects.
      if (j < 2) {
        add_low_mid(bits, own_bank, 16 + j);
        add_low_mid(bits, lock_bank, 16 + j);
      }
      break;
  }
  return bits;
}

BlockBits high_bits(unsigned k) {
  BlockBits bits;
  if (k < high_block_limit) {
    add_lock(bits, own_bank, LockReg::hlr, k);
    add_select(bits, own_bank, LockReg::hsr, k);
  }
  return bits;
}

// Shadow blocks are erased through their own interlock write, so they have no select bit.
BlockBits shadow_bits(Layout layout, unsigned index) {
  BlockBits bits;
  uint8_t bank = own_bank;
  if (index == 1 && layout == Layout::dual) bank = lock_bank;
  else if (index != 0) return bits;
  add_lock(bits, bank, LockReg::lmlr, shadow_lock_bit);
  add_lock(bits, bank, LockReg::slmlr, shadow_lock_bit);
  return bits;
}

}  // namespace

BlockBits block_bits(Layout layout, Space space, unsigned index) {
  switch (space) {
    case Space::low: return low_bits(layout, index);
    case Space::mid: return mid_bits(layout, index);
    case Space::high: return high_bits(index);
    case Space::shadow: return shadow_bits(layout, index);
  }
  return {};
}

uint32_t lock_bank_base(Layout layout, uint32_t reg_base) {
  switch (layout) {
    case Layout::standard: return 0;
    case Layout::wide: return reg_base + 0x4000u;
    case Layout::dual: return 0xC3FB0000u;
  }
  return 0;
}

}  // namespace sim
