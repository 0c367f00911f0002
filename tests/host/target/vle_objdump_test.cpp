// The decoder and disassembler against the cross binutils: every slot where either side
// names a form of the subset must print identically. Built only when the assembler and
// objdump were found (KTX_PPC_AS, KTX_PPC_OBJDUMP).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/target/vle_decode.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Every instruction sits in an 8-byte slot padded with se_or r0,r0, so objdump finds its
// way back at the next slot even after printing `.long` for something that is no instruction.
constexpr uint16_t padding = 0x4400;
constexpr uint32_t slot_bytes = 8;
constexpr uint32_t tool_bound_ms = 60000;

bool run_tool(const ktxtest::TempDir& dir, const std::vector<std::string>& args, const std::string& out_name) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const ktxtest::ScopedFd out = ktxtest::open_inheritable(dir.file(out_name));
  const ktxtest::ScopedFd err = ktxtest::open_inheritable(dir.file(out_name + ".err"));
  int32_t handle = 0;
  if (gen_spawn_argv(argv[0], argv.data(), dir.path().c_str(), &handle, -1, out.get(), err.get(), 0,
                     nullptr) == 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return false;
  }
  uint32_t code = 0;
  if (gen_wait_processes(&code, false, tool_bound_ms, &handle, 1) != handle) {
    ut_terminate_process(handle);
    ADD_FAILURE() << args[0] << " did not end";
    return false;
  }
  EXPECT_EQ(code, 0u) << args[0] << ": " << ktxtest::read_file(dir.file(out_name + ".err"));
  return code == 0;
}

// The slots' instructions as objdump prints them, by address.
std::map<uint32_t, std::string> objdump(const std::vector<uint32_t>& heads) {
  ktxtest::TempDir dir;
  std::string source = ".section .text,\"axv\"\n";
  char line[64];
  for (uint32_t head : heads) {
    std::snprintf(line, sizeof line, ".short 0x%04x,0x%04x,0x%04x,0x%04x\n", head >> 16, head & 0xFFFF,
                  padding, padding);
    source += line;
  }
  dir.write("slots.s", source);
  std::map<uint32_t, std::string> texts;
  if (!run_tool(dir, {KTX_PPC_AS, "-mvle", "-o", "slots.o", "slots.s"}, "as.out") ||
      !run_tool(dir, {KTX_PPC_OBJDUMP, "-d", "-M", "vle,raw", "slots.o"}, "dump.txt")) {
    return texts;
  }
  // Instruction lines read "   addr:\tbytes\ttext".
  const std::string dump = ktxtest::read_file(dir.file("dump.txt"));
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t end = dump.find('\n', pos);
    if (end == std::string::npos) end = dump.size();
    const std::string text = dump.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = text.find(":\t");
    const size_t tab = colon == std::string::npos ? colon : text.find('\t', colon + 2);
    if (tab == std::string::npos) continue;
    texts[static_cast<uint32_t>(std::stoul(text.substr(0, colon), nullptr, 16))] = text.substr(tab + 1);
  }
  return texts;
}

// Compares the slots; a slot where neither side names a subset form is not compared.
void compare_with_objdump(const std::vector<uint32_t>& heads) {
  std::set<std::string> subset;
  for (int f = 1; f < sim::form_count; ++f) subset.insert(sim::form_name(static_cast<sim::Form>(f)));
  const std::map<uint32_t, std::string> theirs = objdump(heads);
  ASSERT_FALSE(theirs.empty());
  int compared = 0;
  int mismatches = 0;
  for (size_t i = 0; i < heads.size(); ++i) {
    const auto address = static_cast<uint32_t>(i * slot_bytes);
    const auto hw0 = static_cast<uint16_t>(heads[i] >> 16);
    const auto hw1 = static_cast<uint16_t>(heads[i]);
    const std::string ours = sim::disassemble(sim::decode(hw0, hw1), address);
    const auto found = theirs.find(address);
    const std::string their = found == theirs.end() ? "(nothing)" : found->second;
    if (ours.empty() && subset.count(their.substr(0, their.find(' '))) == 0) continue;
    ++compared;
    if (ours == their) continue;
    if (++mismatches <= 20) ADD_FAILURE() << std::hex << heads[i] << ": ours \"" << ours << "\", objdump \"" << their << "\"";
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(compared, 0);
}

TEST(vle, decode16_matches_objdump) {
  std::vector<uint32_t> heads;
  for (uint32_t hw = 0; hw <= 0xFFFF; ++hw) {
    if (!sim::is_32bit(static_cast<uint16_t>(hw))) heads.push_back(hw << 16 | padding);
  }
  ASSERT_EQ(heads.size(), 49152u);
  compare_with_objdump(heads);
}

TEST(vle, decode32_matches_objdump) {
  std::mt19937 random(0x5EED);
  std::vector<uint32_t> heads;
  for (const sim::DecodeRow& row : sim::decode_rows32()) {
    heads.push_back(row.value);
    heads.push_back(row.value | ~row.mask);
    for (int n = 0; n < 300; ++n) {
      const uint32_t word = row.value | (static_cast<uint32_t>(random()) & ~row.mask);
      heads.push_back(word);
      if (n >= 20) continue;
      for (int bit = 0; bit < 32; ++bit) {
        if (row.mask >> bit & 1) heads.push_back(word ^ 1u << bit);
      }
    }
  }
  for (int n = 0; n < 10000; ++n) heads.push_back((static_cast<uint32_t>(random()) & 0x6FFFFFFFu) | 0x10000000u);
  compare_with_objdump(heads);
}

}  // namespace
