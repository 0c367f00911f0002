// Block masks, the lock bits of the three layouts and the unlock of a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_internal.h"

namespace c90fltest {
namespace {

// Checks three steps of handling locks: turning a block number into one mask per block space,
// reading the lock field of a space from the registers, and unlocking a block by running the
// agent. The tests fill the fake host's memory with register words, call the driver, then look at
// the recorded runs and the error record. The fixture's agent writes its result back into that
// same memory, so a later read by the driver sees the changed lock bits.
constexpr uint64_t kBi = 100;
constexpr uint32_t R = kRegBase;

class C90flLockTest : public testing::Test {
 protected:
  // A standard bank: low blocks 0-5, mid 6-7, high 8-27, the shadow block 28.
  void SetUp() override {
    c90fl_arch_info arch = FakeHost::part_5604(10);
    arch.low_block_count = 6;
    // Mask bits count from the start of a space, so with this start block 7 is bit 1 of the mid
    // mask (7 - 6).
    arch.mid_block_start = 6;
    arch.mid_block_count = 2;
    arch.high_block_start = 8;
    arch.high_block_count = 20;
    arch.shadow0_valid = 1;
    arch.shadow0 = 28;
    host.set_arch(kBi, arch);
    // SetLock of the standard layout with lock base 2, writing the fields it is given.
    host.agent = [this](FakeHost& h, FakeRun& run) {
      // R4 selects the register and field to write, R5 carries the new field value, where a set
      // bit means locked.
      const auto indicator = static_cast<uint32_t>(run.regs["R4"]);
      const auto bits = static_cast<uint32_t>(run.regs["R5"]);
      // Odd indicators address the register at R + 0xC, even ones R + 4. Indicator 6 ignores this
      // choice and writes R + 8.
      const uint32_t lock = (indicator & 1) != 0 ? R + 0xC : R + 4;
      if (indicator < 2) set_field(h, lock, 20, 1, bits);
      if (indicator == 2 || indicator == 3) set_field(h, lock, 0, 16, bits);
      if (indicator == 4 || indicator == 5) set_field(h, lock, 16, 4, bits);
      if (indicator == 6) set_field(h, R + 8, 0, 24, bits);
      // The result is returned whatever was written, so a test can pair cleared bits with an error
      // code, or stuck bits with any code.
      return agent_result;
    };
  }

  void set_field(FakeHost& h, uint32_t address, int low_bit, int width, uint32_t bits) {
    // Width must stay below 32, or the shift is undefined; 24 is the widest used here. For the mid
    // field, bit 16 and width 4, the mask is 0xF0000.
    const uint32_t mask = ((1u << width) - 1) << low_bit;
    if (stuck) return;
    h.memory[address] = (h.memory[address] & ~mask) | ((bits << low_bit) & mask);
  }

  // The configuration is rebuilt from the bank's present arch on each call, so a change made
  // through change_arch takes effect here. Without a record the returned einfo stays zeroed, so
  // its id 0 then says nothing about success.
  fd_einfo unlock(int32_t block, bool with_record = true) {
    c90fl_config config{};
    const c90fl_arch_info arch = host.arch(kBi);
    c90fl_make_config(kBi, &arch, &config);
    fd_einfo einfo{};
    c90fl_unlock_block(kBi, block, &config, sizeof config, with_record ? &einfo : nullptr);
    return einfo;
  }

  std::vector<uint64_t> indicators() const {
    std::vector<uint64_t> out;
    for (const FakeRun& run : host.runs) out.push_back(run.regs.at("R4"));
    return out;
  }

  FakeHost host;
  uint32_t agent_result = 0;
  // When set, the agent still runs and is recorded, but the lock bits keep their old value.
  bool stuck = false;
};

TEST_F(C90flLockTest, one_block_masks) {
  struct Case {
    int32_t block;
    uint32_t low, mid, high, shadow;
  };
  // Block 27 is the last high block and gives bit 27 - 8 = 19. Blocks 29 and -1 lie in no space
  // and clear all four masks.
  const Case cases[] = {
      {0, 1, 0, 0, 0},       {5, 0x20, 0, 0, 0}, {6, 0, 1, 0, 0}, {7, 0, 2, 0, 0},
      {27, 0, 0, 1u << 19, 0}, {28, 0, 0, 0, 1}, {29, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The 9s make a mask that was left unwritten show up, since no case expects that value.
    uint32_t low = 9, mid = 9, high = 9, shadow = 9;
    c90fl_block_masks(kBi, c.block, &low, &mid, &high, &shadow);
    EXPECT_EQ(low, c.low) << c.block;
    EXPECT_EQ(mid, c.mid) << c.block;
    EXPECT_EQ(high, c.high) << c.block;
    EXPECT_EQ(shadow, c.shadow) << c.block;
  }
}

TEST_F(C90flLockTest, mask_position_of_32_or_more_is_refused) {
  host.change_arch(kBi, [](c90fl_arch_info& a) {
    // With 40 low blocks, block 31 still fits bit 31, while block 32 would need a shift by the
    // full width of the mask, so its mask is 0.
    a.low_block_count = 40;
    a.mid_block_start = 40;
    a.high_block_start = 42;
  });
  uint32_t low = 9, mid = 9, high = 9, shadow = 9;
  c90fl_block_masks(kBi, 31, &low, &mid, &high, &shadow);
  EXPECT_EQ(low, 0x80000000u);
  c90fl_block_masks(kBi, 32, &low, &mid, &high, &shadow);
  EXPECT_EQ(low, 0u);
  // Block 35 belongs to the low space but has no mask bit, so the unlock ends with an error
  // instead of passing as unlocked.
  const fd_einfo einfo = unlock(35);
  EXPECT_EQ(einfo.id, 4);
  EXPECT_STREQ(einfo.text, "Unhandled lock indicator");
  for (int32_t block = 0; block < 40; ++block) host.bank(kBi).touched.insert(block);
  EXPECT_EQ(c90fl_low_touched_mask(kBi), 0xFFFFFFFFu);
}

TEST_F(C90flLockTest, lock_bits_of_the_layouts) {
  struct Case {
    int32_t agent_set;
    uint16_t midr;
    int32_t lock_type;
    uint32_t bits;
  };
  // Registers: R+4 0x00130F05, R+0xC 0x001A0003, R+8 0x00FFFF01,
  // R+0x4004 0x000B0001, R+0x400C 0x00040000, M+4 0x001200A0, M+0xC 0x00010000.
  const Case cases[] = {
      {10, 0x5604, -4, 1},     {10, 0x5604, -3, 1},      {10, 0x5604, -2, 0},
      {10, 0x5604, -1, 0},     {10, 0x5604, 0, 0x0F05},  {10, 0x5604, 1, 0x0003},
      {10, 0x5604, 2, 0x3},    {10, 0x5604, 3, 0xA},     {10, 0x5604, 4, 0xFFFF01},
      {10, 0x5604, 5, 0},      {-1, 0x5674, 0, 0x0F05 | 0xC00}, {7, 0x5604, 1, 0x0003 | 0x800},
      {-1, 0x5674, 2, 0xB << 1 | 1}, {11, 0x5604, 3, 0x4 << 1}, {8, 0x5604, -2, 0},
      {5, 0x5675, -2, 1},      {5, 0x5675, -1, 0},       {5, 0x5675, 0, 0x05 | 0xA000},
      {5, 0x5675, 1, 0x03},    {5, 0x5675, 2, 0x3},      {5, 0x5675, 3, 0x3},
      {5, 0x5674, 4, 0xFFFF01},
  };
  // Bits 0-15 hold the low field, bits 16-19 the mid field and bit 20 the shadow lock. This word
  // gives 0x0F05, 3 and 1 for types 0, 2 and -4 in set 10.
  host.memory[R + 4] = 0x00130F05;
  host.memory[R + 0xC] = 0x001A0003;
  host.memory[R + 8] = 0x00FFFF01;
  host.memory[R + 0x4004] = 0x000B0001;
  host.memory[R + 0x400C] = 0x00040000;
  // In the set 5 rows the low field is joined from two registers: 0x05 from R + 4 and 0xA0 from
  // here, moved up eight bits, make 0xA005.
  host.memory[0xC3FB0004] = 0x001200A0;
  host.memory[0xC3FB000C] = 0x00010000;
  for (const Case& c : cases) {
    c90fl_arch_info arch = host.arch(kBi);
    arch.agent_set = c.agent_set;
    arch.midr = c.midr;
    host.set_arch(kBi, arch);
    EXPECT_EQ(c90fl_read_lock_bits(kBi, c.lock_type), c.bits)
        << "set " << c.agent_set << " type " << c.lock_type;
  }
}

TEST_F(C90flLockTest, clear_block_asks_nothing) {
  host.memory[R + 4] = 0x80000000;
  host.memory[R + 0xC] = 0x00100002;  // shadow and block 1 locked, block 3 not
  EXPECT_EQ(unlock(3).id, 0);
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(host.calls["unlock_blocks_enabled"], 0);
}

TEST_F(C90flLockTest, locked_block_without_permission) {
  // The lock is set in the second register alone, and that is enough for block 3 to count as
  // locked.
  host.memory[R + 0xC] = 0x8;
  host.bank(kBi).unlock_enabled = false;
  const fd_einfo einfo = unlock(3);
  EXPECT_EQ(einfo.id, 2);
  EXPECT_STREQ(einfo.text, "Block 3 locked");
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(unlock(3, false).id, 0);
  EXPECT_TRUE(host.runs.empty());
}

TEST_F(C90flLockTest, one_call_per_register_unlocks_every_touched_block_of_the_space) {
  host.memory[R + 4] = 0x003F;
  host.memory[R + 0xC] = 0x003F;
  // R5 keeps the locks of untouched blocks: 0x3F without the touched bits 0xF leaves 0x30.
  for (int32_t block : {0, 1, 2, 3}) host.bank(kBi).touched.insert(block);
  EXPECT_EQ(unlock(0).id, 0);
  EXPECT_EQ(indicators(), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(host.runs[0].regs["R5"], 0x30u);
  EXPECT_EQ(host.runs[0].regs["R6"], 0xA1A11111u);
  EXPECT_EQ(host.runs[1].regs["R6"], 0xC3C33333u);
  // The first unlock already cleared these bits in both registers, so the run count stays at 2.
  for (int32_t block : {1, 2, 3}) EXPECT_EQ(unlock(block).id, 0);
  EXPECT_EQ(host.runs.size(), 2u);
}

TEST_F(C90flLockTest, high_block_has_one_register_and_the_shadow_block_two) {
  host.memory[R + 8] = 0x1;
  host.bank(kBi).touched.insert(8);
  EXPECT_EQ(unlock(8).id, 0);
  EXPECT_EQ(indicators(), std::vector<uint64_t>{6});
  EXPECT_EQ(host.runs[0].regs["R6"], 0xB2B22222u);

  host.runs.clear();
  // Bit 20 is the shadow lock in both registers, hence one run each for indicators 0 and 1, with
  // the same R6 values as for the low blocks.
  host.memory[R + 4] = 0x00100000;
  host.memory[R + 0xC] = 0x00100000;
  host.bank(kBi).touched.insert(28);
  EXPECT_EQ(unlock(28).id, 0);
  EXPECT_EQ(indicators(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(host.runs[0].regs["R6"], 0xA1A11111u);
  EXPECT_EQ(host.runs[1].regs["R6"], 0xC3C33333u);
}

TEST_F(C90flLockTest, second_shadow_block_of_the_standard_layout_counts_as_unlocked) {
  host.change_arch(kBi, [](c90fl_arch_info& a) {
    a.shadow1_valid = 1;
    a.shadow1 = 29;
  });
  // Even with all bits set nothing is asked or run, because this layout reads the second shadow
  // block's lock types, -2 and -1, as 0.
  host.memory[R + 4] = 0xFFFFFFFF;
  EXPECT_EQ(unlock(29).id, 0);
  EXPECT_TRUE(host.runs.empty());
}

TEST_F(C90flLockTest, refused_password_and_stuck_bits) {
  host.memory[R + 4] = 0x4;
  host.bank(kBi).touched.insert(2);
  agent_result = 0xA00;
  fd_einfo einfo = unlock(2);
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.text, "Incorrect unlock password");
  EXPECT_EQ(host.runs.size(), 1u);

  // The refused run above still cleared the bit in the fake's memory, so the block has to be
  // locked again or the next unlock would find nothing to do.
  host.memory[R + 4] = 0x4;
  agent_result = 0x100;
  stuck = true;
  einfo = unlock(2);
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.text, "Unknown error unlocking block 2");
}

}  // namespace
}  // namespace c90fltest
