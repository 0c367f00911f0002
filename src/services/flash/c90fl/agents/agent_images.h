// The programming agents' target code: VLE images generated from the sources beside this
// header into c90fl_agent_images.cpp (`cmake --build build --target regen-agents`).
#pragma once

#include <cstdint>

/// One agent image: its big-endian halfwords, its size in bytes, and the offset of its
/// return point (0: bytes - 2).
struct c90fl_agent_image {
  const std::uint16_t* halfwords;
  std::uint32_t bytes;
  std::uint32_t return_offset;
};

extern const c90fl_agent_image c90fl_agent_flash_init;
extern const c90fl_agent_image c90fl_agent_set_lock_std_b2;
extern const c90fl_agent_image c90fl_agent_set_lock_std_b4;
extern const c90fl_agent_image c90fl_agent_set_lock_wide_b2;
extern const c90fl_agent_image c90fl_agent_set_lock_wide_b4;
extern const c90fl_agent_image c90fl_agent_set_lock_dual_b4;
extern const c90fl_agent_image c90fl_agent_flash_erase_std;
extern const c90fl_agent_image c90fl_agent_flash_erase_wide;
extern const c90fl_agent_image c90fl_agent_flash_erase_dual;
extern const c90fl_agent_image c90fl_agent_flash_program_std;
extern const c90fl_agent_image c90fl_agent_flash_program_dual;

/// The largest target RAM an agent call takes: image, gap, alignment, the 16 bytes below the
/// configuration block and the block itself.
extern const std::uint32_t c90fl_agent_frame_max;
