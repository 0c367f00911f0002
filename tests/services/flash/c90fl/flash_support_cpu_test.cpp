// The processor classification and the generic agent runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_fd_host.h"
#include "services/flash/c90fl/flash_support.h"

namespace c90fltest {
namespace {

// Checks how a target is sorted into a family and subtype and how run_agent carries an agent
// through one run. The classification goes by the processor string, with the RAM_VLE and ID
// registers settling some names that fit more than one result. The runner downloads the image,
// writes the listed registers, sets a breakpoint on the last instruction, and judges the run by
// the address where it stopped. Its tests share one run record, which the runner fills in, so a
// test that runs several times must mind what the run before left there.
TEST(FlashClassifyCpu, families_and_subtypes) {
  struct Case {
    const char* name;
    uint64_t ram_vle;
    uint64_t id_register;
    int family;
    int subtype;
  };
  const Case cases[] = {
      {"", 1, 0, 9, 99},
      {"id1080", 0, 0, 2, 13},
      {"id10E3", 0, 0, 2, 13},
      {"id10CC", 0, 0, 2, 13},
      {"id1050", 0, 0, 1, 8},
      {"id1050", 1, 0, 2, 8},
      {"id1048", 0, 0, 1, 2},
      {"idFF00,maj10,min26", 0, 0, 1, 8},
      {"id1800", 0, 0, 9, 13},
      {"id1802", 0, 0, 4, 1},
      {"id1812", 0, 0, 4, 5},
      {"id1812", 0, 0x00050000, 4, 6},
      {"id1821", 0, 0, 4, 9},
      {"id1899", 0, 0, 4, 13},
      {"id0A02", 0, 0, 7, 13},
      {"id0A03", 0, 0, 0, 13},
      {"id0307", 0, 0, 9, 13},
      {"id0308", 0, 0, 3, 13},
      {"id1100", 0, 0, 6, 13},
      {"id2400", 0, 0, 5, 13},
      {"id3200", 0, 0, 8, 13},
      {"id4400", 0, 0, 9, 13},
      {"ID1080", 0, 0, 9, 13},
      {"idx", 0, 0, 9, 13},
      {"PowerPC", 1, 0, 2, 13},
      {"PowerPC", 0, 0, 1, 13},
      {"powerpc32", 1, 0, 2, 13},
      {"PPC755", 0, 0, 1, 13},
      {"Mips32r2", 0, 0, 0, 13},
      {"BCM7115", 0, 0, 0, 13},
      {"mcf5282", 0, 0, 3, 13},
      {"ColdFire", 0, 0, 3, 13},
      {"ARM7TDMI-S", 0, 0, 4, 0},
      {"arm7tdmi", 0, 0, 4, 13},
      {"ARM1136JF-S", 0, 0, 4, 13},
      {"thumb", 0, 0, 4, 13},
      {"Blackfin", 0, 0, 5, 13},
      {"ppc", 0, 0, 9, 13},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.cpu_string = c.name;
    host.regs["RAM_VLE"] = c.ram_vle;
    host.regs["ID"] = c.id_register;
    int family = FLASH_FAMILY_UNKNOWN;
    int subtype = 99;
    flash_classify_cpu(kTi, &family, &subtype);
    EXPECT_EQ(family, c.family) << c.name;
    EXPECT_EQ(subtype, c.name[0] == '\0' ? 99 : c.subtype) << c.name;
  }
}

TEST(FlashClassifyCpu, hex_digits) {
  for (int c = 0; c < 256; ++c) {
    // strchr also finds the terminating zero of the string, so 0 has to be ruled out separately.
    const bool hex = std::strchr("0123456789abcdefABCDEF", c) != nullptr && c != 0;
    EXPECT_EQ(flash_is_hex_digit(c), hex) << c;
  }
}

class FlashRunAgentTest : public testing::Test {
 protected:
  void SetUp() override { host.regs["RAM_VLE"] = 1; }

  // Each call starts with an empty error record, but record is the fixture's own and keeps what
  // the runner wrote into it.
  fd_einfo run(uint8_t bits = 16, const char* stall = nullptr) {
    fd_einfo einfo{};
    run_agent(kTi, image, &record, bits, regs, stall, &einfo);
    return einfo;
  }

  FakeHost host;
  uint16_t image[8] = {0x4800, 0x4811, 0x0004, 0x0000, 0x4800, 0x4800, 0x4800, 0x0000};
  // The size is 16 bytes. The addresses are marked as not given and the time limit is 0, so the
  // runner fills in its defaults.
  fd_agent_run record{0, 0, sizeof image, 0, sizeof image, 0, 0, 0, false};
  // Two of the three entries reach the host; the first run test counts them.
  flash_agent_reg regs[3] = {{"r3", 0xFFFFFFFF, false}, {"r4", 0x1000, true}, {"", 5, false}};
};

TEST_F(FlashRunAgentTest, runs_to_its_last_instruction) {
  EXPECT_EQ(run().id, 0);
  EXPECT_EQ(host.downloaded_address, kAgentStart);
  EXPECT_EQ(host.downloaded, image);
  EXPECT_EQ(host.downloaded_count, 8);
  ASSERT_EQ(host.runs.size(), 1u);
  // The image has 16 bytes and an instruction 2, so the last one is at offset 14.
  EXPECT_EQ(host.runs[0].breakpoint, kAgentStart + 14);
  EXPECT_EQ(host.breakpoints_set[0].second, 16);
  EXPECT_EQ(host.runs[0].regs.size(), 2u);
  EXPECT_EQ(host.runs[0].regs["R4"], 0x1000u);
  EXPECT_EQ(record.start_addr, kAgentStart);
  EXPECT_EQ(record.finish_addr, kAgentStart + 14);
  EXPECT_EQ(record.timeout_ms, 20000u);
  EXPECT_EQ(host.breakpoints_cleared.size(), 1u);
  // The exception registers are read after a bad stop; a run that ends at its breakpoint must not
  // touch them.
  EXPECT_EQ(host.calls["target_regread:MSR"], 0);
}

TEST_F(FlashRunAgentTest, given_addresses_and_time_limit_are_kept) {
  // The flag at the end marks the addresses as given, and the limit of 5 ms replaces the default
  // of 20000.
  record = {0x40002000, 0x40002008, sizeof image, 0, 0, 0, 0, 5, true};
  host.agent = [](FakeHost& h, FakeRun&) {
    h.stop_pc = 0x4000200E;
    return 0u;
  };
  EXPECT_EQ(run().id, 0);
  EXPECT_EQ(host.downloaded_address, 0x40002000u);
  EXPECT_EQ(record.finish_addr, 0x40002008u);
  EXPECT_EQ(record.timeout_ms, 5u);
  // The breakpoint comes from start and size, 0x40002000 + 16 - 2, and not from the given finish
  // address, which is merely kept in the record.
  EXPECT_EQ(host.breakpoints_set[0].first, 0x4000200Eu);
}

TEST_F(FlashRunAgentTest, bad_stops) {
  struct Case {
    uint64_t pc;
    const char* stall;
    const char* text;
  };
  host.regs["R9"] = 0x1234;
  // A stop inside the agent's 16 bytes but short of the breakpoint is a stall; one outside them is
  // an exception. Offsets 16 and -2 are the nearest instructions on either side. When a stall
  // register is named, its value is added to the message as the flash address reached.
  const Case cases[] = {
      {0xFFF00060, nullptr, "The target agent encountered a hardware exception"},
      {kAgentStart + 16, nullptr, "The target agent encountered a hardware exception"},
      {kAgentStart - 2, nullptr, "The target agent encountered a hardware exception"},
      {kAgentStart + 4, nullptr, "The target agent stalled"},
      {kAgentStart + 4, "R9", "The target agent stalled at flash address 0x00001234"},
  };
  for (const Case& c : cases) {
    // Lets the runner choose the addresses afresh, so that each case runs at kAgentStart, to which
    // the table's stop addresses relate.
    record.addresses_given = false;
    host.agent = [&c](FakeHost& h, FakeRun&) {
      h.stop_pc = c.pc;
      return 0u;
    };
    // The count of MCAR reads below is meant for one case, not for the sum so far.
    host.calls.clear();
    const fd_einfo einfo = run(16, c.stall);
    EXPECT_EQ(einfo.id, -1);
    EXPECT_STREQ(einfo.text, c.text);
    EXPECT_EQ(host.calls["target_regread:MCAR"], 1);  // the exception registers were read
  }
}

TEST_F(FlashRunAgentTest, no_width_and_failed_steps) {
  // A width of 0 is refused before the host is asked for anything, so no breakpoint is set.
  fd_einfo einfo = run(0);
  EXPECT_EQ(einfo.id, 4);
  EXPECT_STREQ(einfo.text, "Assertion failure: instruction_bits == 0 in run_agent");
  EXPECT_TRUE(host.breakpoints_set.empty());

  // A refused register write ends the run before it starts; the breakpoint is not left set.
  host.fail("target_regwrite:R4");
  einfo = run();
  EXPECT_EQ(einfo.id, 0x19);
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(host.breakpoints_set.size(), host.breakpoints_cleared.size());
}

TEST_F(FlashRunAgentTest, arm_mode_is_set_for_the_run_and_restored) {
  host.cpu_string = "ARM920T";
  host.regs["CPSR"] = 0x600000D3;
  uint32_t words[4] = {0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000};
  record.agent_size = sizeof words;
  fd_einfo einfo{};
  run_agent(kTi, words, &record, 32, regs, nullptr, &einfo);
  EXPECT_EQ(einfo.id, 0);
  ASSERT_EQ(host.runs.size(), 1u);
  // The run gets the old value with bit 0x20 added, 0xD3 becoming 0xF3 in the low byte, and the
  // other bits are kept. Afterwards the old value must be back.
  EXPECT_EQ(host.runs[0].regs["CPSR"], 0x600000F3u);
  EXPECT_EQ(host.regs["CPSR"], 0x600000D3u);
  EXPECT_EQ(host.memory[kAgentStart + 12], 0xE1A00000u);
  // With 32-bit instructions the last of the 16 bytes' four words is at offset 12, not 14.
  EXPECT_EQ(host.breakpoints_set[0].first, kAgentStart + 12);
}

}  // namespace
}  // namespace c90fltest
