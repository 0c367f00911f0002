// The decode tables themselves, instruction lengths and the disassembler's conventions;
// the comparison with objdump is in vle_objdump_test.cpp.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "host/target/vle_decode.h"

namespace {

// Checks the decoder from three sides: no word may fit two table rows, the first halfword must
// settle the length, and decoded words must print in the expected notation. The table tests feed
// each row's own value back through sim::decode, so a row hidden by another shows up as the wrong
// form. 32-bit words are written whole and split here, high half first.
sim::Insn decode32(uint32_t word) {
  return sim::decode(static_cast<uint16_t>(word >> 16), static_cast<uint16_t>(word));
}

// Visits each pair once. For example, masks 0xFF00 and 0xF000 share the top nibble, so values
// 0x2100 and 0x2000 would clash.
void expect_disjoint(std::span<const sim::DecodeRow> rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      // Two rows share a word exactly when they agree on every bit both fix.
      const uint32_t common = rows[i].mask & rows[j].mask;
      EXPECT_NE(rows[i].value & common, rows[j].value & common)
          << sim::form_name(rows[i].form) << " overlaps " << sim::form_name(rows[j].form);
    }
  }
}

TEST(vle, decode_tables_are_disjoint_and_complete) {
  const auto rows16 = sim::decode_rows16();
  const auto rows32 = sim::decode_rows32();
  EXPECT_EQ(rows16.size(), 31u);
  EXPECT_EQ(rows32.size(), 15u);
  // The extra one is the form without a row, which words outside the subset decode to.
  EXPECT_EQ(rows16.size() + rows32.size() + 1, static_cast<size_t>(sim::form_count));
  expect_disjoint(rows16);
  expect_disjoint(rows32);
  for (const sim::DecodeRow& row : rows16) {
    EXPECT_FALSE(sim::is_32bit(static_cast<uint16_t>(row.value))) << sim::form_name(row.form);
    EXPECT_EQ(sim::decode(static_cast<uint16_t>(row.value), 0).form, row.form);
  }
  for (const sim::DecodeRow& row : rows32) {
    EXPECT_TRUE(sim::is_32bit(static_cast<uint16_t>(row.value >> 16))) << sim::form_name(row.form);
    EXPECT_EQ(decode32(row.value).form, row.form);
    // With all operand bits set, the form must stay the same as with all of them clear.
    EXPECT_EQ(decode32(row.value | ~row.mask).form, row.form);
  }
}

TEST(vle, length_follows_the_first_halfword) {
  int prefixes = 0;
  for (uint32_t hw = 0; hw <= 0xFFFF; ++hw) {
    const unsigned nibble = hw >> 12;
    // Each prefix nibble covers 4096 halfwords, hence the 16384 below.
    const bool prefix = nibble == 1 || nibble == 3 || nibble == 5 || nibble == 7;
    prefixes += prefix;
    EXPECT_EQ(sim::is_32bit(static_cast<uint16_t>(hw)), prefix) << hw;
    // The length must be right even when the two halfwords make no instruction of the subset.
    EXPECT_EQ(sim::decode(static_cast<uint16_t>(hw), 0x4400).length, prefix ? 4 : 2) << hw;
  }
  EXPECT_EQ(prefixes, 16384);
}

TEST(vle, disassembly_conventions) {
  struct Case {
    uint32_t word;
    uint32_t address;
    const char* text;
  };
  // Branch targets print as absolute addresses: 0xE602 at 0x3A jumps 2 halfwords, so 0x3A + 4
  // gives 0x3e. A target below 0 wraps to 32 bits. The e_addi row prints 0x23FFFFFF minus 2^32.
  const Case cases[] = {
      {0x0000, 0, "se_illegal"},
      {0x0193, 0, "se_mr   r3,r25"},
      {0x23F4, 0, "se_cmpli r4,32"},
      {0xCF34, 0, "se_lwz  r3,60(r4)"},
      {0xE602, 0x3A, "se_bc   1,eq,0x3e"},
      {0xE080, 0x3C, "se_bc   0,lt,0xffffff3c"},
      {0xE9FF, 0x40, "se_bl   0x3e"},
      {0x707F7FFF, 0, "e_li    r3,-1"},
      {0x709FE7FF, 0, "e_lis   r4,65535"},
      {0x1883D3D6, 0, "e_ori   r3,r4,3590324224"},
      {0x18648723, 0, "e_addi  r3,r4,-3690987521"},
      {0x1883CCDC, 0, "e_andi. r3,r4,-36"},
      {0x1C600005, 0, "e_add16i r3,r0,5"},
      {0x50600004, 0, "e_lwz   r3,4(0)"},
      {0x5061FFFC, 0, "e_lwz   r3,-4(r1)"},
      {0x7483F83E, 0, "e_rlwimi r3,r4,31,0,31"},
      {0x7483F83F, 0, "e_rlwinm r3,r4,31,0,31"},
      {0x79000001, 0x8A, "e_bl    0xff00008a"},
      {0x7A008000, 0x8E, "e_bc    0,lt,0xffff808e"},
      {0x7A150010, 0x92, "e_bc    1,4*cr1+gt,0xa2"},
      {0x7A2F7FFE, 0x96, "e_bc    2,4*cr3+so,0x8094"},
  };
  for (const Case& c : cases) {
    // A 32-bit instruction has a nonzero top nibble, so its word is above 0xFFFF.
    const sim::Insn insn = c.word > 0xFFFF ? decode32(c.word) : sim::decode(static_cast<uint16_t>(c.word), 0);
    EXPECT_EQ(sim::disassemble(insn, c.address), c.text);
  }
  // The objdump comparison relies on this empty text to recognise words without a form.
  EXPECT_EQ(sim::disassemble(sim::decode(0x0001, 0), 0), "");
}

}  // namespace
