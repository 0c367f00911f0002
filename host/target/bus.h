// The address map of one simulated chip: SRAM, the flash modules with their lock banks, the
// SIU with the identification registers, and nothing else. The core reaches it through
// `TargetMemory`; the debugger through the debug_ accessors, whose failures the facade turns
// into host error records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "host/target/c90fl_module.h"
#include "host/target/chips.h"
#include "host/target/sim_faults.h"
#include "host/target/target_memory.h"

namespace sim {

/// The SIU's register block spans this many bytes; words nobody set read 0.
inline constexpr uint32_t siu_size = 0x4000u;

/// What the debugger's access ran into.
enum class DebugError : uint8_t {
  none,
  /// A write to the SIU.
  read_only,
  /// Nothing at the address, or the range leaves the region it starts in.
  unmapped,
  /// A width or alignment the device does not take.
  width,
  /// A write to a flash array.
  flash,
  /// A poisoned word was read.
  ecc,
  /// The flash module is stopped.
  stopped,
};

/// The outcome of a debugger access; `address` is where it failed (for `stopped`: the
/// module's register block).
struct DebugResult {
  DebugError error = DebugError::none;
  uint32_t address = 0;

  bool ok() const { return error == DebugError::none; }
};

class Bus final : public TargetMemory {
 public:
  /// The map of `chip` with erased arrays; `faults` is kept by reference for the modules.
  Bus(const ChipDesc& chip, SimFaults& faults, HvTiming timing = {});
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  const ChipDesc& chip() const { return _chip; }
  /// Resets the modules' registers, locks and high-voltage state; arrays and SRAM are kept.
  void reset();

  /// SRAM from `sram_base` on.
  std::span<uint8_t> sram() { return _sram; }
  /// Whether code may run from SRAM (the chip's RAM_VLE; initially true).
  bool ram_vle() const { return _ram_vle; }
  void set_ram_vle(bool executable) { _ram_vle = executable; }
  /// Sets the SIU word at offset (MIDR at 4, MIDR2 where the chip has it, any other word).
  void set_siu_word(uint32_t offset, uint32_t value);
  uint32_t siu_word(uint32_t offset) const;

  std::span<const std::unique_ptr<Module>> modules() const { return _modules; }
  /// The module whose arrays or register blocks hold address, or null.
  Module* module_at(uint32_t address) const;
  /// Something answers at address.
  bool mapped(uint32_t address) const;
  /// Completes every running high-voltage step (not under the `hv_stuck` fault): the modules'
  /// clock runs only while the core runs, and a halted target is not waited for.
  void fast_forward();

  /// A debugger read of width 1, 2 or 4 bytes, naturally aligned.
  DebugResult debug_read(uint32_t address, unsigned width, uint32_t& value);
  /// A debugger write of width 1, 2 or 4 bytes, naturally aligned; arrays refuse it.
  DebugResult debug_write(uint32_t address, unsigned width, uint32_t value);
  /// Reads out.size() bytes from SRAM, one array or one shadow block.
  DebugResult debug_read_bytes(uint32_t address, std::span<uint8_t> out);
  /// Writes bytes into SRAM; anything else refuses.
  DebugResult debug_write_bytes(uint32_t address, std::span<const uint8_t> bytes);

  // TargetMemory: what the core sees.
  RamWindow ram_window() override;
  Access read(uint32_t address, unsigned width, uint32_t& value) override;
  Access write(uint32_t address, unsigned width, uint32_t value) override;
  Access fetch(uint32_t address, uint16_t& halfword) override;
  void advance(uint64_t ticks) override;
  uint64_t ticks_to_next_event() override;

 private:
  enum class Region : uint8_t { none, sram, array, registers, siu };
  Region region_of(uint32_t address, Module** module) const;
  uint32_t sram_read(uint32_t address, unsigned width) const;
  uint32_t siu_read(uint32_t address, unsigned width) const;
  DebugResult debug_read_array(Module& module, uint32_t address, std::span<uint8_t> out);

  const ChipDesc& _chip;
  std::vector<std::unique_ptr<Module>> _modules;
  std::vector<uint8_t> _sram;
  std::map<uint32_t, uint32_t> _siu;
  bool _ram_vle = true;
};

}  // namespace sim
