// The faults a test or the host's --fault option injects into a simulated target. The flash
// modules act on the first group; the core and the host act on the second.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/target/lock_layout.h"

namespace sim {

/// A lock or select bit that reads 1 from reset on and ignores clearing. `block_address` is
/// the address of the register block holding it: a module's registers or its lock bank.
struct StuckLockBit {
  uint32_t block_address = 0;
  LockReg reg = LockReg::lmlr;
  uint8_t bit = 0;
};

/// The nth call (from 1) of the host function named `function` fails.
struct HostCallFailure {
  std::string function{};
  unsigned nth = 1;
};

struct SimFaults {
  // ---- Flash modules -------------------------------------------------------------------
  /// MCR control bits (PGM, PSUS, ERS, ESUS, EHV) set at reset, e.g. ERS|ESUS: an erase left
  /// suspended.
  uint32_t busy_at_reset = 0;
  /// Every high-voltage step ends with PEG 0.
  bool low_voltage = false;
  /// The next n high-voltage steps end with PEG 0; counted down as they end, across modules.
  unsigned hv_fail_count = 0;
  /// The nth high-voltage step from now (from 1; 0: none) ends with PEG 1 but leaves the arrays
  /// as they were, as a module would that reports what it did not do; counted across modules.
  unsigned hv_no_effect_at = 0;
  /// High-voltage steps never end (DONE stays 0, also when a halt fast-forwards them).
  bool hv_stuck = false;
  /// MCR[STOP] is set at reset.
  bool stopped_at_reset = false;
  /// MCR event bits (EER, RWE; EDC, SBC on C90LC modules) set at reset.
  uint32_t events_at_reset = 0;
  /// The password LMLR, HLR and SLMLR expect (indexed by `LockReg`), in place of the standard.
  std::array<std::optional<uint32_t>, 3> password{};
  std::vector<StuckLockBit> stuck_lock{};
  /// Word addresses of the arrays whose reads fail as uncorrectable; erasing clears them.
  std::vector<uint32_t> ecc_words{};

  // ---- Core and host ---------------------------------------------------------------------
  /// A machine check before the nth instruction (from 1) of the next run; 0: none.
  uint64_t exception_at = 0;
  /// R3 is replaced by this value at the next breakpoint stop.
  std::optional<uint32_t> result_override{};
  std::optional<HostCallFailure> host_call_fail{};
  /// The core never reaches the breakpoint.
  bool spin = false;
};

}  // namespace sim
