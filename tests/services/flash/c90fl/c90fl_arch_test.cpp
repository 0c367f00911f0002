// The bank record's layout, detection and the driver check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_driver.h"

namespace c90fltest {
namespace {

// The one bank that the detection and driver tests use on the fake host.
constexpr uint64_t kBi = 100;

TEST(C90flArchRecord, fields_sit_at_their_offsets_and_other_bytes_pass_through) {
  // The fixed seed gives the same words on every run, so a failure can be repeated.
  std::mt19937 random(7);
  uint32_t words[C90FL_ARCH_WORDS];
  for (uint32_t& word : words) word = static_cast<uint32_t>(random());
  c90fl_arch_info arch = c90fl_arch_from_words(words, C90FL_ARCH_WORDS);
  uint32_t back[C90FL_ARCH_WORDS];
  c90fl_arch_to_words(arch, back);
  // Random words also fill the bits that no field covers, so an equal copy shows that those bits
  // travel with the record.
  EXPECT_EQ(std::memcmp(back, words, sizeof words), 0);

  arch.midr = 0x5674;
  arch.midr2_sf = 1;
  arch.dflash = 1;
  arch.bank_count = 0xAB;
  arch.agent_set = -2;
  arch.shadow_size = 0x4000;
  c90fl_arch_to_words(arch, back);
  // The part number takes the low 16 bits and a flag the byte above, which gives 0x00015674. The
  // top byte is still that of the original word.
  EXPECT_EQ(back[0], 0x00015674u | (words[0] & 0xFF000000u));
  EXPECT_EQ(back[1] & 0xFFFF0000u, words[1] & 0xFFFF0000u);
  // Only the second byte is compared here. The upper half was checked above, and the lowest byte
  // is left out.
  EXPECT_EQ(back[1] & 0x0000FF00u, 0x0100u);
  EXPECT_EQ(back[14], (words[14] & 0xFFFF00FFu) | 0xAB00u);
  // The set index is signed, so -2 is stored as 0xFFFFFFFE.
  EXPECT_EQ(back[15], 0xFFFFFFFEu);
  EXPECT_EQ(back[20], 0x4000u);
  for (int i = 21; i < C90FL_ARCH_WORDS; ++i) EXPECT_EQ(back[i], words[i]);
}

TEST(C90flArchRecord, short_array_reads_as_zeros_behind_it) {
  const uint32_t words[16] = {0x5604, 0, 0xC3F88000};
  const c90fl_arch_info arch = c90fl_arch_from_words(words, 16);
  EXPECT_EQ(arch.midr, 0x5604);
  EXPECT_EQ(arch.reg_base, 0xC3F88000u);
  // Word 15 holds the set and is the last one supplied, zero from the initializer. Word 31 lies
  // behind the array and must read as zero without being fetched from it.
  EXPECT_EQ(arch.agent_set, 0);
  EXPECT_EQ(arch.words[31], 0u);
}

class C90flDetectTest : public testing::Test {
 protected:
  void SetUp() override {
    host.regs["RAM_VLE"] = 1;
    host.regs["PVR"] = 0x81B00000;
    // The upper half, 0x5604, is the part number that detection stores.
    host.memory[0xC3F90004] = 0x56041001;
    // The top byte 0x98 starts with the bits 1 0011, which give the flag 1 and the size code 3.
    // The second lowest byte, 0x42, is the part number of this word.
    host.memory[0xC3F90008] = 0x98004200;
    c90fl_arch_info arch{};
    arch.agent_set = 10;
    // Detection has to clear this flag and shadow0_valid, so both start as 1.
    arch.counts_from_db = 1;
    arch.shadow0_valid = 1;
    arch.page_size = 8;
    host.set_arch(kBi, arch);
  }

  bool detect(uint32_t base) {
    // Both flags start opposite to what a successful detection stores, so an unchanged value can't
    // pass for a result. After a failed detection they must still hold these values.
    algorithms = false;
    geometry = true;
    return c90fl_detect(base, kBi, &algorithms, &geometry, nullptr);
  }

  FakeHost host;
  bool algorithms = false;
  bool geometry = true;
};

TEST_F(C90flDetectTest, identification_and_module_addresses) {
  struct Case {
    uint32_t pvr;
    uint32_t base;
    uint32_t reg_base;
    uint8_t dflash;
    uint8_t bank_num;
  };
  // Bit 23 of the base marks data flash, and the offset below it selects the bank: 0x80000 is bank
  // 1 and 0x100000 is bank 2. 0x180000 does not become bank 3 but falls back to bank 0 and its
  // registers. 0x00880000 combines the two, data flash in bank 1.
  const Case cases[] = {
      {0x81B00000, 0x00000000, 0xC3F88000, 0, 0}, {0x81B00000, 0x00800000, 0xC3F8C000, 1, 0},
      {0x81B00000, 0x00080000, 0xC3FB0000, 0, 1}, {0x81B00000, 0x00100000, 0xC3FB4000, 0, 2},
      {0x81B00000, 0x00180000, 0xC3F88000, 0, 0}, {0x85E00000, 0x00880000, 0xC3FB0000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base);
    host.regs["PVR"] = c.pvr;
    ASSERT_TRUE(detect(c.base));
    EXPECT_TRUE(algorithms);
    EXPECT_FALSE(geometry);
    const c90fl_arch_info arch = host.arch(kBi);
    EXPECT_EQ(arch.midr, 0x5604);
    EXPECT_EQ(arch.midr2_sf, 1);
    EXPECT_EQ(arch.flash_size_1, 3);
    EXPECT_EQ(arch.midr2_partnum, 0x42);
    EXPECT_EQ(arch.reg_base, c.reg_base);
    EXPECT_EQ(arch.dflash, c.dflash);
    EXPECT_EQ(arch.bank_num, c.bank_num);
    EXPECT_EQ(arch.shadow_base, 0x200000u);
    EXPECT_EQ(arch.counts_from_db, 0);
    EXPECT_EQ(arch.shadow0_valid, 0);
    EXPECT_EQ(arch.agent_set, 10);  // detection leaves the set alone
    EXPECT_EQ(arch.page_size, 8u);
  }
}

TEST_F(C90flDetectTest, pvr_classes_move_the_registers) {
  // Class 0x15: one fixed register block and the SIU at 0xFFFE8000.
  host.regs["PVR"] = 0x81150000;
  host.memory[0xFFFE8004] = 0x56430000;
  host.memory[0xFFFE8008] = 0x28004100;
  ASSERT_TRUE(detect(0x00800000));
  // The base 0x00800000 would select 0xC3F8C000 in the usual class, but here the address does not
  // depend on it.
  EXPECT_EQ(host.arch(kBi).reg_base, 0xFFFF8000u);
  EXPECT_EQ(host.arch(kBi).midr2_partnum, 0x41);
  // Class 0x57: MIDR2 in the SIU's first word.
  host.regs["PVR"] = 0x81570000;
  host.memory[0xC3F90000] = 0x28005200;
  ASSERT_TRUE(detect(0x00080000));
  // The part still comes from the word at 0xC3F90004 that SetUp stored; only the second
  // identification word has moved.
  EXPECT_EQ(host.arch(kBi).midr2_partnum, 0x52);
  // The bank registers follow the base as in the usual class.
  EXPECT_EQ(host.arch(kBi).reg_base, 0xC3FB0000u);
}

// The rows vary the processor name, the PVR class, the part number or the base while the other
// inputs stay detectable, so each check is tried on its own.
TEST_F(C90flDetectTest, what_is_not_detected_writes_nothing) {
  struct Case {
    const char* cpu;
    uint32_t pvr;
    uint32_t midr;
    uint32_t base;
  };
  const Case cases[] = {
      {"ARM7TDMI-S", 0x81B00000, 0x56041001, 0},   {"", 0x81B00000, 0x56041001, 0},
      {"PowerPC", 0x82B00000, 0x56041001, 0},      {"PowerPC", 0x81B00000, 0x57041001, 0},
      {"PowerPC", 0x81B00000, 0x56041001, 0x200000}, {"PowerPC", 0x81B00000, 0x56041001, 0x1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu);
    host.cpu_string = c.cpu;
    host.regs["PVR"] = c.pvr;
    host.memory[0xC3F90004] = c.midr;
    // A snapshot from just before the call, compared with the bank's raw words so that a change in
    // any field would show.
    const c90fl_arch_info before = host.arch(kBi);
    EXPECT_FALSE(detect(c.base));
    EXPECT_FALSE(algorithms);
    EXPECT_TRUE(geometry);
    EXPECT_EQ(std::memcmp(host.bank(kBi).words, before.words, sizeof before.words), 0);
  }
}

TEST_F(C90flDetectTest, driver_check) {
  struct Case {
    int32_t ram;
    uint64_t ram_vle;
    int32_t agent_set;
    const char* text;  // "" for a valid bank
  };
  const auto frame = static_cast<int32_t>(c90fl_agent_frame_max);
  // In the third row both the RAM and $RAM_VLE are wrong and the RAM message wins, so the RAM is
  // checked first. A frame that fits exactly is enough. Set -1 means none was named and is valid,
  // while -2, an unknown name, is refused.
  const Case cases[] = {
      {frame, 1, -1, ""},
      {frame, 1, 11, ""},
      {frame - 1, 0, -1, "Insufficient RAM to run the programming agent"},
      {0, 1, -1, "Insufficient RAM to run the programming agent"},
      // Sizes from 2 GiB up are the host's unsigned figures, not negative ones.
      {INT32_MAX, 1, -1, ""},
      {INT32_MIN, 1, -1, ""},
      {-1, 1, -1, ""},
      {4096, 0, -1, "$RAM_VLE must be set to program this chip"},
      {4096, 1, -2, "Invalid driver version specified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host.ram_bytes = c.ram;
    host.regs["RAM_VLE"] = c.ram_vle;
    c90fl_arch_info arch{};
    arch.agent_set = c.agent_set;
    // A valid bank must leave the caller's buffer alone, which this marker shows.
    char text[64] = "untouched";
    EXPECT_EQ(c90fl_driver_valid(kBi, text, &arch), c.text[0] == '\0');
    EXPECT_STREQ(text, c.text[0] == '\0' ? "untouched" : c.text);
  }
  // The reported size is the same bound that the first row of the table just meets.
  EXPECT_EQ(c90fl_get_agent_size(), frame);
  EXPECT_LT(c90fl_get_agent_size(), 2048);
  EXPECT_EQ(c90fl_get_flash_type(), 2);
}

}  // namespace
}  // namespace c90fltest
