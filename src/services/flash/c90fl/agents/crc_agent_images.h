// The CRC agents' target code, one image per processor family that has one: generated from
// the sources in crc/ beside this header into crc_agent_images.cpp. The block CRC downloads
// an image with the table of the CRC-32 behind it and runs it to a breakpoint on its last
// instruction.
#pragma once

#include <cstdint>

/// One instruction unit of an image replaced to make its big-endian variant.
struct flash_crc_agent_patch {
  std::uint32_t index;  // in instruction units from the image's start
  std::uint32_t value;
};

/// One CRC agent. The units are instruction values (32-bit words or 16-bit halfwords, as
/// instruction_bits says), written to the target in its own byte order; they are the image's
/// process-wide copy, which the big-endian replacement changes in place once.
struct flash_crc_agent_image {
  void* units;
  std::uint32_t bytes;
  std::uint8_t instruction_bits;
  const flash_crc_agent_patch* big_endian;  // null with a count of 0: no big-endian variant
  std::uint32_t big_endian_count;
};

extern flash_crc_agent_image flash_crc_agent_mips;       // families 0 and 7
extern flash_crc_agent_image flash_crc_agent_ppc;        // family 1
extern flash_crc_agent_image flash_crc_agent_coldfire;   // family 3
extern flash_crc_agent_image flash_crc_agent_arm;        // family 4
extern flash_crc_agent_image flash_crc_agent_arm_small;  // family 4, subtypes 3 and 9 with 8 device bits
