// Bank setup: the MCR writes, the shadow blocks and the record FlashInit completes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_internal.h"

namespace c90fltest {
namespace {

// Runs c90fl_setup_bank against the fake host and checks what it leaves behind: the values written
// to the register at R, the bank's stored record and the setup mark. SetUp builds a bank of nine
// blocks and installs a callback that plays FlashInit, which the tests steer through reported and
// init_result. A test with several rows keeps one host for all of them, so it resets whatever the
// previous row changed.
constexpr uint64_t kBi = 101;  // bank 1
constexpr uint32_t R = 0xC3FB0000;

class C90flSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    c90fl_arch_info arch = FakeHost::part_5604(-1, R);
    arch.shadow_base = 0xFFC000;
    host.set_arch(kBi, arch);
    // Blocks 0 to 7 end at 0x100000 and block 8 starts at 0x200000 with its own size, so a shadow
    // size of 0x20000 or 0x4000 tells which kind of block was used.
    for (int i = 0; i < 8; ++i) host.bank(kBi).blocks.push_back({0x20000u * i, 0x20000});
    host.bank(kBi).blocks.push_back({0x200000, 0x4000});
    // FlashInit: reports the geometry in words 2 and 5 to 7 of its block.
    host.agent = [this](FakeHost& h, FakeRun& run) {
      // The answers go to target memory only. run.config was copied before this callback ran and
      // still holds what the driver sent.
      h.memory[run.config_address + 8] = 0x80000;
      h.memory[run.config_address + 0x14] = reported[0];
      h.memory[run.config_address + 0x18] = reported[1];
      h.memory[run.config_address + 0x1C] = reported[2];
      return init_result;
    };
  }

  // The counts and starts of the low, mid and high spaces.
  void expect_spaces(std::array<uint32_t, 3> counts, std::array<uint32_t, 3> starts) {
    const c90fl_arch_info arch = host.arch(kBi);
    EXPECT_EQ((std::array{arch.low_block_count, arch.mid_block_count, arch.high_block_count}),
              counts);
    EXPECT_EQ((std::array{arch.low_block_start, arch.mid_block_start, arch.high_block_start}),
              starts);
  }

  std::vector<uint32_t> mcr_writes() const {
    std::vector<uint32_t> out;
    for (const auto& [address, value] : host.writes) {
      // The block for FlashInit goes out through the array write, which host.writes does not
      // record.
      if (address == R) out.push_back(value);
    }
    return out;
  }

  FakeHost host;
  uint32_t init_result = 0;
  uint32_t reported[3] = {2, 2, 2};
};

TEST_F(C90flSetupTest, mcr_writes) {
  struct Case {
    uint32_t mcr;
    uint32_t result;
    std::vector<uint32_t> writes;
  };
  // Result bit 0 appears as 0x4000 and bit 1 as 0x8000. In the third row 0x40 is cleared before
  // the run and comes back with the event: 0, then 0x8040. With result 0 there is no second write,
  // so 0x40 stays clear.
  const Case cases[] = {
      {0x00000040, 0, {0x00000000}},
      {0x00000000, 3, {0x0000C000}},
      {0x00000040, 2, {0x00000000, 0x00008040}},
      {0x00000400, 1, {0x00004400}},
      {0x00000000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mcr << " " << c.result);
    host.writes.clear();
    // The previous row's writes changed this word in the fake memory, so it must be set again
    // before each setup.
    host.memory[R] = c.mcr;
    init_result = c.result;
    fd_einfo einfo{};
    c90fl_setup_bank(kBi, &einfo);
    EXPECT_EQ(einfo.id, 0);
    EXPECT_EQ(mcr_writes(), c.writes);
  }
}

TEST_F(C90flSetupTest, record_completed_and_bank_marked) {
  reported[0] = 6;
  reported[1] = 2;
  reported[2] = 0;
  host.change_arch(kBi, [](c90fl_arch_info& a) {
    a.shadow0_valid = 1;
    a.shadow0 = 8;
  });
  c90fl_setup_bank(kBi, nullptr);
  // Each start is the sum of the counts before it: 0, then 6, then 6 + 2 = 8.
  expect_spaces({6, 2, 0}, {0, 6, 8});
  const c90fl_arch_info arch = host.arch(kBi);
  EXPECT_EQ(arch.main_size, 0x80000u);
  EXPECT_EQ(arch.shadow_size, 0x4000u);
  EXPECT_EQ(host.bank(kBi).setup_marks, 1);
  // FlashInit's block carried the record's values and the shadow size found.
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].config[0], R);
  EXPECT_EQ(host.runs[0].config[3], 0xFFC000u);
  EXPECT_EQ(host.runs[0].config[4], 0x4000u);
}

TEST_F(C90flSetupTest, shadow_blocks_outside_the_bank_are_dropped) {
  struct Case {
    int32_t shadow0;
    uint8_t valid_after;
    uint32_t shadow_size;
  };
  // Nine blocks: 8 is the last; without a shadow block the area ends at 16 MiB.
  const Case cases[] = {{8, 1, 0x4000}, {9, 0, 0x4000}, {-1, 0, 0x4000}, {3, 1, 0x20000}};
  for (const Case& c : cases) {
    c90fl_arch_info arch = host.arch(kBi);
    // An earlier row may have cleared the flag, and without it the row's shadow block would not be
    // tried.
    arch.shadow0_valid = 1;
    arch.shadow0 = c.shadow0;
    host.set_arch(kBi, arch);
    c90fl_setup_bank(kBi, nullptr);
    // Size 0x4000 comes from block 8 but also from the fallback, 0x1000000 - 0xFFC000, so only the
    // flag separates those rows.
    EXPECT_EQ(host.arch(kBi).shadow0_valid, c.valid_after) << c.shadow0;
    EXPECT_EQ(host.arch(kBi).shadow_size, c.shadow_size) << c.shadow0;
  }
}

TEST_F(C90flSetupTest, counts_and_starts_from_the_database_are_kept) {
  host.change_arch(kBi, [](c90fl_arch_info& a) {
    a.counts_from_db = 1;
    a.low_block_count = 4;
    a.starts_from_db = 1;
    a.mid_block_start = 9;
  });
  c90fl_setup_bank(kBi, nullptr);
  // The agent reports 2, 2, 2, yet even the zero fields of the record stay; only the main size is
  // taken from the agent.
  expect_spaces({4, 0, 0}, {0, 9, 0});
  EXPECT_EQ(host.arch(kBi).main_size, 0x80000u);
}

TEST_F(C90flSetupTest, bank_1_of_part_5600_partnum_52_is_repaired) {
  reported[0] = 0;
  host.change_arch(kBi, [](c90fl_arch_info& a) {
    a.midr = 0x5600;
    a.midr2_partnum = 0x52;
    a.bank_num = 1;
  });
  c90fl_setup_bank(kBi, nullptr);
  // The report is 0, 2, 2. Starts of 0, 2, 4 require the repaired counts; the reported ones would
  // give 0, 0, 2.
  expect_spaces({2, 2, 0}, {0, 2, 4});
}

TEST_F(C90flSetupTest, failures_leave_the_bank_not_set_up) {
  for (const char* step : {"target_run", "target_write"}) {
    SCOPED_TRACE(step);
    // With 0x40 clear there is no write before the run, so the injected write failure hits the one
    // that follows FlashInit.
    host.memory[R] = 0;
    init_result = 2;  // so that the events are written back
    const c90fl_arch_info before = host.arch(kBi);
    host.fail(step);
    fd_einfo einfo{};
    c90fl_setup_bank(kBi, &einfo);
    EXPECT_EQ(einfo.id, 0x19);
    EXPECT_EQ(host.bank(kBi).setup_marks, 0);
    EXPECT_EQ(host.arch(kBi).main_size, before.main_size);
  }
}

}  // namespace
}  // namespace c90fltest
