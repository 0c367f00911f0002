// The smallest bus a core can run on: one RAM window and nothing else (every other access is
// a bus error, no fetch outside the RAM, no device events). Tests and benchmarks build on it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/target/target_memory.h"

namespace sim {

class RamBus : public TargetMemory {
 public:
  RamBus(uint32_t base, uint32_t size) : _base(base), _bytes(size, 0) {}

  /// The RAM's contents, from its base.
  std::vector<uint8_t>& bytes() { return _bytes; }
  /// Ticks the core has reported so far.
  uint64_t clock() const { return _clock; }
  /// Whether code may run from the RAM (initially true).
  void set_executable(bool executable) { _executable = executable; }

  /// Stores halfwords big-endian from address on.
  void put16(uint32_t address, const std::vector<uint16_t>& halfwords) {
    for (uint16_t hw : halfwords) {
      _bytes.at(address - _base) = static_cast<uint8_t>(hw >> 8);
      _bytes.at(address - _base + 1) = static_cast<uint8_t>(hw);
      address += 2;
    }
  }
  /// The big-endian word at address.
  uint32_t get32(uint32_t address) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) value = value << 8 | _bytes.at(address - _base + i);
    return value;
  }

  RamWindow ram_window() override {
    return {_base, static_cast<uint32_t>(_bytes.size()), _bytes.data(), _executable};
  }
  Access read(uint32_t, unsigned, uint32_t&) override { return Access::bus_error; }
  Access write(uint32_t, unsigned, uint32_t) override { return Access::bus_error; }
  Access fetch(uint32_t, uint16_t&) override { return Access::fetch_denied; }
  void advance(uint64_t ticks) override { _clock += ticks; }
  uint64_t ticks_to_next_event() override { return no_event; }

 private:
  uint32_t _base;
  std::vector<uint8_t> _bytes;
  bool _executable = true;
  uint64_t _clock = 0;
};

}  // namespace sim
