// Erase and program: setup once, unlock, the agent and its result as a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_driver.h"

namespace c90fltest {
namespace {

// Runs erase and program against a fake host whose agent answers according to the image it is
// started with. The first operation on a bank sets it up through the init agent, which fills in
// the block counts; after that an erase unlocks the block if needed and runs the erase agent. The
// tests read the order of images, the registers passed in and the message made from the agent's
// result.
constexpr uint64_t kBi = 100;
constexpr uint32_t R = kRegBase;

class C90flOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    c90fl_arch_info arch = FakeHost::part_5604(10);
    arch.shadow_base = 0x1000000;
    host.set_arch(kBi, arch);
    for (int i = 0; i < 8; ++i) host.bank(kBi).blocks.push_back({0x10000u * i, 0x10000});
    // Images are told apart by their halfwords pointer, so one lambda can stand in for the init,
    // lock, erase and program agents.
    host.agent = [this](FakeHost& h, FakeRun& run) -> uint32_t {
      if (run.image == c90fl_agent_flash_init.halfwords) {
        // The init agent hands its findings back through the configuration in target memory, which
        // is where the driver gets the block counts from.
        h.memory[run.config_address + 8] = 0x80000;
        h.memory[run.config_address + 0x14] = 6;  // low 0-5, mid 6-7
        h.memory[run.config_address + 0x18] = 2;
        return 0;
      }
      if (run.image == c90fl_agent_set_lock_std_b2.halfwords) {
        // Both registers are cleared whole, whatever R5 asks for, so one unlock frees the other
        // low and mid blocks too.
        h.memory[R + 4] = h.memory[R + 0xC] = 0;
        return 0;
      }
      if (run.image == c90fl_agent_flash_erase_std.halfwords) return erase_result;
      if (run.image != c90fl_agent_flash_program_std.halfwords) return 0;
      return program_results.empty() ? 0 : take(program_results);
    };
  }

  // Needs a non-empty list, as front() on an empty one is undefined; the agent checks this first
  // and answers 0 once the list has run out.
  static uint32_t take(std::vector<uint32_t>& results) {
    const uint32_t result = results.front();
    results.erase(results.begin());
    return result;
  }

  fd_einfo erase(int32_t block) {
    fd_einfo einfo{};
    c90fl_start_block_erase(kBi, block, &einfo);
    return einfo;
  }

  fd_einfo program(uint64_t buf_start, uint64_t buf_end, uint64_t flash_start) {
    fd_einfo einfo{};
    c90fl_copy_to_flash(kBi, 1, buf_start, buf_end, flash_start, &einfo);
    return einfo;
  }

  int fail_pairs() const {
    int pairs = 0;
    // Comparing i + 1 with the size avoids the wrap of size() - 1 when nothing was printed. A pair
    // is a "fail" printed as an error directly followed by a "." that is not.
    for (size_t i = 0; i + 1 < host.prints.size(); ++i) {
      if (host.prints[i].text == "fail" && host.prints[i].error && host.prints[i + 1].text == "." &&
          !host.prints[i + 1].error) {
        ++pairs;
      }
    }
    return pairs;
  }

  FakeHost host;
  uint32_t erase_result = 0;
  std::vector<uint32_t> program_results;
};

TEST_F(C90flOpsTest, first_erase_sets_the_bank_up_then_only_unlock_and_erase) {
  host.memory[R + 4] = 0x3F;
  host.bank(kBi).touched = {2, 3};
  EXPECT_EQ(erase(2).id, 0);
  using Images = std::vector<const c90fl_agent_image*>;
  EXPECT_EQ(host.run_images(), (Images{&c90fl_agent_flash_init, &c90fl_agent_set_lock_std_b2,
                                       &c90fl_agent_flash_erase_std}));
  EXPECT_EQ(host.runs[2].regs["R5"], 0x4u);  // low mask of block 2
  host.runs.clear();
  EXPECT_EQ(erase(3).id, 0);
  EXPECT_EQ(host.run_images(), Images{&c90fl_agent_flash_erase_std});
  host.runs.clear();
  // Bit 17 is bit 1 of the mid field, which is block 7 because the mid space starts at 6.
  host.memory[R + 0xC] = 0x20000;  // the mid block 7 is locked in the secondary register
  EXPECT_EQ(erase(7).id, 0);
  EXPECT_EQ(host.run_images(),
            (Images{&c90fl_agent_set_lock_std_b2, &c90fl_agent_flash_erase_std}));
  EXPECT_EQ(host.runs[1].regs["R6"], 0x2u);  // mid mask of block 7
}

TEST_F(C90flOpsTest, erase_results) {
  struct Case {
    uint32_t result;
    int32_t id;
    const char* text;
  };
  // Result codes are read per operation: 0x400 passes here but is a failed sequence when
  // programming, and 0x300 is an error here but not there.
  const Case cases[] = {{0, 0, ""},
                        {0x400, 0, ""},
                        {0x300, -1, "Flash module busy"},
                        {0x500, -1, "Flash module unavailable or low voltage"}};
  for (const Case& c : cases) {
    erase_result = c.result;
    const fd_einfo einfo = erase(0);
    EXPECT_EQ(einfo.id, c.id) << c.text;
    EXPECT_STREQ(einfo.text, c.text);
  }
}

TEST_F(C90flOpsTest, erase_of_a_locked_block_without_permission_runs_no_erase) {
  // Marking the bank as set up skips the init agent, so the low block count it would have
  // delivered must be filled in by hand below.
  host.bank(kBi).setup = true;
  c90fl_arch_info arch = host.arch(kBi);
  arch.low_block_count = 6;
  host.set_arch(kBi, arch);
  host.memory[R + 4] = 0x1;
  host.bank(kBi).unlock_enabled = false;
  const fd_einfo einfo = erase(0);
  EXPECT_EQ(einfo.id, 2);
  EXPECT_STREQ(einfo.text, "Block 0 locked");
  EXPECT_TRUE(host.runs.empty());
}

TEST_F(C90flOpsTest, block_outside_every_space) {
  const fd_einfo einfo = erase(40);
  EXPECT_EQ(einfo.id, 4);
  EXPECT_STREQ(einfo.text, "Unhandled lock indicator");
  // Setup comes before the block number is judged, so the init run is recorded and nothing after
  // it.
  EXPECT_EQ(host.run_images(), std::vector<const c90fl_agent_image*>{&c90fl_agent_flash_init});
}

TEST_F(C90flOpsTest, program_retries_failed_high_voltage_sequences_ten_times) {
  struct Case {
    std::vector<uint32_t> results;
    int pairs;
    int32_t id;
    const char* text;
  };
  // Twelve queued failures outlast the retry limit, so the agent's fallback result of 0 is not
  // reached. The code 0x200 is not retried and prints no pair.
  const Case cases[] = {
      {{0x400, 0x400, 0x400, 0x400, 0}, 4, 0, ""},
      {std::vector<uint32_t>(12, 0x400), 10, -1, "High-voltage program sequence failed"},
      {{0x200}, 0, -1, "Area to be programmed is not in flash memory"},
      {{0x300}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host.prints.clear();
    host.runs.clear();
    // Replacing the list also drops results that an earlier case left unused.
    program_results = c.results;
    const fd_einfo einfo = program(0x40001000, 0x40001100, 0x10010);
    EXPECT_EQ(einfo.id, c.id);
    EXPECT_STREQ(einfo.text, c.text);
    EXPECT_EQ(fail_pairs(), c.pairs);
    const FakeRun& last = host.runs.back();
    EXPECT_EQ(last.regs.at("R4"), 0x10010u);
    EXPECT_EQ(last.regs.at("R5"), 0x100u);
    EXPECT_EQ(last.regs.at("R6"), 0x40001000u);
    EXPECT_EQ(last.regs.at("R7"), 0xFFFFFFFFu);
  }
}

TEST_F(C90flOpsTest, addresses_count_by_their_low_32_bits) {
  // The length comes from the low halves, 0x40001040 - 0x40001000 = 0x40; a 64-bit difference
  // would be 0x100000040.
  program(0x1'4000'1000, 0x2'4000'1040, 0x5'0000'0020);
  const FakeRun& run = host.runs.back();
  EXPECT_EQ(run.regs.at("R4"), 0x20u);
  EXPECT_EQ(run.regs.at("R5"), 0x40u);
  EXPECT_EQ(run.regs.at("R6"), 0x40001000u);
}

TEST_F(C90flOpsTest, failed_setup_stops_the_operation) {
  host.fail("target_writearray16");
  fd_einfo einfo = erase(0);
  EXPECT_EQ(einfo.id, 0x19);
  EXPECT_TRUE(host.runs.empty());
  host.fail("target_writearray32");
  einfo = program(0x40001000, 0x40001100, 0);
  EXPECT_EQ(einfo.id, 0x19);
  EXPECT_TRUE(host.runs.empty());
  // A setup that fails leaves the flag clear, so the bank is not taken as ready by a later
  // operation.
  EXPECT_FALSE(host.bank(kBi).setup);
}

}  // namespace
}  // namespace c90fltest
