// The driver's error records, the processor classification and the generic agent runner.
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "services/flash/c90fl/flash_support.h"
#include "shared/gen_printf.h"
#include "shared/indgen.h"

namespace {

constexpr uint32_t kDefaultTimeoutMs = 20000;
// A list with all 32 entries filled needs no empty name at its end, because the copy loop stops at
// this count.
constexpr int kMaxAgentRegs = 32;

bool is_one_of(uint32_t value, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values) {
    if (value == v) return true;
  }
  return false;
}

bool in_range(uint32_t value, uint32_t first, uint32_t last) {
  return value >= first && value <= last;
}

// *value := the hexadecimal number after marker in name, when a hex digit follows it.
void hex_after(const char* name, const char* marker, uint32_t* value) {
  const char* at = std::strstr(name, marker);
  if (at == nullptr) return;
  at += std::strlen(marker);
  if (flash_is_hex_digit(*at)) *value = gen_strtoul(at, nullptr, 16);
}

// Sets *subtype only for the minors that need 8 or 2; for the others the caller's preset of 13
// stays.
void classify_group16(uint32_t minor, int* family, int* subtype) {
  *family = FLASH_FAMILY_PPC;
  if (in_range(minor, 128, 131) || is_one_of(minor, {204, 227, 228, 230, 231, 233, 234})) {
    *family = FLASH_FAMILY_PPC_VLE;
  } else if (is_one_of(minor, {13, 14, 29, 52, 53}) || in_range(minor, 35, 38) ||
             in_range(minor, 61, 63) || in_range(minor, 79, 82)) {
    *subtype = 8;
  } else if (minor == 72) {
    *subtype = 2;
  }
}

// Minor 18 is the one case that asks the target: bits 16 to 19 of its ID register decide, so
// 0x00050000 gives 6 and any other field value gives 5. Minors not listed get 13, the same number
// as the default subtype.
int arm_subtype(uint64_t ti, uint32_t minor) {
  if (minor == 2) return 1;
  if (minor == 15) return 4;
  if (minor == 18) {
    const auto id = static_cast<uint32_t>(fd_target_regread(ti, "ID", nullptr));
    return ((id >> 16) & 0xF) == 5 ? 6 : 5;
  }
  if (in_range(minor, 25, 29) || minor == 42) return 0;
  if (minor == 33) return 9;
  if (minor == 37) return 7;
  if (is_one_of(minor, {45, 69})) return 11;
  if (is_one_of(minor, {49, 67})) return 12;
  if (is_one_of(minor, {54, 68})) return 10;
  return 13;
}

// Both outputs are preset first, so a major or minor that no case accepts ends as unknown with
// subtype 13. The case labels are decimal, while the numbers in a processor's name are
// hexadecimal.
void classify_core_id(uint64_t ti, uint32_t major, uint32_t minor, int* family, int* subtype) {
  *family = FLASH_FAMILY_UNKNOWN;
  *subtype = FLASH_SUBTYPE_DEFAULT;
  switch (major) {
    case 3:
      if (minor >= 8) *family = FLASH_FAMILY_COLDFIRE;
      break;
    case 10:
      *family = is_one_of(minor, {2, 38, 41, 42, 53, 56, 66, 67, 68}) ? FLASH_FAMILY_MIPS_GROUP10
                                                                      : FLASH_FAMILY_MIPS;
      break;
    case 16:
      classify_group16(minor, family, subtype);
      break;
    case 17:
      *family = FLASH_FAMILY_GROUP17;
      break;
    case 36:
      *family = FLASH_FAMILY_BLACKFIN;
      break;
    case 50:
      *family = FLASH_FAMILY_GROUP50;
      break;
    case 24:
      // Leaving here keeps the family unknown and skips the register read that arm_subtype may do.
      if (is_one_of(minor, {0, 1, 3, 4, 5})) break;
      *family = FLASH_FAMILY_ARM;
      *subtype = arm_subtype(ti, minor);
      break;
    default:
      break;
  }
}

int family_of_name(const char* name) {
  if (gen_strncaseequal(name, "mips32", 6) || gen_strequal(name, "bcm7115")) {
    return FLASH_FAMILY_MIPS;
  }
  if (gen_strequal(name, "ppc755") || gen_strequal(name, "PowerPC") ||
      gen_strequal(name, "powerpc32")) {
    return FLASH_FAMILY_PPC;
  }
  if (gen_strcaseprefix(name, "MCF5") || gen_strequal(name, "coldfire")) {
    return FLASH_FAMILY_COLDFIRE;
  }
  if (gen_strcaseprefix(name, "ARM920T") || gen_strcaseprefix(name, "ARM7T") ||
      gen_strcaseprefix(name, "ARM1136JF") || gen_strequal(name, "thumb")) {
    return FLASH_FAMILY_ARM;
  }
  if (gen_strcaseprefix(name, "blackfin")) return FLASH_FAMILY_BLACKFIN;
  return FLASH_FAMILY_UNKNOWN;
}

// Tells whether run_agent must change CPSR around the run. Of the excluded subtypes, 7 and 10 get
// an EPSR write there instead, and 12 gets neither.
bool arm_mode_switched(int family, int subtype) {
  return family == FLASH_FAMILY_ARM && subtype != 7 && subtype != 10 && subtype != 12;
}

// Clears the breakpoint on every way out of a run that set it.
class BreakpointGuard {
 public:
  BreakpointGuard(uint64_t ti, uint32_t id) : _ti(ti), _id(id) {}
  ~BreakpointGuard() { release(); }
  // A copy would clear the same breakpoint id a second time.
  BreakpointGuard(const BreakpointGuard&) = delete;
  BreakpointGuard& operator=(const BreakpointGuard&) = delete;
  // May be called early; the destructor then finds the guard disarmed and does nothing.
  void release() {
    if (!_armed) return;
    _armed = false;
    fd_target_clear_bp(_ti, static_cast<int32_t>(_id));
  }

 private:
  uint64_t _ti;
  uint32_t _id;
  bool _armed = true;
};

// Accepts a null list. It does not stop at a failed write, so the caller has to check einfo
// afterwards.
void write_agent_regs(uint64_t ti, const flash_agent_reg* list, fd_einfo* einfo) {
  for (int i = 0; i < kMaxAgentRegs && list != nullptr && list[i].name[0] != '\0'; ++i) {
    // The extra zero byte ends a name that fills all 16 characters of its field.
    char name[sizeof list[i].name + 1]{};
    std::memcpy(name, list[i].name, sizeof list[i].name);
    fd_target_regwrite(ti, name, list[i].value, list[i].is_addr, einfo);
  }
}

// Subtype 7 may also stop a little past the breakpoint, if that is at or above 0x20000000. With
// finish 0x20000100, a pc up to 0x2000010F passes and 0x20000110 does not.
bool stopped_right(uint32_t pc, uint32_t finish, int subtype) {
  if (pc == finish) return true;
  return subtype == 7 && pc >= 0x20000000 && pc >= finish && pc < finish + 16;
}

// Expects a pc that stopped_right refused. A pc inside the agent but before its last instruction
// counts as a stall, one outside that range as an exception: for start 0x1000 and finish 0x10FC,
// 0x1080 is a stall and 0x2000 an exception.
void report_bad_stop(uint64_t ti, uint32_t pc, uint32_t start, uint32_t finish,
                     const char* stall_register, fd_einfo* einfo) {
  if (pc < start || pc >= finish) {
    flash_set_error(einfo, -1, "The target agent encountered a hardware exception");
  } else if (stall_register != nullptr) {
    const auto at = static_cast<uint32_t>(fd_target_regread(ti, stall_register, nullptr));
    flash_set_error(einfo, -1, "The target agent stalled at flash address 0x%.8x", at);
  } else {
    flash_set_error(einfo, -1, "The target agent stalled");
  }
}

constexpr const char* kPpcExceptionRegs[] = {"msr",  "esr",  "srr0", "srr1", "csrr0", "csrr1",
                                             "ivpr", "dear", "dbsr", "tsr",  "mcsr",  "mcar"};
constexpr const char* kArmExceptionRegs[] = {
    "sctlr", "cpsr", "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq", "spsr_und", "dfsr",
    "dfar",  "ifsr", "ifar",     "dfsr",     "dfar",     "adfsr",    "aifsr",    "control",
    "ipsr",  "epsr", "cfsr",     "mmfsr",    "mmar",     "bfsr",     "bfar",     "ufsr",
    "hfsr",  "afsr", "vtor",     "rcm_srs0", "rcm_srs1"};

}  // namespace

// The id must not be 0, or flash_has_error will not see the record as an error.
void flash_set_error(fd_einfo* einfo, int32_t id, const char* format, ...) {
  if (einfo == nullptr) return;
  einfo->id = id;
  va_list args;
  va_start(args, format);
  gen_vsnprintf(einfo->text, sizeof einfo->text, format, args);
  va_end(args);
}

bool flash_is_hex_digit(int character) {
  return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
         (character >= 'A' && character <= 'F');
}

void flash_classify_cpu(uint64_t ti, int* family, int* subtype) {
  char name[64];
  fd_get_cpu_string(ti, name, sizeof name);
  // *subtype is not touched on this path, which is why callers preset it.
  if (name[0] == '\0') {
    *family = FLASH_FAMILY_UNKNOWN;
    return;
  }
  if (gen_strprefix(name, "id") && flash_is_hex_digit(name[2])) {
    // Only the low 16 bits count. "id1812" gives major 0x18 = 24 and minor 0x12 = 18, which is the
    // ARM case that reads the ID register.
    const uint32_t id = gen_strtoul(name + 2, nullptr, 16) & 0xFFFF;
    uint32_t major = id >> 8;
    uint32_t minor = id & 0xFF;
    // An explicit ",maj" or ",min" field replaces the half taken from the id, and is not cut to 8
    // bits.
    hex_after(name, ",maj", &major);
    hex_after(name, ",min", &minor);
    classify_core_id(ti, major, minor, family, subtype);
  } else {
    *family = family_of_name(name);
    *subtype =
        *family == FLASH_FAMILY_ARM && gen_strequal(name, "ARM7TDMI-S") ? 0 : FLASH_SUBTYPE_DEFAULT;
  }
  // Applies to names and core ids alike, so a plain PPC result costs one register read on the
  // target. The subtype stays as it was.
  if (*family == FLASH_FAMILY_PPC && fd_target_regread(ti, "RAM_VLE", nullptr) != 0) {
    *family = FLASH_FAMILY_PPC_VLE;
  }
}

// Works in stages: image, breakpoint, registers, run, check of the stop. Errors are noticed only
// through einfo; with a null einfo the stages follow each other regardless and the stop is not
// judged.
void run_agent(uint64_t ti, const void* image, fd_agent_run* record, uint8_t instruction_bits,
               const flash_agent_reg* list, const char* stall_register, fd_einfo* einfo) {
  const uint64_t start = record->addresses_given ? record->start_addr : fd_get_agent_start_addr(ti);
  int family = FLASH_FAMILY_UNKNOWN;
  int subtype = FLASH_SUBTYPE_DEFAULT;
  flash_classify_cpu(ti, &family, &subtype);
  if (instruction_bits == 0) {
    flash_set_error(einfo, 4, "Assertion failure: instruction_bits == 0 in run_agent");
    return;
  }
  // Any other nonzero width is downloaded as 32-bit words.
  if (instruction_bits == 16) {
    fd_target_writearray16(ti, start, static_cast<const uint16_t*>(image),
                           static_cast<int32_t>(record->agent_size / 2), true, true, einfo);
  } else {
    fd_target_writearray32(ti, start, static_cast<const uint32_t*>(image),
                           static_cast<int32_t>(record->agent_size / 4), true, true, einfo);
  }
  if (flash_has_error(einfo)) return;
  // The address of the last instruction: start 0x1000 and size 0x100 give 0x10FE for 16-bit
  // instructions and 0x10FC for 32-bit ones.
  const uint64_t finish = start + record->agent_size - instruction_bits / 8;
  const uint32_t bp = fd_target_set_bp(ti, finish, instruction_bits, einfo);
  if (flash_has_error(einfo)) return;
  // Created only after the breakpoint was set without a reported error; from here each return
  // clears it.
  BreakpointGuard breakpoint(ti, bp);

  const bool switch_mode = arm_mode_switched(family, subtype);
  uint64_t saved_cpsr = 0;
  if (switch_mode) {
    saved_cpsr = fd_target_regread(ti, "CPSR", einfo);
    // Replaces the five mode bits and sets bit 5, keeping the rest: 0x600000D0 becomes 0x600000F3.
    // This comes before the list is written because ARM banks some registers by mode.
    fd_target_regwrite(ti, "CPSR", (saved_cpsr & 0xFFFFFFE0) | 0x33, false, einfo);
  }
  write_agent_regs(ti, list, einfo);
  if (flash_has_error(einfo)) return;
  if (!record->addresses_given) {
    record->start_addr = start;
    record->finish_addr = finish;
  }
  if (record->timeout_ms == 0) record->timeout_ms = kDefaultTimeoutMs;
  // Must follow the filling of the record above, since P5 takes its start address.
  if (family == FLASH_FAMILY_BLACKFIN)
    fd_target_regwrite(ti, "P5", record->start_addr, true, einfo);
  if (subtype == 7 || subtype == 10) fd_target_regwrite(ti, "EPSR", 0x01000000, false, einfo);

  fd_target_run(ti, record, einfo);
  // Runs before the error check so that a failed run restores CPSR too; the null record keeps the
  // run's own error intact.
  if (switch_mode) fd_target_regwrite(ti, "CPSR", saved_cpsr, false, nullptr);
  breakpoint.release();
  if (flash_has_error(einfo)) return;
  const auto pc = static_cast<uint32_t>(fd_target_regread(ti, "pc", einfo));
  const auto finish32 = static_cast<uint32_t>(finish);
  // When reading pc failed, that error stands and the unreliable pc is not judged.
  if (einfo != nullptr && einfo->id == 0 && !stopped_right(pc, finish32, subtype)) {
    report_bad_stop(ti, pc, static_cast<uint32_t>(start), finish32, stall_register, einfo);
  }
  if (flash_has_error(einfo)) run_agent_read_exception_regs(ti);
}

// The values read are dropped and no error record is passed, so a register the target lacks cannot
// disturb the error already held by the caller. Families other than PPC, PPC VLE and ARM read
// nothing here.
void run_agent_read_exception_regs(uint64_t ti) {
  int family = FLASH_FAMILY_UNKNOWN;
  int subtype = FLASH_SUBTYPE_DEFAULT;
  flash_classify_cpu(ti, &family, &subtype);
  // Taking the array by reference keeps its length, so one lambda serves both lists.
  auto read_all = [ti](const auto& names) {
    for (const char* name : names) fd_target_regread(ti, name, nullptr);
  };
  if (family == FLASH_FAMILY_PPC || family == FLASH_FAMILY_PPC_VLE) read_all(kPpcExceptionRegs);
  if (family == FLASH_FAMILY_ARM) read_all(kArmExceptionRegs);
}
