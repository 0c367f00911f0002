// The CRC agents' committed images run under qemu-user, as the block CRC downloads them: the
// units in the target's byte order (patched for a big-endian target), the table behind the
// image, the registers set as the block CRC sets them, and the run ended at the image's last
// instruction, where a return to the wrapper stands in for the breakpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc_qemu_tools.h"
#include "services/flash/c90fl/agents/crc_agent_images.h"
#include "services/flash/c90fl/flash_support.h"
#include "shared/indgen.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

constexpr int qemu_bound_ms = 60000;
constexpr uint32_t header_words = 3;  // the number of runs, the image's and the table's offsets
constexpr uint32_t table_bytes = 256 * 4;
constexpr uint32_t most_runs = 256;   // the wrappers' room for results

// How a wrapper's target takes its input; stop is the return that replaces the breakpoint.
struct Target {
  const char* wrapper;  // a name of crc_qemu_tools
  const char* cpu;      // qemu's -cpu, or null
  bool big_endian;      // the data's byte order
  bool instructions_big_endian;  // BE8 ARM fetches little-endian instructions
  uint32_t stop;
};

constexpr Target mips_be{"mips_be", nullptr, true, true, 0x03E00008};  // jr $ra
constexpr Target mips_le{"mips_le", nullptr, false, false, 0x03E00008};
constexpr Target ppc{"ppc", nullptr, true, true, 0x4E800020};  // blr
constexpr Target coldfire{"coldfire", "cfv4e", true, true, 0x4E75};  // rts
constexpr Target arm_le{"arm_le", nullptr, false, false, 0x4770};  // bx lr
constexpr Target arm_be32{"arm_be32", nullptr, true, true, 0x4770};
constexpr Target arm_be8{"arm_be8", nullptr, true, false, 0x4770};

// One run of an image on a target; with other_variant the image of the other byte order
// runs, which then computes the CRC of the block with every word's bytes reversed.
struct Case {
  const char* name;
  const Target* target;
  const flash_crc_agent_image* image;
  bool other_variant;
};

const Case cases[] = {
    {"mips_big", &mips_be, &flash_crc_agent_mips, false},
    {"mips_little", &mips_le, &flash_crc_agent_mips, false},
    {"mips_big_given_little_image", &mips_be, &flash_crc_agent_mips, true},
    {"mips_little_given_big_image", &mips_le, &flash_crc_agent_mips, true},
    {"ppc_big", &ppc, &flash_crc_agent_ppc, false},
    {"ppc_big_given_little_image", &ppc, &flash_crc_agent_ppc, true},
    {"coldfire", &coldfire, &flash_crc_agent_coldfire, false},
    {"arm_little", &arm_le, &flash_crc_agent_arm, false},
    {"arm_be32", &arm_be32, &flash_crc_agent_arm, false},
    {"arm_be8", &arm_be8, &flash_crc_agent_arm, false},
    {"arm_little_given_big_image", &arm_le, &flash_crc_agent_arm, true},
    {"arm_be32_given_little_image", &arm_be32, &flash_crc_agent_arm, true},
    {"arm_small_little", &arm_le, &flash_crc_agent_arm_small, false},
    {"arm_small_be32", &arm_be32, &flash_crc_agent_arm_small, false},
    {"arm_small_be8", &arm_be8, &flash_crc_agent_arm_small, false},
};

const CrcQemuTool* find_tool(const char* name) {
  for (const CrcQemuTool& tool : crc_qemu_tools) {
    if (std::string(tool.name) == name) return &tool;
  }
  return nullptr;
}

void put(std::string& out, size_t at, uint32_t value, int bytes, bool big_endian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big_endian ? bytes - 1 - i : i);
    out[at + i] = static_cast<char>(value >> shift);
  }
}

uint32_t get32(const std::string& in, size_t at, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = 8 * (big_endian ? 3 - i : i);
    value |= uint32_t{static_cast<uint8_t>(in[at + i])} << shift;
  }
  return value;
}

// The image's units as the block CRC downloads them to a target of this byte order, with the
// last one replaced by the target's stop.
std::vector<uint32_t> downloaded_units(const flash_crc_agent_image& image, bool big_endian,
                                       uint32_t stop) {
  const uint32_t count = image.bytes * 8 / image.instruction_bits;
  std::vector<uint32_t> units(count);
  for (uint32_t i = 0; i < count; ++i) {
    units[i] = image.instruction_bits == 32 ? static_cast<const uint32_t*>(image.units)[i]
                                            : static_cast<const uint16_t*>(image.units)[i];
  }
  for (uint32_t i = 0; big_endian && i < image.big_endian_count; ++i) {
    units.at(image.big_endian[i].index) = image.big_endian[i].value;
  }
  units.back() = stop;
  return units;
}

struct Block {
  uint32_t offset;  // from the buffer's start
  std::string bytes;
};

// Random blocks of many lengths (word multiples, as flash blocks are), the smallest and the
// largest included, at word addresses of every alignment up to 32 bytes.
std::vector<std::string> random_blocks(std::mt19937& random) {
  std::vector<uint32_t> lengths = {4, 2052, 65536, 65532};
  std::uniform_int_distribution<uint32_t> words(2052 / 4, 65536 / 4);
  while (lengths.size() < 12) lengths.push_back(words(random) * 4);
  std::vector<std::string> blocks;
  for (uint32_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    blocks.push_back(bytes);
  }
  return blocks;
}

// The wrapper's input: the header, the runs, the image, the table behind it where the block
// CRC puts it, and the blocks (random filler between them).
std::string wrapper_input(const Target& target, const flash_crc_agent_image& image,
                          const std::vector<uint32_t>& units,
                          const std::vector<std::string>& blocks, std::mt19937& random) {
  const uint32_t image_offset = 4 * (header_words + 2 * static_cast<uint32_t>(blocks.size()));
  const uint32_t table_offset = (image_offset + image.bytes + 3) & ~3u;
  std::string in(table_offset + table_bytes, '\0');
  put(in, 0, static_cast<uint32_t>(blocks.size()), 4, target.big_endian);
  put(in, 4, image_offset, 4, target.big_endian);
  put(in, 8, table_offset, 4, target.big_endian);
  const int unit_bytes = image.instruction_bits / 8;
  for (size_t i = 0; i < units.size(); ++i) {
    put(in, image_offset + i * unit_bytes, units[i], unit_bytes, target.instructions_big_endian);
  }
  flash_crc32_init();
  for (uint32_t i = 0; i < 256; ++i) {
    put(in, table_offset + 4 * i, flash_crc32_table[i], 4, target.big_endian);
  }
  for (size_t b = 0; b < blocks.size(); ++b) {
    const uint32_t filler = 4 * (1 + b % 8);
    for (uint32_t i = 0; i < filler; ++i) in.push_back(static_cast<char>(random()));
    const auto start = static_cast<uint32_t>(in.size());
    in += blocks[b];
    put(in, 4 * (header_words + 2 * b), start, 4, target.big_endian);
    const auto end = start + static_cast<uint32_t>(blocks[b].size());
    put(in, 4 * (header_words + 2 * b + 1), end, 4, target.big_endian);
  }
  return in;
}

std::string with_words_reversed(std::string bytes) {
  for (auto at = bytes.begin(); at != bytes.end(); at += 4) std::reverse(at, at + 4);
  return bytes;
}

uint32_t crc_of(const std::string& bytes) { return gen_crc32(bytes.data(), bytes.size()); }

// The wrapper's standard output after it ran on in; empty, with a failure, when it failed.
std::string run_wrapper(const CrcQemuTool& tool, const Target& target, const std::string& in) {
  ktxtest::TempDir dir;
  dir.write("in", in);
  std::vector<std::string> args = {tool.qemu};
  if (target.cpu != nullptr) args.insert(args.end(), {"-cpu", target.cpu});
  args.push_back(tool.wrapper);
  ktxtest::ChildStatus status;
  if (!ktxtest::run_program(args, dir.file("in"), dir.file("out"), dir.file("err"), qemu_bound_ms,
                            status)) {
    ADD_FAILURE() << tool.qemu << " did not start or did not end";
    return "";
  }
  if (!status.exited || status.code != 0) {
    ADD_FAILURE() << tool.wrapper << ": exit " << status.code << ", signal " << status.signal << ": "
                  << ktxtest::read_file(dir.file("err"));
    return "";
  }
  return ktxtest::read_file(dir.file("out"));
}

class CrcAgentQemu : public testing::TestWithParam<Case> {};

TEST_P(CrcAgentQemu, computes_the_crc_of_every_block) {
  const Case& c = GetParam();
  const CrcQemuTool* tool = find_tool(c.target->wrapper);
  ASSERT_NE(tool, nullptr) << c.target->wrapper;
  if (*tool->missing != '\0') GTEST_SKIP() << tool->missing << " not found: the agent is not run";

  std::mt19937 random(0xC4C32 + c.image->bytes);
  const std::vector<std::string> blocks = random_blocks(random);
  ASSERT_LE(blocks.size(), most_runs);
  const bool patched = c.target->big_endian != c.other_variant;
  const std::vector<uint32_t> units = downloaded_units(*c.image, patched, c.target->stop);
  const std::string in = wrapper_input(*c.target, *c.image, units, blocks, random);
  ASSERT_LE(in.size(), crc_wrapper_buffer_bytes);
  const std::string out = run_wrapper(*tool, *c.target, in);
  ASSERT_EQ(out.size(), 4 * blocks.size());

  for (size_t b = 0; b < blocks.size(); ++b) {
    const uint32_t crc = ~get32(out, 4 * b, c.target->big_endian);
    const std::string& bytes = blocks[b];
    if (c.other_variant) {
      EXPECT_EQ(crc, crc_of(with_words_reversed(bytes))) << "block " << b << ", " << bytes.size() << " bytes";
      EXPECT_NE(crc, crc_of(bytes)) << "block " << b;
    } else {
      EXPECT_EQ(crc, crc_of(bytes)) << "block " << b << ", " << bytes.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(images, CrcAgentQemu, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
