// Instructions per second of the simulated VLE core on agent-like code: a programming
// agent's inner loop (load a word, store it, read it back, compare, address arithmetic,
// count down), all in SRAM. The reference is a memcpy of the bytes the loop copied.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/target/ram_bus.h"
#include "host/target/vle_core.h"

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
  return 0;
}
