// Block erase, programming and the block CRC: set the bank up once, unlock the block, run
// one agent and turn its result into a message.
#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/flash_support.h"

namespace {

// Erases and programs single flash blocks and computes their CRC. Erase and program share
// prepare_block, which leaves a filled configuration block and an unlocked flash block; the agent
// then runs with that same configuration and its result code becomes a message in einfo. The CRC
// takes neither step and reads the block in chunks only after a failure.
constexpr uint32_t kBusy = 0x300;
constexpr uint32_t kEraseFailed = 0x500;
constexpr uint32_t kNotInFlash = 0x200;
constexpr uint32_t kProgramFailed = 0x400;
constexpr int kProgramAttempts = 10;

// Setup when the bank needs it, then the unlock of block; false with the error in einfo.
bool prepare_block(uint64_t bi, int32_t block, c90fl_config* config, fd_einfo* einfo) {
  if (!fd_is_bank_setup(bi)) {
    c90fl_setup_bank(bi, einfo);
    if (flash_has_error(einfo)) return false;
  }
  // The record is fetched after setup because setup completes it; an earlier copy would put
  // unfinished values into the configuration.
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  c90fl_make_config(bi, &arch, config);
  c90fl_unlock_block(bi, block, config, sizeof *config, einfo);
  return !flash_has_error(einfo);
}

}  // namespace

void c90fl_start_block_erase(uint64_t bi, int32_t block, fd_einfo* einfo) {
  c90fl_config config{};
  if (!prepare_block(bi, block, &config, einfo)) return;
  uint32_t low = 0;
  uint32_t mid = 0;
  uint32_t high = 0;
  uint32_t shadow_flags = 0;
  // The masks select this block alone, so the erase stays limited to it even when the unlock
  // cleared other touched blocks.
  c90fl_block_masks(bi, block, &low, &mid, &high, &shadow_flags);
  const uint32_t result =
      c90fl_flash_erase(bi, &config, sizeof config, shadow_flags, low, mid, high, einfo);
  // An error from the agent call is kept, since the result is then no real agent code.
  if (einfo == nullptr || flash_has_error(einfo)) return;
  if (result == kBusy) flash_set_error(einfo, -1, "Flash module busy");
  if (result == kEraseFailed) flash_set_error(einfo, -1, "Flash module unavailable or low voltage");
}

void c90fl_copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end,
                         uint64_t flash_start, fd_einfo* einfo) {
  const uint64_t ti = fd_get_ti(bi);
  c90fl_config config{};
  if (!prepare_block(bi, block, &config, einfo)) return;
  const auto source = static_cast<uint32_t>(buf_start);
  const auto size = static_cast<uint32_t>(buf_end - buf_start);
  uint32_t result = 0;
  for (int attempt = 0; attempt < kProgramAttempts; ++attempt) {
    result = c90fl_flash_program(bi, &config, sizeof config, static_cast<uint32_t>(flash_start),
                                 size, source, einfo);
    // Only this code is worth another attempt; success and other failures leave the loop at once.
    // After ten failed attempts the code is still in result and is reported below.
    if (result != kProgramFailed) break;
    fd_print_ti(ti, true, "fail", false);
    fd_print_ti(ti, false, ".", false);
  }
  if (einfo == nullptr || flash_has_error(einfo)) return;
  if (result == kNotInFlash)
    flash_set_error(einfo, -1, "Area to be programmed is not in flash memory");
  if (result == kProgramFailed) flash_set_error(einfo, -1, "High-voltage program sequence failed");
}

uint32_t c90fl_block_crc(uint64_t bi, int32_t block, fd_einfo* einfo) {
  const uint32_t crc = flash_block_crc(bi, block, einfo);
  if (!flash_has_error(einfo)) return crc;
  // Name the first chunk that cannot be read; when every chunk reads, the error stays.
  fd_einfo read_error{};
  flash_read_block_chunks(
      bi, block, &read_error, [&](uint64_t address, const uint8_t*, uint32_t length) {
        // read_error is separate from einfo, which already holds the CRC error, so its id tells
        // whether this reading failed.
        if (read_error.id == 0) return true;
        flash_set_error(einfo, -1,
                        "Block read failure in 0x%08x-0x%08x, possibly\ndue to corrupted data in "
                        "flash.\nTry an erase-only operation on the affected area.",
                        static_cast<uint32_t>(address),
                        static_cast<uint32_t>(address + length - 1));
        return false;
      });
  // After a failure this value is not a usable CRC, so the caller has to check einfo first.
  return crc;
}
