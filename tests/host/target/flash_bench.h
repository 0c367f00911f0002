// The flash modules of one simulated chip without a core, driven by scripts of register and
// array accesses with their expected outcomes, so a table row reads like an agent's sequence.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/target/c90fl_module.h"
#include "host/target/chips.h"
#include "host/target/sim_faults.h"

namespace ktxtest::flash {

using sim::FlashStatus;
using sim::HvOp;
using sim::HvState;
using sim::Initiator;
namespace mcr = sim::mcr;

// Register blocks: R of most chips, the data flash (the wide lock bank on p5674), the dual lock
// bank (p5600's bank 1).
inline constexpr uint32_t R = 0xC3F88000u;
inline constexpr uint32_t D = 0xC3F8C000u;
inline constexpr uint32_t M = 0xC3FB0000u;
constexpr uint32_t lmlr(uint32_t block) { return block + 0x04; }
constexpr uint32_t hlr(uint32_t block) { return block + 0x08; }
constexpr uint32_t slmlr(uint32_t block) { return block + 0x0C; }
constexpr uint32_t lmsr(uint32_t block) { return block + 0x10; }
constexpr uint32_t hsr(uint32_t block) { return block + 0x14; }
constexpr uint32_t ar_reg(uint32_t block) { return block + 0x18; }
constexpr uint32_t biucr(uint32_t block) { return block + 0x1C; }

inline constexpr uint32_t pw_lmlr = 0xA1A11111u;
inline constexpr uint32_t pw_hlr = 0xB2B22222u;
inline constexpr uint32_t pw_slmlr = 0xC3C33333u;

enum class Do : uint8_t {
  write, read, array_write, array_read, bulk_read, tick, halt, reset, load, next_event, logged,
};

struct Step {
  Do op = Do::tick;
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t mask = 0xFFFFFFFFu;
  FlashStatus status = FlashStatus::ok;
  Initiator who = Initiator::core;
  unsigned width = 4;
  uint32_t length = 0;
  uint64_t ticks = 0;
  HvOp hv_op = HvOp::program;
  HvState hv_state = HvState::passed;
};

/// A register write by the core.
inline Step wr(uint32_t reg, uint32_t value) { return {.op = Do::write, .address = reg, .value = value}; }
/// The same write by the debugger.
inline Step dbg_wr(uint32_t reg, uint32_t value) {
  Step s = wr(reg, value);
  s.who = Initiator::debugger;
  return s;
}
/// A register write of `width` bytes that fails.
inline Step bad_wr(uint32_t reg, unsigned width) {
  return {.op = Do::write, .address = reg, .status = FlashStatus::bus_error, .width = width};
}
/// A register read by the core: the bits under mask equal expected.
inline Step rd(uint32_t reg, uint32_t expected, uint32_t mask = 0xFFFFFFFFu) {
  return {.op = Do::read, .address = reg, .value = expected, .mask = mask};
}
/// The same read by the debugger (which completes a running step first).
inline Step dbg_rd(uint32_t reg, uint32_t expected, uint32_t mask = 0xFFFFFFFFu) {
  Step s = rd(reg, expected, mask);
  s.who = Initiator::debugger;
  return s;
}
/// A register read of `width` bytes that fails.
inline Step bad_rd(uint32_t reg, unsigned width) {
  return {.op = Do::read, .address = reg, .status = FlashStatus::bus_error, .width = width};
}
inline Step aw(uint32_t address, uint32_t value, FlashStatus status = FlashStatus::ok,
               unsigned width = 4, Initiator who = Initiator::core) {
  return {.op = Do::array_write, .address = address, .value = value, .status = status, .who = who,
          .width = width};
}
/// An array read; for `poisoned` the expected value is the poisoned word's address.
inline Step ar(uint32_t address, uint32_t expected, FlashStatus status = FlashStatus::ok,
               unsigned width = 4, Initiator who = Initiator::core) {
  return {.op = Do::array_read, .address = address, .value = expected, .status = status,
          .who = who, .width = width};
}
/// A debugger's range read: ok with its first word, or the status (and poisoned address).
inline Step bulk(uint32_t address, uint32_t length, FlashStatus status, uint32_t value) {
  return {.op = Do::bulk_read, .address = address, .value = value, .status = status,
          .who = Initiator::debugger, .length = length};
}
inline Step tick(uint64_t n) { return {.op = Do::tick, .ticks = n}; }
inline Step halt() { return {.op = Do::halt}; }
inline Step reset() { return {.op = Do::reset}; }
/// Stores a word into an array behind the module's back.
inline Step load(uint32_t address, uint32_t word) {
  return {.op = Do::load, .address = address, .value = word};
}
/// The module at regs expects its running step to end in n ticks.
inline Step next(uint32_t regs, uint64_t n) { return {.op = Do::next_event, .address = regs, .ticks = n}; }
/// The last step in the run log of the module at regs.
inline Step logged(uint32_t regs, HvOp op, uint32_t address, HvState state) {
  return {.op = Do::logged, .address = regs, .value = address, .hv_op = op, .hv_state = state};
}

inline std::vector<Step> seq(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// Clears every lock bit of a register block (the module's or its lock bank).
inline std::vector<Step> unlock(uint32_t regs) {
  return {wr(lmlr(regs), pw_lmlr), wr(lmlr(regs), 0), wr(slmlr(regs), pw_slmlr),
          wr(slmlr(regs), 0), wr(hlr(regs), pw_hlr), wr(hlr(regs), 0)};
}
/// Enters program mode, fills the latch with words from address and starts the step.
inline std::vector<Step> program(uint32_t regs, uint32_t address, std::vector<uint32_t> words) {
  std::vector<Step> steps = {wr(regs, mcr::pgm)};
  for (uint32_t word : words) {
    steps.push_back(aw(address, word));
    address += 4;
  }
  steps.push_back(wr(regs, mcr::pgm | mcr::ehv));
  return steps;
}
/// Enters erase mode, makes the interlock write at address and starts the step.
inline std::vector<Step> erase(uint32_t regs, uint32_t interlock) {
  return {wr(regs, mcr::ers), aw(interlock, 0), wr(regs, mcr::ers | mcr::ehv)};
}
/// Ends the step and leaves the mode.
inline std::vector<Step> leave(uint32_t regs, uint32_t mode) { return {wr(regs, mode), wr(regs, 0)}; }
/// DONE set and PEG as given.
inline Step ended(uint32_t regs, bool passed) {
  return rd(regs, mcr::done | (passed ? mcr::peg : 0), mcr::done | mcr::peg);
}
inline Step running(uint32_t regs) { return rd(regs, 0, mcr::done); }

struct Case {
  const char* name = "";
  const char* chip = "p5604";
  sim::SimFaults faults{};
  std::vector<Step> steps{};
};

/// Every module of a chip, and the faults they share.
class FlashBench {
 public:
  FlashBench(const char* chip_name, sim::SimFaults initial) : faults(std::move(initial)) {
    const sim::ChipDesc* chip = sim::find_chip(chip_name);
    if (chip == nullptr) {
      ADD_FAILURE() << "no chip " << chip_name;
      return;
    }
    for (const sim::BankDesc& bank : chip->banks) {
      modules.push_back(std::make_unique<sim::Module>(*chip, bank, faults));
    }
  }
  // The modules hold on to `faults`.
  FlashBench(const FlashBench&) = delete;
  FlashBench& operator=(const FlashBench&) = delete;

  /// The module whose registers or arrays hold address.
  sim::Module* module_at(uint32_t address) {
    for (auto& module : modules) {
      if (module->owns_register(address) || module->owns_array(address)) return module.get();
    }
    ADD_FAILURE() << "no module at " << hex(address);
    return nullptr;
  }

  void run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      run_step(steps[i]);
    }
  }

  static std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
  }

  sim::SimFaults faults;
  std::vector<std::unique_ptr<sim::Module>> modules;

 private:
  void expect_value(const Step& s, uint32_t actual) {
    EXPECT_EQ(hex(actual & s.mask), hex(s.value & s.mask)) << "at " << hex(s.address);
  }

  void expect_result(const Step& s, sim::FlashResult r) {
    EXPECT_EQ(r.status, s.status) << "at " << hex(s.address);
    if (r.status == s.status && s.status != FlashStatus::bus_error &&
        s.status != FlashStatus::stopped) {
      expect_value(s, r.value);
    }
  }

  void run_step(const Step& s) {
    if (s.op == Do::tick || s.op == Do::halt || s.op == Do::reset) {
      for (auto& module : modules) {
        if (s.op == Do::tick) module->advance(s.ticks);
        if (s.op == Do::halt) module->fast_forward();
        if (s.op == Do::reset) module->reset();
      }
      return;
    }
    sim::Module* module = module_at(s.address);
    if (module == nullptr) return;
    switch (s.op) {
      case Do::write:
        EXPECT_EQ(module->write_register(s.address, s.width, s.value, s.who), s.status);
        break;
      case Do::read: expect_result(s, module->read_register(s.address, s.width, s.who)); break;
      case Do::array_write:
        EXPECT_EQ(module->write_array(s.address, s.width, s.value, s.who), s.status)
            << "at " << hex(s.address);
        break;
      case Do::array_read: expect_result(s, module->read_array(s.address, s.width, s.who)); break;
      case Do::bulk_read: bulk_read(*module, s); break;
      case Do::load: store(*module, s.address, s.value); break;
      case Do::next_event: EXPECT_EQ(module->ticks_to_next_event(), s.ticks); break;
      case Do::logged: expect_logged(*module, s); break;
      default: break;
    }
  }

  void bulk_read(sim::Module& module, const Step& s) {
    std::vector<uint8_t> bytes(s.length);
    sim::FlashResult r = module.read_bytes(s.address, bytes, s.who);
    if (r.status == FlashStatus::ok && bytes.size() >= 4) {
      r.value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    }
    expect_result(s, r);
  }

  static void store(sim::Module& module, uint32_t address, uint32_t word) {
    for (size_t i = 0; i < module.regions().size(); ++i) {
      const sim::AddressRange& region = module.regions()[i];
      if (address - region.address >= region.size) continue;
      uint8_t* bytes = module.contents(i).data() + (address - region.address);
      for (int shift = 24; shift >= 0; shift -= 8) *bytes++ = static_cast<uint8_t>(word >> shift);
      return;
    }
    ADD_FAILURE() << "no array at " << hex(address);
  }

  static void expect_logged(const sim::Module& module, const Step& s) {
    ASSERT_FALSE(module.hv_log().empty());
    const sim::HvOutcome& last = module.hv_log().back();
    EXPECT_EQ(last.op, s.hv_op);
    EXPECT_EQ(hex(last.address), hex(s.value));
    EXPECT_EQ(last.state, s.hv_state);
  }
};

/// Runs every case of a table on a fresh chip.
inline void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBench bench(c.chip, c.faults);
    bench.run(c.steps);
  }
}

}  // namespace ktxtest::flash
