// The FlashProgram agents on the simulated chips: aligned and partial words, AND semantics,
// the range check, page sizes, the BIUCR option, failing and busy modules, and a whole MiB.
#include <gtest/gtest.h>

#include <optional>

#include "agents/agent_bench.h"

namespace ktxtest::agents {
namespace {

namespace mcr = sim::mcr;

// Runs the flash programming agents on simulated chips from a table of cases and compares the
// flash, the result in r3 and the module's registers with what each case predicts. Each case gets
// a fresh AgentBench; the test fills the flash, puts the source bytes in the staging area, builds
// the config words and makes one call, in that order, since the call works on all three. A second
// test programs one MiB in chunks on a single bench, so there the flash carries over from call to
// call.
const c90fl_agent_image* const std_image = &c90fl_agent_flash_program_std;
const c90fl_agent_image* const dual_image = &c90fl_agent_flash_program_dual;

// 37 is odd, so 256 bytes in a row take every value once, and i >> 8 shifts the next 256 by one.
// Bytes 0x8000 apart differ by 0x80, so a 32 KiB chunk written in its neighbour's place shows up;
// the data repeats after 64 KiB.
std::vector<uint8_t> pattern(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i + seed) * 37u + (i >> 8));
  return bytes;
}

struct ProgramCase {
  const char* name;
  const c90fl_agent_image* image = std_image;
  const char* chip = "p5604";
  uint32_t dest = 0;
  uint32_t size = 0;
  /// The source's offset in the staging area.
  uint32_t source = 0;
  uint32_t result = 0;
  /// What the flash holds before (0xFF: erased).
  uint8_t before = 0xFF;
  // Replaces config word 8; unset keeps the value the bench supplies.
  std::optional<uint32_t> page{};
  uint32_t option = 0;
  sim::SimFaults faults{};
  bool unlock = true;
  bool at_return = true;
  std::optional<size_t> steps{};
};

// Steps follow from the pages touched, not from the bytes: 13 bytes at 0x1003 end at 0x100F and
// touch the 8-byte pages 0x1000 and 0x1008, so 2 steps; 64 bytes at 0x10008 with 16-byte pages
// touch 0x10000 to 0x10040, so 5. Result 0x200 goes with a range outside the allowed flash, 0x400
// with a module that cannot or does not finish a step.
std::vector<ProgramCase> program_cases() {
  return {
      {.name = "aligned words over several pages", .dest = 0x1000, .size = 64, .steps = 8},
      {.name = "partial words at both ends, misaligned source", .dest = 0x1003, .size = 13, .source = 1,
       .steps = 2},
      {.name = "one byte", .dest = 0x2006, .size = 1, .source = 3, .steps = 1},
      {.name = "programming only clears bits", .dest = 0x1000, .size = 32, .before = 0x0F},
      {.name = "no bytes", .dest = 0x1000, .size = 0, .steps = 0},
      {.name = "past the end of the main array", .dest = 0x7FFF8, .size = 16, .result = 0x200, .steps = 0},
      {.name = "between the main array and the shadow block", .dest = 0x100000, .size = 4, .result = 0x200},
      {.name = "a range that wraps", .dest = 0xFFFFFFF0u, .size = 0x20, .result = 0x200},
      {.name = "from bank 0 into bank 1", .chip = "p5600", .dest = 0x7FFF0, .size = 0x20,
       .result = 0x200},
      {.name = "the shadow block", .dest = 0x200000, .size = 32},
      {.name = "the second shadow block is outside one shadow block", .chip = "p5675k", .dest = 0xFFC000,
       .size = 16, .result = 0x200},
      {.name = "dual: the second shadow block", .image = dual_image, .chip = "p5675k", .dest = 0xFFC000,
       .size = 16},
      {.name = "dual: past the second shadow block", .image = dual_image, .chip = "p5675k", .dest = 0xFFFFF8,
       .size = 16, .result = 0x200},
      {.name = "16-byte pages", .chip = "p5674", .dest = 0x10008, .size = 64, .steps = 5},
      {.name = "a page size below 4 falls back to words", .dest = 0x3000, .size = 16, .page = 2, .steps = 4},
      {.name = "a page size not a power of two falls back to words", .dest = 0x3000, .size = 16, .page = 12,
       .steps = 4},
      {.name = "a page larger than the module's: machine check", .dest = 0x4000, .size = 16, .page = 16,
       .at_return = false},
      {.name = "BIUCR quirk: option 1 clears BFEN during the steps", .chip = "p5633", .dest = 0x1000, .size = 32,
       .option = 1},
      {.name = "BIUCR quirk: without option 1 every step fails", .chip = "p5633", .dest = 0x1000, .size = 32,
       .result = 0x400},
      {.name = "a locked block", .dest = 0x1000, .size = 8, .result = 0x400, .unlock = false},
      {.name = "busy", .dest = 0x1000, .size = 8, .result = 0x400,
       .faults = {.busy_at_reset = mcr::ers | mcr::esus}, .steps = 0},
      {.name = "stopped", .dest = 0x1000, .size = 8, .result = 0x400, .faults = {.stopped_at_reset = true},
       .steps = 0},
      {.name = "low voltage", .dest = 0x1000, .size = 8, .result = 0x400, .faults = {.low_voltage = true}},
      {.name = "a failed step ends the call", .dest = 0x1000, .size = 64, .result = 0x400,
       .faults = {.hv_fail_count = 1}, .steps = 1},
      {.name = "DONE never comes", .dest = 0x1000, .size = 8, .result = 0x400, .faults = {.hv_stuck = true}},
  };
}

TEST(agents, flash_program) {
  for (const ProgramCase& c : program_cases()) {
    SCOPED_TRACE(std::string(c.chip) + ": " + c.name);
    AgentBench bench(c.chip, c.faults);
    const sim::BankDesc& bank = bench.bank();
    if (c.unlock) bench.unlock_all();
    // The range, rounded to 16 bytes, holds `before`; up to 16 bytes around it stay erased.
    const bool in_flash = c.result == 0 && c.size != 0;
    uint64_t lo = 0;
    uint64_t hi = 0;
    if (in_flash) {
      const sim::AddressRange region = bench.region_of(c.dest);
      // Worked in 64 bits so that the sums cannot wrap near the top of the address space. For 13
      // bytes at 0x1003, first is 0x1000 and last 0x1010, which gives a window from 0xFF0 to
      // 0x1020; at the edge of a region the window is cut to the region.
      const uint64_t first = c.dest & ~uint64_t{0xF};
      const uint64_t last = (uint64_t{c.dest} + c.size + 15) & ~uint64_t{0xF};
      lo = std::max<uint64_t>(region.address, first >= 16 ? first - 16 : 0);
      hi = std::min<uint64_t>(uint64_t{region.address} + region.size, last + 16);
      bench.fill(static_cast<uint32_t>(first), static_cast<uint32_t>(last - first), c.before);
    }
    const std::vector<uint8_t> data = pattern(c.size, c.dest);
    ASSERT_TRUE(bench.target.write_bytes(staging + c.source, data, false).ok());
    Config config = bench.config(0, c.option);
    if (c.page) config[8] = *c.page;
    const uint32_t mcr_before = bench.reg(bank.reg_base);
    const AgentResult r = bench.call(*c.image, program_gap, config, {c.dest, c.size, staging + c.source, 0xFFFFFFFFu, 0});
    ASSERT_TRUE(r.status.ok()) << r.status.text;
    ASSERT_EQ(r.at_return, c.at_return);
    if (!c.at_return) continue;
    EXPECT_EQ(hex(r.r3), hex(c.result));
    if (c.steps) {
      // The last run is the call just made; 0 steps means that the agent gave up before it started
      // programming.
      EXPECT_EQ(bench.target.runs().back().hv.size(), *c.steps);
    }
    if (in_flash) {
      const std::span<uint8_t> flash = bench.array(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo));
      for (uint64_t a = lo; a < hi; ++a) {
        const bool rounded = a >= (c.dest & ~0xFu) && a < ((uint64_t{c.dest} + c.size + 15) & ~uint64_t{0xF});
        const bool inside = a >= c.dest && a - c.dest < c.size;
        // Three zones: bytes in the range become old AND new, the rest of the 16-byte rounding
        // keeps `before`, and the margin stays 0xFF. With `before` 0x0F a data byte 0xA5 must read
        // 0x05.
        const uint8_t expected = inside ? static_cast<uint8_t>(c.before & data[a - c.dest]) : rounded ? c.before : 0xFF;
        ASSERT_EQ(hex(flash[a - lo]), hex(expected)) << "at " << hex(a);
      }
    }
    if (c.result == 0x400) {
      // These cases were not filled, so the flash was erased at the start and must still be: when
      // the first step of 64 bytes fails, the later ones must not be programmed either.
      EXPECT_TRUE(bench.all(c.dest & ~3u, (c.size + 3) & ~3u, 0xFF));
    }
    if (c.faults.busy_at_reset != 0) {
      EXPECT_EQ(hex(bench.reg(bank.reg_base)), hex(mcr_before));
    } else {
      EXPECT_EQ(bench.reg(bank.reg_base) & mcr::control, 0u);
    }
    // Checked for failed calls too, so whatever a call changes here for its steps must be back in
    // place at return.
    EXPECT_EQ(bench.reg(bank.reg_base + 0x1C), 1u);
  }
}

TEST(agents, flash_program_one_mib) {
  AgentBench bench("p5674");
  bench.unlock_all();
  constexpr uint32_t chunk = 0x8000;
  constexpr uint32_t total = 0x100000;
  const std::vector<uint8_t> data = pattern(total, 5);
  // 32 calls of 32 KiB share one staging area, so each chunk has to be programmed before the next
  // is written over it.
  for (uint32_t offset = 0; offset < total; offset += chunk) {
    ASSERT_TRUE(bench.target.write_bytes(staging, {data.data() + offset, chunk}, false).ok());
    const AgentResult r = bench.call(c90fl_agent_flash_program_std, program_gap, bench.config(),
                                     {0x80000 + offset, chunk, staging, 0xFFFFFFFFu, 0});
    ASSERT_TRUE(r.status.ok() && r.at_return) << r.status.text;
    ASSERT_EQ(r.r3, 0u);
  }
  // Compared after the last call, so a chunk damaged by a later call is found as well.
  const std::span<uint8_t> flash = bench.array(0x80000, total);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), data.begin()));
  EXPECT_TRUE(bench.all(0x7FFF0, 16, 0xFF));
  EXPECT_TRUE(bench.all(0x180000, 16, 0xFF));
}

}  // namespace
}  // namespace ktxtest::agents
