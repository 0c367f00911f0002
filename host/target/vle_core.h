// The simulated VLE core: register file, instruction semantics, exceptions, runs with
// breakpoints, a write-protected range and a budget, and a predecode cache of its RAM.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "host/target/target_memory.h"
#include "host/target/vle_decode.h"

namespace sim {

/// The core's registers; all 32-bit.
struct Registers {
  std::array<uint32_t, 32> gpr{};
  uint32_t pc = 0;
  uint32_t lr = 0;
  uint32_t ctr = 0;
  uint32_t cr = 0;
  uint32_t xer = 0;
  uint32_t msr = 0;
  uint32_t pvr = 0;
  uint32_t pir = 0;
  uint32_t srr0 = 0;
  uint32_t srr1 = 0;
  uint32_t csrr0 = 0;
  uint32_t csrr1 = 0;
  uint32_t dsrr0 = 0;
  uint32_t dsrr1 = 0;
  uint32_t mcsrr0 = 0;
  uint32_t mcsrr1 = 0;
  uint32_t esr = 0;
  uint32_t mcsr = 0;
  uint32_t mcar = 0;
  uint32_t dear = 0;
  uint32_t dbsr = 0;
  uint32_t tsr = 0;
  uint32_t tcr = 0;
  uint32_t ivpr = 0;
  std::array<uint32_t, 16> ivor{};
  std::array<uint32_t, 4> sprg{};

  bool operator==(const Registers&) const = default;
};

/// IVPR after reset; IVORn is 16 * n.
inline constexpr uint32_t reset_ivpr = 0xFFF00000u;
/// ESR after a program exception: illegal instruction.
inline constexpr uint32_t esr_pil = 0x08000000u;
/// ESR after a data-storage exception: the access was a store.
inline constexpr uint32_t esr_st = 0x00800000u;
/// MCSR after a machine check of a load (our bit).
inline constexpr uint32_t mcsr_read = 0x00000010u;
/// MCSR after a machine check of a store (our bit).
inline constexpr uint32_t mcsr_write = 0x00000008u;
/// MCSR after an injected machine check (our bit).
inline constexpr uint32_t mcsr_injected = 0x00000001u;
/// XER[SO], copied into CR0[SO] by every CR0 update.
inline constexpr uint32_t xer_so = 0x80000000u;

/// The interrupts the core takes; the value is the IVOR number.
enum class Interrupt : uint8_t {
  none = 0,
  machine_check = 1,
  data_storage = 2,
  instruction_storage = 3,
  program = 6,
};

/// Why `step` or `run` returned.
enum class StopReason : uint8_t {
  /// `step` executed its instruction.
  stepped,
  /// PC is the address of an active breakpoint; the instruction there has not run.
  breakpoint,
  /// An interrupt was taken: PC is its vector, nothing fetched there.
  exception,
  /// The instruction budget is used up.
  budget,
  /// The wall-clock deadline has passed.
  deadline,
};

struct RunResult {
  StopReason reason = StopReason::stepped;
  /// The interrupt taken, for `StopReason::exception`.
  Interrupt interrupt = Interrupt::none;
  /// Instructions completed (one clock tick each).
  uint64_t executed = 0;
};

inline constexpr int max_breakpoints = 4;

class VleCore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit VleCore(TargetMemory& memory);

  /// The register file, for reading and writing between runs.
  Registers& regs() { return _regs; }
  const Registers& regs() const { return _regs; }
  /// Sets every register to its reset value except PVR and PIR; keeps breakpoints.
  void reset();

  /// The id (1 to 4) of a new breakpoint at address, or 0 when all four are in use.
  int add_breakpoint(uint32_t address);
  /// Frees breakpoint id; nothing for an id not in use.
  void remove_breakpoint(int id);
  /// Makes [begin, begin + length) refuse the core's stores (a data-storage exception);
  /// length 0 protects nothing.
  void set_safe_range(uint32_t begin, uint32_t length);
  /// Arms a machine check before the nth instruction (from 1) of the next run; 0 disarms.
  void inject_machine_check(uint64_t nth);
  /// Drops the predecoded instructions of [address, address + length); whoever writes the RAM
  /// window other than this core calls it.
  void invalidate(uint32_t address, uint32_t length);

  /// Executes the instruction at PC, whatever breakpoint is there.
  RunResult step();
  /// Executes from PC until a breakpoint (not at the first instruction), an exception, budget
  /// instructions or the deadline, which is looked at every few ten thousand instructions.
  RunResult run(uint64_t budget, Clock::time_point deadline);

 private:
  void start();
  bool run_slice(uint64_t run_begin, RunResult& result);
  /// One RAM halfword's decoded instruction.
  struct Predecoded {
    /// length 0: not decoded yet.
    Insn insn;
    /// A breakpoint was at the address when it was decoded; adding or removing one drops it.
    bool breakpoint = false;
  };
  const Predecoded* decoded_at_pc() const;
  const Insn* fetch();
  const Insn* fetch_outside();
  bool execute(const Insn& insn);
  bool load(uint32_t address, unsigned width, uint32_t& value);
  bool load_outside(uint32_t address, unsigned width, uint32_t& value);
  bool store(uint32_t address, unsigned width, uint32_t value);
  bool store_outside(uint32_t address, unsigned width, uint32_t value);
  bool in_safe_range(uint32_t address, unsigned width) const;
  void drop_predecoded(uint32_t offset, uint32_t length);
  void before_bus_access();
  void after_bus_access();
  void sync_clock();
  bool at_breakpoint() const;
  bool take(Interrupt interrupt);
  bool take_machine_check(uint32_t mcsr, uint32_t address);

  TargetMemory& _memory;
  Registers _regs;
  RamWindow _ram;
  /// The window's size when it is executable, else 0.
  uint32_t _fetch_size = 0;
  std::vector<Predecoded> _predecoded;
  /// Where instructions fetched outside the window are decoded.
  Insn _outside;
  Interrupt _taken = Interrupt::none;

  /// What a free breakpoint slot holds: odd, so never the PC, which a run keeps even.
  static constexpr uint32_t no_breakpoint = 1;
  /// The breakpoints' addresses, compared with the PC where the predecode cache has no mark.
  std::array<uint32_t, max_breakpoints> _bp_address{no_breakpoint, no_breakpoint, no_breakpoint, no_breakpoint};
  std::array<bool, max_breakpoints> _bp_used{};

  uint32_t _safe_begin = 0;
  uint32_t _safe_length = 0;
  uint64_t _inject_nth = 0;

  // The clock: instructions completed in the core's life, how many of them the memory has
  // been told of, and when its next event is due (on the same count).
  uint64_t _executed = 0;
  uint64_t _told = 0;
  uint64_t _event_at = UINT64_MAX;
  /// The count at which the running slice must end.
  uint64_t _slice_end = 0;
};

}  // namespace sim
