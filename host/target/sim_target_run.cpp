// Agent runs: strict mode, the budget and the wall-clock backstop, the safe range, the
// injected core faults, and the run log.
#include <chrono>

#include "host/target/sim_target.h"
#include "host/target/sim_text.h"
#include "shared/indgen.h"

namespace sim {

namespace {

// Carries one agent run from its start address to a status for the host. run() sets PC, lets
// log_start snapshot the registers, has run_core execute within an instruction budget and a
// wall-clock deadline, and hands the result to log_stop. One RunRecord passes through both log
// steps and joins _runs at the end. The faults in _faults act at different points: spin and
// exception_at inside run_core, result_override after it.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

bool timed_out(StopReason reason) { return reason == StopReason::budget || reason == StopReason::deadline; }

}  // namespace

HostStatus SimTarget::run(const AgentRun& agent) {
  if (agent.start_addr > UINT32_MAX) {
    return {host_error::no_memory,
            format("no memory at 0x%08llx", static_cast<unsigned long long>(agent.start_addr))};
  }
  Registers& r = _core.regs();
  r.pc = static_cast<uint32_t>(agent.start_addr);
  poison_unwritten();
  RunRecord record;
  log_start(agent, record);
  // Leaves just this run's entries for log_stop to copy.
  for (const auto& module : _bus.modules()) module->clear_hv_log();

  const RunResult result = run_core(agent);
  // The override replaces r3 after a breakpoint stop; after another stop it stays armed for a
  // later run. It comes before log_stop, so the record shows the replaced value.
  if (result.reason == StopReason::breakpoint && _faults.result_override) {
    r.gpr[3] = *_faults.result_override;
    _faults.result_override.reset();
  }
  _bus.fast_forward();
  log_stop(result, record);
  // A breakpoint or an exception returns a default status here; budget and deadline alone count as
  // a timeout.
  if (!timed_out(result.reason)) return {};
  return {host_error::timeout, format("target run timed out after %u ms (pc 0x%08x)", agent.timeout_ms, r.pc)};
}

RunResult SimTarget::run_core(const AgentRun& agent) {
  const uint64_t budget = saturating_mul(agent.timeout_ms, _options.instructions_per_ms);
  // A begin beyond 32 bits means no protected range: length 0 protects nothing.
  const bool safe = agent.safe_begin <= UINT32_MAX;
  _core.set_safe_range(safe ? static_cast<uint32_t>(agent.safe_begin) : 0, safe ? agent.safe_length : 0);
  RunResult result;
  if (_faults.spin) {
    // The core spins where it started: the whole budget passes without progress.
    _bus.advance(budget);
    result.reason = StopReason::budget;
    result.executed = budget;
  } else {
    _core.inject_machine_check(_faults.exception_at);
    // One-shot: without the reset each later run would fault again.
    _faults.exception_at = 0;
    const auto deadline = VleCore::Clock::now() + std::chrono::milliseconds(agent.timeout_ms);
    result = _core.run(budget, deadline);
  }
  _core.set_safe_range(0, 0);
  return result;
}

// The ten words at address when they lie in SRAM, else zeros; read behind the bus's back, so
// logging changes nothing.
std::array<uint32_t, config_words> SimTarget::config_block(uint32_t address) {
  std::array<uint32_t, config_words> words{};
  const uint32_t offset = address - sram_base;
  // An address below sram_base wraps to a large offset and fails the first test; the second wants
  // the whole block inside.
  if (offset >= sram_size || sram_size - offset < 4 * config_words) return words;
  const uint8_t* bytes = _bus.sram().data() + offset;
  for (uint32_t& word : words) {
    for (int i = 0; i < 4; ++i) word = word << 8 | *bytes++;
  }
  return words;
}

void SimTarget::log_start(const AgentRun& agent, RunRecord& record) {
  if (!_options.keep_logs) return;
  const Registers& r = _core.regs();
  record.start = r.pc;
  const uint32_t offset = r.pc - sram_base;
  if (offset < sram_size && agent.agent_size <= sram_size - offset) {
    record.image_crc = gen_crc32(_bus.sram().data() + offset, agent.agent_size);
  }
  for (size_t i = 0; i < record.args.size(); ++i) record.args[i] = r.gpr[3 + i];
  record.sp = r.gpr[1];
  record.lr = r.lr;
  record.config_at_start = config_block(r.gpr[3]);
}

void SimTarget::log_stop(const RunResult& result, RunRecord& record) {
  if (!_options.keep_logs) return;
  const Registers& r = _core.regs();
  // r3 may hold the agent's result by now, so the block is found through the r3 saved at the
  // start.
  record.config_at_stop = config_block(record.args[0]);
  record.reason = result.reason;
  record.interrupt = result.interrupt;
  record.pc = r.pc;
  record.r3 = r.gpr[3];
  record.executed = result.executed;
  for (const auto& module : _bus.modules()) {
    record.hv.insert(record.hv.end(), module->hv_log().begin(), module->hv_log().end());
  }
  _runs.push_back(std::move(record));
}

}  // namespace sim
