// The block CRC: on the host side in 8 KiB chunks with the search for the unreadable part of
// a block, and by each family's CRC agent with the table downloaded behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/agents/crc_agent_images.h"
#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/flash_support.h"
#include "services/flash/c90fl/flash_support_testing.h"
#include "shared/indgen.h"

namespace c90fltest {
namespace {

// Checks the CRC of a flash block by what comes back and by what the fake host recorded on the
// way. Each test describes a bank with one block and calls the CRC code. The host's array_reads
// then show a CRC made by reading the flash, while array_writes, breakpoints_set and runs show one
// made by an agent on the target. The agents are played by handlers that leave a fixed state, so
// the returned value also tells which side did the work. The agent images are process-wide and the
// code under test changes them in place, so the fixtures save them first and put them back
// afterwards.
constexpr uint64_t kBi = 100;
constexpr uint64_t kBlock = 0x40000;
// What the agents leave in their result register; only the low 32 bits are the state.
constexpr uint64_t kAgentState = 0xABCD000012345678;

// The order matters: saved_ holds the bytes of these images at the same positions, and both
// restore and expected_units pair the two by index.
flash_crc_agent_image* const kAllImages[] = {&flash_crc_agent_mips, &flash_crc_agent_ppc,
                                             &flash_crc_agent_coldfire, &flash_crc_agent_arm,
                                             &flash_crc_agent_arm_small};

// Widens the image's instructions to 32 bits each, the form in which FakeArrayWrite records a
// download, so the two can be compared directly. An image of 64 bytes gives 32 units at 16
// instruction bits and 16 units at 32.
std::vector<uint32_t> units_of(const flash_crc_agent_image& image) {
  std::vector<uint32_t> units;
  for (uint32_t i = 0; i < image.bytes * 8 / image.instruction_bits; ++i) {
    units.push_back(image.instruction_bits == 16 ? static_cast<const uint16_t*>(image.units)[i]
                                                 : static_cast<const uint32_t*>(image.units)[i]);
  }
  return units;
}

// The standard CRC-32 of the fake's flash bytes from address on.
uint32_t crc_of(const FakeHost& host, uint64_t address, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = host.flash_byte(address + i);
  // The CRC starts from all ones and is inverted at the end. Tests that expect a state that was
  // not inverted undo this last step through state_after.
  return ~gen_crc_lsb(bytes.data(), size, 0xFFFFFFFF, 0xEDB88320);
}

// The table starts at the first multiple of 4 at or behind the agent's last byte. An agent of 0x52
// bytes ends at 0x40000052, so the table goes to 0x40000054; one of 0x50 bytes has it directly
// behind, at 0x40000050.
uint64_t table_address(const flash_crc_agent_image& image) {
  return (kAgentStart + image.bytes + 3) & ~uint64_t{3};
}

// The process-wide images as at load for every test, which the big-endian variant changes.
class CrcStateTest : public testing::Test {
 protected:
  void SetUp() override {
    flash_crc32_reset_for_testing();
    // The copies are taken before the test body can run an agent, so they hold the units without
    // big-endian replacements.
    for (const flash_crc_agent_image* image : kAllImages) {
      const auto* bytes = static_cast<const uint8_t*>(image->units);
      saved_.emplace_back(bytes, bytes + image->bytes);
    }
  }
  void TearDown() override { restore(); }

  // The images and the table as at load again.
  void restore() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      // The bytes are copied back into the same storage, so pointers to the images stay valid.
      std::memcpy(kAllImages[i]->units, saved_[i].data(), saved_[i].size());
    }
    flash_crc32_reset_for_testing();
  }

  // The image's units at load, with the big-endian replacements when big_endian.
  std::vector<uint32_t> expected_units(const flash_crc_agent_image& image, bool big_endian) {
    // The search compares addresses, so image has to be one of the globals in kAllImages; a copy
    // of one would never match.
    size_t which = 0;
    while (kAllImages[which] != &image) ++which;
    // Copies the description but points it at the saved bytes, so the result does not depend on
    // whether the live image has already been changed.
    flash_crc_agent_image original = image;
    original.units = saved_[which].data();
    std::vector<uint32_t> units = units_of(original);
    for (uint32_t i = 0; big_endian && i < image.big_endian_count; ++i) {
      // The index of a replacement counts instructions, not bytes, and at() throws if it lies
      // behind the image's end.
      units.at(image.big_endian[i].index) = image.big_endian[i].value;
    }
    return units;
  }

 private:
  std::vector<std::vector<uint8_t>> saved_;
};

// A target of the given processor with one bank whose block 0 is at kBlock, and agents that
// leave kAgentState in result.
void describe(FakeHost& host, const std::string& cpu, uint32_t size, const std::string& result) {
  host.cpu_string = cpu;
  host.bank(kBi).blocks.push_back({kBlock, size});
  // The handler's return value is what the agent leaves in R3. Returning the current R3 keeps
  // kAgentState there when result is R3, and leaves R3 as it was when the state belongs in another
  // register, such as D0 for ColdFire.
  host.agent = [result](FakeHost& h, FakeRun&) {
    h.regs[result] = kAgentState;
    return h.regs["R3"];
  };
}

// A run that the host refuses is not recorded, so this is false after a failed target_run as well
// as when no run was tried.
bool ran_agent(const FakeHost& host) { return !host.runs.empty(); }

// ---- On the host side ----

class FlashBlockCrcTest : public CrcStateTest {
 protected:
  // A C90FL bank: its family has no CRC agent.
  void SetUp() override {
    CrcStateTest::SetUp();
    // Together with the fake's default processor string, PowerPC, this value selects family 2,
    // which reads through the host; with 0 the same string would select family 1 and its agent.
    host.regs["RAM_VLE"] = 1;
  }

  void add_block(uint64_t address, uint32_t size) {
    host.bank(kBi).blocks.push_back({address, size});
  }

  // The CRC state after size bytes from address, not inverted.
  uint32_t state_after(uint64_t address, uint32_t size) { return ~crc_of(host, address, size); }

  FakeHost host;
};

// 20000 bytes are two full chunks of 8192 and a rest of 3616, and the last read asks for just that
// rest. No breakpoint and no download may happen on this path.
TEST_F(FlashBlockCrcTest, host_side_crc_reads_in_8k_chunks) {
  add_block(0x40000, 20000);
  fd_einfo einfo{};
  EXPECT_EQ(c90fl_block_crc(kBi, 0, &einfo), crc_of(host, 0x40000, 20000));
  EXPECT_EQ(einfo.id, 0);
  const std::vector<std::pair<uint64_t, int32_t>> reads = {
      {0x40000, 8192}, {0x42000, 8192}, {0x44000, 3616}};
  EXPECT_EQ(host.array_reads, reads);
  EXPECT_TRUE(host.breakpoints_set.empty());
  EXPECT_TRUE(host.array_writes.empty());
}

// With no bytes the state stays at all ones and its inversion is 0, so a result of 0 is right here
// and no sign of failure.
TEST_F(FlashBlockCrcTest, empty_block_reads_nothing) {
  add_block(0x40000, 0);
  EXPECT_EQ(c90fl_block_crc(kBi, 0, nullptr), 0u);
  EXPECT_TRUE(host.array_reads.empty());
}

TEST_F(FlashBlockCrcTest, unreadable_chunk_is_named) {
  add_block(0x40000, 0x8000);
  // Four bytes inside the third of four chunks. The message names the whole chunk, 0x44000 to
  // 0x45fff, and not the exact bytes.
  host.unreadable.emplace_back(0x44010, 0x44014);
  fd_einfo einfo{};
  // The CRC that comes back covers the two chunks before the failure.
  EXPECT_EQ(c90fl_block_crc(kBi, 0, &einfo), state_after(0x40000, 0x4000));
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.text,
               "Block read failure in 0x00044000-0x00045fff, possibly\ndue to corrupted data in "
               "flash.\nTry an erase-only operation on the affected area.");
}

// Compares the plain host CRC, which reports the read's own error, with c90fl_block_crc, which
// goes on to search for the bad chunk. Nothing was read before the failure, so the first returns
// the untouched starting state. The block is shorter than a chunk, so the range ends at its last
// byte: 0x1000 + 5000 - 1 = 0x2387.
TEST_F(FlashBlockCrcTest, short_block_is_one_chunk_and_failed_crc_covers_what_was_read) {
  add_block(0x1000, 5000);
  host.unreadable.emplace_back(0x1000, 0x1001);
  fd_einfo einfo{};
  EXPECT_EQ(flash_host_block_crc(kBi, 0, &einfo), 0xFFFFFFFFu);
  EXPECT_EQ(einfo.id, 0x14);
  host.array_reads.clear();
  c90fl_block_crc(kBi, 0, &einfo);
  EXPECT_STREQ(einfo.text,
               "Block read failure in 0x00001000-0x00002387, possibly\ndue to corrupted data in "
               "flash.\nTry an erase-only operation on the affected area.");
  // The same read appears twice: once for the CRC, then once more for the search.
  const std::vector<std::pair<uint64_t, int32_t>> reads = {{0x1000, 5000}, {0x1000, 5000}};
  EXPECT_EQ(host.array_reads, reads);
}

TEST_F(FlashBlockCrcTest, error_stays_when_every_chunk_reads_on_the_search) {
  add_block(0x40000, 0x4000);
  // The second read is the CRC's second chunk. The injected failure strikes once, so the search
  // that follows reads both chunks without trouble, finds no range to name and leaves the original
  // error in the record.
  host.fail("target_readarray8", 2);
  fd_einfo einfo{};
  c90fl_block_crc(kBi, 0, &einfo);
  EXPECT_EQ(einfo.id, 0x19);
  EXPECT_STREQ(einfo.text, "injected failure of target_readarray8");
  // Without a record the CRC runs all the same and nothing searches.
  host.array_reads.clear();
  EXPECT_EQ(c90fl_block_crc(kBi, 0, nullptr), crc_of(host, 0x40000, 0x4000));
  EXPECT_EQ(host.array_reads.size(), 2u);
}

// ---- By agent ----

using FlashBlockCrcAgentTest = CrcStateTest;

using RegList = std::vector<FakeRegWrite>;

// The last register holds the address of the block's final word, not its end: a block from 0x40000
// to 0x44000 gives 0x43FFC. r3 takes the starting state in and brings the result out.
RegList word_agent_regs(uint64_t table, uint64_t block, uint64_t end) {
  return {{"r1", table, true}, {"r3", 0xFFFFFFFF, false}, {"r4", block, true},
          {"r5", end - 4, true}};
}

// Unlike the word agents, this one is given the end itself, one past the last byte. The state goes
// in and comes out through d0.
RegList coldfire_regs(uint64_t table, uint64_t block, uint64_t end) {
  return {{"d0", 0xFFFFFFFF, false}, {"d3", 0xFF, false}, {"a0", table, true},
          {"a1", block, true},       {"a2", end, true}};
}

RegList arm_regs(uint64_t table, uint64_t block, uint64_t end) {
  return {{"r0", table, true}, {"r1", block, true}, {"r2", end, true},
          {"r3", 0xFFFFFFFF, false}, {"r6", 0xFF, false}};
}

// The list's registers as the host received them, without the runner's ARM mode switch.
RegList agent_regs(const FakeHost& host) {
  // The order of the writes is kept, so comparing with an expected list checks the sequence as
  // well as the values.
  RegList regs;
  for (const FakeRegWrite& write : host.reg_writes) {
    if (write.name != "CPSR") regs.push_back(write);
  }
  return regs;
}

TEST_F(FlashBlockCrcAgentTest, each_family_runs_its_agent_over_the_block) {
  struct Case {
    const char* cpu;
    int32_t device_bits;
    flash_crc_agent_image* image;
    RegList (*regs)(uint64_t table, uint64_t block, uint64_t end);
    const char* result;
  };
  // For id1821 the device width picks the agent: 16 bits take flash_crc_agent_arm and 8 bits the
  // small one. The two mips rows reach the same image through different families.
  const Case cases[] = {
      {"mips32", 8, &flash_crc_agent_mips, word_agent_regs, "R3"},
      {"id0A02", 8, &flash_crc_agent_mips, word_agent_regs, "R3"},  // family 7
      {"PowerPC", 8, &flash_crc_agent_ppc, word_agent_regs, "R3"},
      {"ColdFire", 8, &flash_crc_agent_coldfire, coldfire_regs, "D0"},
      {"ARM920T", 8, &flash_crc_agent_arm, arm_regs, "R3"},
      {"id1821", 16, &flash_crc_agent_arm, arm_regs, "R3"},  // subtype 9
      {"id1821", 8, &flash_crc_agent_arm_small, arm_regs, "R3"},
  };
  constexpr uint32_t kSize = 0x4000;
  for (const bool big_endian : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.cpu) + (big_endian ? " big-endian" : " little-endian") +
                   " device bits " + std::to_string(c.device_bits));
      const flash_crc_agent_image& image = *c.image;
      const uint8_t bits = image.instruction_bits;
      FakeHost host;
      describe(host, c.cpu, kSize, c.result);
      host.bank(kBi).device_bits = c.device_bits;
      host.big_endian = big_endian;
      fd_einfo einfo{};
      // The upper half of the agent's register is dropped and the rest inverted:
      // 0xABCD000012345678 becomes 0x12345678 and then 0xEDCBA987.
      EXPECT_EQ(flash_block_crc(kBi, 0, &einfo), ~static_cast<uint32_t>(kAgentState));
      EXPECT_EQ(einfo.id, 0) << einfo.text;
      EXPECT_TRUE(host.array_reads.empty());

      ASSERT_EQ(host.array_writes.size(), 2u);
      // The table goes down before the code, as 32-bit data in both byte orders; the big-endian
      // replacements concern the instructions alone.
      const FakeArrayWrite& table = host.array_writes[0];
      EXPECT_EQ(table.address, table_address(image));
      EXPECT_EQ(table.bits, 32);
      EXPECT_EQ(table.units, std::vector<uint32_t>(flash_crc32_table, flash_crc32_table + 256));
      EXPECT_FALSE(table.instructions);
      EXPECT_TRUE(table.blockwrite);
      const FakeArrayWrite& code = host.array_writes[1];
      EXPECT_EQ(code.address, kAgentStart);
      EXPECT_EQ(code.bits, bits);
      EXPECT_EQ(code.units, expected_units(image, big_endian));
      EXPECT_TRUE(code.instructions);
      EXPECT_TRUE(code.blockwrite);

      EXPECT_EQ(agent_regs(host), c.regs(table_address(image), kBlock, kBlock + kSize));
      // The run ends on the agent's last instruction, so the address is one instruction short of
      // the image's end: 2 bytes at 16 bits, 4 at 32.
      const uint64_t finish = kAgentStart + image.bytes - bits / 8;
      // The first breakpoint, at the agent's start, is tried before anything is downloaded, and if
      // it fails the block is read through the host. The second one stops the run. Both have to be
      // cleared again.
      const std::vector<std::pair<uint64_t, uint8_t>> breakpoints = {{kAgentStart, bits},
                                                                     {finish, bits}};
      EXPECT_EQ(host.breakpoints_set, breakpoints);
      EXPECT_EQ(host.breakpoints_cleared.size(), 2u);
      ASSERT_EQ(host.runs.size(), 1u);
      const fd_agent_run& record = host.runs[0].record;
      EXPECT_EQ(record.start_addr, kAgentStart);
      EXPECT_EQ(record.finish_addr, finish);
      EXPECT_EQ(record.agent_size, image.bytes);
      EXPECT_EQ(record.safe_begin, 0u);
      EXPECT_EQ(record.safe_length, image.bytes);
      EXPECT_EQ(record.timeout_ms, 20000u);
      // Big-endian replacements stay in the image after a run, so each case is put back to the
      // state at load and does not depend on the cases before it.
      restore();
    }
  }
}

TEST_F(FlashBlockCrcAgentTest, big_endian_variant_is_made_once_and_stays) {
  for (flash_crc_agent_image* image : {&flash_crc_agent_mips, &flash_crc_agent_ppc,
                                       &flash_crc_agent_arm}) {
    // If the two variants were equal, the comparisons below would hold whichever one was
    // downloaded and would prove nothing.
    ASSERT_NE(expected_units(*image, true), expected_units(*image, false))
        << "an image with a big-endian variant that equals it";
  }
  const flash_crc_agent_image& image = flash_crc_agent_ppc;
  // There is no restore between the rounds. The first makes the variant, the second must not alter
  // it further, and the third downloads it still although its target is little-endian.
  for (const bool big_endian : {true, true, false}) {
    FakeHost host;
    describe(host, "PowerPC", 0x1000, "R3");
    host.big_endian = big_endian;
    fd_einfo einfo{};
    flash_block_crc(kBi, 0, &einfo);
    EXPECT_EQ(einfo.id, 0);
    ASSERT_EQ(host.array_writes.size(), 2u);
    EXPECT_EQ(host.array_writes[1].units, expected_units(image, true));
    // Reads the live image, which shows that the replacements were made in the shared units and
    // not in a copy for the download.
    EXPECT_EQ(units_of(image), expected_units(image, true));
  }
}

TEST_F(FlashBlockCrcAgentTest, block_size_and_target_ram_choose_the_side) {
  const uint32_t agent_bytes = flash_crc_agent_ppc.bytes;
  struct Case {
    uint32_t size;
    int32_t ram_bytes;
    bool by_agent;
  };
  // Both limits are tested on each side: a block must be larger than 2048 bytes for the agent, and
  // a RAM count equal to the agent's size is enough. As an unsigned number, -1 is the largest
  // count and passes.
  const Case cases[] = {
      {2048, 0x10000, false},
      {2049, 0x10000, true},
      {0x4000, static_cast<int32_t>(agent_bytes) - 1, false},
      {0x4000, static_cast<int32_t>(agent_bytes), true},
      {0x4000, -1, true},  // the host's count is unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " RAM " + std::to_string(c.ram_bytes));
    FakeHost host;
    describe(host, "PowerPC", c.size, "R3");
    host.ram_bytes = c.ram_bytes;
    fd_einfo einfo{};
    const uint32_t crc = flash_block_crc(kBi, 0, &einfo);
    EXPECT_EQ(einfo.id, 0);
    EXPECT_EQ(ran_agent(host), c.by_agent);
    EXPECT_EQ(crc, c.by_agent ? ~static_cast<uint32_t>(kAgentState) : crc_of(host, kBlock, c.size));
    EXPECT_EQ(host.breakpoints_set.empty(), !c.by_agent);
  }
}

TEST_F(FlashBlockCrcAgentTest, families_without_an_agent_read_through_the_host) {
  struct Case {
    const char* cpu;
    uint64_t ram_vle;
  };
  // PowerPC appears here because RAM_VLE is 1; with 0 it has an agent.
  const Case cases[] = {{"Blackfin", 0}, {"id3200", 0}, {"PowerPC", 1}, {"id1100", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu);
    FakeHost host;
    describe(host, c.cpu, 0x4000, "R3");
    host.regs["RAM_VLE"] = c.ram_vle;
    fd_einfo einfo{};
    EXPECT_EQ(flash_block_crc(kBi, 0, &einfo), crc_of(host, kBlock, 0x4000));
    EXPECT_EQ(einfo.id, 0);
    EXPECT_EQ(host.array_reads.size(), 2u);
    EXPECT_TRUE(host.breakpoints_set.empty());
    EXPECT_TRUE(host.array_writes.empty());
  }
}

TEST_F(FlashBlockCrcAgentTest, no_breakpoint_at_the_agent_start_reads_through_the_host) {
  FakeHost host;
  describe(host, "PowerPC", 0x4000, "R3");
  // Fails the first breakpoint, the one at the agent's start. This is taken as a reason to use the
  // host instead, not as an error, so the record must come back empty and the CRC must be the real
  // one.
  host.fail("target_set_bp");
  fd_einfo einfo{};
  EXPECT_EQ(flash_block_crc(kBi, 0, &einfo), crc_of(host, kBlock, 0x4000));
  EXPECT_EQ(einfo.id, 0);
  EXPECT_STREQ(einfo.text, "");
  EXPECT_FALSE(ran_agent(host));
  EXPECT_TRUE(host.array_writes.empty());
}

// With an error record, a failure after the first breakpoint is final: the result is 0 and the
// block is not read through the host as a second try. The caller has to look at the record, since
// 0 is also a possible CRC.
TEST_F(FlashBlockCrcAgentTest, failed_download_or_run_gives_0_and_the_error) {
  struct Case {
    const char* function;  // fails once; none: the agent stops elsewhere
    int32_t id;
    const char* text;
    bool ran;
  };
  const Case cases[] = {
      {"target_writearray32", 0x19, "injected failure of target_writearray32", false},
      {"target_run", 0x19, "injected failure of target_run", false},
      {nullptr, -1, "The target agent encountered a hardware exception", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeHost host;
    describe(host, "PowerPC", 0x4000, "R3");
    if (c.function != nullptr) host.fail(c.function);
    // The handler matters in the last case alone, as the other two fail before the agent starts.
    // The stop address lies outside the agent, which is reported as an exception.
    host.agent = [](FakeHost& h, FakeRun&) {
      h.stop_pc = 0xFFF00060;
      return kAgentState;
    };
    fd_einfo einfo{};
    EXPECT_EQ(flash_block_crc(kBi, 0, &einfo), 0u);
    EXPECT_EQ(einfo.id, c.id);
    EXPECT_STREQ(einfo.text, c.text);
    EXPECT_EQ(ran_agent(host), c.ran);
    EXPECT_TRUE(host.array_reads.empty());
    // The exception registers are read after an agent that stopped elsewhere; a run the host
    // refused left nothing to read.
    EXPECT_EQ(host.calls["target_regread:MCAR"], c.ran ? 1 : 0);
  }
}

// Without a record there is nowhere to report the failure, so the block is read through the host
// after all. Injected failures need a record to strike, which is why the run is made to fail by
// its stop address.
TEST_F(FlashBlockCrcAgentTest, failed_run_without_a_record_reads_through_the_host) {
  FakeHost host;
  describe(host, "PowerPC", 0x4000, "R3");
  host.agent = [](FakeHost& h, FakeRun&) {
    h.stop_pc = kAgentStart + 4;
    return kAgentState;
  };
  EXPECT_EQ(flash_block_crc(kBi, 0, nullptr), crc_of(host, kBlock, 0x4000));
  EXPECT_TRUE(ran_agent(host));
  EXPECT_EQ(host.array_reads.size(), 2u);

  // A run that ends right gives the agent's CRC without a record too.
  host.agent = [](FakeHost& h, FakeRun&) { return h.regs["R3"] = kAgentState; };
  host.array_reads.clear();
  EXPECT_EQ(flash_block_crc(kBi, 0, nullptr), ~static_cast<uint32_t>(kAgentState));
  EXPECT_TRUE(host.array_reads.empty());
}

}  // namespace
}  // namespace c90fltest
