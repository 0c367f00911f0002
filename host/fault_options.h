// The --fault NAME=VALUE options of flashhost: the injections of the simulated target and the
// host's own settings that reproduce a failure.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/debugger_host.h"
#include "host/target/sim_target.h"

namespace flashhost {

/// Everything the faults set before the target is built.
struct TargetSetup {
  sim::SimFaults faults{};
  sim::TargetOptions target{};
  HostOptions host{};
  /// RAM_VLE of the target.
  bool ram_vle = true;
};

/// Applies the faults in order; a one-line message naming the first bad one, else empty.
std::string apply_faults(const std::vector<std::pair<std::string, std::string>>& faults, TargetSetup& setup);

/// The names --fault takes, one a line with what the value means, for --help.
const char* fault_help_text();

}  // namespace flashhost
