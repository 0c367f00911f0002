// One table of single instructions: registers before, registers, CR, CTR, LR and PC after,
// all computed by hand from the architecture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "host/target/ram_memory.h"
#include "host/target/vle_core.h"

namespace {

using sim::Interrupt;
using ktxtest::RamMemory;

// Steps one instruction per table row on a fresh memory and core, then compares the registers and
// 16 data bytes with what the row predicts. A row lists only what differs: the expectation starts
// as a copy of the registers before the step, gets the fall-through pc and the saved interrupt
// state, and takes the row's `after` values last. A register the row leaves out must therefore
// keep its value. A second test decodes the same rows and demands one for every form, so a form
// added to the decoder needs a row here.
constexpr uint32_t start = 0x40000100u;
// Data for loads and stores: 16 bytes 0xA0..0xAF.
constexpr uint32_t data = 0x40000200u;
// Nonzero, so that the copy an interrupt leaves in srr1 or mcsrr1 can be told from a cleared
// register.
constexpr uint32_t msr = 0x00029000u;

using Values = std::vector<std::pair<const char*, uint32_t>>;

// A row with only a name, code and `before` states that the instruction changes nothing but pc, as
// for a branch not taken.
struct Case {
  const char* name;
  // One or two halfwords. The count also sets the expected fall-through pc, so it must match the
  // instruction's length.
  std::vector<uint16_t> code;
  // General registers not named here hold the fill pattern; the others keep the defaults of a new
  // core. "se_bc 0,lt backwards" depends on that, since it is taken only because the LT bit starts
  // clear.
  Values before;
  // A row that expects an interrupt must name pc here, or the fall-through address would be
  // expected. The saved pc and msr are filled in by the test, but esr, mcsr and mcar belong in the
  // row.
  Values after;
  Interrupt interrupt = Interrupt::none;
  // The 16 data bytes after the instruction, when it stores.
  std::vector<uint8_t> data_after = {};
};

// Returns a reference, so the same lookup serves to set up the core's registers and to edit the
// expected copy.
uint32_t& reg(sim::Registers& r, const std::string& name) {
  // The digit and the length limit admit names such as r3 and r25; all others go on to the
  // comparisons below.
  if (name[0] == 'r' && name.size() <= 3 && std::isdigit(static_cast<unsigned char>(name[1]))) {
    // at() throws for a number past the register file instead of writing outside it.
    return r.gpr.at(std::stoul(name.substr(1)));
  }
  if (name == "pc") return r.pc;
  if (name == "lr") return r.lr;
  if (name == "ctr") return r.ctr;
  if (name == "cr") return r.cr;
  if (name == "xer") return r.xer;
  if (name == "esr") return r.esr;
  if (name == "mcsr") return r.mcsr;
  if (name == "mcar") return r.mcar;
  if (name == "dear") return r.dear;
  // A mistyped name fails the test but does not end it, so some register still has to be returned
  // for the caller to write to.
  ADD_FAILURE() << "no register " << name;
  return r.sprg[0];
}

// Each byte tells its own offset, so a loaded value shows which address was read: 0xA1A2A3A4 can
// only come from data + 1.
std::vector<uint8_t> data_bytes() {
  std::vector<uint8_t> bytes;
  for (uint8_t i = 0; i < 16; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
  return bytes;
}

// Immediates with F and SCL put one byte at position SCL and fill the rest with F. In "e_addi
// r3,r4 F=1 SCL 3" the byte 0x23 gives 0x23FFFFFF, and adding r4 = 1 gives 0x24000000. CR0 is the
// top nibble of cr: 8 is LT, 4 GT, 2 EQ and 1 SO, so an equal compare with SO set in xer gives
// 0x30000000. Load and store rows set the base back by the displacement: with 60(r4), r4 = data +
// 1 - 60 reads at data + 1.
const std::vector<Case> cases = {
    // Moves between registers.
    {"se_mr r3,r25", {0x0193}, {{"r25", 0x12345678}}, {{"r3", 0x12345678}}},
    {"se_mflr r3", {0x0083}, {{"lr", 0x40000400}}, {{"r3", 0x40000400}}},
    {"se_mtlr r31", {0x009F}, {{"r31", 0x40000402}}, {{"lr", 0x40000402}}},
    {"se_mfctr r24", {0x00A8}, {{"ctr", 7}}, {{"r24", 7}}},
    {"se_mtctr r7", {0x00B7}, {{"r7", 9}}, {{"ctr", 9}}},
    {"se_li r7,127", {0x4FF7}, {}, {{"r7", 127}}},
    {"e_li r3,-1", {0x707F, 0x7FFF}, {}, {{"r3", 0xFFFFFFFF}}},
    {"e_li r3,524287", {0x707F, 0x3FFF}, {}, {{"r3", 0x0007FFFF}}},
    {"e_li r3,-524288 (LI20 sign)", {0x7060, 0x4000}, {}, {{"r3", 0xFFF80000}}},
    {"e_lis r4,65535", {0x709F, 0xE7FF}, {}, {{"r4", 0xFFFF0000}}},
    {"e_or2i r5,4660", {0x70A2, 0xC234}, {{"r5", 0xABCD0000}}, {{"r5", 0xABCD1234}}},
    // Arithmetic modulo 2^32.
    {"se_add r1,r2 wraps", {0x0421}, {{"r1", 0xFFFFFFFF}, {"r2", 2}}, {{"r1", 1}}},
    {"se_sub r3,r4 is r3 - r4", {0x0643}, {{"r3", 5}, {"r4", 7}}, {{"r3", 0xFFFFFFFE}}},
    {"se_addi r3,1 wraps", {0x2003}, {{"r3", 0xFFFFFFFF}}, {{"r3", 0}}},
    {"se_addi r3,32 (OIM5 32)", {0x21F3}, {{"r3", 0x10}}, {{"r3", 0x30}}},
    {"se_subi r5,7", {0x2465}, {{"r5", 3}}, {{"r5", 0xFFFFFFFC}}},
    {"e_addi r3,r4,4608 (SCL 1)", {0x1864, 0x8112}, {{"r4", 1}}, {{"r3", 0x1201}}},
    {"e_addi r3,r4 F=1 SCL 3", {0x1864, 0x8723}, {{"r4", 1}}, {{"r3", 0x24000000}}},
    {"e_add16i r3,r4,-32768", {0x1C64, 0x8000}, {{"r4", 0x10}}, {{"r3", 0xFFFF8010}}},
    {"e_addi RA=0 is guarded", {0x1860, 0x8005}, {}, {{"pc", 0xFFF00060}, {"esr", 0x08000000}},
     Interrupt::program},
    {"e_add16i RA=0 is guarded", {0x1C60, 0x0005}, {}, {{"pc", 0xFFF00060}, {"esr", 0x08000000}},
     Interrupt::program},
    // Logic, masks and shifts.
    {"se_or r0,r1", {0x4410}, {{"r0", 0xF0}, {"r1", 0x0F}}, {{"r0", 0xFF}}},
    {"se_andc r1,r2", {0x4521}, {{"r1", 0xFF}, {"r2", 0x0F}}, {{"r1", 0xF0}}},
    {"se_and r3,r4 leaves CR", {0x4643}, {{"r3", 0xF0F0}, {"r4", 0xFF00}, {"cr", 0x20000000}},
     {{"r3", 0xF000}}},
    {"se_and. negative", {0x4765}, {{"r5", 0x80000000}, {"r6", 0xFFFFFFFF}},
     {{"r5", 0x80000000}, {"cr", 0x80000000}}},
    {"se_and. zero", {0x4765}, {{"r5", 0xF0}, {"r6", 0x0F}, {"cr", 0x0000FF00}},
     {{"r5", 0}, {"cr", 0x2000FF00}}},
    {"se_andi r24,5", {0x2E58}, {{"r24", 0xFF}}, {{"r24", 5}}},
    {"se_bmaski r7,0 is all ones", {0x2C07}, {}, {{"r7", 0xFFFFFFFF}}},
    {"se_bmaski r7,5", {0x2C57}, {}, {{"r7", 0x1F}}},
    {"se_bgeni r3,0", {0x6203}, {}, {{"r3", 0x80000000}}},
    {"se_bgeni r3,31", {0x63F3}, {}, {{"r3", 1}}},
    {"se_srwi r3,5 is logical", {0x6853}, {{"r3", 0x80000000}}, {{"r3", 0x04000000}}},
    {"se_slwi r3,31", {0x6DF3}, {{"r3", 3}}, {{"r3", 0x80000000}}},
    {"e_ori r3,r4,35", {0x1883, 0xD023}, {{"r4", 0x100}}, {{"r3", 0x123}}},
    {"e_ori SCL 1", {0x1883, 0xD123}, {{"r4", 0}}, {{"r3", 0x2300}}},
    {"e_ori SCL 2", {0x1883, 0xD223}, {{"r4", 1}}, {{"r3", 0x230001}}},
    {"e_ori SCL 3", {0x1883, 0xD3D6}, {{"r4", 0}}, {{"r3", 0xD6000000}}},
    {"e_andi. F=1 SCL 0", {0x1883, 0xCCDC}, {{"r4", 0xFFFFFFFF}},
     {{"r3", 0xFFFFFFDC}, {"cr", 0x80000000}}},
    {"e_andi. F=1 SCL 2", {0x1883, 0xCE00}, {{"r4", 0x12345678}},
     {{"r3", 0x12005678}, {"cr", 0x40000000}}},
    {"e_andi. CR0 SO from XER", {0x1883, 0xC800}, {{"r4", 0x12345678}, {"xer", 0x80000000}},
     {{"r3", 0}, {"cr", 0x30000000}}},
    {"e_rlwinm rotate right 1", {0x7483, 0xF83F}, {{"r4", 3}}, {{"r3", 0x80000001}}},
    {"e_rlwinm wrapping mask", {0x7483, 0x07C1}, {{"r4", 0xFFFFFFFF}}, {{"r3", 0x80000001}}},
    {"e_rlwinm extract top byte", {0x7483, 0x463F}, {{"r4", 0xAB123456}}, {{"r3", 0xAB}}},
    {"e_rlwimi inserts under the mask", {0x7483, 0x298E}, {{"r3", 0xFFFFFFFF}, {"r4", 0x00080000}},
     {{"r3", 0xFDFFFFFF}}},
    // Compares: CR0 only, SO from XER.
    {"se_cmp signed", {0x0C65}, {{"r5", 0xFFFFFFFF}, {"r6", 1}, {"cr", 0x0F0000F5}},
     {{"cr", 0x8F0000F5}}},
    {"se_cmpl unsigned", {0x0D65}, {{"r5", 0xFFFFFFFF}, {"r6", 1}}, {{"cr", 0x40000000}}},
    {"se_cmp equal with SO", {0x0C65}, {{"r5", 4}, {"r6", 4}, {"xer", 0x80000000}},
     {{"cr", 0x30000000}}},
    {"se_cmpli r4,32 equal", {0x23F4}, {{"r4", 32}}, {{"cr", 0x20000000}}},
    {"se_cmpli r4,32 unsigned", {0x23F4}, {{"r4", 0xFFFFFFFF}}, {{"cr", 0x40000000}}},
    {"se_cmpi r6,31 signed", {0x2BF6}, {{"r6", 0x80000000}}, {{"cr", 0x80000000}}},
    {"e_cmpl16i r6,65535 equal", {0x73E6, 0xAFFF}, {{"r6", 0xFFFF}}, {{"cr", 0x20000000}}},
    {"e_cmpl16i r6,65535 greater", {0x73E6, 0xAFFF}, {{"r6", 0x10000}}, {{"cr", 0x40000000}}},
    // Loads and stores, SRAM at any alignment.
    {"se_lbz r3,15(r4)", {0x8F34}, {{"r3", 0xFFFFFFFF}, {"r4", data}}, {{"r3", 0xAF}}},
    {"se_lwz misaligned", {0xCF34}, {{"r4", data + 1 - 60}}, {{"r3", 0xA1A2A3A4}}},
    {"se_stw r3,0(r31) misaligned", {0xD03F}, {{"r3", 0xDEADBEEF}, {"r31", data + 2}}, {},
     Interrupt::none,
     {0xA0, 0xA1, 0xDE, 0xAD, 0xBE, 0xEF, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}},
    {"e_lwz r3,-4(r1)", {0x5061, 0xFFFC}, {{"r1", data + 4}}, {{"r3", 0xA0A1A2A3}}},
    {"e_lwz RA=0 means 0", {0x5060, 0x0004}, {{"r0", data}},
     {{"pc", 0xFFF00010}, {"mcsr", sim::mcsr_read}, {"mcar", 4}}, Interrupt::machine_check},
    {"e_stw r3,32767(r4)", {0x5464, 0x7FFF}, {{"r3", 0x01020304}, {"r4", data + 1 - 0x7FFF}}, {},
     Interrupt::none,
     {0xA0, 0x01, 0x02, 0x03, 0x04, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}},
    {"e_stw outside memory", {0x5464, 0x0000}, {{"r4", 0x20000000}},
     {{"pc", 0xFFF00010}, {"mcsr", sim::mcsr_write}, {"mcar", 0x20000000}}, Interrupt::machine_check},
    {"e_lwz across the end of SRAM", {0x5064, 0x0000}, {{"r4", 0x4000FFFE}},
     {{"pc", 0xFFF00010}, {"mcsr", sim::mcsr_read}, {"mcar", 0x4000FFFE}}, Interrupt::machine_check},
    // Branches.
    {"se_blr drops bit 0", {0x0004}, {{"lr", 0x40000301}}, {{"pc", 0x40000300}}},
    {"se_bc 1,eq taken", {0xE602}, {{"cr", 0x20000000}}, {{"pc", start + 4}}},
    {"se_bc 1,eq not taken", {0xE602}, {{"cr", 0xDFFFFFFF}}, {}},
    {"se_bc 0,lt backwards", {0xE080}, {}, {{"pc", start - 256}}},
    {"se_b forwards", {0xE87F}, {}, {{"pc", start + 254}}},
    {"se_bl backwards", {0xE9FF}, {}, {{"pc", start - 2}, {"lr", start + 2}}},
    {"e_b forwards", {0x78FF, 0xFFFE}, {}, {{"pc", start + 0xFFFFFE}}},
    {"e_bl backwards", {0x7900, 0x0001}, {}, {{"pc", start - 0x1000000}, {"lr", start + 4}}},
    {"e_bc 0,lt backwards", {0x7A00, 0x8000}, {}, {{"pc", start - 0x8000}}},
    {"e_bc 1,4*cr1+gt", {0x7A15, 0x0010}, {{"cr", 0x04000000}}, {{"pc", start + 0x10}}},
    {"e_bc 1,4*cr1+gt not taken", {0x7A15, 0x0010}, {{"cr", 0xFBFFFFFF}}, {}},
    {"e_bc 2 (bdnz) taken", {0x7A20, 0x0008}, {{"ctr", 2}}, {{"ctr", 1}, {"pc", start + 8}}},
    {"e_bc 2 (bdnz) reaching 0", {0x7A20, 0x0008}, {{"ctr", 1}}, {{"ctr", 0}}},
    {"e_bc 3 (bdz) reaching 0", {0x7A30, 0xFFFA}, {{"ctr", 1}}, {{"ctr", 0}, {"pc", start - 6}}},
    {"e_bc 3 (bdz) wraps CTR", {0x7A30, 0xFFFA}, {{"ctr", 0}}, {{"ctr", 0xFFFFFFFF}}},
    // Outside the subset.
    {"se_illegal", {0x0000}, {}, {{"pc", 0xFFF00060}, {"esr", 0x08000000}}, Interrupt::program},
    {"se_isync is not in the subset", {0x0001}, {}, {{"pc", 0xFFF00060}, {"esr", 0x08000000}},
     Interrupt::program},
    {"32-bit word outside the subset", {0x7000, 0xF000}, {}, {{"pc", 0xFFF00060}, {"esr", 0x08000000}},
     Interrupt::program},
    {"e_ori. is not in the subset", {0x1883, 0xD823}, {}, {{"pc", 0xFFF00060}, {"esr", 0x08000000}},
     Interrupt::program},
};

TEST(vle, semantics) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, so neither stored bytes nor predecoded instructions carry over to the next
    // one.
    RamMemory memory;
    memory.put16(start, c.code);
    const std::vector<uint8_t> initial = data_bytes();
    // bytes() is indexed from ram_base, so the address has to be turned into an offset.
    std::copy(initial.begin(), initial.end(), memory.bytes().begin() + (data - RamMemory::ram_base));
    sim::VleCore core(memory);
    sim::Registers& regs = core.regs();
    // Every register holds something distinct, so a stray write shows.
    for (uint32_t n = 0; n < 32; ++n) regs.gpr[n] = 0x5A000000u + n * 0x01010101u;
    regs.pc = start;
    regs.msr = msr;
    // Comes after the fill, so the row's values replace the pattern.
    for (const auto& [name, value] : c.before) reg(regs, name) = value;

    // Has to be a copy taken before the step, because regs refers to the core's live registers.
    sim::Registers expected = regs;
    // Two bytes per halfword: start + 2 for a short instruction, start + 4 for a long one. Taken
    // branches and interrupts replace it through `after`.
    expected.pc = start + 2 * static_cast<uint32_t>(c.code.size());
    // Machine checks save their state in mcsrr0 and mcsrr1, the other interrupts in srr0 and srr1.
    // Both save the address of the instruction itself, not of the next one.
    if (c.interrupt == Interrupt::machine_check) {
      expected.mcsrr0 = start;
      expected.mcsrr1 = msr;
    } else if (c.interrupt != Interrupt::none) {
      expected.srr0 = start;
      expected.srr1 = msr;
    }
    // Applied last, so that a pc given in the row wins over the fall-through address.
    for (const auto& [name, value] : c.after) reg(expected, name) = value;

    const sim::RunResult result = core.step();
    EXPECT_EQ(result.interrupt, c.interrupt);
    // An instruction that ends in an interrupt does not count as executed.
    EXPECT_EQ(result.executed, c.interrupt == Interrupt::none ? 1u : 0u);
    // Compares the registers as a whole but cannot say which one differs; the checks after it name
    // the common ones.
    EXPECT_TRUE(regs == expected);
    for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(regs.gpr[n], expected.gpr[n]) << "r" << n;
    EXPECT_EQ(regs.pc, expected.pc);
    EXPECT_EQ(regs.cr, expected.cr);
    EXPECT_EQ(regs.ctr, expected.ctr);
    EXPECT_EQ(regs.lr, expected.lr);
    const std::vector<uint8_t> stored(memory.bytes().begin() + (data - RamMemory::ram_base),
                                      memory.bytes().begin() + (data - RamMemory::ram_base) + 16);
    // An empty data_after demands untouched bytes, which also covers a store that ends in a
    // machine check. A row whose store succeeds must list all 16.
    EXPECT_EQ(stored, c.data_after.empty() ? initial : c.data_after);
  }
}

// Goes by what the code words decode to, not by the row names, so a row with a wrong encoding does
// not count for the form it claims.
TEST(vle, semantics_cover_every_form) {
  std::vector<bool> seen(sim::form_count, false);
  for (const Case& c : cases) {
    // A 16-bit row has no second halfword, so decode gets 0 in its place.
    const uint16_t hw1 = c.code.size() > 1 ? c.code[1] : 0;
    seen[static_cast<size_t>(sim::decode(c.code[0], hw1).form)] = true;
  }
  // Runs over the whole range, so the form of words outside the subset needs a row too; "se_isync
  // is not in the subset" is one.
  for (int f = 0; f < sim::form_count; ++f) {
    EXPECT_TRUE(seen[f]) << sim::form_name(static_cast<sim::Form>(f));
  }
}

}  // namespace
