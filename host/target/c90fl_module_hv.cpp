// The module's MCR state machine: program and erase sequences with the page latch, suspend
// and abort, the high-voltage clock, and what a step does to the arrays when it ends.
#include <algorithm>

#include "host/target/c90fl_module.h"

namespace sim {

// ---- MCR writes ------------------------------------------------------------------------

// The events are cleared first, then STOP, then the control bits in the order that lets one
// write finish a step and leave the mode, or enter a mode and find the latch still empty.
void Module::write_mcr(uint32_t value) {
  _mcr &= ~(value & w1c_bits());
  _mcr = (_mcr & ~mcr::stop) | (value & mcr::stop);
  if (!(value & mcr::ehv)) end_step();
  update_suspend(value);
  update_mode(value);
  if (value & mcr::ehv) start_step();
}

// EHV 1 -> 0: ends the step, or aborts it while it has not ended (suspended ones included).
void Module::end_step() {
  if (!(_mcr & mcr::ehv)) return;
  if (_pending) {
    _pending.reset();
    _mcr = (_mcr | mcr::done) & ~mcr::peg;
    settle_log(HvState::aborted);
  }
  _mcr &= ~mcr::ehv;
  drop_latch();
}

void Module::update_suspend(uint32_t value) {
  for (const uint32_t bit : {mcr::psus, mcr::esus}) {
    const bool erase_bit = bit == mcr::esus;
    const bool ours = _pending && (_pending->op != HvOp::program) == erase_bit;
    if ((value & bit) && !(_mcr & bit)) {
      // Suspending is only possible while a step of that kind runs.
      if (!ours || _pending->suspended) continue;
      _pending->suspended = true;
      _mcr |= bit | mcr::done;
    } else if (!(value & bit) && (_mcr & bit)) {
      _mcr &= ~bit;
      if (ours && _pending->suspended) {
        _pending->suspended = false;
        _mcr &= ~mcr::done;
      }
    }
  }
}

void Module::update_mode(uint32_t value) {
  const bool hv = (_mcr & mcr::ehv) != 0;
  if (!(value & mcr::pgm) && (_mcr & mcr::pgm) && !hv) {
    _mcr &= ~mcr::pgm;
    drop_latch();
  }
  if (!(value & mcr::ers) && (_mcr & mcr::ers) && !hv && !(_mcr & mcr::esus)) {
    _mcr &= ~mcr::ers;
    drop_latch();
  }
  if (hv || (_mcr & (mcr::stop | mcr::pgm | mcr::ers))) return;
  if (value & mcr::pgm) {
    _mcr |= mcr::pgm;
  } else if (value & mcr::ers) {
    _mcr |= mcr::ers;
  }
}

// EHV 0 -> 1: starts the step of the mode, once an interlock write has been latched.
void Module::start_step() {
  if ((_mcr & mcr::ehv) || !(_mcr & (mcr::pgm | mcr::ers)) || !_latched) return;
  _mcr = (_mcr | mcr::ehv) & ~mcr::peg;
  if (_mcr & mcr::pgm) {
    const bool quirk = _chip.biucr_quirk && (_biucr & biucr_bfen) != 0;
    return begin(HvOp::program, _timing.program, {_latch_block}, quirk);
  }
  if (_blocks[_latch_block].space == Space::shadow) {
    return begin(HvOp::shadow_erase, _timing.erase_base + _timing.erase_block, {_latch_block},
                 false);
  }
  std::vector<size_t> targets = selected_blocks();
  if (targets.empty()) {
    // Nothing to erase: the step passes at once, DONE never drops.
    _mcr |= mcr::peg;
    _hv_log.push_back({HvOp::erase, _latch_address, HvState::passed});
    return;
  }
  const uint64_t ticks = _timing.erase_base + _timing.erase_block * targets.size();
  begin(HvOp::erase, ticks, std::move(targets), false);
}

std::vector<size_t> Module::selected_blocks() const {
  std::vector<size_t> selected;
  for (size_t i = 0; i < _blocks.size(); ++i) {
    if (any_set(_blocks[i].bits.select_bits())) selected.push_back(i);
  }
  return selected;
}

// ---- Array writes ----------------------------------------------------------------------

FlashStatus Module::write_array(uint32_t address, unsigned width, uint32_t value, Initiator who) {
  enter(who);
  if (who == Initiator::debugger || !owns_array(address)) return FlashStatus::bus_error;
  if (_mcr & mcr::stop) return FlashStatus::stopped;
  if (width != 4 || (address & 3u) != 0 || (_mcr & mcr::ehv)) return FlashStatus::bus_error;
  if (_mcr & mcr::pgm) return program_write(address, value);
  if (_mcr & mcr::ers) {
    // Only the interlock write counts; its data and any later write are ignored.
    if (!_latched) latch(address, address);
    return FlashStatus::ok;
  }
  return FlashStatus::bus_error;
}

FlashStatus Module::program_write(uint32_t address, uint32_t value) {
  const uint32_t page = address & ~(_chip.page_size - 1);
  if (!_latched) {
    latch(address, page);
    _page.assign(_chip.page_size / 4, 0xFFFFFFFFu);
  } else if (page != _latch_address) {
    return FlashStatus::bus_error;
  }
  _page[(address - page) / 4] = value;
  return FlashStatus::ok;
}

void Module::latch(uint32_t address, uint32_t latched) {
  _latched = true;
  _latch_address = latched;
  _latch_block = block_of(address).value_or(0);
  _ar = address;
}

void Module::drop_latch() { _latched = false; }

// ---- The clock -------------------------------------------------------------------------

void Module::begin(HvOp op, uint64_t ticks, std::vector<size_t> targets, bool quirk) {
  _mcr &= ~mcr::done;
  _pending = Pending{op, ticks, false, _faults.hv_stuck, quirk, std::move(targets)};
  _hv_log.push_back({op, _latch_address, HvState::running});
}

void Module::fast_forward() {
  if (clock_running()) finish();
}

// ---- The end of a step -------------------------------------------------------------------

void Module::finish() {
  const Pending step = std::move(*_pending);
  _pending.reset();
  _mcr |= mcr::done;
  // An injected failure is used up by every step that ends, whatever else fails it.
  bool failed = injected_failure();
  if (step.quirk) _mcr |= mcr::rwe;
  failed = failed || step.quirk ||
           std::any_of(step.targets.begin(), step.targets.end(),
                       [this](size_t block) { return locked(block); });
  if (failed) {
    settle_log(HvState::failed);
    return;
  }
  if (!injected_no_effect()) apply(step);
  _mcr |= mcr::peg;
  settle_log(HvState::passed);
}

void Module::apply(const Pending& step) {
  if (step.op == HvOp::program) {
    commit_page();
    return;
  }
  for (size_t block : step.targets) erase_block(block);
}

void Module::settle_log(HvState state) {
  if (!_hv_log.empty() && _hv_log.back().state == HvState::running) _hv_log.back().state = state;
}

bool Module::injected_failure() {
  if (_faults.low_voltage) return true;
  if (_faults.hv_fail_count == 0) return false;
  --_faults.hv_fail_count;
  return true;
}

bool Module::injected_no_effect() {
  if (_faults.hv_no_effect_at == 0) return false;
  return --_faults.hv_no_effect_at == 0;
}

bool Module::locked(size_t block) const { return any_set(_blocks[block].bits.lock_bits()); }

std::optional<bool> Module::locked_at(uint32_t address) const {
  std::optional<size_t> block = block_of(address);
  if (!block) return std::nullopt;
  return locked(*block);
}

bool Module::any_set(std::span<const RegBit> bits) const {
  return std::any_of(bits.begin(), bits.end(),
                     [this](const RegBit& b) { return _locks[b.bank].test(b.reg, b.bit); });
}

// Programming can only clear bits.
void Module::commit_page() {
  uint8_t* bytes = bytes_at(_latch_address, _page.size() * 4);
  for (uint32_t word : _page) {
    for (int shift = 24; shift >= 0; shift -= 8) *bytes++ &= static_cast<uint8_t>(word >> shift);
  }
}

void Module::erase_block(size_t block) {
  const FlashBlock& b = _blocks[block];
  std::fill_n(bytes_at(b.address, b.size), b.size, uint8_t{0xFF});
  _poisoned.erase(_poisoned.lower_bound(b.address), _poisoned.lower_bound(b.address + b.size));
}

}  // namespace sim
