/*
 * Writes an agent, its configuration block and its registers into the simulated target, runs it to
 * a breakpoint and collects what it left behind. The setup is a chain on out.status: after a
 * failed step the later ones are skipped and the call returns before the run. Once the run has
 * been tried, its state is read back whatever its status.
 */
#include "host/target/agent_call.h"

namespace sim {

namespace {

constexpr uint32_t agent_start = sram_base;
constexpr uint32_t agent_timeout_ms = 20000;

}  // namespace

AgentCallResult call_agent(SimTarget& target, const AgentImage& image, uint32_t gap, const ConfigBlock& config,
                           const std::array<uint32_t, 5>& r) {
  AgentCallResult out;
  const auto bytes = static_cast<uint32_t>(image.halfwords.size() * 2);
  // Rounds up to a word boundary: with agent_start on one, 10 bytes of code and no gap put the
  // frame at offset 12.
  const uint32_t frame = (agent_start + bytes + gap + 3) & ~3u;
  const uint32_t lr = agent_start + (image.return_offset != 0 ? image.return_offset : bytes - 2);
  out.status = target.write_halfwords(agent_start, image.halfwords, true);
  if (out.status.ok()) out.status = target.write_words(frame + 16, config, false);
  const std::array<std::pair<const char*, uint32_t>, 8> regs = {{
      {"R3", frame + 16}, {"R4", r[0]}, {"R5", r[1]}, {"R6", r[2]}, {"R7", r[3]}, {"R8", r[4]},
      {"SP", frame}, {"LR", lr}}};
  for (const auto& [name, value] : regs) {
    if (out.status.ok()) out.status = target.write_register(name, value);
  }
  uint32_t bp = 0;
  if (out.status.ok()) out.status = target.set_breakpoint(lr, 32, bp);
  if (!out.status.ok()) return out;
  out.status = target.run({.start_addr = agent_start, .finish_addr = lr, .agent_size = bytes,
                           .safe_begin = agent_start, .safe_length = bytes, .timeout_ms = agent_timeout_ms});
  target.clear_breakpoint(bp);
  out.at_return = target.core().regs().pc == lr;
  out.r3 = target.core().regs().gpr[3];
  std::vector<uint8_t> block;
  // A failed read leaves out.config all zero and out.status as the run set it.
  if (target.read_bytes(frame + 16, 4 * config_words, block).ok()) {
    for (size_t i = 0; i < out.config.size(); ++i) {
      out.config[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
                      uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    }
  }
  return out;
}

}  // namespace sim
