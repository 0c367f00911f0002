// The FlashInit and SetLock agents on the simulated chips: FlashInit's geometry and flags for
// every bank, SetLock's lock fields for every image and indicator.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "agents/agent_bench.h"

namespace ktxtest::agents {
namespace {

constexpr uint32_t R = 0xC3F88000u;
constexpr uint32_t W = R + 0x4000u;   // the wide layout's lock bank
constexpr uint32_t M = 0xC3FB0000u;   // the dual layout's lock bank
constexpr uint32_t lme = 0x80000000u;
constexpr uint32_t EER = 0x8000u;
constexpr uint32_t RWE = 0x4000u;

// ---- FlashInit ---------------------------------------------------------------------------

struct InitCase {
  const char* chip;
  size_t bank;
  uint32_t main, low, mid, high;
  uint32_t result = 0;
  sim::SimFaults faults{};
};

TEST(agents, flash_init) {
  const std::vector<InitCase> cases = {
      {"p5604", 0, 0x80000, 6, 2, 0},
      {"p5604", 1, 0x10000, 4, 0, 0},
      {"p5674", 0, 0x300000, 12, 2, 20},
      {"p5633", 0, 0x100000, 6, 2, 4},
      {"p5607", 0, 0x180000, 6, 2, 8},
      {"p5643", 0, 0x200000, 6, 2, 12},
      {"p5668", 0, 0x200000, 6, 2, 12},
      {"p5675k", 0, 0x200000, 16, 2, 10},
      {"p5600", 0, 0x80000, 6, 2, 0},
      // The MCR of bank 1 claims no low space: the driver repairs the counts.
      {"p5600", 1, 0x80000, 0, 2, 2},
      {"p5600", 2, 0x80000, 6, 2, 0},
      {"p5604", 0, 0x80000, 6, 2, 0, 2, {.events_at_reset = EER}},
      {"p5604", 0, 0x80000, 6, 2, 0, 1, {.events_at_reset = RWE}},
      {"p5674", 0, 0x300000, 12, 2, 20, 3, {.events_at_reset = EER | RWE}},
      // A busy or stopped module is reported as it is and left so.
      {"p5604", 0, 0x80000, 6, 2, 0, 0, {.busy_at_reset = sim::mcr::ers | sim::mcr::esus}},
      {"p5604", 0, 0x80000, 6, 2, 0, 0, {.stopped_at_reset = true}},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " bank " + std::to_string(c.bank));
    AgentBench bench(c.chip, c.faults);
    const uint32_t mcr = bench.bank(c.bank).reg_base;
    const uint32_t before = bench.reg(mcr);
    // Words the agent does not own keep what the driver put there.
    Config config;
    for (uint32_t i = 0; i < config.size(); ++i) config[i] = 0xA0 + i;
    config[0] = mcr;
    const AgentResult r = bench.call(c90fl_agent_flash_init, init_gap, config);
    ASSERT_TRUE(r.status.ok()) << r.status.text;
    ASSERT_TRUE(r.at_return);
    EXPECT_EQ(r.r3, c.result);
    Config expected = config;
    expected[2] = c.main;
    expected[5] = c.low;
    expected[6] = c.mid;
    expected[7] = c.high;
    EXPECT_EQ(r.config, expected);
    EXPECT_EQ(hex(bench.reg(mcr)), hex(before));
  }
}

// ---- SetLock -----------------------------------------------------------------------------

constexpr uint32_t lmlr(uint32_t regs) { return regs + 0x04; }
constexpr uint32_t hlr(uint32_t regs) { return regs + 0x08; }
constexpr uint32_t slmlr(uint32_t regs) { return regs + 0x0C; }

struct LockCase {
  const char* name;
  const c90fl_agent_image* image;
  const char* chip;
  uint32_t indicator;
  uint32_t bits;
  uint32_t result = 0;
  /// Registers that differ from their reset values afterwards, with their whole value.
  std::map<uint32_t, uint32_t> changed{};
  sim::SimFaults faults{};
  /// A first call with the same image and arguments, so the register is enabled already.
  bool twice = false;
};

// The lock registers of the chips below and their values at reset (all implemented bits set).
const std::map<std::string, std::map<uint32_t, uint32_t>> reset_locks = {
    // 6 low, 2 mid, 8 high blocks, a shadow block.
    {"p5607", {{lmlr(R), 0x0013003F}, {slmlr(R), 0x0013003F}, {hlr(R), 0x000000FF}}},
    // Low blocks 0-9 at bits 0-9, 10-11 at 16-17; mid 0 at W bit 0, mid 1 at W bit 16; 20 high.
    {"p5674", {{lmlr(R), 0x001303FF}, {slmlr(R), 0x001303FF}, {hlr(R), 0x000FFFFF},
               {lmlr(W), 0x00010001}, {slmlr(W), 0x00010001}}},
    // Low 0-7 in R, 8-15 in M; both mid blocks in both; 10 high; shadow 0 in R, 1 in M.
    {"p5675k", {{lmlr(R), 0x001300FF}, {slmlr(R), 0x001300FF}, {hlr(R), 0x000003FF},
                {lmlr(M), 0x001300FF}, {slmlr(M), 0x001300FF}}},
};

std::vector<LockCase> standard_cases(const c90fl_agent_image* image, uint32_t base) {
  const char* chip = "p5607";
  return {
      {"shadow primary", image, chip, 0, 0, 0, {{lmlr(R), lme | 0x0003003F}}},
      {"shadow secondary", image, chip, 1, 0, 0, {{slmlr(R), lme | 0x0003003F}}},
      {"low primary", image, chip, base + 0, 0x15, 0, {{lmlr(R), lme | 0x00130015}}},
      {"low secondary", image, chip, base + 1, 0, 0, {{slmlr(R), lme | 0x00130000}}},
      {"mid primary", image, chip, base + 2, 0x2, 0, {{lmlr(R), lme | 0x0012003F}}},
      {"mid secondary", image, chip, base + 3, 0, 0, {{slmlr(R), lme | 0x0010003F}}},
      {"high", image, chip, base + 4, 0x0F, 0, {{hlr(R), lme | 0x0F}}},
      {"beyond high", image, chip, base + 5, 0, 0x100},
  };
}

std::vector<LockCase> wide_cases(const c90fl_agent_image* image, uint32_t base) {
  const char* chip = "p5674";
  return {
      {"shadow primary", image, chip, 0, 0, 0, {{lmlr(R), lme | 0x000303FF}}},
      {"shadow secondary", image, chip, 1, 0, 0, {{slmlr(R), lme | 0x000303FF}}},
      {"low primary: bits 11..10 to 17..16", image, chip, base + 0, 0x801, 0, {{lmlr(R), lme | 0x00120001}}},
      {"low secondary", image, chip, base + 1, 0, 0, {{slmlr(R), lme | 0x00100000}}},
      {"mid primary: bit 1 to 16 of the lock bank", image, chip, base + 2, 0x2, 0, {{lmlr(W), lme | 0x00010000}}},
      {"mid secondary: bit 0", image, chip, base + 3, 0x1, 0, {{slmlr(W), lme | 0x00000001}}},
      {"high", image, chip, base + 4, 0x80001, 0, {{hlr(R), lme | 0x00080001}}},
      {"beyond high", image, chip, base + 5, 0, 0x100},
  };
}

std::vector<LockCase> lock_cases() {
  std::vector<LockCase> cases;
  for (auto [image, base] : {std::pair{&c90fl_agent_set_lock_std_b2, 2u}, {&c90fl_agent_set_lock_std_b4, 4u}}) {
    for (LockCase c : standard_cases(image, base)) cases.push_back(c);
  }
  for (auto [image, base] : {std::pair{&c90fl_agent_set_lock_wide_b2, 2u}, {&c90fl_agent_set_lock_wide_b4, 4u}}) {
    for (LockCase c : wide_cases(image, base)) cases.push_back(c);
  }
  // With lock base 4 the indicators 2 and 3 name the second shadow block, which only the
  // dual layout has.
  for (const c90fl_agent_image* image : {&c90fl_agent_set_lock_std_b4, &c90fl_agent_set_lock_wide_b4}) {
    const char* chip = image == &c90fl_agent_set_lock_std_b4 ? "p5607" : "p5674";
    cases.push_back({"second shadow primary", image, chip, 2, 0, 0x100});
    cases.push_back({"second shadow secondary", image, chip, 3, 0, 0x100});
  }
  const c90fl_agent_image* dual = &c90fl_agent_set_lock_dual_b4;
  const std::vector<LockCase> dual_cases = {
      {"shadow 0 primary", dual, "p5675k", 0, 0, 0, {{lmlr(R), lme | 0x000300FF}}},
      {"shadow 0 secondary", dual, "p5675k", 1, 0, 0, {{slmlr(R), lme | 0x000300FF}}},
      {"shadow 1 primary", dual, "p5675k", 2, 0, 0, {{lmlr(M), lme | 0x000300FF}}},
      {"shadow 1 secondary", dual, "p5675k", 3, 0, 0, {{slmlr(M), lme | 0x000300FF}}},
      {"low primary: bits 15..8 to the lock bank", dual, "p5675k", 4, 0x8001, 0,
       {{lmlr(R), lme | 0x00130001}, {lmlr(M), lme | 0x00130080}}},
      {"low secondary", dual, "p5675k", 5, 0, 0, {{slmlr(R), lme | 0x00130000}, {slmlr(M), lme | 0x00130000}}},
      {"mid primary: both halves", dual, "p5675k", 6, 0x2, 0,
       {{lmlr(R), lme | 0x001200FF}, {lmlr(M), lme | 0x001200FF}}},
      {"mid secondary", dual, "p5675k", 7, 0, 0, {{slmlr(R), lme | 0x001000FF}, {slmlr(M), lme | 0x001000FF}}},
      {"high", dual, "p5675k", 8, 0x3, 0, {{hlr(R), lme | 0x3}}},
      {"beyond high", dual, "p5675k", 9, 0, 0x100},
  };
  cases.insert(cases.end(), dual_cases.begin(), dual_cases.end());
  // Passwords the module does not take, and a register that is enabled already.
  auto with_password = [](sim::LockReg reg) {
    sim::SimFaults f;
    f.password[static_cast<int>(reg)] = 0x12345678u;
    return f;
  };
  const c90fl_agent_image* std2 = &c90fl_agent_set_lock_std_b2;
  cases.push_back({"LMLR refuses the password", std2, "p5607", 2, 0, 0xA00, {}, with_password(sim::LockReg::lmlr)});
  cases.push_back({"SLMLR refuses the password", std2, "p5607", 3, 0, 0xA00, {}, with_password(sim::LockReg::slmlr)});
  cases.push_back({"HLR refuses the password", std2, "p5607", 6, 0, 0xB00, {}, with_password(sim::LockReg::hlr)});
  cases.push_back({"dual: a refused password leaves both halves", dual, "p5675k", 4, 0, 0xA00, {},
                   with_password(sim::LockReg::lmlr)});
  cases.push_back({"wide mid: the lock bank refuses the password", &c90fl_agent_set_lock_wide_b4, "p5674", 6, 0,
                   0xA00, {}, with_password(sim::LockReg::lmlr)});
  cases.push_back({"an enabled register takes the bits without the password", std2, "p5607", 2, 0x1, 0,
                   {{lmlr(R), lme | 0x00130001}}, {}, true});
  return cases;
}

TEST(agents, set_lock) {
  for (const LockCase& c : lock_cases()) {
    SCOPED_TRACE(std::string(c.chip) + ": " + c.name + " (indicator " + std::to_string(c.indicator) + ")");
    AgentBench bench(c.chip, c.faults);
    const std::map<uint32_t, uint32_t>& regs = reset_locks.at(c.chip);
    for (const auto& [address, value] : regs) ASSERT_EQ(hex(bench.reg(address)), hex(value));
    const uint32_t password = c.indicator % 2 == 0 ? 0xA1A11111u : 0xC3C33333u;
    const bool high = c.changed.count(hlr(R)) != 0 || c.result == 0xB00;
    const std::array<uint32_t, 5> args = {c.indicator, c.bits, high ? 0xB2B22222u : password, 0, 0};
    if (c.twice) {
      ASSERT_EQ(bench.call(*c.image, lock_gap, bench.config(), args).r3, c.result);
    }
    std::array<uint32_t, 5> call_args = args;
    if (c.twice) call_args[2] = 0;
    const AgentResult r = bench.call(*c.image, lock_gap, bench.config(), call_args);
    ASSERT_TRUE(r.status.ok()) << r.status.text;
    ASSERT_TRUE(r.at_return);
    EXPECT_EQ(hex(r.r3), hex(c.result));
    for (const auto& [address, value] : regs) {
      const auto changed = c.changed.find(address);
      EXPECT_EQ(hex(bench.reg(address)), hex(changed == c.changed.end() ? value : changed->second))
          << "register " << hex(address);
    }
  }
}

}  // namespace
}  // namespace ktxtest::agents
