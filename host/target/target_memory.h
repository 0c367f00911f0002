// What the simulated core needs of the bus behind it: data accesses with a status, the RAM it
// may touch directly, and the clock of the devices on the bus.
#pragma once

#include <cstdint>

namespace sim {

/// The outcome of one access by the core.
enum class Access : uint8_t {
  ok,
  /// No device answers, or the device refuses the access: a machine check.
  bus_error,
  /// The word carries an uncorrectable error (the device has set its error flag): a machine check.
  poisoned,
  /// Instructions may not be fetched from there: an instruction-storage exception.
  fetch_denied,
};

/// RAM the core reads and writes itself, bypassing `read`/`write`: `size` bytes at `bytes`,
/// target addresses [base, base + size), big-endian, any alignment.
struct RamWindow {
  uint32_t base = 0;
  uint32_t size = 0;
  uint8_t* bytes = nullptr;
  /// Instructions may be fetched from the window.
  bool executable = false;
};

/// Returned by `ticks_to_next_event` when nothing on the bus changes by itself.
inline constexpr uint64_t no_event = UINT64_MAX;

/// The bus as the core sees it. One tick is one executed instruction.
class TargetMemory {
 public:
  virtual ~TargetMemory() = default;
  /// The RAM window; the core asks for it again at the start of every run and step.
  virtual RamWindow ram_window() = 0;
  /// Reads width (1, 2 or 4) bytes at address outside the RAM window into value, big-endian.
  virtual Access read(uint32_t address, unsigned width, uint32_t& value) = 0;
  /// Writes the low width (1, 2 or 4) bytes of value at address outside the RAM window.
  virtual Access write(uint32_t address, unsigned width, uint32_t value) = 0;
  /// Fetches the halfword at address outside the RAM window (`fetch_denied` where code may not run).
  virtual Access fetch(uint32_t address, uint16_t& halfword) = 0;
  /// Moves the devices' clock on by ticks; the core calls it before every access through this
  /// interface, when an event is due and when a run or step ends.
  virtual void advance(uint64_t ticks) = 0;
  /// Ticks from now until a device changes state by itself, or `no_event`; asked after every
  /// access through this interface and every `advance`.
  virtual uint64_t ticks_to_next_event() = 0;
};

}  // namespace sim
