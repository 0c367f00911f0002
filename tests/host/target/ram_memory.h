// A bus for core tests: SRAM at 0x40000000 and a timer device that can write the SRAM.
#pragma once

#include <cstdint>

#include "host/target/ram_bus.h"

namespace ktxtest {

class RamMemory : public sim::RamBus {
 public:
  static constexpr uint32_t ram_base = 0x40000000u;
  static constexpr uint32_t ram_size = 0x10000u;
  /// Reads the low 32 bits of the clock (ticks advanced so far).
  static constexpr uint32_t clock_register = 0xC0000000u;
  /// Writing n arms the timer to expire n ticks later; reads 1 once it has expired.
  static constexpr uint32_t timer_register = 0xC0000004u;
  /// The RAM byte the timer sets to 1 when it expires, behind the core's back.
  static constexpr uint32_t timer_flag = 0x4000FF00u;
  /// A word whose reads fail as an uncorrectable error.
  static constexpr uint32_t poisoned_word = 0xC0000008u;

  RamMemory() : RamBus(ram_base, ram_size) {}

  uint64_t advance_calls = 0;

  sim::Access read(uint32_t address, unsigned width, uint32_t& value) override {
    if (width != 4) return sim::Access::bus_error;
    if (address == poisoned_word) return sim::Access::poisoned;
    if (address == clock_register) value = static_cast<uint32_t>(clock());
    else if (address == timer_register) value = _timer_expired ? 1 : 0;
    else return sim::Access::bus_error;
    return sim::Access::ok;
  }

  sim::Access write(uint32_t address, unsigned width, uint32_t value) override {
    if (width != 4 || address != timer_register) return sim::Access::bus_error;
    _timer_expired = false;
    _timer_at = clock() + value;
    _timer_armed = true;
    return sim::Access::ok;
  }

  void advance(uint64_t ticks) override {
    ++advance_calls;
    RamBus::advance(ticks);
    if (_timer_armed && clock() >= _timer_at) {
      _timer_armed = false;
      _timer_expired = true;
      bytes()[timer_flag - ram_base] = 1;
    }
  }

  uint64_t ticks_to_next_event() override { return _timer_armed ? _timer_at - clock() : sim::no_event; }

 private:
  bool _timer_armed = false;
  bool _timer_expired = false;
  uint64_t _timer_at = 0;
};

}  // namespace ktxtest
