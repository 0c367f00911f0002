/*
 * Routes an access by its address to SRAM, the SIU words or the flash module that owns it, and
 * turns the answer into the debugger's or the core's error type. Debugger accesses first complete
 * running high-voltage steps, while core accesses leave them running and time moves on through
 * advance. SRAM is one vector that ram_window hands to the core directly, so both sides work on
 * the same bytes.
 */
#include "host/target/bus.h"

#include <algorithm>

namespace sim {

namespace {

// The width test comes first, so a width of 0 is refused before it could divide.
bool aligned_width(uint32_t address, unsigned width) {
  return (width == 1 || width == 2 || width == 4) && address % width == 0;
}

// The core has no separate result for a stopped module: it gets a bus error, as for a refused
// access.
Access core_access(FlashStatus status) {
  switch (status) {
    case FlashStatus::ok: return Access::ok;
    case FlashStatus::poisoned: return Access::poisoned;
    default: return Access::bus_error;
  }
}

}  // namespace

Bus::Bus(const ChipDesc& chip, SimFaults& faults, HvTiming timing)
    : _chip(chip), _sram(sram_size, 0) {
  for (const BankDesc& bank : chip.banks) {
    _modules.push_back(std::make_unique<Module>(chip, bank, faults, timing));
  }
  _siu[midr_offset] = chip.midr;
  _siu[chip.midr2_offset] = chip.midr2;
}

// SIU words and the RAM execution setting survive as well.
void Bus::reset() {
  for (auto& module : _modules) module->reset();
}

// The mask drops the two low bits and wraps at the block size: 0x4006 selects the word at 4.
void Bus::set_siu_word(uint32_t offset, uint32_t value) { _siu[offset & (siu_size - 4)] = value; }

uint32_t Bus::siu_word(uint32_t offset) const {
  const auto it = _siu.find(offset & (siu_size - 4));
  return it == _siu.end() ? 0 : it->second;
}

Module* Bus::module_at(uint32_t address) const {
  for (const auto& module : _modules) {
    if (module->owns_array(address) || module->owns_register(address)) return module.get();
  }
  return nullptr;
}

// Leaves *module alone for SRAM and the SIU, so use it only for array and register results. The
// subtractions are unsigned: an address below a base wraps to a large value and fails the same
// single comparison.
Bus::Region Bus::region_of(uint32_t address, Module** module) const {
  if (address - sram_base < sram_size) return Region::sram;
  if (address - _chip.siu_base < siu_size) return Region::siu;
  for (const auto& m : _modules) {
    *module = m.get();
    if (m->owns_array(address)) return Region::array;
    if (m->owns_register(address)) return Region::registers;
  }
  *module = nullptr;
  return Region::none;
}

bool Bus::mapped(uint32_t address) const {
  Module* module = nullptr;
  return region_of(address, &module) != Region::none;
}

void Bus::fast_forward() {
  for (auto& module : _modules) module->fast_forward();
}

// Puts the lowest address in the top byte: 0x12, 0x34 read as 0x1234. There is no range check, so
// the caller must have placed the address in SRAM and checked its alignment.
uint32_t Bus::sram_read(uint32_t address, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | _sram[address - sram_base + i];
  return value;
}

uint32_t Bus::siu_read(uint32_t address, unsigned width) const {
  const uint32_t offset = address - _chip.siu_base;
  const uint32_t word = siu_word(offset);
  // Byte 0 is the top one, so a single byte at offset 1 shifts by 8 * (4 - 1 - 1) = 16. An
  // unaligned access could make the count wrap, hence the callers' aligned_width check.
  const unsigned shift = 8 * (4 - width - (offset & 3u));
  // A full word is handled apart because shifting a 32-bit 1 by 32 is undefined.
  return width == 4 ? word : (word >> shift) & ((1u << 8 * width) - 1);
}

// ---- The debugger ----------------------------------------------------------------------

DebugResult Bus::debug_read(uint32_t address, unsigned width, uint32_t& value) {
  fast_forward();
  if (!aligned_width(address, width)) return {DebugError::width, address};
  Module* module = nullptr;
  switch (region_of(address, &module)) {
    case Region::sram: value = sram_read(address, width); return {};
    case Region::siu: value = siu_read(address, width); return {};
    case Region::registers: {
      const FlashResult r = module->read_register(address, width, Initiator::debugger);
      if (r.status != FlashStatus::ok) return {DebugError::width, address};
      value = r.value;
      return {};
    }
    case Region::array: {
      std::array<uint8_t, 4> bytes{};
      const DebugResult r = debug_read_array(*module, address, std::span(bytes).first(width));
      if (!r.ok()) return r;
      value = 0;
      for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes[i];
      return {};
    }
    case Region::none: break;
  }
  return {DebugError::unmapped, address};
}

DebugResult Bus::debug_write(uint32_t address, unsigned width, uint32_t value) {
  fast_forward();
  if (!aligned_width(address, width)) return {DebugError::width, address};
  Module* module = nullptr;
  switch (region_of(address, &module)) {
    case Region::sram:
      // Stores from the last byte back: 0x1234 at width 2 puts 0x34 at the higher address, then
      // 0x12 below it.
      for (unsigned i = width; i-- > 0; value >>= 8) _sram[address - sram_base + i] = static_cast<uint8_t>(value);
      return {};
    case Region::siu: return {DebugError::read_only, address};
    case Region::array: return {DebugError::flash, address};
    case Region::registers:
      if (module->write_register(address, width, value, Initiator::debugger) != FlashStatus::ok) {
        return {DebugError::width, address};
      }
      return {};
    case Region::none: break;
  }
  return {DebugError::unmapped, address};
}

DebugResult Bus::debug_read_array(Module& module, uint32_t address, std::span<uint8_t> out) {
  for (const AddressRange& region : module.regions()) {
    if (address - region.address >= region.size) continue;
    // Compares with what is left of the region, so no end address can overflow. In a region of
    // 0x100 bytes at 0x1000, 0x20 bytes from 0x10F0 exceed the 0x10 left, and 0x1100 is reported.
    if (out.size() > region.size - (address - region.address)) {
      return {DebugError::unmapped, region.address + region.size};
    }
    const FlashResult r = module.read_bytes(address, out, Initiator::debugger);
    switch (r.status) {
      case FlashStatus::ok: return {};
      // For a poisoned read the module returns the address of the word in value, not data.
      case FlashStatus::poisoned: return {DebugError::ecc, r.value};
      case FlashStatus::stopped: return {DebugError::stopped, module.reg_base()};
      case FlashStatus::bus_error: return {DebugError::unmapped, address};
    }
  }
  return {DebugError::unmapped, address};
}

DebugResult Bus::debug_read_bytes(uint32_t address, std::span<uint8_t> out) {
  fast_forward();
  Module* module = nullptr;
  switch (region_of(address, &module)) {
    case Region::sram:
      if (out.size() > sram_size - (address - sram_base)) {
        return {DebugError::unmapped, sram_base + sram_size};
      }
      std::copy_n(_sram.begin() + (address - sram_base), out.size(), out.begin());
      return {};
    case Region::array: return debug_read_array(*module, address, out);
    default: return {DebugError::unmapped, address};
  }
}

DebugResult Bus::debug_write_bytes(uint32_t address, std::span<const uint8_t> bytes) {
  fast_forward();
  // The address to blame: the start itself, or the first byte past SRAM when the range begins
  // inside and runs over. What lies there picks the error.
  uint32_t refused = address;
  if (address - sram_base < sram_size) {
    if (bytes.size() <= sram_size - (address - sram_base)) {
      std::copy(bytes.begin(), bytes.end(), _sram.begin() + (address - sram_base));
      return {};
    }
    refused = sram_base + sram_size;
  }
  // Nothing is stored when any part of the range is refused.
  Module* module = nullptr;
  switch (region_of(refused, &module)) {
    case Region::array: return {DebugError::flash, refused};
    case Region::siu: return {DebugError::read_only, refused};
    default: return {DebugError::unmapped, refused};
  }
}

// ---- The core --------------------------------------------------------------------------

RamWindow Bus::ram_window() { return {sram_base, sram_size, _sram.data(), _ram_vle}; }

Access Bus::read(uint32_t address, unsigned width, uint32_t& value) {
  Module* module = nullptr;
  switch (region_of(address, &module)) {
    case Region::sram:
      // The core reads SRAM through its window; only an access straddling its end lands here.
      return Access::bus_error;
    case Region::siu:
      if (!aligned_width(address, width)) return Access::bus_error;
      value = siu_read(address, width);
      return Access::ok;
    case Region::array: {
      const FlashResult r = module->read_array(address, width, Initiator::core);
      value = r.value;
      return core_access(r.status);
    }
    case Region::registers: {
      const FlashResult r = module->read_register(address, width, Initiator::core);
      // value is set on failure too, so callers must go by the returned Access.
      value = r.value;
      return core_access(r.status);
    }
    case Region::none: break;
  }
  return Access::bus_error;
}

Access Bus::write(uint32_t address, unsigned width, uint32_t value) {
  Module* module = nullptr;
  switch (region_of(address, &module)) {
    case Region::array: return core_access(module->write_array(address, width, value, Initiator::core));
    case Region::registers:
      return core_access(module->write_register(address, width, value, Initiator::core));
    default: return Access::bus_error;
  }
}

// Flash, registers and the SIU supply no instructions; code can come only from the window that
// ram_window describes.
Access Bus::fetch(uint32_t, uint16_t&) { return Access::fetch_denied; }

void Bus::advance(uint64_t ticks) {
  for (auto& module : _modules) module->advance(ticks);
}

uint64_t Bus::ticks_to_next_event() {
  // Stays no_event when no module has anything due.
  uint64_t next = no_event;
  for (const auto& module : _modules) next = std::min(next, module->ticks_to_next_event());
  return next;
}

}  // namespace sim
