// Instructions per second of the simulated VLE core on agent-like code: a programming
// agent's inner loop (load a word, store it, read it back, compare, address arithmetic,
// count down), all in SRAM, with a memcpy of the bytes the loop copied as the reference; and
// the committed FlashProgram agent programming 1 MiB into a simulated chip's flash model.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/target/agent_call.h"
#include "host/target/chips.h"
#include "host/target/ram_bus.h"
#include "host/target/sim_target.h"
#include "host/target/vle_core.h"
#include "services/flash/c90fl/agents/agent_images.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t ram_base = 0x40000000u;
constexpr uint32_t code = ram_base + 0x100;
constexpr uint64_t budget = 200'000'000;
constexpr int rounds = 5;
// Instructions per copied word in the inner loop below.
constexpr uint64_t loop_length = 11;

// outer: r6 := 0x40001000, r7 := 0x40008000, CTR := 128
// inner: lwz r4,0(r6); stw r4,0(r7); lwz r3,0(r7); cmp r3,r4; bne fail;
//        rlwinm r24,r6,0,24,29; cmpl16i r24,0xFC; addi r6,4; addi r7,4; bdnz inner; b outer
// fail:  se_illegal
const std::vector<uint16_t> agent_loop = {
    0x70C8, 0xE000, 0x70C2, 0xC000, 0x70E8, 0xE000, 0x70F0, 0xC000, 0x4FF5, 0x2005, 0x00B5,
    0xC046, 0xD047, 0xC037, 0x0C43, 0xE20A, 0x74D8, 0x063B, 0x7018, 0xA8FC, 0x2036, 0x2037,
    0x7A20, 0xFFEA, 0xE8E8, 0x0000,
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double core_seconds(uint64_t& executed) {
  sim::RamBus bus(ram_base, 0x10000);
  bus.put16(code, agent_loop);
  sim::VleCore core(bus);
  core.regs().pc = code;
  const Clock::time_point start = Clock::now();
  const sim::RunResult result = core.run(budget, start + std::chrono::seconds(60));
  const double seconds = seconds_since(start);
  executed = result.executed;
  if (result.reason != sim::StopReason::budget) std::printf("warning: the loop stopped early\n");
  return seconds;
}

double memcpy_seconds(uint64_t bytes) {
  std::vector<uint8_t> from(512, 0x5A);
  std::vector<uint8_t> to(512, 0);
  const Clock::time_point start = Clock::now();
  for (uint64_t done = 0; done < bytes; done += from.size()) {
    std::memcpy(to.data(), from.data(), from.size());
    // Keeps the copies from being folded into one.
    asm volatile("" : : "r"(to.data()) : "memory");
  }
  return seconds_since(start);
}

// The FlashProgram agent writes 1 MiB into p5674's main array from the host's staging area,
// a chunk per agent call as the driver programs; only the runs are timed.
constexpr uint32_t program_bytes = 0x100000;
constexpr uint32_t program_chunk = 0x8000;
constexpr uint32_t staging = sim::sram_base + sim::agent_area_size;
constexpr uint32_t program_gap = 192;

void unlock(sim::SimTarget& target, uint32_t regs) {
  for (auto [offset, password] : {std::pair{0x04u, 0xA1A11111u}, {0x08u, 0xB2B22222u}, {0x0Cu, 0xC3C33333u}}) {
    target.write(regs + offset, 32, password);
    target.write(regs + offset, 32, 0);
  }
}

double flash_program_seconds(uint64_t& executed) {
  sim::SimTarget target(*sim::find_chip("p5674"), {}, {.keep_logs = true});
  const sim::BankDesc& bank = target.chip().banks[0];
  for (const auto& module : target.bus().modules()) {
    unlock(target, module->reg_base());
    if (module->lock_bank_address() != 0) unlock(target, module->lock_bank_address());
  }
  const sim::ConfigBlock config = {bank.reg_base, bank.base, bank.size, 0xFFC000, 0x4000, 12, 2, 20,
                                   target.chip().page_size, 0};
  const c90fl_agent_image& image = c90fl_agent_flash_program_std;
  const sim::AgentImage agent{{image.halfwords, image.bytes / 2}, image.return_offset};
  std::vector<uint8_t> data(program_chunk);
  double seconds = 0;
  executed = 0;
  for (uint32_t offset = 0; offset < program_bytes; offset += program_chunk) {
    for (uint32_t i = 0; i < program_chunk; ++i) data[i] = static_cast<uint8_t>((offset + i) * 13u);
    target.write_bytes(staging, data, false);
    const Clock::time_point start = Clock::now();
    const sim::AgentCallResult r =
        sim::call_agent(target, agent, program_gap, config, {offset, program_chunk, staging, 0xFFFFFFFFu, 0});
    seconds += seconds_since(start);
    if (!r.status.ok() || !r.at_return || r.r3 != 0) std::printf("warning: a FlashProgram call failed\n");
    executed += target.runs().back().executed;
  }
  return seconds;
}

}  // namespace

int main() {
  std::vector<double> core_times;
  std::vector<double> copy_times;
  uint64_t executed = 0;
  for (int i = 0; i < rounds; ++i) {
    core_times.push_back(core_seconds(executed));
    copy_times.push_back(memcpy_seconds(executed / loop_length * 4));
  }
  const double core_time = median(core_times);
  std::printf("vle core, agent-like loop: %.1f M instructions/s (%llu instructions, median of %d: %.3f s; "
              "target >= 100 M/s)\n",
              executed / core_time / 1e6, static_cast<unsigned long long>(executed), rounds, core_time);
  std::printf("reference, memcpy of the %llu bytes the loop copied: %.3f s\n",
              static_cast<unsigned long long>(executed / loop_length * 4), median(copy_times));
  std::vector<double> program_times;
  uint64_t program_executed = 0;
  for (int i = 0; i < rounds; ++i) program_times.push_back(flash_program_seconds(program_executed));
  const double program_time = median(program_times);
  std::printf("vle core, FlashProgram agent against the flash model: %.1f M instructions/s "
              "(1 MiB in %llu instructions, %.1f per byte, median of %d: %.3f s)\n",
              program_executed / program_time / 1e6, static_cast<unsigned long long>(program_executed),
              static_cast<double>(program_executed) / program_bytes, rounds, program_time);
  return 0;
}
