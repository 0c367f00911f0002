// The block CRC: computed on the host side from the block's bytes, or by a CRC agent that
// runs over the block on the target with the CRC-32 table downloaded behind it, so that the
// block need not travel over the host connection.
#include <cstdio>
#include <iterator>

#include "services/flash/c90fl/agents/crc_agent_images.h"
#include "services/flash/c90fl/flash_support.h"

namespace {

// Blocks up to this size cost less to read than an agent run.
constexpr uint32_t kHostOnlyBytes = 2048;
constexpr int32_t kTableWords = 256;
constexpr int kCrcRegs = 5;

// What a register of an agent's list is set to.
enum class CrcValue : uint8_t { table, all_ones, byte_mask, block, block_end, block_last_word };

struct CrcReg {
  const char* name;  // null ends a shorter list
  CrcValue value;
  bool is_addr;
};

struct CrcRegList {
  CrcReg regs[kCrcRegs];
};

struct CrcAgent {
  int family;
  flash_crc_agent_image* image;
  flash_crc_agent_image* small_image;  // for ARM subtypes 3 and 9 on 8-bit devices
  CrcRegList list;
  const char* result;
};

constexpr CrcRegList kWordAgentRegs = {{
    {"r1", CrcValue::table, true},
    {"r3", CrcValue::all_ones, false},
    {"r4", CrcValue::block, true},
    {"r5", CrcValue::block_last_word, true},
}};

constexpr CrcAgent kCrcAgents[] = {
    {FLASH_FAMILY_MIPS, &flash_crc_agent_mips, nullptr, kWordAgentRegs, "r3"},
    {FLASH_FAMILY_MIPS_GROUP10, &flash_crc_agent_mips, nullptr, kWordAgentRegs, "r3"},
    {FLASH_FAMILY_PPC, &flash_crc_agent_ppc, nullptr, kWordAgentRegs, "r3"},
    {FLASH_FAMILY_COLDFIRE,
     &flash_crc_agent_coldfire,
     nullptr,
     {{{"d0", CrcValue::all_ones, false},
       {"d3", CrcValue::byte_mask, false},
       {"a0", CrcValue::table, true},
       {"a1", CrcValue::block, true},
       {"a2", CrcValue::block_end, true}}},
     "d0"},
    {FLASH_FAMILY_ARM,
     &flash_crc_agent_arm,
     &flash_crc_agent_arm_small,
     {{{"r0", CrcValue::table, true},
       {"r1", CrcValue::block, true},
       {"r2", CrcValue::block_end, true},
       {"r3", CrcValue::all_ones, false},
       {"r6", CrcValue::byte_mask, false}}},
     "r3"},
};
static_assert(std::size(kCrcAgents) == 5, "families 0, 7, 1, 3 and 4 have a CRC agent");

struct CrcChoice {
  const CrcAgent* agent;  // null: the family has none
  flash_crc_agent_image* image;
};

// Writing the replacement units again changes nothing, so the image changes once and stays.
void make_big_endian(flash_crc_agent_image& image) {
  for (uint32_t i = 0; i < image.big_endian_count; ++i) {
    const flash_crc_agent_patch& patch = image.big_endian[i];
    if (image.instruction_bits == 16) {
      static_cast<uint16_t*>(image.units)[patch.index] = static_cast<uint16_t>(patch.value);
    } else {
      static_cast<uint32_t*>(image.units)[patch.index] = patch.value;
    }
  }
}

CrcChoice choose_agent(uint64_t bi, uint64_t ti) {
  int family = FLASH_FAMILY_UNKNOWN;
  int subtype = FLASH_SUBTYPE_DEFAULT;
  flash_classify_cpu(ti, &family, &subtype);
  for (const CrcAgent& agent : kCrcAgents) {
    if (agent.family != family) continue;
    const bool small = agent.small_image != nullptr && (subtype == 3 || subtype == 9) &&
                       fd_get_device_bits(bi) == 8;
    flash_crc_agent_image* image = small ? agent.small_image : agent.image;
    if (image->big_endian_count != 0 && fd_is_big_endian(ti)) make_big_endian(*image);
    return {&agent, image};
  }
  return {nullptr, nullptr};
}

bool agent_fits(uint64_t ti, const CrcChoice& choice, uint32_t size) {
  if (choice.agent == nullptr) return false;
  return static_cast<uint32_t>(fd_get_target_ram_bytes(ti)) >= choice.image->bytes &&
         size > kHostOnlyBytes;
}

// A target that cannot break at the agent's start could not stop the agent either.
bool breaks_at(uint64_t ti, uint64_t start, uint8_t bits) {
  fd_einfo probe{};
  const uint32_t bp = fd_target_set_bp(ti, start, bits, &probe);
  fd_target_clear_bp(ti, static_cast<int32_t>(bp));
  return probe.id == 0;
}

uint64_t reg_value(CrcValue value, uint64_t table, uint64_t block, uint32_t size) {
  switch (value) {
    case CrcValue::table:
      return table;
    case CrcValue::all_ones:
      return 0xFFFFFFFF;
    case CrcValue::byte_mask:
      return 0xFF;
    case CrcValue::block:
      return block;
    case CrcValue::block_end:
      return block + size;
    case CrcValue::block_last_word:
      return block + size - 4;
  }
  return 0;
}

uint32_t agent_block_crc(uint64_t bi, int32_t block, uint64_t ti, const CrcChoice& choice,
                         uint64_t start, uint32_t size, fd_einfo* einfo) {
  const flash_crc_agent_image& image = *choice.image;
  const uint64_t table = (start + image.bytes + 3) & ~uint64_t{3};
  fd_target_writearray32(ti, table, flash_crc32_table, kTableWords, false, true, einfo);
  if (flash_has_error(einfo)) return 0;
  const uint64_t address = fd_f2_block_address(bi, block);
  flash_agent_reg list[kCrcRegs + 1]{};
  for (int i = 0; i < kCrcRegs && choice.agent->list.regs[i].name != nullptr; ++i) {
    const CrcReg& reg = choice.agent->list.regs[i];
    std::snprintf(list[i].name, sizeof list[i].name, "%s", reg.name);
    list[i].value = reg_value(reg.value, table, address, size);
    list[i].is_addr = reg.is_addr;
  }
  fd_agent_run record{};
  record.agent_size = image.bytes;
  record.safe_length = image.bytes;
  run_agent(ti, image.units, &record, image.instruction_bits, list, nullptr, einfo);
  if (flash_has_error(einfo)) return 0;
  return ~static_cast<uint32_t>(fd_target_regread(ti, choice.agent->result, einfo));
}

}  // namespace

uint32_t flash_host_block_crc(uint64_t bi, int32_t block, fd_einfo* einfo) {
  uint32_t crc = 0xFFFFFFFF;
  bool failed = false;
  flash_read_block_chunks(bi, block, einfo, [&](uint64_t, const uint8_t* data, uint32_t length) {
    if (flash_has_error(einfo)) {
      failed = true;
      return false;
    }
    crc = flash_crc32_update(crc, data, static_cast<int32_t>(length));
    return true;
  });
  return failed ? crc : ~crc;
}

uint32_t flash_block_crc(uint64_t bi, int32_t block, fd_einfo* einfo) {
  const uint64_t ti = fd_get_ti(bi);
  flash_crc32_init();
  const CrcChoice choice = choose_agent(bi, ti);
  const uint32_t size = fd_f2_block_size(bi, block);
  if (!agent_fits(ti, choice, size)) return flash_host_block_crc(bi, block, einfo);
  const uint64_t start = fd_get_agent_start_addr(ti);
  if (!breaks_at(ti, start, choice.image->instruction_bits)) {
    return flash_host_block_crc(bi, block, einfo);
  }
  // Only an error record tells a failed run from a result, so the agent always gets one;
  // a caller without its own gets the host side's CRC instead of a value never computed.
  fd_einfo own{};
  fd_einfo* record = einfo != nullptr ? einfo : &own;
  const uint32_t crc = agent_block_crc(bi, block, ti, choice, start, size, record);
  if (einfo == nullptr && own.id != 0) return flash_host_block_crc(bi, block, nullptr);
  return crc;
}
