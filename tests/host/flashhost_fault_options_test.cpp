// flashhost's --fault options: every name sets its injection, bad names and values are
// refused with a message naming them.
#include "host/fault_options.h"

#include <gtest/gtest.h>

namespace {

using flashhost::TargetSetup;

// One call mixes names that fill different parts of the setup: most go to the faults, while others
// set the target, the host or the setup itself. A name stored in the wrong place shows up in the
// checks below.
TEST(FaultOptionsTest, EveryNameSetsItsInjection) {
  TargetSetup s;
  const std::string error = flashhost::apply_faults(
      {{"busy_at_reset", "6"}, {"low_voltage", "1"}, {"hv_fail_count", "4"}, {"hv_stuck", "1"},
       {"stopped_at_reset", "1"}, {"events_at_reset", "0xC000"}, {"password.hlr", "0x12345678"},
       {"stuck_lock", "0xC3F88000:slmlr:20"}, {"ecc_words", "0x1000"}, {"ecc_words", "0x2004"},
       {"exception_at", "3"}, {"result_override", "0x0C00"}, {"host_call_fail", "target_run:2"},
       {"spin", "1"}, {"instructions_per_ms", "100"}, {"ram_bytes", "1024"}, {"ram_vle", "0"}, {"unlock", "0"}},
      s);
  ASSERT_EQ(error, "");
  EXPECT_EQ(s.faults.busy_at_reset, 6u);
  EXPECT_TRUE(s.faults.low_voltage);
  EXPECT_EQ(s.faults.hv_fail_count, 4u);
  EXPECT_TRUE(s.faults.hv_stuck);
  EXPECT_TRUE(s.faults.stopped_at_reset);
  EXPECT_EQ(s.faults.events_at_reset, 0xC000u);
  // The part after the dot in "password.hlr" selects the array slot, which is indexed by LockReg.
  // The lmlr slot must stay empty, which shows that just the named register was given a password.
  EXPECT_EQ(s.faults.password[static_cast<int>(sim::LockReg::hlr)], 0x12345678u);
  EXPECT_FALSE(s.faults.password[static_cast<int>(sim::LockReg::lmlr)]);
  // "0xC3F88000:slmlr:20" is split at its colons into block address, register and bit number. The
  // size is asserted before the first entry is read.
  ASSERT_EQ(s.faults.stuck_lock.size(), 1u);
  EXPECT_EQ(s.faults.stuck_lock[0].block_address, 0xC3F88000u);
  EXPECT_EQ(s.faults.stuck_lock[0].reg, sim::LockReg::slmlr);
  EXPECT_EQ(s.faults.stuck_lock[0].bit, 20);
  // Giving ecc_words twice adds to the list in the order given; the second value does not replace
  // the first.
  EXPECT_EQ(s.faults.ecc_words, (std::vector<uint32_t>{0x1000, 0x2004}));
  EXPECT_EQ(s.faults.exception_at, 3u);
  EXPECT_EQ(s.faults.result_override, 0x0C00u);
  // The value is optional, so it must be known to exist before the lines below dereference it.
  ASSERT_TRUE(s.faults.host_call_fail);
  EXPECT_EQ(s.faults.host_call_fail->function, "target_run");
  EXPECT_EQ(s.faults.host_call_fail->nth, 2u);
  EXPECT_TRUE(s.faults.spin);
  EXPECT_EQ(s.target.instructions_per_ms, 100u);
  EXPECT_EQ(s.host.ram_bytes, 1024u);
  // Both were given as "0", so these checks fail if the name alone were enough to switch the
  // setting on.
  EXPECT_FALSE(s.ram_vle);
  EXPECT_FALSE(s.host.unlock);
}

TEST(FaultOptionsTest, BadNamesAndValuesAreNamed) {
  // The stuck_lock cases break one rule each: a missing bit, a register outside the listed five,
  // and bit 32, where a 32-bit register ends at bit 31. For host_call_fail the count starts at 1,
  // so 0 is refused, as is an empty function name. An unknown function gets the full list of
  // names, so a host function added or removed changes this expected text.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"voltage", "1"}, "unknown fault \"voltage\" (see --help)"},
      {{"hv_fail_count", "many"}, "--fault hv_fail_count wants a number, not \"many\""},
      {{"stuck_lock", "0xC3F88000:lmlr"},
       "--fault stuck_lock wants ADDRESS:lmlr|hlr|slmlr|lmsr|hsr:BIT, not \"0xC3F88000:lmlr\""},
      {{"stuck_lock", "0xC3F88000:mcr:1"},
       "--fault stuck_lock wants ADDRESS:lmlr|hlr|slmlr|lmsr|hsr:BIT, not \"0xC3F88000:mcr:1\""},
      {{"stuck_lock", "0xC3F88000:lmlr:32"},
       "--fault stuck_lock wants ADDRESS:lmlr|hlr|slmlr|lmsr|hsr:BIT, not \"0xC3F88000:lmlr:32\""},
      {{"host_call_fail", "target_run:0"}, "--fault host_call_fail wants FUNCTION:N, not \"target_run:0\""},
      {{"host_call_fail", ":2"}, "--fault host_call_fail wants FUNCTION:N, not \":2\""},
      {{"host_call_fail", "nosuch:1"},
       "--fault host_call_fail: the host answers no function \"nosuch\"; it answers block_touched, "
       "f2_block_address, f2_block_count, f2_block_size, f2_device_size, get_agent_start_addr, get_arch_info, "
       "get_base_address, get_bi, get_chip_bits, get_cpu_string, get_device_bits, get_target_ram_bytes, get_ti, "
       "is_bank_setup, is_big_endian, log_message, mark_bank_setup, print_string, set_arch_info, "
       "set_device_ports, set_ebr, target_clear_bp, target_read, target_readarray8, target_regread, "
       "target_regwrite, target_run, target_set_bp, target_write, target_writearray16, target_writearray32, "
       "unlock_blocks_enabled"},
  };
  // Every case starts from a fresh setup, so nothing set by one case can affect the next.
  for (const auto& [fault, expected] : cases) {
    TargetSetup s;
    EXPECT_EQ(flashhost::apply_faults({fault}, s), expected);
  }
  // The first bad fault is named; those before it are applied.
  TargetSetup s;
  // Both x and y are unknown, but the message names x alone. Because spin stays set, a caller that
  // gets an error cannot take the setup to be unchanged.
  EXPECT_EQ(flashhost::apply_faults({{"spin", "1"}, {"x", "1"}, {"y", "2"}}, s), "unknown fault \"x\" (see --help)");
  EXPECT_TRUE(s.faults.spin);
}

}  // namespace
