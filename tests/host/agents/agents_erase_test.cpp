// The FlashErase agents on the simulated chips: the selected blocks of every space and layout
// are erased and their neighbours kept; busy, stopped, locked and failing modules.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "agents/agent_bench.h"

namespace ktxtest::agents {
namespace {

using sim::Space;
namespace mcr = sim::mcr;

// The register base the locked-block case writes through on p5607. Offset 0x04 from it takes a
// password and then a lock value, as in unlock_all.
constexpr uint32_t R = 0xC3F88000u;

// The defaults describe a call on bank 0 with all blocks unlocked, no faults and a result of 0, so
// an entry names only what differs.
struct EraseCase {
  const char* name;
  const c90fl_agent_image* image;
  const char* chip;
  /// R4 shadow flags, R5 low, R6 mid, R7 high.
  std::array<uint32_t, 4> masks{};
  // Blocks by space and index that must end as 0xFF. All other blocks of the bank, fillers aside,
  // must stay 0x00, so an empty set demands that nothing was erased.
  std::set<std::pair<Space, int>> erased{};
  uint32_t result = 0;
  sim::SimFaults faults{};
  size_t bank = 0;
  uint32_t option = 0;
  // When false, the lock bits stay as the simulated chip starts with them.
  bool unlock = true;
  /// Run before the call, after unlocking.
  std::function<void(AgentBench&)> prepare = nullptr;
  /// High-voltage steps the call starts.
  std::optional<size_t> steps{};
};

const c90fl_agent_image* const std_image = &c90fl_agent_flash_erase_std;
const c90fl_agent_image* const wide_image = &c90fl_agent_flash_erase_wide;
const c90fl_agent_image* const dual_image = &c90fl_agent_flash_erase_dual;

// Bit n of a mask selects block n of its space. In the first case 0x5 is low 0 and 2, 0x2 is mid 1
// and 0x81 is high 0 and 7. The step counts take the low, mid and high blocks as one step and each
// shadow block as another: 2 there, and 3 for the dual case with both shadow blocks.
std::vector<EraseCase> erase_cases() {
  return {
      {.name = "standard: every space at once", .image = std_image, .chip = "p5607", .masks = {1, 0x5, 0x2, 0x81},
       .erased = {{Space::low, 0}, {Space::low, 2}, {Space::mid, 1}, {Space::high, 0}, {Space::high, 7},
                  {Space::shadow, 0}},
       .steps = 2},
      {.name = "standard: nothing selected, no step", .image = std_image, .chip = "p5607", .steps = 0},
      {.name = "standard: the shadow block alone", .image = std_image, .chip = "p5607", .masks = {1, 0, 0, 0},
       .erased = {{Space::shadow, 0}}, .steps = 1},
      {.name = "standard: no second shadow block", .image = std_image, .chip = "p5607", .masks = {2, 0, 0, 0},
       .steps = 0},
      {.name = "standard: the data flash bank", .image = std_image, .chip = "p5604", .masks = {0, 0x8, 0, 0},
       .erased = {{Space::low, 3}}, .bank = 1},
      {.name = "wide: low 11 at select bit 17, mid 1 in the lock bank", .image = wide_image, .chip = "p5674",
       .masks = {0, 0x801, 0x2, 0x80001},
       .erased = {{Space::low, 0}, {Space::low, 11}, {Space::mid, 1}, {Space::high, 0}, {Space::high, 19}}},
      {.name = "wide: low 10 at select bit 16, mid 0 at lock-bank bit 0", .image = wide_image, .chip = "p5674",
       .masks = {1, 0x400, 0x1, 0}, .erased = {{Space::low, 10}, {Space::mid, 0}, {Space::shadow, 0}}},
      {.name = "dual: both halves and both shadow blocks", .image = dual_image, .chip = "p5675k",
       .masks = {3, 0x8001, 0x1, 0x200},
       .erased = {{Space::low, 0}, {Space::low, 15}, {Space::mid, 0}, {Space::high, 9}, {Space::shadow, 0},
                  {Space::shadow, 1}},
       .steps = 3},
      {.name = "dual: the second shadow block alone", .image = dual_image, .chip = "p5675k", .masks = {2, 0, 0, 0},
       .erased = {{Space::shadow, 1}}},
      {.name = "a locked block fails the step", .image = std_image, .chip = "p5607", .masks = {0, 0x1, 0, 0},
       .result = 0x500, .unlock = false},
      {.name = "one locked selected block fails the whole erase", .image = std_image, .chip = "p5607",
       .masks = {1, 0x5, 0, 0}, .result = 0x500,
       .prepare = [](AgentBench& b) {
         b.write_reg(R + 0x04, 0xA1A11111u);
         // 0x4 is bit 2, so low 2 is locked while low 0, also selected by 0x5, is not. Low 0 must
         // still be kept, and the single step shows that the shadow block was not attempted.
         b.write_reg(R + 0x04, 0x4);
       },
       .steps = 1},
      {.name = "an erase left suspended: busy", .image = std_image, .chip = "p5607", .masks = {1, 0x1, 0, 0},
       .result = 0x300, .faults = {.busy_at_reset = mcr::ers | mcr::esus}, .steps = 0},
      {.name = "a stopped module", .image = std_image, .chip = "p5607", .masks = {1, 0x1, 0, 0}, .result = 0x500,
       .faults = {.stopped_at_reset = true}, .steps = 0},
      {.name = "low voltage", .image = std_image, .chip = "p5607", .masks = {1, 0x1, 0, 0}, .result = 0x500,
       .faults = {.low_voltage = true}},
      {.name = "DONE never comes", .image = wide_image, .chip = "p5674", .masks = {0, 0x1, 0, 0}, .result = 0x500,
       .faults = {.hv_stuck = true}},
      {.name = "a failed main step skips the shadow block", .image = std_image, .chip = "p5607",
       .masks = {1, 0x1, 0, 0}, .result = 0x500, .faults = {.hv_fail_count = 1}, .steps = 1},
      {.name = "option 1 saves and restores BIUCR", .image = std_image, .chip = "p5633", .masks = {1, 0x1, 0, 0x1},
       .erased = {{Space::low, 0}, {Space::high, 0}, {Space::shadow, 0}}, .option = 1},
  };
}

TEST(agents, flash_erase) {
  for (const EraseCase& c : erase_cases()) {
    SCOPED_TRACE(std::string(c.chip) + ": " + c.name);
    // A new chip for each case, so locks, contents and faults don't carry over to the next.
    AgentBench bench(c.chip, c.faults);
    const sim::BankDesc& bank = bench.bank(c.bank);
    const std::vector<sim::Block> blocks = sim::bank_blocks(bank);
    // Zeros go straight into the arrays, past the locks. Since an erased block reads 0xFF, both a
    // missed erase and an erase of a neighbour show up.
    for (const sim::Block& b : blocks) {
      if (!b.filler) bench.fill(b.address, b.size, 0x00);
    }
    // Unlocking comes before prepare, because it would clear the lock bit that prepare sets.
    if (c.unlock) bench.unlock_all();
    if (c.prepare) c.prepare(bench);
    // Read after prepare and just before the call, so a later difference comes from the agent.
    const uint32_t mcr_before = bench.reg(bank.reg_base);
    // The four masks land in R4 to R7 and the last value in R8.
    const AgentResult r = bench.call(*c.image, erase_gap, bench.config(c.bank, c.option),
                                     {c.masks[0], c.masks[1], c.masks[2], c.masks[3], 0xFFFFFFFFu});
    // A failed assertion leaves the whole test, so the remaining cases don't run; the trace above
    // names the one that stopped it.
    ASSERT_TRUE(r.status.ok()) << r.status.text;
    ASSERT_TRUE(r.at_return);
    EXPECT_EQ(hex(r.r3), hex(c.result));
    for (const sim::Block& b : blocks) {
      if (b.filler) continue;
      const bool erased = c.erased.count({b.space, b.index}) != 0;
      EXPECT_TRUE(bench.all(b.address, b.size, erased ? 0xFF : 0x00))
          << "block " << static_cast<int>(b.space) << "/" << int{b.index} << " at " << hex(b.address)
          << (erased ? " not erased" : " changed");
    }
    // An unset count checks nothing, while 0 demands that the call started no step.
    if (c.steps) {
      EXPECT_EQ(bench.target.runs().back().hv.size(), *c.steps);
    }
    // The module is left as found: out of erase mode, nothing selected, BIUCR restored.
    if (c.faults.busy_at_reset != 0) {
      // A module that was already busy must keep its suspended erase, so the whole register is
      // compared. In the other cases only the control bits must be clear, and the rest may change.
      EXPECT_EQ(hex(bench.reg(bank.reg_base)), hex(mcr_before));
    } else {
      EXPECT_EQ(bench.reg(bank.reg_base) & mcr::control, 0u);
    }
    EXPECT_EQ(bench.reg(bank.reg_base + 0x10), 0u);
    EXPECT_EQ(bench.reg(bank.reg_base + 0x14), 0u);
    for (const auto& module : bench.target.bus().modules()) {
      // An address of 0 means the module has no lock bank, so there is no second select register
      // to read.
      if (module->lock_bank_address() != 0) {
        EXPECT_EQ(bench.reg(module->lock_bank_address() + 0x10), 0u);
      }
    }
    // Expected in every case, also where option is 0 or the agent gave up early.
    EXPECT_EQ(bench.reg(bank.reg_base + 0x1C), 1u);
  }
}

}  // namespace
}  // namespace ktxtest::agents
