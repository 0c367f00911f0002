// A simulated chip for running the committed programming-agent images as the driver's agent
// call runs them, with the configuration block the driver builds for a bank, and access to
// the chip's registers and arrays.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/target/agent_call.h"
#include "host/target/chips.h"
#include "host/target/sim_target.h"
#include "services/flash/c90fl/agents/agent_images.h"

namespace ktxtest::agents {

inline constexpr uint32_t agent_start = sim::sram_base;
/// Where the host stages the data FlashProgram copies (behind the agent area).
inline constexpr uint32_t staging = sim::sram_base + sim::agent_area_size;

/// The gaps the driver leaves behind each agent's image.
inline constexpr uint32_t init_gap = 128;
inline constexpr uint32_t lock_gap = 128;
inline constexpr uint32_t erase_gap = 256;
inline constexpr uint32_t program_gap = 192;

using Config = sim::ConfigBlock;

/// The configuration block the driver builds for a bank once bank setup has completed its
/// record: counts from the chip's block list, the first shadow block (none: base 0x1000000).
inline Config bank_config(const sim::ChipDesc& chip, const sim::BankDesc& bank, uint32_t option = 0) {
  std::array<uint32_t, 4> counts{};
  for (const sim::BlockRun& run : bank.runs) counts[static_cast<int>(run.space)] += run.count;
  const bool shadow = !bank.shadows.empty();
  return {bank.reg_base, bank.base, bank.size, shadow ? bank.shadows[0].address : 0x1000000u,
          shadow ? bank.shadows[0].size : 0u, counts[0], counts[1], counts[2], chip.page_size, option};
}

using AgentResult = sim::AgentCallResult;

inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

class AgentBench {
 public:
  explicit AgentBench(const char* chip_name, sim::SimFaults faults = {})
      : target(chip_of(chip_name), std::move(faults)) {}

  static const sim::ChipDesc& chip_of(const char* name) {
    const sim::ChipDesc* chip = sim::find_chip(name);
    if (chip == nullptr) throw std::invalid_argument(name);
    return *chip;
  }
  const sim::ChipDesc& chip() const { return target.chip(); }
  const sim::BankDesc& bank(size_t i = 0) const { return chip().banks[i]; }
  Config config(size_t i = 0, uint32_t option = 0) const { return bank_config(chip(), bank(i), option); }

  /// One agent call; r holds R4 to R8.
  AgentResult call(const c90fl_agent_image& image, uint32_t gap, const Config& config,
                   std::array<uint32_t, 5> r = {}) {
    return sim::call_agent(target, {{image.halfwords, image.bytes / 2}, image.return_offset}, gap, config, r);
  }

  /// A 32-bit debugger read that must succeed.
  uint32_t reg(uint32_t address) {
    uint64_t value = 0;
    const sim::HostStatus s = target.read(address, 32, value);
    EXPECT_TRUE(s.ok()) << s.text;
    return static_cast<uint32_t>(value);
  }
  void write_reg(uint32_t address, uint32_t value) {
    const sim::HostStatus s = target.write(address, 32, value);
    EXPECT_TRUE(s.ok()) << s.text;
  }

  /// Clears every lock bit of every module through the debugger.
  void unlock_all() {
    for (const auto& module : target.bus().modules()) {
      for (uint32_t regs : {module->reg_base(), module->lock_bank_address()}) {
        if (regs == 0) continue;
        for (auto [offset, password] : {std::pair{0x04u, 0xA1A11111u}, {0x08u, 0xB2B22222u}, {0x0Cu, 0xC3C33333u}}) {
          write_reg(regs + offset, password);
          write_reg(regs + offset, 0);
        }
      }
    }
  }

  /// The main array or shadow block holding address; size 0 when none does.
  sim::AddressRange region_of(uint32_t address) {
    for (const auto& module : target.bus().modules()) {
      for (const sim::AddressRange& region : module->regions()) {
        if (address - region.address < region.size) return region;
      }
    }
    return {};
  }
  /// The array bytes at [address, address + size), inside one region, behind the bus's back.
  std::span<uint8_t> array(uint32_t address, uint32_t size) {
    for (const auto& module : target.bus().modules()) {
      for (size_t i = 0; i < module->regions().size(); ++i) {
        const sim::AddressRange& region = module->regions()[i];
        if (address - region.address < region.size && size <= region.size - (address - region.address)) {
          return module->contents(i).subspan(address - region.address, size);
        }
      }
    }
    ADD_FAILURE() << "no array at " << hex(address);
    return {};
  }
  void fill(uint32_t address, uint32_t size, uint8_t value) {
    std::span<uint8_t> bytes = array(address, size);
    std::fill(bytes.begin(), bytes.end(), value);
  }
  bool all(uint32_t address, uint32_t size, uint8_t value) {
    std::span<uint8_t> bytes = array(address, size);
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
  }

  sim::SimTarget target;
};

}  // namespace ktxtest::agents
