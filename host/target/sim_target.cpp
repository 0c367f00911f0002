// The facade's construction, memory access, breakpoints, host-call faults and logs. Runs are
// in sim_target_run.cpp, registers in sim_target_registers.cpp, state files in
// sim_target_state.cpp.
#include "host/target/sim_target.h"

#include "host/target/sim_text.h"

namespace sim {

namespace {

// Takes the full 64 bits so that an address beyond the 32-bit space is reported as the caller gave
// it: 0x100000010 is printed whole, not cut down to 0x00000010.
HostStatus no_memory(uint64_t address) {
  return {host_error::no_memory, format("no memory at 0x%08llx", static_cast<unsigned long long>(address))};
}

// Bits of a single access: 8, 16 or 32.
bool access_bits(unsigned bits) { return bits == 8 || bits == 16 || bits == 32; }

// The count is 64 bits wide so that callers can multiply an element count by its size before the
// check. Exactly `max_transfer_bytes` still passes.
HostStatus transfer_limit(uint64_t bytes) {
  if (bytes <= max_transfer_bytes) return {};
  return {host_error::too_large,
          format("transfer of %llu bytes exceeds the limit", static_cast<unsigned long long>(bytes))};
}

}  // namespace

// The bus gets the member `_faults`, not the parameter, which has already been moved from at that
// point; later changes through faults() therefore act on the same object.
SimTarget::SimTarget(const ChipDesc& chip, SimFaults faults, TargetOptions options)
    : _faults(std::move(faults)),
      _options(options),
      _bus(chip, _faults, options.timing),
      _core(_bus),
      _cpu(chip.cpu) {
  // Set here and not in reset(), so a PVR given through set_pvr() is not put back to the chip's
  // own.
  _core.regs().pvr = chip.pvr;
}

void SimTarget::reset() {
  _bus.reset();
  _core.reset();
  // Registers written before a reset count as unwritten afterwards, so the next strict run poisons
  // them unless the host writes them again. Host-call counts and logs are left alone.
  _written_gprs = 0;
  _written_ctr = _written_cr = _written_xer = false;
}

// ---- Memory ----------------------------------------------------------------------------

HostStatus SimTarget::memory_error(const DebugResult& result, unsigned bits) const {
  const uint32_t a = result.address;
  switch (result.error) {
    // Success maps to the empty record, which lets write() return this function's result without
    // testing it first.
    case DebugError::none: return {};
    case DebugError::read_only: return {host_error::read_only, format("0x%08x is read-only", a)};
    case DebugError::unmapped: return no_memory(a);
    // A bad width or alignment shares the id of unmapped memory; only the text tells them apart.
    case DebugError::width: return {host_error::no_memory, format("no %u-bit access at 0x%08x", bits, a)};
    case DebugError::flash:
      return {host_error::flash_memory, format("0x%08x is flash memory: program it through the flash driver", a)};
    case DebugError::ecc:
      return {host_error::ecc, format("uncorrectable ECC error reading 0x%08x", a)};
    case DebugError::stopped:
      return {host_error::stopped, format("flash module at 0x%08x is stopped", a)};
  }
  return no_memory(a);
}

HostStatus SimTarget::read(uint64_t address, unsigned bits, uint64_t& value) {
  // Must precede the narrowing cast, or 0x140000000 would alias the start of SRAM.
  if (address > UINT32_MAX) return no_memory(address);
  const auto a = static_cast<uint32_t>(address);
  if (!access_bits(bits)) return memory_error({DebugError::width, a}, bits);
  uint32_t word = 0;
  const DebugResult result = _bus.debug_read(a, bits / 8, word);
  if (!result.ok()) return memory_error(result, bits);
  // Assigned on success only; a failed read leaves the caller's variable untouched.
  value = word;
  return {};
}

HostStatus SimTarget::write(uint64_t address, unsigned bits, uint64_t value) {
  if (address > UINT32_MAX) return no_memory(address);
  const auto a = static_cast<uint32_t>(address);
  // The width test comes first because it keeps the shift count at 8, 16 or 32. With bits 8, 0xFF
  // >> 8 is 0 and passes, while 0x1FF >> 8 is 1 and is refused as a width error.
  if (!access_bits(bits) || value >> bits != 0) return memory_error({DebugError::width, a}, bits);
  const DebugResult result = _bus.debug_write(a, bits / 8, static_cast<uint32_t>(value));
  // One unsigned comparison checks both ends of SRAM: 0x4000FFFC gives 0xFFFC and is inside, while
  // 0x3FFFFFFC wraps to 0xFFFFFFFC and is outside.
  if (result.ok() && a - sram_base < sram_size) _core.invalidate(a, bits / 8);
  return memory_error(result, bits);
}

HostStatus SimTarget::read_bytes(uint64_t address, uint32_t size, std::vector<uint8_t>& out) {
  // Checked before the buffer is allocated, so an oversized request costs no memory.
  if (HostStatus limit = transfer_limit(size); !limit.ok()) return limit;
  if (address > UINT32_MAX) return no_memory(address);
  // Filled locally and moved out at the end, so `out` keeps its old content when the read fails.
  std::vector<uint8_t> bytes(size);
  const DebugResult result = _bus.debug_read_bytes(static_cast<uint32_t>(address), bytes);
  if (!result.ok()) return memory_error(result, 8);
  out = std::move(bytes);
  return {};
}

// The core's decoded copies are dropped for every write, code or not: a stale copy would run
// old code where data overwrote it.
HostStatus SimTarget::write_bytes(uint64_t address, std::span<const uint8_t> bytes, bool) {
  if (HostStatus limit = transfer_limit(bytes.size()); !limit.ok()) return limit;
  if (address > UINT32_MAX) return no_memory(address);
  const auto a = static_cast<uint32_t>(address);
  const DebugResult result = _bus.debug_write_bytes(a, bytes);
  if (!result.ok()) return memory_error(result, 8);
  _core.invalidate(a, static_cast<uint32_t>(bytes.size()));
  return {};
}

HostStatus SimTarget::write_halfwords(uint64_t address, std::span<const uint16_t> data, bool instructions) {
  // Checked here as well as in write_bytes, so that an oversized request is refused before its
  // byte copy is built.
  if (HostStatus limit = transfer_limit(uint64_t{data.size()} * 2); !limit.ok()) return limit;
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size() * 2);
  for (uint16_t h : data) {
    bytes.push_back(static_cast<uint8_t>(h >> 8));
    bytes.push_back(static_cast<uint8_t>(h));
  }
  return write_bytes(address, bytes, instructions);
}

HostStatus SimTarget::write_words(uint64_t address, std::span<const uint32_t> data, bool instructions) {
  if (HostStatus limit = transfer_limit(uint64_t{data.size()} * 4); !limit.ok()) return limit;
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size() * 4);
  for (uint32_t w : data) {
    // The shift is signed so that the loop can end at -8. 0x11223344 is stored as 11 22 33 44.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return write_bytes(address, bytes, instructions);
}

// ---- Breakpoints -----------------------------------------------------------------------

HostStatus SimTarget::set_breakpoint(uint64_t address, uint32_t bits, uint32_t& id) {
  // The width is only validated; the core is given the address alone, so 16 and 32 behave alike.
  if (bits != 16 && bits != 32) return {host_error::breakpoint, format("breakpoint width %u", bits)};
  if (address > UINT32_MAX) return no_memory(address);
  const auto a = static_cast<uint32_t>(address);
  if (a & 1u) return {host_error::breakpoint, format("breakpoint at odd address 0x%08x", a)};
  if (!_bus.mapped(a)) return no_memory(a);
  // Slot 0 means that every breakpoint is taken, so valid ids start at 1.
  const int slot = _core.add_breakpoint(a);
  if (slot == 0) return {host_error::breakpoint, "no free breakpoint"};
  id = static_cast<uint32_t>(slot);
  return {};
}

void SimTarget::clear_breakpoint(uint32_t id) {
  // Bounding the unsigned id first keeps a huge value from turning into a negative slot in the
  // cast.
  if (id <= max_breakpoints) _core.remove_breakpoint(static_cast<int>(id));
}

// ---- Host calls and logs ---------------------------------------------------------------

HostStatus SimTarget::host_call(std::string_view function) {
  // The map's transparent comparison looks up the view directly; a string is built only on a
  // function's first call.
  auto it = _call_counts.find(function);
  if (it == _call_counts.end()) it = _call_counts.emplace(std::string(function), 0).first;
  // Counted even when no failure is set, so `nth` counts from the target's construction and not
  // from when the fault was set.
  ++it->second;
  const std::optional<HostCallFailure>& fail = _faults.host_call_fail;
  // Equality makes the failure happen once: with nth 2 the first call succeeds, the second fails
  // and the third succeeds again.
  if (!fail || fail->function != function || fail->nth != it->second) return {};
  return {host_error::injected, format("injected failure of %s", fail->function.c_str())};
}

void SimTarget::log_host_call(HostCallRecord call) {
  if (_options.keep_logs) _host_calls.push_back(std::move(call));
}

// Call counts and run totals survive, so clearing the logs does not restart the count towards an
// injected failure.
void SimTarget::clear_logs() {
  _host_calls.clear();
  _runs.clear();
}

}  // namespace sim
