// The bank record and its exchange with the host, detection of a C90FL module and the
// driver check.
#include <cstring>
#include <type_traits>

#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/flash_support.h"

namespace {

// Fields are little-endian inside the words, whatever the host machine's byte order.
uint8_t record_byte(const uint32_t* words, uint32_t offset) {
  // Byte 6, for example, is bits 23..16 of word 1.
  return static_cast<uint8_t>(words[offset / 4] >> (8 * (offset % 4)));
}

void set_record_byte(uint32_t* words, uint32_t offset, uint8_t value) {
  const uint32_t shift = 8 * (offset % 4);
  // The old byte is cleared first, and the three neighbours in the word are kept.
  words[offset / 4] = (words[offset / 4] & ~(0xFFu << shift)) | (uint32_t{value} << shift);
}

// Each byte is located on its own, so a field may start at any offset and cross a word boundary.
template <class T>
T read_field(const uint32_t* words, uint32_t offset) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < sizeof(T); ++i)
    value |= uint64_t{record_byte(words, offset + i)} << (8 * i);
  // The narrowing gives signed fields their sign back: bytes FE FF FF FF read as int32_t are -2, a
  // value the agent set index uses.
  return static_cast<T>(value);
}

template <class T>
void write_field(uint32_t* words, uint32_t offset, T value) {
  // Going through the unsigned type of the same width keeps the sign from spreading beyond the
  // field's own bytes.
  const auto bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
  for (uint32_t i = 0; i < sizeof(T); ++i) {
    set_record_byte(words, offset + i, static_cast<uint8_t>(bits >> (8 * i)));
  }
}

// Bits 27 and 26 are ignored, so PVRs beginning with 0x81 and 0x8D both count as this class.
constexpr uint32_t kPvrClassMask = 0xF3000000;
constexpr uint32_t kPvrClassC90 = 0x81000000;
// Stands until a matching database entry replaces it, with 0 if the entry names no shadow base.
constexpr uint32_t kDefaultShadowBase = 0x200000;

// The module's registers and the identification registers, by the PVR's bits 23..16 and
// the bank's place.
struct ModuleAddresses {
  uint32_t siu_base;
  uint32_t reg_base;
  uint32_t midr2_address;
};

// Class 0x15 has one fixed set of addresses, whatever the bank. For the others the bank number is
// applied last, so banks 1 and 2 override the choice made by dflash.
ModuleAddresses module_addresses(uint32_t pvr, bool dflash, uint8_t bank_num) {
  const uint32_t pvr_class = (pvr >> 16) & 0xFF;
  if (pvr_class == 0x15) return {0xFFFE8000, 0xFFFF8000, 0xFFFE8000 + 8};
  ModuleAddresses at{0xC3F90000, dflash ? 0xC3F8C000u : 0xC3F88000u, 0};
  if (bank_num == 1) at.reg_base = 0xC3FB0000;
  if (bank_num == 2) at.reg_base = 0xC3FB4000;
  at.midr2_address = at.siu_base + (pvr_class == 0x57 ? 0 : 8);
  return at;
}

// Looks at bits 20 and 19 only: 0x080000 gives 1, 0x100000 gives 2, and 0x180000 falls to 0 like
// the start of the flash.
uint8_t bank_number_of(uint32_t base) {
  switch (base & 0x00180000) {
    case 0x00080000:
      return 1;
    case 0x00100000:
      return 2;
    default:
      return 0;
  }
}

int processor_family(uint64_t ti) {
  int family = FLASH_FAMILY_UNKNOWN;
  int subtype = FLASH_SUBTYPE_DEFAULT;
  flash_classify_cpu(ti, &family, &subtype);
  return family;
}

}  // namespace

// The raw words are kept beside the decoded fields, so bytes that no field covers survive until
// the record is written back.
c90fl_arch_info c90fl_arch_from_words(const uint32_t* words, int32_t count) {
  c90fl_arch_info arch;
  for (int32_t i = 0; i < count && i < C90FL_ARCH_WORDS; ++i) arch.words[i] = words[i];
#define C90FL_ARCH_READ(offset, type, name) arch.name = read_field<type>(arch.words, offset);
  C90FL_ARCH_FIELDS(C90FL_ARCH_READ)
#undef C90FL_ARCH_READ
  return arch;
}

// The raw words go first and the fields over them; the other order would undo every change made to
// a field.
void c90fl_arch_to_words(const c90fl_arch_info& arch, uint32_t* words) {
  std::memcpy(words, arch.words, sizeof(arch.words));
#define C90FL_ARCH_WRITE(offset, type, name) write_field<type>(words, offset, arch.name);
  C90FL_ARCH_FIELDS(C90FL_ARCH_WRITE)
#undef C90FL_ARCH_WRITE
}

c90fl_arch_info c90fl_fetch_arch(uint64_t bi) {
  uint32_t words[C90FL_ARCH_WORDS]{};
  fd_get_arch_info(bi, words, C90FL_ARCH_WORDS);
  return c90fl_arch_from_words(words, C90FL_ARCH_WORDS);
}

void c90fl_store_arch(uint64_t bi, const c90fl_arch_info& arch) {
  uint32_t words[C90FL_ARCH_WORDS];
  c90fl_arch_to_words(arch, words);
  fd_set_arch_info(bi, words, C90FL_ARCH_WORDS);
}

// The two result flags are written only on success, where the geometry is still left open for the
// chip database.
bool c90fl_detect(uint32_t base, uint64_t bi, bool* algorithms_selected, bool* geometry_selected,
                  const char* /*option*/) {
  const uint64_t ti = fd_get_ti(bi);
  const int family = processor_family(ti);
  if (family != FLASH_FAMILY_PPC && family != FLASH_FAMILY_PPC_VLE) return false;
  const auto pvr = static_cast<uint32_t>(fd_target_regread(ti, "PVR", nullptr));
  if ((pvr & kPvrClassMask) != kPvrClassC90) return false;
  // Accepts bases below 0x01000000 with bit 21 clear: 0x800000 passes, 0x200000 does not.
  if ((base & 0xFF200000) != 0) return false;

  const bool dflash = (base & 0x00F00000) == 0x00800000;
  const uint8_t bank_num = bank_number_of(base);
  const ModuleAddresses at = module_addresses(pvr, dflash, bank_num);
  const auto midr = static_cast<uint32_t>(fd_target_read(ti, at.siu_base + 4, 32, nullptr));
  const auto part = static_cast<uint16_t>(midr >> 16);
  if ((part >> 8) != 0x56) return false;
  const auto midr2 = static_cast<uint32_t>(fd_target_read(ti, at.midr2_address, 32, nullptr));

  // Starting from the stored record preserves the fields that detection does not set.
  c90fl_arch_info arch = c90fl_fetch_arch(bi);
  arch.midr = part;
  arch.midr2_sf = static_cast<uint8_t>(midr2 >> 31);
  arch.midr2_partnum = static_cast<uint8_t>(midr2 >> 8);
  // Bits 30..27: a register value of 0x88004200 gives size 1, part number 0x42 and the top flag
  // set.
  arch.flash_size_1 = static_cast<uint8_t>((midr2 >> 27) & 0xF);
  arch.reg_base = at.reg_base;
  arch.shadow_base = kDefaultShadowBase;
  arch.dflash = dflash ? 1 : 0;
  arch.bank_num = bank_num;
  // Cleared so that values from an earlier database entry no longer count as valid.
  arch.starts_from_db = 0;
  arch.counts_from_db = 0;
  arch.shadow0_valid = 0;
  arch.shadow1_valid = 0;
  c90fl_store_arch(bi, arch);
  fd_set_device_ports(bi, 0, 0);
  *geometry_selected = false;
  *algorithms_selected = true;
  return true;
}

// Writes text only when it refuses, so the caller must start with an empty string and provide room
// for the longest message.
bool c90fl_driver_valid(uint64_t bi, char* text, const c90fl_arch_info* info) {
  const uint64_t ti = fd_get_ti(bi);
  const int family = processor_family(ti);
  // The agents' real frame, not a fixed figure, decides whether the target RAM suffices. The
  // host reports an unsigned size: 2 GiB and more is plenty, not negative.
  if (static_cast<uint32_t>(fd_get_target_ram_bytes(ti)) < c90fl_agent_frame_max) {
    std::strcpy(text, "Insufficient RAM to run the programming agent");
    return false;
  }
  // Stricter than c90fl_detect, which accepts the plain PPC family as well: a bank can be detected
  // and still be refused here.
  if (family != FLASH_FAMILY_PPC_VLE) {
    std::strcpy(text, "$RAM_VLE must be set to program this chip");
    return false;
  }
  // An entry without a driver name has -1 and passes; only an unknown name is refused.
  if (info->agent_set == -2) {
    std::strcpy(text, "Invalid driver version specified\n");
    return false;
  }
  return true;
}

uint8_t c90fl_driver_valid_bool(uint64_t bi, char* text, const c90fl_arch_info* info) {
  return c90fl_driver_valid(bi, text, info) ? 1 : 0;
}

int32_t c90fl_get_flash_type() { return 2; }

// The same figure that c90fl_driver_valid compares with the target RAM.
int32_t c90fl_get_agent_size() { return static_cast<int32_t>(c90fl_agent_frame_max); }
