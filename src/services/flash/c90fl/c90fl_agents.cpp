// The agent sets, the choice of an image, the configuration block and the agent call.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "services/flash/c90fl/c90fl_internal.h"
#include "services/flash/c90fl/flash_support.h"
#include "shared/gen_printf.h"
#include "shared/indgen.h"

namespace {

// Runs small programs on the target to initialise, lock, erase and program C90FL flash. Each of
// the four flash operations reads the bank's record afresh, picks an agent set by name or by part
// number, adjusts the option flag in the caller's configuration and hands one image of the set to
// the common call. That call downloads image and configuration block, loads the registers, runs to
// a breakpoint at the return point and takes the result from R3. The configuration is the state
// the operations share: it is filled once from the record and changed in place, so a cleared flag
// stays cleared for later calls.
constexpr c90fl_agent_set agent_set(const c90fl_agent_image* set_lock,
                                    const c90fl_agent_image* flash_erase,
                                    const c90fl_agent_image* flash_program, uint32_t lock_base,
                                    const char* name) {
  return {&c90fl_agent_flash_init, set_lock, flash_erase, flash_program, lock_base, name};
}

// One limit of 20 seconds holds for every agent, an erase as much as a lock change.
constexpr uint32_t kRunTimeoutMs = 20000;
// The result codes: bits 11..8 a code, bits 5..0 flags, never above 0xB00.
constexpr uint32_t kResultBits = 0x0F3F;
// The mask alone would let 0xF00 through, and the maximum alone would let 0x0C0 through, so
// c90fl_call_agent applies both. 0xA3F passes the two tests, while 0xB01 has only permitted bits
// but lies above the maximum.
constexpr uint32_t kResultMax = 0xB00;

// The gaps are bytes left free between the end of the image and the initial SP. A PowerPC stack
// grows downwards, so the gap is the agent's stack room, and one that is too small lets the stack
// run into the code. FlashInit gets its gap from the caller instead.
constexpr uint32_t kLockGap = 128;
constexpr uint32_t kEraseGap = 256;
constexpr uint32_t kProgramGap = 192;

using ImageOfSet = const c90fl_agent_image* c90fl_agent_set::*;

// One agent of the chosen set, with the log line the host keeps of it.
uint32_t call_agent_of_set(uint64_t ti, const c90fl_agent_set& set, ImageOfSet which, uint32_t gap,
                           c90fl_config* config, uint32_t config_bytes,
                           const c90fl_agent_args& args, uint64_t* config_address,
                           const char* log_line, fd_einfo* einfo) {
  // Logged before the download, so the line is there even when the call fails.
  fd_log_message(ti, log_line);
  // The member pointer selects the image, which lets the four operations share this one path.
  const c90fl_agent_image& image = *(set.*which);
  return c90fl_call_agent(ti, image.halfwords, image.bytes, gap, config, config_bytes, args,
                          c90fl_return_offset(image), config_address, einfo);
}

// The register writes before a run; false at the first one the host refused.
bool write_agent_registers(uint64_t ti, uint32_t config_address, const c90fl_agent_args& args,
                           uint32_t frame, uint32_t return_address, fd_einfo* einfo) {
  struct Write {
    const char* name;
    uint32_t value;
    bool is_addr;
  };
  // The PowerPC calling convention passes the first arguments from R3 upwards, so the
  // configuration block is the agent's first parameter and r4 to r8 follow it. LR holds the
  // breakpoint's address, so that a return through LR also ends there.
  const Write writes[] = {
      {"R3", config_address, true}, {"R4", args.r4, false},       {"R5", args.r5, false},
      {"R6", args.r6, false},       {"R7", args.r7, false},       {"R8", args.r8, false},
      {"SP", frame, true},          {"LR", return_address, true},
  };
  // The error is tested after each write, because a run with only some registers loaded would
  // start the agent with stale arguments.
  for (const Write& write : writes) {
    fd_target_regwrite(ti, write.name, write.value, write.is_addr, einfo);
    if (flash_has_error(einfo)) return false;
  }
  return true;
}

}  // namespace

// Positions matter: the bank record stores an index into this table, and c90fl_choose_agent_set
// names entries 1 to 4 by number, so a new set belongs at the end. The lock base of an entry must
// agree with the b2 or b4 of its SetLock image.
const c90fl_agent_set c90fl_agent_sets[C90FL_AGENT_SET_COUNT] = {
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, "c90lc:0.9b:SM"),
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, "c90lc:0.9.3b:SM"),
    agent_set(&c90fl_agent_set_lock_wide_b4, &c90fl_agent_flash_erase_wide,
              &c90fl_agent_flash_program_std, 4, "c90fl:0.4.2b:5674"),
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, "c90lc:0.9.1b:5607B"),
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, "c90fl:0.3.4b:SM"),
    agent_set(&c90fl_agent_set_lock_dual_b4, &c90fl_agent_flash_erase_dual,
              &c90fl_agent_flash_program_dual, 4, "c90lc:0.1.1b:5675K"),
    agent_set(&c90fl_agent_set_lock_std_b4, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 4, "c90lc:1.0.4:567xK"),
    agent_set(&c90fl_agent_set_lock_wide_b4, &c90fl_agent_flash_erase_wide,
              &c90fl_agent_flash_program_std, 4, "c90fl:0.4.3b:5644A"),
    agent_set(&c90fl_agent_set_lock_wide_b4, &c90fl_agent_flash_erase_wide,
              &c90fl_agent_flash_program_std, 4, "c90fl:0.4.7b:5676R"),
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, "c90lc:0.9.4b:SM"),
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, "c90lc:0.9.5b:SM"),
    agent_set(&c90fl_agent_set_lock_wide_b2, &c90fl_agent_flash_erase_wide,
              &c90fl_agent_flash_program_std, 2, "c90fl:0.9.0:JDP"),
};

// Holds the same images as entry 1 of the table but must stay a separate object: FlashInit and
// FlashErase recognise it by its address and then leave the option flag alone. Without a name or
// an index it can be reached only through the part number.
const c90fl_agent_set c90fl_agent_set_5633 =
    agent_set(&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
              &c90fl_agent_flash_program_std, 2, nullptr);

// The negative results of c90fl_agent_set_index are outside the table too and give null.
const char* c90fl_agent_set_name(int32_t index) {
  if (index < 0 || index >= C90FL_AGENT_SET_COUNT) return nullptr;
  return c90fl_agent_sets[index].name;
}

// The two failures differ on purpose for the callers: -1 means that no name was given, and the
// part number then decides, while -2 means an unknown name, which c90fl_driver_valid refuses.
int32_t c90fl_agent_set_index(const char* text) {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < C90FL_AGENT_SET_COUNT; ++i) {
    if (gen_strcasecmp(c90fl_agent_sets[i].name, text) == 0) return i;
  }
  return -2;
}

bool c90fl_is_part_5633(uint16_t part) { return part == 0x5633; }

bool c90fl_is_part_5674(uint16_t part) { return part == 0x5674; }

bool c90fl_is_part_5643_5668(uint16_t part) { return part == 0x5643 || part == 0x5668; }

// 0x180000 bytes are 1536 KB. The same part number with another size is not matched here and ends
// at the general fallback.
bool c90fl_is_part_560x_1536k(uint16_t part, uint32_t size) {
  return part >= 0x5600 && part <= 0x560F && size == 0x180000;
}

// A valid index in the record wins over the part number and is reported as named. Otherwise the
// part tests decide; they exclude each other, so their order is free. Part 0x5604 with 0x180000
// bytes gets entry 3, and with 0x100000 bytes it gets entry 1.
c90fl_agent_choice c90fl_choose_agent_set(const c90fl_arch_info& arch, uint32_t size) {
  if (arch.agent_set >= 0 && arch.agent_set < C90FL_AGENT_SET_COUNT) {
    return {&c90fl_agent_sets[arch.agent_set], true};
  }
  if (c90fl_is_part_5633(arch.midr)) return {&c90fl_agent_set_5633, false};
  if (c90fl_is_part_5674(arch.midr)) return {&c90fl_agent_sets[2], false};
  if (c90fl_is_part_560x_1536k(arch.midr, size)) return {&c90fl_agent_sets[3], false};
  if (c90fl_is_part_5643_5668(arch.midr)) return {&c90fl_agent_sets[4], false};
  return {&c90fl_agent_sets[1], false};
}

// A stored 0 selects the last halfword: an image of 0x200 bytes then returns at 0x1FE. An image
// therefore cannot declare a return point at offset 0 itself.
uint32_t c90fl_return_offset(const c90fl_agent_image& image) {
  return image.return_offset != 0 ? image.return_offset : image.bytes - 2;
}

// The block is later copied to the target word for word, so the order and width of the structure's
// fields are an interface with the agents. The bank base comes from the host, cut to 32 bits, and
// the rest from the record.
void c90fl_make_config(uint64_t bi, const c90fl_arch_info* arch, c90fl_config* out) {
  out->reg_base = arch->reg_base;
  out->bank_base = static_cast<uint32_t>(fd_get_base_address(bi));
  out->main_size = arch->main_size;
  out->shadow_base = arch->shadow_base;
  out->shadow_size = arch->shadow_size;
  out->low_block_count = arch->low_block_count;
  out->mid_block_count = arch->mid_block_count;
  out->high_block_count = arch->high_block_count;
  out->page_size = arch->page_size;
  // Starts at 1; the four flash operations clear it unless their own test for the 5633 case holds.
  out->option_flag = 1;
}

// The only one of the four operations that passes config_address on, so the caller learns here
// where the block lies in target RAM.
uint32_t c90fl_flash_init(uint64_t bi, uint32_t gap, c90fl_config* config, uint32_t config_bytes,
                          uint64_t* config_address, fd_einfo* einfo) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint64_t ti = fd_get_ti(bi);
  const c90fl_agent_choice choice = c90fl_choose_agent_set(arch, fd_f2_device_size(bi));
  if (choice.named) {
    char text[256];
    gen_snprintf(text, sizeof text, "\nAgent set version %s\n", choice.set->name);
    fd_print_ti(ti, false, text, true);
  }
  // The chosen set decides, not the part: a 5633 part with a named set gets 0 as well.
  if (choice.set != &c90fl_agent_set_5633) config->option_flag = 0;
  return call_agent_of_set(ti, *choice.set, &c90fl_agent_set::flash_init, gap, config, config_bytes,
                           {0, 0, 0, 0, 0}, config_address, "FlashInit(0x?)", einfo);
}

uint32_t c90fl_set_lock(uint64_t bi, c90fl_config* config, uint32_t config_bytes, int32_t lock_type,
                        uint32_t lock_bits, uint32_t enable, fd_einfo* einfo) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint64_t ti = fd_get_ti(bi);
  const c90fl_agent_choice choice = c90fl_choose_agent_set(arch, arch.main_size);
  // Here the part number decides, so a 5633 part keeps its flag even with a named set.
  if (!c90fl_is_part_5633(arch.midr)) config->option_flag = 0;
  // Without a named set the part decides the base, whichever fallback image runs.
  uint32_t lock_base = (arch.midr & 0xFFF0) == 0x5670 ? 4 : 2;
  // A named set brings the base that its own SetLock image was made for, which overrides the one
  // derived from the part.
  if (choice.named) lock_base = choice.set->lock_base;
  // Types from 0 upwards are shifted by the base, so type 1 becomes 3 with base 2 and 5 with base
  // 4. Negative types ignore the base: -4 becomes 0 and -1 becomes 3.
  const auto indicator =
      static_cast<int32_t>(lock_type >= 0 ? static_cast<uint32_t>(lock_type) + lock_base
                                          : static_cast<uint32_t>(lock_type + 4));
  char line[128];
  gen_snprintf(line, sizeof line, "SetLock(0x?, %d, 0x%x, 0x%x)", indicator, lock_bits, enable);
  return call_agent_of_set(
      ti, *choice.set, &c90fl_agent_set::set_lock, kLockGap, config, config_bytes,
      {static_cast<uint32_t>(indicator), lock_bits, enable, 0, 0}, nullptr, line, einfo);
}

uint32_t c90fl_flash_erase(uint64_t bi, c90fl_config* config, uint32_t config_bytes,
                           uint32_t shadow_flags, uint32_t low, uint32_t mid, uint32_t high,
                           fd_einfo* einfo) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint64_t ti = fd_get_ti(bi);
  const c90fl_agent_choice choice = c90fl_choose_agent_set(arch, arch.main_size);
  if (choice.set != &c90fl_agent_set_5633) config->option_flag = 0;
  // Only the low eight bits reach the agent, and the log line shows this reduced value: 0x101 is
  // passed and logged as 0x1.
  const uint32_t flags = shadow_flags & 0xFF;
  char line[128];
  gen_snprintf(line, sizeof line, "FlashErase(0x?, 0x%x, 0x%x, 0x%x, 0x%x, 0x?)", flags, low, mid,
               high);
  return call_agent_of_set(ti, *choice.set, &c90fl_agent_set::flash_erase, kEraseGap, config,
                           config_bytes, {flags, low, mid, high, 0xFFFFFFFF}, nullptr, line, einfo);
}

// Only the image and the configuration are downloaded here. The data at source must already be in
// target memory, clear of the area from the agent's start address to the end of the configuration
// block.
uint32_t c90fl_flash_program(uint64_t bi, c90fl_config* config, uint32_t config_bytes,
                             uint32_t destination, uint32_t size, uint32_t source,
                             fd_einfo* einfo) {
  const c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint64_t ti = fd_get_ti(bi);
  const c90fl_agent_choice choice = c90fl_choose_agent_set(arch, arch.main_size);
  if (!c90fl_is_part_5633(arch.midr)) config->option_flag = 0;
  char line[128];
  gen_snprintf(line, sizeof line, "FlashProgram(0x?, 0x%x, 0x%x, 0x%x, 0x?)", destination, size,
               source);
  return call_agent_of_set(ti, *choice.set, &c90fl_agent_set::flash_program, kProgramGap, config,
                           config_bytes, {destination, size, source, 0xFFFFFFFF, 0}, nullptr, line,
                           einfo);
}

// Every failure returns 0, which an agent can also return, so a caller can tell them apart only
// through einfo. Without einfo, the checks of the final PC and of the result's range are skipped
// and the raw R3 comes back.
uint32_t c90fl_call_agent(uint64_t ti, const uint16_t* image, uint32_t image_bytes, uint32_t gap,
                          const c90fl_config* config, uint32_t config_bytes,
                          const c90fl_agent_args& args, uint32_t return_offset,
                          uint64_t* config_address, fd_einfo* einfo) {
  // Every step runs with an error record, the caller's or this one, so that a failed
  // download or register write never leads to a run.
  fd_einfo internal{};
  fd_einfo* record = einfo != nullptr ? einfo : &internal;

  const uint64_t start = fd_get_agent_start_addr(ti);
  fd_target_writearray16(ti, start, image, static_cast<int32_t>(image_bytes / 2), true, true,
                         record);
  if (flash_has_error(record)) return 0;
  // Rounds up to a word boundary: start 0x40000000, 0x202 image bytes and a gap of 256 give
  // 0x40000304, and the block then lies at 0x40000314.
  const uint32_t frame = (static_cast<uint32_t>(start) + image_bytes + gap + 3) & ~3u;
  // A PowerPC EABI function may save LR in the word at SP + 4 of its caller's frame, and the 16
  // bytes keep such a store out of the configuration block.
  const uint32_t block = frame + 16;
  if (config_address != nullptr) *config_address = block;
  uint32_t words[sizeof(c90fl_config) / 4];
  // Copies the whole structure whatever config_bytes says, so config must point to a complete one.
  std::memcpy(words, config, sizeof words);
  // A byte count that is not a multiple of 4 loses its remainder, and one larger than the
  // structure is cut to it.
  const uint32_t word_count = std::min<uint32_t>(config_bytes / 4, std::size(words));
  fd_target_writearray32(ti, block, words, static_cast<int32_t>(word_count), false, true, record);
  if (flash_has_error(record)) return 0;
  const uint32_t return_address = static_cast<uint32_t>(start) + return_offset;
  if (!write_agent_registers(ti, block, args, frame, return_address, record)) return 0;
  const uint32_t bp = fd_target_set_bp(ti, return_address, 32, record);
  if (flash_has_error(record)) return 0;

  const fd_agent_run run{start, return_address, image_bytes, start, image_bytes, 0,
                         0,     kRunTimeoutMs,  true};
  fd_target_run(ti, &run, record);
  // Cleared before the error test, so that a failed run does not leave the breakpoint behind.
  fd_target_clear_bp(ti, static_cast<int32_t>(bp));
  if (flash_has_error(record)) return 0;
  // A stop at another address than the breakpoint means the agent never reached its return point,
  // and R3 would then hold no result.
  if (einfo != nullptr && fd_target_regread(ti, "PC", einfo) != return_address) {
    flash_set_error(einfo, -1, "The target agent encountered a hardware exception");
    return 0;
  }
  const auto result = static_cast<uint32_t>(fd_target_regread(ti, "R3", record));
  if (flash_has_error(record)) return 0;
  if (einfo != nullptr && ((result & ~kResultBits) != 0 || result > kResultMax)) {
    flash_set_error(einfo, -1, "The target agent returned an invalid error code");
    return 0;
  }
  return result;
}
