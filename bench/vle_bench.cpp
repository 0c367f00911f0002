// Instructions per second of the simulated VLE core on agent-like code, each beside a native
// build of the same loop measured in the same run (the simulator's slowdown factor): a
// programming agent's inner loop (load a word, store it, read it back, compare, address
// arithmetic, count down), all in SRAM; and the committed FlashProgram agent programming
// 1 MiB into a simulated chip's flash model, beside the same page sequence written natively
// to the same model.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Where the native loop leaves its comparison, as the agent leaves it in CR0.
volatile bool compare_sink = false;

// The agent loop above, compiled: words copied from 0x1000 to 0x8000 of a RAM, 128 at a
// time, each read back and compared, with the same address test.
double native_loop_seconds(uint64_t words) {
  std::vector<uint32_t> ram(0x10000 / 4, 0x5A5A5A5Au);
  volatile uint32_t* memory = ram.data();
  const Clock::time_point start = Clock::now();
  for (uint64_t done = 0; done < words;) {
    uint32_t from = 0x1000;
    uint32_t to = 0x8000;
    for (int count = 128; count > 0 && done < words; --count, ++done) {
      const uint32_t value = memory[from / 4];
      memory[to / 4] = value;
      if (memory[to / 4] != value) std::printf("warning: the native loop failed\n");
      compare_sink = (from & 0xFC) == 0xFC;
      from += 4;
      to += 4;
    }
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

// A p5674 with every block unlocked.
void unlock_all(sim::SimTarget& target) {
  for (const auto& module : target.bus().modules()) {
    unlock(target, module->reg_base());
    if (module->lock_bank_address() != 0) unlock(target, module->lock_bank_address());
  }
}

void fill_chunk(std::vector<uint8_t>& data, uint32_t offset) {
  for (uint32_t i = 0; i < program_chunk; ++i) data[i] = static_cast<uint8_t>((offset + i) * 13u);
}

double flash_program_seconds(uint64_t& executed) {
  sim::SimTarget target(*sim::find_chip("p5674"), {}, {.keep_logs = true});
  const sim::BankDesc& bank = target.chip().banks[0];
  unlock_all(target);
  const sim::ConfigBlock config = {bank.reg_base, bank.base, bank.size, 0xFFC000, 0x4000, 12, 2, 20,
                                   target.chip().page_size, 0};
  const c90fl_agent_image& image = c90fl_agent_flash_program_std;
  const sim::AgentImage agent{{image.halfwords, image.bytes / 2}, image.return_offset};
  std::vector<uint8_t> data(program_chunk);
  double seconds = 0;
  executed = 0;
  for (uint32_t offset = 0; offset < program_bytes; offset += program_chunk) {
    fill_chunk(data, offset);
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

// What the agent does for one chunk, as host code on the core's bus: each word taken from the
// staged bytes (the core reads SRAM through its window, as this reads the host's copy) and
// written to the array, a page's high-voltage step started and polled (the clock moving on
// as the agent's four-instruction poll loop moves it), then checked.
bool native_program_chunk(sim::Bus& bus, const std::vector<uint8_t>& data, uint32_t regs, uint32_t address,
                          uint32_t page_size) {
  using namespace sim;
  bool ok = bus.write(regs + reg_mcr, 4, mcr::pgm) == Access::ok;
  for (uint32_t at = 0; ok && at < program_chunk; at += 4) {
    const uint32_t word = uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
    ok = bus.write(address + at, 4, word) == Access::ok;
    if (!ok || (at + 4) % page_size != 0) continue;
    bus.write(regs + reg_mcr, 4, mcr::pgm | mcr::ehv);
    uint32_t status = 0;
    for (bus.read(regs + reg_mcr, 4, status); (status & mcr::done) == 0; bus.read(regs + reg_mcr, 4, status)) {
      bus.advance(4);
    }
    ok = (status & mcr::peg) != 0;
    bus.write(regs + reg_mcr, 4, mcr::pgm);
  }
  bus.write(regs + reg_mcr, 4, 0);
  return ok;
}

double native_program_seconds() {
  sim::SimTarget target(*sim::find_chip("p5674"));
  const sim::BankDesc& bank = target.chip().banks[0];
  unlock_all(target);
  std::vector<uint8_t> data(program_chunk);
  double seconds = 0;
  for (uint32_t offset = 0; offset < program_bytes; offset += program_chunk) {
    fill_chunk(data, offset);
    const Clock::time_point start = Clock::now();
    const bool ok =
        native_program_chunk(target.bus(), data, bank.reg_base, bank.base + offset, target.chip().page_size);
    seconds += seconds_since(start);
    if (!ok) std::printf("warning: a native page program failed\n");
  }
  return seconds;
}

}  // namespace

int main() {
  std::vector<double> core_times;
  std::vector<double> native_times;
  uint64_t executed = 0;
  for (int i = 0; i < rounds; ++i) {
    core_times.push_back(core_seconds(executed));
    native_times.push_back(native_loop_seconds(executed / loop_length));
  }
  const double core_time = median(core_times);
  const double native_time = median(native_times);
  std::printf("vle core, agent-like loop: %.1f M instructions/s (%llu instructions, median of %d: %.3f s; "
              "target >= 100 M/s)\n",
              executed / core_time / 1e6, static_cast<unsigned long long>(executed), rounds, core_time);
  std::printf("  native build of the same loop: %.3f s; the simulator is %.1f times slower\n", native_time,
              core_time / native_time);
  std::vector<double> program_times;
  std::vector<double> native_program_times;
  uint64_t program_executed = 0;
  for (int i = 0; i < rounds; ++i) {
    program_times.push_back(flash_program_seconds(program_executed));
    native_program_times.push_back(native_program_seconds());
  }
  const double program_time = median(program_times);
  const double native_program_time = median(native_program_times);
  std::printf("vle core, FlashProgram agent against the flash model: %.1f M instructions/s "
              "(1 MiB in %llu instructions, %.1f per byte, median of %d: %.3f s)\n",
              program_executed / program_time / 1e6, static_cast<unsigned long long>(program_executed),
              static_cast<double>(program_executed) / program_bytes, rounds, program_time);
  std::printf("  native build of the same page sequence against the same model: %.3f s; the simulator is %.1f "
              "times slower\n",
              native_program_time, program_time / native_program_time);
  return 0;
}
