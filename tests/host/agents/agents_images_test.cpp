// A static walk of every committed agent image with the simulator's decoder: the agents use
// only the instruction subset the core implements, return through a se_illegal return point
// and keep no stack.
#include <gtest/gtest.h>

#include <set>

#include "agents/agent_bench.h"
#include "host/target/vle_decode.h"

namespace ktxtest::agents {
namespace {

struct NamedImage {
  const char* name;
  const c90fl_agent_image* image;
  /// The gap the driver leaves behind the image.
  uint32_t gap;
};

const NamedImage images[] = {
    {"flash_init", &c90fl_agent_flash_init, init_gap},
    {"set_lock_std_b2", &c90fl_agent_set_lock_std_b2, lock_gap},
    {"set_lock_std_b4", &c90fl_agent_set_lock_std_b4, lock_gap},
    {"set_lock_wide_b2", &c90fl_agent_set_lock_wide_b2, lock_gap},
    {"set_lock_wide_b4", &c90fl_agent_set_lock_wide_b4, lock_gap},
    {"set_lock_dual_b4", &c90fl_agent_set_lock_dual_b4, lock_gap},
    {"flash_erase_std", &c90fl_agent_flash_erase_std, erase_gap},
    {"flash_erase_wide", &c90fl_agent_flash_erase_wide, erase_gap},
    {"flash_erase_dual", &c90fl_agent_flash_erase_dual, erase_gap},
    {"flash_program_std", &c90fl_agent_flash_program_std, program_gap},
    {"flash_program_dual", &c90fl_agent_flash_program_dual, program_gap},
};

uint16_t halfword(const c90fl_agent_image& image, uint32_t offset) {
  return offset / 2 < image.bytes / 2 ? image.halfwords[offset / 2] : 0xFFFF;
}

sim::Insn decode_at(const c90fl_agent_image& image, uint32_t offset) {
  return sim::decode(halfword(image, offset), halfword(image, offset + 2));
}

bool stores_relative_to_r1(const sim::Insn& insn) {
  return (insn.form == sim::Form::se_stw || insn.form == sim::Form::e_stw) && insn.ra == 1;
}

bool is_branch(sim::Form form) {
  using sim::Form;
  return form == Form::se_b || form == Form::se_bl || form == Form::se_bc || form == Form::e_b ||
         form == Form::e_bl || form == Form::e_bc;
}

// Every instruction reachable from offset 0 through fall-through and branches (subroutines
// included), up to the se_blr or se_illegal that ends each path.
void walk_reachable(const c90fl_agent_image& image) {
  std::set<uint32_t> seen;
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    const uint32_t offset = pending.back();
    pending.pop_back();
    if (!seen.insert(offset).second) continue;
    ASSERT_LT(offset + 1, image.bytes) << "a path runs off the image";
    const sim::Insn insn = decode_at(image, offset);
    ASSERT_NE(insn.form, sim::Form::invalid) << "at offset " << offset;
    ASSERT_LE(offset + insn.length, image.bytes);
    EXPECT_FALSE(stores_relative_to_r1(insn)) << "a stack store at offset " << offset;
    if (insn.form == sim::Form::se_blr || insn.form == sim::Form::se_illegal) continue;
    if (is_branch(insn.form)) pending.push_back(offset + insn.imm);
    if (insn.form != sim::Form::se_b && insn.form != sim::Form::e_b) pending.push_back(offset + insn.length);
  }
}

TEST(agents, images_use_subset) {
  for (const NamedImage& named : images) {
    SCOPED_TRACE(named.name);
    const c90fl_agent_image& image = *named.image;
    ASSERT_EQ(image.bytes % 2, 0u);
    ASSERT_GE(image.bytes, 4u);
    ASSERT_LE(image.bytes, sim::agent_area_size);
    const uint32_t ret = image.return_offset != 0 ? image.return_offset : image.bytes - 2;
    ASSERT_LT(ret, image.bytes);
    EXPECT_EQ(halfword(image, ret), 0x0000) << "the return point is no se_illegal";
    uint32_t offset = 0;
    while (offset < ret) {
      const sim::Insn insn = decode_at(image, offset);
      ASSERT_NE(insn.form, sim::Form::invalid) << "at offset " << offset << ": " << hex(halfword(image, offset));
      EXPECT_FALSE(stores_relative_to_r1(insn)) << "a stack store at offset " << offset;
      offset += insn.length;
    }
    EXPECT_EQ(offset, ret) << "an instruction straddles the return point";
    walk_reachable(image);
  }
}

// Every frame the driver lays out for these images fits the figure it reserves, and that
// fits the agent area.
TEST(agents, frame_fits_the_reserved_figure) {
  for (const NamedImage& named : images) {
    SCOPED_TRACE(named.name);
    EXPECT_LE(named.image->bytes + named.gap + 3 + 16 + 40, c90fl_agent_frame_max);
  }
  EXPECT_LE(c90fl_agent_frame_max, sim::agent_area_size);
}

}  // namespace
}  // namespace ktxtest::agents
