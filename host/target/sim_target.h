// One simulated chip as the debugger host sees it: registers by name, memory, breakpoints,
// agent runs, the injected faults that act on the core and the host, the logs tests read,
// identification overrides and the flash arrays' state files. Failures come back as host
// error records {id, text}.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/target/bus.h"
#include "host/target/chips.h"
#include "host/target/sim_faults.h"
#include "host/target/vle_core.h"

namespace sim {

/// The ids of the host's error records.
namespace host_error {
inline constexpr uint32_t bad_register = 0x10;
inline constexpr uint32_t read_only = 0x11;
inline constexpr uint32_t no_memory = 0x12;
inline constexpr uint32_t flash_memory = 0x13;
inline constexpr uint32_t ecc = 0x14;
inline constexpr uint32_t stopped = 0x15;
inline constexpr uint32_t breakpoint = 0x16;
inline constexpr uint32_t timeout = 0x17;
inline constexpr uint32_t too_large = 0x18;
inline constexpr uint32_t injected = 0x19;
}  // namespace host_error

/// A host error record: id 0 and no text when the operation succeeded.
struct HostStatus {
  uint32_t id = 0;
  std::string text{};

  bool ok() const { return id == 0; }
};

/// What strict mode puts into the registers an agent was not given.
inline constexpr uint32_t poison_value = 0xDEADBEEFu;
/// The most bytes one debugger transfer moves.
inline constexpr uint32_t max_transfer_bytes = 0x100000u;

struct TargetOptions {
  /// A run's instruction budget per millisecond of its timeout.
  uint64_t instructions_per_ms = 10000;
  /// Registers the host did not write before a run hold `poison_value` (see `run`).
  bool strict = true;
  /// Keep the host-call log and the run log (tests read them; a long session need not).
  bool keep_logs = true;
  HvTiming timing{};
};

/// One agent run as the host is asked for it.
struct AgentRun {
  uint64_t start_addr = 0;
  /// Informational: the run stops by breakpoint only.
  uint64_t finish_addr = 0;
  uint32_t agent_size = 0;
  uint64_t safe_begin = 0;
  uint32_t safe_length = 0;
  uint32_t timeout_ms = 0;
};

/// Words of the agents' configuration block.
inline constexpr int config_words = 10;

/// One run in the run log.
struct RunRecord {
  /// CRC-32 of the agent_size bytes at start_addr when the run began.
  uint32_t image_crc = 0;
  uint32_t start = 0;
  /// R3 to R8, SP and LR when the run began.
  std::array<uint32_t, 6> args{};
  uint32_t sp = 0;
  uint32_t lr = 0;
  /// The ten words at R3 when the run began and when it stopped (0 where R3 is not RAM).
  std::array<uint32_t, config_words> config_at_start{};
  std::array<uint32_t, config_words> config_at_stop{};
  StopReason reason = StopReason::stepped;
  Interrupt interrupt = Interrupt::none;
  uint32_t pc = 0;
  uint32_t r3 = 0;
  uint64_t executed = 0;
  /// The high-voltage steps of every module started during the run, with their outcomes.
  std::vector<HvOutcome> hv{};
};

/// What the runs of a target's life add up to.
struct RunTotals {
  uint64_t runs = 0;
  uint64_t instructions = 0;
  /// Processor time of the process spent inside the runs.
  double cpu_seconds = 0;
};

/// One host function the host answered, in the host's text form.
struct HostCallRecord {
  std::string function{};
  std::string inputs{};
  std::string outputs{};
};

class SimTarget {
 public:
  /// The chip after reset, arrays erased, with the faults and options given.
  explicit SimTarget(const ChipDesc& chip, SimFaults faults = {}, TargetOptions options = {});
  SimTarget(const SimTarget&) = delete;
  SimTarget& operator=(const SimTarget&) = delete;

  const ChipDesc& chip() const { return _bus.chip(); }
  /// The faults, changeable between calls.
  SimFaults& faults() { return _faults; }
  TargetOptions& options() { return _options; }
  Bus& bus() { return _bus; }
  VleCore& core() { return _core; }
  /// Resets the core, the modules' registers and locks; the arrays, SRAM, breakpoints and
  /// identification overrides are kept.
  void reset();

  // ---- Identification ----------------------------------------------------------------
  const std::string& cpu_string() const { return _cpu; }
  void set_cpu_string(std::string cpu) { _cpu = std::move(cpu); }
  void set_pvr(uint32_t pvr) { _core.regs().pvr = pvr; }
  /// RAM_VLE: whether the agent RAM is a VLE page (fetching from it is allowed).
  bool ram_vle() const { return _bus.ram_vle(); }
  void set_ram_vle(bool vle) { _bus.set_ram_vle(vle); }

  // ---- Registers by name (ASCII case ignored) -----------------------------------------
  HostStatus read_register(std::string_view name, uint64_t& value);
  /// Fails for read-only registers and for values wider than 32 bits.
  HostStatus write_register(std::string_view name, uint64_t value);

  // ---- Memory --------------------------------------------------------------------------
  /// One access of bits 8, 16 or 32, naturally aligned.
  HostStatus read(uint64_t address, unsigned bits, uint64_t& value);
  HostStatus write(uint64_t address, unsigned bits, uint64_t value);
  /// size bytes from one region (SRAM, one array, one shadow block), at most 1 MiB.
  HostStatus read_bytes(uint64_t address, uint32_t size, std::vector<uint8_t>& out);
  /// Stores big-endian bytes into SRAM; `instructions` drops the core's decoded copies.
  HostStatus write_bytes(uint64_t address, std::span<const uint8_t> bytes, bool instructions);
  /// Stores elements big-endian into SRAM.
  HostStatus write_halfwords(uint64_t address, std::span<const uint16_t> data, bool instructions);
  HostStatus write_words(uint64_t address, std::span<const uint32_t> data, bool instructions);

  // ---- Breakpoints ---------------------------------------------------------------------
  /// A breakpoint of width 16 or 32 at an even, mapped address; id 1 to 4.
  HostStatus set_breakpoint(uint64_t address, uint32_t bits, uint32_t& id);
  /// Frees breakpoint id; an unknown id is ignored.
  void clear_breakpoint(uint32_t id);

  // ---- Runs ----------------------------------------------------------------------------
  /// Runs from start_addr until a breakpoint, an exception (both succeed) or the budget of
  /// timeout_ms times `instructions_per_ms` instructions or timeout_ms of wall-clock time (a
  /// host error); then completes the modules' running steps and logs the run.
  HostStatus run(const AgentRun& agent);

  // ---- Host calls and logs -------------------------------------------------------------
  /// Counts a call of the host function; the error record of an injected failure of it.
  HostStatus host_call(std::string_view function);
  void log_host_call(HostCallRecord call);
  const std::vector<HostCallRecord>& host_calls() const { return _host_calls; }
  const std::vector<RunRecord>& runs() const { return _runs; }
  /// Kept whether or not the logs are.
  const RunTotals& run_totals() const { return _run_totals; }
  void clear_logs();

  // ---- State files ---------------------------------------------------------------------
  /// The flash arrays as the content of a state file.
  std::string state_text();
  /// Loads the flash arrays from a state file's content written by state_text for the same
  /// chip; a one-line message beginning with name_in_messages on failure (nothing changed),
  /// else empty.
  std::string load_state_text(std::string_view text, const std::string& name_in_messages);

 private:
  /// Where a named register lives; `value` is null for RAM_VLE, which the bus holds.
  struct RegisterSlot {
    uint32_t* value = nullptr;
    bool read_only = false;
  };
  std::optional<RegisterSlot> find_register(std::string_view name);
  void poison_unwritten();
  void log_start(const AgentRun& agent, RunRecord& record);
  void log_stop(const RunResult& result, RunRecord& record);
  std::array<uint32_t, config_words> config_block(uint32_t address);
  RunResult run_core(const AgentRun& agent);
  HostStatus memory_error(const DebugResult& result, unsigned bits) const;

  // The modules keep a reference to the faults: they come first.
  SimFaults _faults;
  TargetOptions _options;
  Bus _bus;
  VleCore _core;
  std::string _cpu;
  /// GPRs (bits 0-31) written through write_register since the last run.
  uint32_t _written_gprs = 0;
  bool _written_ctr = false;
  bool _written_cr = false;
  bool _written_xer = false;
  std::map<std::string, unsigned, std::less<>> _call_counts;
  std::vector<HostCallRecord> _host_calls;
  std::vector<RunRecord> _runs;
  RunTotals _run_totals;
};

}  // namespace sim
