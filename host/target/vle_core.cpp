// Registers, runs, breakpoints, exceptions, memory access and the predecode cache of the core.
#include "host/target/vle_core.h"

#include <algorithm>

namespace sim {
namespace {

// How many instructions run between two looks at the wall clock.
constexpr uint64_t deadline_check_interval = 1u << 16;

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

VleCore::VleCore(TargetMemory& memory) : _memory(memory) { reset(); }

void VleCore::reset() {
  const uint32_t pvr = _regs.pvr;
  const uint32_t pir = _regs.pir;
  _regs = Registers{};
  _regs.pvr = pvr;
  _regs.pir = pir;
  _regs.ivpr = reset_ivpr;
  for (uint32_t n = 0; n < _regs.ivor.size(); ++n) _regs.ivor[n] = 16 * n;
}

int VleCore::add_breakpoint(uint32_t address) {
  for (int slot = 0; slot < max_breakpoints; ++slot) {
    if (_bp_used[slot]) continue;
    _bp_used[slot] = true;
    _bp_address[slot] = address;
    _bp_active[_bp_count++] = address;
    return slot + 1;
  }
  return 0;
}

void VleCore::remove_breakpoint(int id) {
  if (id < 1 || id > max_breakpoints || !_bp_used[id - 1]) return;
  _bp_used[id - 1] = false;
  _bp_count = 0;
  for (int slot = 0; slot < max_breakpoints; ++slot) {
    if (_bp_used[slot]) _bp_active[_bp_count++] = _bp_address[slot];
  }
}

void VleCore::set_safe_range(uint32_t begin, uint32_t length) {
  _safe_begin = begin;
  _safe_length = length;
}

void VleCore::inject_machine_check(uint64_t nth) { _inject_nth = nth; }

void VleCore::invalidate(uint32_t address, uint32_t length) {
  if (length == 0 || _predecoded.empty()) return;
  const uint64_t begin = std::max<uint64_t>(address, _ram.base);
  const uint64_t end = std::min<uint64_t>(uint64_t{address} + length, uint64_t{_ram.base} + _ram.size);
  if (begin < end) drop_predecoded(static_cast<uint32_t>(begin - _ram.base), static_cast<uint32_t>(end - begin));
}

// A write of [offset, offset + length) also spoils a 32-bit instruction that starts one
// halfword before it.
void VleCore::drop_predecoded(uint32_t offset, uint32_t length) {
  const uint32_t first = offset >> 1;
  const uint32_t last = (offset + length - 1) >> 1;
  for (uint32_t i = first > 0 ? first - 1 : 0; i <= last; ++i) _predecoded[i] = Insn{};
}

// Picks up the RAM window and the clock's next event.
void VleCore::start() {
  const RamWindow ram = _memory.ram_window();
  if (ram.base != _ram.base || ram.size != _ram.size || ram.bytes != _ram.bytes) {
    _predecoded.assign((ram.size + 1) / 2, Insn{});
  }
  _ram = ram;
  _fetch_size = ram.executable ? ram.size : 0;
  // Bit 0 of an instruction address does not exist.
  _regs.pc &= ~1u;
  _taken = Interrupt::none;
  after_bus_access();
}

RunResult VleCore::run(uint64_t budget, Clock::time_point deadline) {
  start();
  RunResult result;
  const uint64_t begin = _executed;
  const uint64_t budget_end = saturating_add(begin, budget);
  const uint64_t inject_at = _inject_nth == 0 ? UINT64_MAX : begin + _inject_nth - 1;
  _inject_nth = 0;
  uint64_t next_check = begin;
  for (;;) {
    if (_executed >= budget_end) {
      result.reason = StopReason::budget;
      break;
    }
    if (_executed >= next_check) {
      if (Clock::now() >= deadline) {
        result.reason = StopReason::deadline;
        break;
      }
      next_check = _executed + deadline_check_interval;
    }
    if (_executed == inject_at) {
      _regs.mcsr = mcsr_injected;
      take(Interrupt::machine_check);
      result.reason = StopReason::exception;
      break;
    }
    if (_executed >= _event_at) sync_clock();
    _slice_end = std::min({budget_end, next_check, _event_at, inject_at});
    if (!run_slice(begin, result)) break;
  }
  sync_clock();
  result.executed = _executed - begin;
  result.interrupt = _taken;
  return result;
}

// The bus sees every access at the tick it happens.
void VleCore::before_bus_access() {
  if (_executed != _told) _memory.advance(_executed - _told);
  _told = _executed;
}

// An access may have started something that ends by itself: the running slice stops there.
void VleCore::after_bus_access() {
  // An event due now happens at the next tick: the clock only moves with instructions.
  const uint64_t ticks = std::max<uint64_t>(_memory.ticks_to_next_event(), 1);
  _event_at = saturating_add(_told, ticks);
  _slice_end = std::min(_slice_end, _event_at);
}

void VleCore::sync_clock() {
  before_bus_access();
  after_bus_access();
}

bool VleCore::take_machine_check(uint32_t mcsr, uint32_t address) {
  _regs.mcsr = mcsr;
  _regs.mcar = address;
  return take(Interrupt::machine_check);
}

// Saves PC and MSR in the interrupt's pair and moves to its vector; always false, so an
// instruction can end with `return take(...)`.
bool VleCore::take(Interrupt interrupt) {
  const auto n = static_cast<unsigned>(interrupt);
  if (interrupt == Interrupt::machine_check) {
    _regs.mcsrr0 = _regs.pc;
    _regs.mcsrr1 = _regs.msr;
  } else {
    _regs.srr0 = _regs.pc;
    _regs.srr1 = _regs.msr;
  }
  if (interrupt == Interrupt::program) _regs.esr = esr_pil;
  _regs.pc = (_regs.ivpr & 0xFFFF0000u) | (_regs.ivor[n] & 0xFFF0u);
  _taken = interrupt;
  return false;
}

}  // namespace sim
