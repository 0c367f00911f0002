// Runs a programming agent on a simulated target the way the driver's agent call does: the
// image at the agent start, the configuration block at frame + 16, R3 to R8, SP and LR, a
// breakpoint at LR and one run. For tests and benchmarks of the agents without the driver.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/target/sim_target.h"

namespace sim {

/// An agent's code and the offset of its return point (0: the last halfword).
struct AgentImage {
  std::span<const uint16_t> halfwords{};
  uint32_t return_offset = 0;
};

using ConfigBlock = std::array<uint32_t, config_words>;

struct AgentCallResult {
  /// The first host error of the call's steps.
  HostStatus status{};
  /// The run stopped at the return point (else the driver reports a hardware exception).
  bool at_return = false;
  uint32_t r3 = 0;
  /// The configuration block after the run.
  ConfigBlock config{};
};

/// One agent call with `gap` bytes between the image and its frame; r holds R4 to R8.
AgentCallResult call_agent(SimTarget& target, const AgentImage& image, uint32_t gap, const ConfigBlock& config,
                           const std::array<uint32_t, 5>& r);

}  // namespace sim
