// Bank setup: the module prepared and the bank's record completed before its first erase
// or program.
#include <cstddef>

#include "services/flash/c90fl/c90fl_internal.h"
#include "services/flash/c90fl/flash_support.h"

namespace {

constexpr uint32_t kMcrStop = 0x40;
constexpr uint32_t kMcrEer = 0x8000;
constexpr uint32_t kMcrRwe = 0x4000;
constexpr uint32_t kShadowEnd = 0x1000000;
constexpr uint32_t kInitGap = 128;

uint32_t read_word(uint64_t ti, uint64_t address) {
  return static_cast<uint32_t>(fd_target_read(ti, address, 32, nullptr));
}

// A shadow block the chip database names outside the bank is dropped.
void drop_invalid_shadow(uint8_t* valid, int32_t block, uint16_t block_count) {
  if (*valid != 0 && (block < 0 || block >= block_count)) *valid = 0;
}

uint32_t shadow_size_of(uint64_t bi, const c90fl_arch_info& arch) {
  if (arch.shadow0_valid != 0) return fd_f2_block_size(bi, arch.shadow0);
  if (arch.shadow1_valid != 0) return fd_f2_block_size(bi, arch.shadow1);
  return kShadowEnd - arch.shadow_base;
}

// The counts FlashInit left in the block in target RAM, unless the database gave them.
void read_back_geometry(uint64_t ti, uint64_t block, c90fl_arch_info* arch) {
  arch->main_size = read_word(ti, block + offsetof(c90fl_config, main_size));
  if (arch->counts_from_db != 0) return;
  arch->low_block_count = read_word(ti, block + offsetof(c90fl_config, low_block_count));
  arch->mid_block_count = read_word(ti, block + offsetof(c90fl_config, mid_block_count));
  arch->high_block_count = read_word(ti, block + offsetof(c90fl_config, high_block_count));
}

// Bank 1 of part 0x5600 partnum 0x52 reports no low blocks; it has two low and two mid.
void repair_5600_bank1(c90fl_arch_info* arch) {
  if (arch->bank_num == 1 && arch->midr == 0x5600 && arch->midr2_partnum == 0x52 &&
      arch->low_block_count == 0) {
    arch->low_block_count = 2;
    arch->mid_block_count = 2;
    arch->high_block_count = 0;
  }
}

void default_starts(c90fl_arch_info* arch) {
  if (arch->starts_from_db != 0) return;
  arch->low_block_start = 0;
  arch->mid_block_start = arch->low_block_count;
  arch->high_block_start = arch->low_block_count + arch->mid_block_count;
}

}  // namespace

void c90fl_setup_bank(uint64_t bi, fd_einfo* einfo) {
  const uint64_t ti = fd_get_ti(bi);
  c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint32_t mcr = read_word(ti, arch.reg_base);
  if ((mcr & kMcrStop) != 0) fd_target_write(ti, arch.reg_base, 32, mcr & ~kMcrStop, einfo);

  const uint16_t block_count = fd_f2_block_count(bi);
  drop_invalid_shadow(&arch.shadow0_valid, arch.shadow0, block_count);
  drop_invalid_shadow(&arch.shadow1_valid, arch.shadow1, block_count);
  arch.shadow_size = shadow_size_of(bi, arch);

  c90fl_config config{};
  c90fl_make_config(bi, &arch, &config);
  uint64_t block = 0;
  const uint32_t result = c90fl_flash_init(bi, kInitGap, &config, sizeof config, &block, einfo);
  if (flash_has_error(einfo)) return;

  // The events FlashInit reports are cleared by writing them back (they are w1c); the write
  // starts from the MCR as first read, so a STOP bit cleared above is written again.
  uint32_t events = mcr;
  if ((result & 2) != 0) events |= kMcrEer;
  if ((result & 1) != 0) events |= kMcrRwe;
  if (events != mcr) {
    fd_target_write(ti, arch.reg_base, 32, events, einfo);
    if (flash_has_error(einfo)) return;
  }

  read_back_geometry(ti, block, &arch);
  repair_5600_bank1(&arch);
  default_starts(&arch);
  c90fl_store_arch(bi, arch);
  fd_mark_bank_setup(bi);
}
