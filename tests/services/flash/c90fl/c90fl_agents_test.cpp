// The agent sets, the choice of an image, option_flag and lock indicators, and the agent
// call against the fake host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_internal.h"

namespace c90fltest {
namespace {

// Every test in this fixture works on this one bank of the fake host.
constexpr uint64_t kBi = 100;

class C90flAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    host.bank(kBi).base = 0;
    host.bank(kBi).device_size = 0x80000;
  }

  // Reads the bank's record, changes the fields that steer the agent choice and writes it back, so
  // the other fields keep their values. Call it before config(), which takes a copy of the record.
  void set_bank(int32_t agent_set, uint16_t midr, uint32_t main_size = 0x80000) {
    c90fl_arch_info arch = host.arch(kBi);
    arch.agent_set = agent_set;
    arch.midr = midr;
    arch.main_size = main_size;
    arch.reg_base = 0xC3F88000;
    host.set_arch(kBi, arch);
  }

  // Builds a new block from the record as it stands now. Tests call it before each agent so that
  // no agent sees what an earlier call may have left in the block.
  c90fl_config config() {
    c90fl_config block{};
    const c90fl_arch_info arch = host.arch(kBi);
    c90fl_make_config(kBi, &arch, &block);
    return block;
  }

  // Runs the four agents once each, FlashInit first.
  void run_all(int32_t lock_type) {
    c90fl_config block = config();
    uint64_t address = 0;
    fd_einfo einfo{};
    c90fl_flash_init(kBi, 128, &block, sizeof block, &address, &einfo);
    // From here on the block is made anew before every call, including the one after FlashInit.
    block = config();
    c90fl_set_lock(kBi, &block, sizeof block, lock_type, 0x5, 0xC3C33333, &einfo);
    block = config();
    c90fl_flash_erase(kBi, &block, sizeof block, 1, 2, 3, 4, &einfo);
    block = config();
    c90fl_flash_program(kBi, &block, sizeof block, 0x1000, 0x20, 0x40001000, &einfo);
    ASSERT_EQ(einfo.id, 0) << einfo.text;
    // Exactly four runs are expected, so callers clear host.runs before calling this again on the
    // same host.
    ASSERT_EQ(host.runs.size(), 4u);
  }

  FakeHost host;
};

TEST_F(C90flAgentTest, choice_by_set_and_by_part) {
  struct Case {
    int32_t agent_set;
    uint16_t midr;
    uint32_t size;
    const c90fl_agent_set* expected;
    bool named;
  };
  // Indexes 0 to 11 name a set and win over the part. The values -1, -2 and 12 fall back to part
  // and size. Both of these count: 0x5607 gets set 3 with 0x180000 bytes but set 1 with 0x100000,
  // and 0x5610 gets set 1 even with 0x180000.
  const Case cases[] = {
      {0, 0x5633, 0x100000, &c90fl_agent_sets[0], true},
      {11, 0x5604, 0x80000, &c90fl_agent_sets[11], true},
      {-1, 0x5633, 0x100000, &c90fl_agent_set_5633, false},
      {-1, 0x5674, 0x300000, &c90fl_agent_sets[2], false},
      {-1, 0x5607, 0x180000, &c90fl_agent_sets[3], false},
      {-1, 0x560F, 0x180000, &c90fl_agent_sets[3], false},
      {-1, 0x5607, 0x100000, &c90fl_agent_sets[1], false},
      {-1, 0x5610, 0x180000, &c90fl_agent_sets[1], false},
      {-1, 0x5643, 0x200000, &c90fl_agent_sets[4], false},
      {-1, 0x5668, 0x200000, &c90fl_agent_sets[4], false},
      {-2, 0x5604, 0x80000, &c90fl_agent_sets[1], false},
      {12, 0x5674, 0x300000, &c90fl_agent_sets[2], false},
  };
  for (const Case& c : cases) {
    c90fl_arch_info arch{};
    arch.agent_set = c.agent_set;
    arch.midr = c.midr;
    // The size is passed on its own, and the main_size inside the record stays 0 here.
    const c90fl_agent_choice choice = c90fl_choose_agent_set(arch, c.size);
    EXPECT_EQ(choice.set, c.expected) << c.agent_set << " " << std::hex << c.midr;
    EXPECT_EQ(choice.named, c.named) << c.agent_set << " " << std::hex << c.midr;
  }
}

TEST_F(C90flAgentTest, images_options_and_indicators_per_set) {
  struct Case {
    int32_t agent_set;
    uint16_t midr;
    const c90fl_agent_image* lock;
    const c90fl_agent_image* erase;
    const c90fl_agent_image* program;
    uint32_t options[4];  // FlashInit, SetLock, FlashErase, FlashProgram
    uint32_t indicator;   // of lock type 1
  };
  // For lock type 1 the indicator is the lock base plus 1: 5 with base 4 and 3 with base 2. In the
  // rows with a named set the base agrees with the suffix of the lock image, b4 or b2. The option
  // is 1 only on part 0x5633: for all four agents when no set is named, and for SetLock and
  // FlashProgram alone when set 10 is named.
  const Case cases[] = {
      {5, 0x5675, &c90fl_agent_set_lock_dual_b4, &c90fl_agent_flash_erase_dual,
       &c90fl_agent_flash_program_dual, {0, 0, 0, 0}, 5},
      {2, 0x5604, &c90fl_agent_set_lock_wide_b4, &c90fl_agent_flash_erase_wide,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 5},
      {6, 0x5604, &c90fl_agent_set_lock_std_b4, &c90fl_agent_flash_erase_std,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 5},
      {11, 0x5674, &c90fl_agent_set_lock_wide_b2, &c90fl_agent_flash_erase_wide,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 3},
      {7, 0x5604, &c90fl_agent_set_lock_wide_b4, &c90fl_agent_flash_erase_wide,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 5},
      {9, 0x5604, &c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 3},
      // A named set on part 0x5633: SetLock and FlashProgram still get the option.
      {10, 0x5633, &c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
       &c90fl_agent_flash_program_std, {0, 1, 0, 1}, 3},
      {-1, 0x5633, &c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
       &c90fl_agent_flash_program_std, {1, 1, 1, 1}, 3},
      {-1, 0x5674, &c90fl_agent_set_lock_wide_b4, &c90fl_agent_flash_erase_wide,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 5},
      // Without a named set the part decides the lock base, whatever image runs.
      {-1, 0x5675, &c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 5},
      {-1, 0x5604, &c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std,
       &c90fl_agent_flash_program_std, {0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "set " << c.agent_set << " part " << std::hex << c.midr);
    // run_all expects exactly four runs, so those of the previous row have to go first.
    FakeHost::current().runs.clear();
    set_bank(c.agent_set, c.midr);
    run_all(1);
    // FlashInit uses the same image in every row. The vectors compare addresses, so a different
    // image with equal contents would not pass.
    const std::vector<const c90fl_agent_image*> expected = {&c90fl_agent_flash_init, c.lock,
                                                            c.erase, c.program};
    EXPECT_EQ(host.run_images(), expected);
    // The option is read from word 9 of the block as each run received it, in the order FlashInit,
    // SetLock, FlashErase, FlashProgram.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host.runs[i].config[9], c.options[i]) << i;
    // Run 1 is SetLock because run_all calls it second, and the indicator reaches the agent in R4.
    EXPECT_EQ(host.runs[1].regs["R4"], c.indicator);
  }
}

TEST_F(C90flAgentTest, lock_indicators_by_type_and_base) {
  struct Case {
    int32_t agent_set;
    int32_t lock_type;
    uint32_t indicator;
  };
  // Negative types ignore the base and become type plus 4, so -4 gives 0 and -1 gives 3 for both
  // sets. From 0 up the base is added: type 4 gives 6 with base 2 of set 10 and 8 with base 4 of
  // set 5.
  const Case cases[] = {
      {10, -4, 0}, {10, -3, 1}, {10, -2, 2}, {10, -1, 3}, {10, 0, 2}, {10, 4, 6},
      {5, -4, 0},  {5, -3, 1},  {5, -1, 3},  {5, 0, 4},   {5, 1, 5},  {5, 4, 8},
  };
  for (const Case& c : cases) {
    host.runs.clear();
    set_bank(c.agent_set, 0x5604);
    c90fl_config block = config();
    // The null record is accepted here, since only the register value matters.
    c90fl_set_lock(kBi, &block, sizeof block, c.lock_type, 0, c90fl_lock_enable[0], nullptr);
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_EQ(host.runs[0].regs["R4"], c.indicator) << c.agent_set << " " << c.lock_type;
  }
}

TEST_F(C90flAgentTest, named_set_is_printed_before_flash_init_only) {
  set_bank(5, 0x5675);
  run_all(0);
  // Four agents ran but the set name was printed once.
  ASSERT_EQ(host.prints.size(), 1u);
  EXPECT_EQ(host.prints[0].text, "\nAgent set version c90lc:0.1.1b:5675K\n");
  EXPECT_FALSE(host.prints[0].error);
  EXPECT_TRUE(host.prints[0].verbose_only);
  // SetLock shows 4 and not the type 0 that was passed: the line carries the indicator, base 4
  // plus type 0.
  const std::vector<std::string> lines = {
      "FlashInit(0x?)", "SetLock(0x?, 4, 0x5, 0xc3c33333)",
      "FlashErase(0x?, 0x1, 0x2, 0x3, 0x4, 0x?)",
      "FlashProgram(0x?, 0x1000, 0x20, 0x40001000, 0x?)"};
  EXPECT_EQ(host.log_lines, lines);

  // Clearing the runs keeps the count in run_all right, and clearing the prints makes an empty
  // list mean that an unnamed set prints nothing.
  host.prints.clear();
  host.runs.clear();
  set_bank(-1, 0x5674);
  run_all(0);
  EXPECT_TRUE(host.prints.empty());
}

TEST_F(C90flAgentTest, call_places_image_frame_and_block_and_runs_to_the_return_point) {
  set_bank(10, 0x5604);
  // A small nonzero value that passes the result check, so the caller can be seen to return what
  // the agent returned.
  host.agent = [](FakeHost&, FakeRun&) { return 3u; };
  c90fl_config block = config();
  uint64_t address = 0;
  fd_einfo einfo{};
  EXPECT_EQ(c90fl_flash_init(kBi, 128, &block, sizeof block, &address, &einfo), 3u);
  EXPECT_EQ(einfo.id, 0);
  // 196 image bytes + 128 gap, aligned: the frame at +0x144, the block 16 bytes above it.
  EXPECT_EQ(address, 0x40000154u);
  ASSERT_EQ(host.runs.size(), 1u);
  const FakeRun& run = host.runs[0];
  EXPECT_EQ(run.image, c90fl_agent_flash_init.halfwords);
  // 98 halfwords are the 196 bytes that the record further down gives as the agent's size.
  EXPECT_EQ(run.halfwords, 98);
  EXPECT_EQ(run.config_address, 0x40000154u);
  EXPECT_EQ(run.regs.at("SP"), 0x40000144u);
  // The link register and the breakpoint hold the same address, so the agent's own return is what
  // stops the run.
  EXPECT_EQ(run.regs.at("LR"), 0x40000000u + c90fl_agent_flash_init.return_offset);
  EXPECT_EQ(run.breakpoint, 0x40000000u + c90fl_agent_flash_init.return_offset);
  EXPECT_EQ(run.record.start_addr, kAgentStart);
  EXPECT_EQ(run.record.finish_addr, run.breakpoint);
  EXPECT_EQ(run.record.agent_size, 196u);
  EXPECT_EQ(run.record.safe_begin, kAgentStart);
  EXPECT_EQ(run.record.safe_length, 196u);
  EXPECT_EQ(run.record.timeout_ms, 20000u);
  // The list holds one entry, so the breakpoint is removed once and does not stay set on the
  // target.
  EXPECT_EQ(host.breakpoints_cleared, std::vector<int32_t>{1});

  // An image whose descriptor says 0 returns at its last halfword.
  host.runs.clear();
  block = config();
  c90fl_flash_erase(kBi, &block, sizeof block, 0, 1, 0, 0, &einfo);
  ASSERT_EQ(host.runs.size(), 1u);
  // The image is loaded at 0x40000000 and halfwords are two bytes long, so the last one starts at
  // the size minus 2.
  EXPECT_EQ(host.runs[0].regs.at("LR"), 0x40000000u + c90fl_agent_flash_erase_std.bytes - 2);
  EXPECT_EQ(host.runs[0].regs.at("R8"), 0xFFFFFFFFu);
}

TEST_F(C90flAgentTest, a_failed_step_never_leads_to_a_run) {
  // Each entry names a host call. The part after the colon limits the failure to the write of that
  // one register, so every stage of the setup is broken on its own.
  const char* steps[] = {"target_writearray16",  "target_writearray32", "target_regwrite:R3",
                         "target_regwrite:R5",   "target_regwrite:R8",  "target_regwrite:SP",
                         "target_regwrite:LR",   "target_set_bp"};
  for (const char* step : steps) {
    // Without a record a failure can't be stored anywhere, yet it must stop the sequence just the
    // same.
    for (bool with_record : {true, false}) {
      SCOPED_TRACE(testing::Message() << step << (with_record ? " with" : " without") << " record");
      host.runs.clear();
      set_bank(10, 0x5604);
      host.fail(step);
      // If the agent did run, its 0x500 would come back, which makes it distinct from the 0
      // expected after a failed step.
      host.agent = [](FakeHost&, FakeRun&) { return 0x500u; };
      c90fl_config block = config();
      fd_einfo einfo{};
      const uint32_t result = c90fl_flash_erase(kBi, &block, sizeof block, 0, 1, 0, 0,
                                                with_record ? &einfo : nullptr);
      EXPECT_EQ(result, 0u);
      EXPECT_TRUE(host.runs.empty());
      if (with_record) {
        // The id and text are those of the injected host failure, passed on unchanged.
        EXPECT_EQ(einfo.id, 0x19);
        EXPECT_EQ(std::string(einfo.text), std::string("injected failure of ") + step);
      }
    }
  }
}

TEST_F(C90flAgentTest, failed_run_clears_its_breakpoint_and_keeps_the_host_error) {
  set_bank(10, 0x5604);
  host.fail("target_run");
  c90fl_config block = config();
  fd_einfo einfo{};
  // All steps before the run succeed here, so a breakpoint is already set when target_run fails.
  // It has to be cleared on this path too, and the clearing must not replace the error in the
  // record.
  EXPECT_EQ(c90fl_flash_erase(kBi, &block, sizeof block, 0, 1, 0, 0, &einfo), 0u);
  EXPECT_EQ(einfo.id, 0x19);
  EXPECT_EQ(host.breakpoints_cleared.size(), 1u);
}

TEST_F(C90flAgentTest, stop_and_result_checks) {
  struct Case {
    uint32_t result;
    bool stop_elsewhere;
    const char* text;  // "" for a valid result
  };
  // 0x0B00 is the highest accepted code in the table and 0x0C00 is refused; 0x0003 is accepted and
  // 0x0040 refused. 0x0B01 mixes a high code with a low bit and is refused as well. The last row
  // returns a good 0, so only the place of the stop can give it away.
  const Case cases[] = {
      {0x0B00, false, ""},
      {0x0003, false, ""},
      {0x0C00, false, "The target agent returned an invalid error code"},
      {0x0040, false, "The target agent returned an invalid error code"},
      {0x0B01, false, "The target agent returned an invalid error code"},
      {0x0000, true, "The target agent encountered a hardware exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.result);
    set_bank(10, 0x5604);
    // The lambda refers to the current row. It is replaced at the start of the next row and is
    // called only within this one, so the reference stays valid.
    host.agent = [&c](FakeHost& h, FakeRun&) {
      // Puts the stop at an address other than the return point where the breakpoint sits.
      if (c.stop_elsewhere) h.stop_pc = 0xFFF00060;
      return c.result;
    };
    c90fl_config block = config();
    fd_einfo einfo{};
    const uint32_t result = c90fl_flash_erase(kBi, &block, sizeof block, 0, 1, 0, 0, &einfo);
    EXPECT_EQ(std::string(einfo.text), c.text);
    // Failures found by the agent call itself carry id -1, unlike the 0x19 of an injected host
    // failure, and the result becomes 0 in place of the agent's value.
    EXPECT_EQ(einfo.id, c.text[0] == '\0' ? 0 : -1);
    EXPECT_EQ(result, c.text[0] == '\0' ? c.result : 0u);
    // Without a record nothing is checked: the agent's r3 comes back as it is.
    block = config();
    EXPECT_EQ(c90fl_flash_erase(kBi, &block, sizeof block, 0, 1, 0, 0, nullptr), c.result);
  }
}

TEST_F(C90flAgentTest, set_names_and_indexes) {
  // No name gives -1 and an unmatched one -2. Both make the choice fall back to the part, but the
  // two stay distinct so that a wrong name can be told from none at all.
  EXPECT_EQ(c90fl_agent_set_index(nullptr), -1);
  EXPECT_EQ(c90fl_agent_set_index("C90FL:0.4.2B:5674"), 2);
  EXPECT_EQ(c90fl_agent_set_index("c90lc:0.9.5b:SM"), 10);
  // A name has to match in full: without its last section the name of set 10 is not found.
  EXPECT_EQ(c90fl_agent_set_index("c90lc:0.9.5b"), -2);
  EXPECT_EQ(c90fl_agent_set_index(""), -2);
  EXPECT_STREQ(c90fl_agent_set_name(5), "c90lc:0.1.1b:5675K");
  // The valid indexes end at 11, so 12 is the first one past the table.
  EXPECT_EQ(c90fl_agent_set_name(12), nullptr);
  EXPECT_EQ(c90fl_agent_set_name(-1), nullptr);
}

}  // namespace
}  // namespace c90fltest
