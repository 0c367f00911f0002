// Decode tables of the VLE subset, operand extraction and the raw-syntax disassembler.
#include "host/target/vle_decode.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace sim {
namespace {

// Turns one or two halfwords into an Insn, and an Insn into text. decode() picks the table by
// instruction size, match() finds the form, and a field decoder for that size fills in registers
// and immediate. Immediates leave here ready for use: scaled to bytes, sign-extended, or already
// expanded to a mask, so the core and the disassembler need no knowledge of the encoding. A new
// form needs a table row, a name at its place in names and, unless the default operands suit it, a
// case in the field decoder and in operands().
constexpr std::array<DecodeRow, 31> rows16 = {{
    {0xFFFF, 0x0000, Form::se_illegal},
    {0xFFFF, 0x0004, Form::se_blr},
    {0xFFF0, 0x0080, Form::se_mflr},
    {0xFFF0, 0x0090, Form::se_mtlr},
    {0xFFF0, 0x00A0, Form::se_mfctr},
    {0xFFF0, 0x00B0, Form::se_mtctr},
    {0xFF00, 0x0100, Form::se_mr},
    {0xFF00, 0x0400, Form::se_add},
    {0xFF00, 0x0600, Form::se_sub},
    {0xFF00, 0x0C00, Form::se_cmp},
    {0xFF00, 0x0D00, Form::se_cmpl},
    {0xFE00, 0x2000, Form::se_addi},
    {0xFE00, 0x2200, Form::se_cmpli},
    {0xFE00, 0x2400, Form::se_subi},
    {0xFE00, 0x2A00, Form::se_cmpi},
    {0xFE00, 0x2C00, Form::se_bmaski},
    {0xFE00, 0x2E00, Form::se_andi},
    {0xFF00, 0x4400, Form::se_or},
    {0xFF00, 0x4500, Form::se_andc},
    {0xFF00, 0x4600, Form::se_and},
    {0xFF00, 0x4700, Form::se_and_dot},
    {0xF800, 0x4800, Form::se_li},
    {0xFE00, 0x6200, Form::se_bgeni},
    {0xFE00, 0x6800, Form::se_srwi},
    {0xFE00, 0x6C00, Form::se_slwi},
    {0xF000, 0x8000, Form::se_lbz},
    {0xF000, 0xC000, Form::se_lwz},
    {0xF000, 0xD000, Form::se_stw},
    {0xF800, 0xE000, Form::se_bc},
    {0xFF00, 0xE800, Form::se_b},
    {0xFF00, 0xE900, Form::se_bl},
}};

// No word fits two rows, so their order is free. Bit 15 in the e_li mask keeps that form apart
// from the others that begin with 0x70.
constexpr std::array<DecodeRow, 15> rows32 = {{
    {0xFC008000, 0x70000000, Form::e_li},
    {0xFC00F800, 0x7000E000, Form::e_lis},
    {0xFC00F800, 0x7000C000, Form::e_or2i},
    {0xFC00F800, 0x7000A800, Form::e_cmpl16i},
    {0xFC00F800, 0x1800D000, Form::e_ori},
    {0xFC00F800, 0x1800C800, Form::e_andi_dot},
    {0xFC00F800, 0x18008000, Form::e_addi},
    {0xFC000000, 0x1C000000, Form::e_add16i},
    {0xFC000000, 0x50000000, Form::e_lwz},
    {0xFC000000, 0x54000000, Form::e_stw},
    {0xFC000001, 0x74000001, Form::e_rlwinm},
    {0xFC000001, 0x74000000, Form::e_rlwimi},
    {0xFE000001, 0x78000000, Form::e_b},
    {0xFE000001, 0x78000001, Form::e_bl},
    {0xFFC00001, 0x7A000000, Form::e_bc},
}};

// Indexed by the numeric value of Form, so the order here must follow the enumeration.
constexpr std::array<const char*, form_count> names = {
    ".long",
    "se_illegal", "se_blr", "se_mflr", "se_mtlr", "se_mfctr", "se_mtctr",
    "se_mr", "se_add", "se_sub", "se_cmp", "se_cmpl",
    "se_addi", "se_cmpli", "se_subi", "se_cmpi", "se_bmaski", "se_andi",
    "se_or", "se_andc", "se_and", "se_and.",
    "se_li", "se_bgeni", "se_srwi", "se_slwi",
    "se_lbz", "se_lwz", "se_stw",
    "se_bc", "se_b", "se_bl",
    "e_li", "e_lis", "e_or2i", "e_cmpl16i",
    "e_ori", "e_andi.", "e_addi", "e_add16i",
    "e_lwz", "e_stw", "e_rlwinm", "e_rlwimi",
    "e_b", "e_bl", "e_bc",
};

Form match(std::span<const DecodeRow> rows, uint32_t word) {
  for (const DecodeRow& row : rows) {
    // For example 0x0123 masked with 0xFF00 gives 0x0100, which is se_mr.
    if ((word & row.mask) == row.value) return row.form;
  }
  return Form::invalid;
}

constexpr uint32_t sign_extend(uint32_t value, unsigned bits) {
  // Needs a value with nothing set above its top bit. For 0xFE in 8 bits, flipping the sign bit
  // gives 0x7E, and subtracting 0x80 gives 0xFFFFFFFE, that is -2.
  const uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}

constexpr uint32_t bits(uint32_t word, unsigned high, unsigned low) {
  // Both ends are included and counted from the least significant bit, unlike the CR and mask bit
  // numbers. The field must be narrower than 32 bits, or the shift is undefined.
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// The 16-bit forms name r0-r7 and r24-r31 with four bits.
constexpr uint8_t short_reg(uint32_t field) {
  // Field 8 becomes r24 and field 15 becomes r31.
  return static_cast<uint8_t>(field < 8 ? field : field + 16);
}

constexpr uint8_t u8(uint32_t value) { return static_cast<uint8_t>(value); }

void decode_fields16(Insn& insn, uint32_t hw) {
  // The usual places of the two registers; the load and store case below replaces them, and forms
  // without registers ignore them.
  insn.rd = short_reg(bits(hw, 3, 0));
  insn.ra = short_reg(bits(hw, 7, 4));
  switch (insn.form) {
    case Form::se_addi: case Form::se_cmpli: case Form::se_subi:
      // The field holds the value less one, so 0 to 31 mean 1 to 32: 0x2043 has field 4 and
      // decodes as se_addi r3,5.
      insn.imm = bits(hw, 8, 4) + 1;
      break;
    case Form::se_cmpi: case Form::se_bmaski: case Form::se_andi:
    case Form::se_bgeni: case Form::se_srwi: case Form::se_slwi:
      insn.imm = bits(hw, 8, 4);
      break;
    case Form::se_li:
      insn.imm = bits(hw, 10, 4);
      break;
    case Form::se_lbz: case Form::se_lwz: case Form::se_stw:
      // RZ is the loaded or stored register, RX the base.
      insn.rd = short_reg(bits(hw, 7, 4));
      insn.ra = short_reg(bits(hw, 3, 0));
      // Word displacements are stored in units of four bytes: 0xC123 has field 1 and decodes as
      // se_lwz r2,4(r3).
      insn.imm = bits(hw, 11, 8) * (insn.form == Form::se_lbz ? 1u : 4u);
      break;
    case Form::se_bc:
      insn.bo = u8(bits(hw, 10, 10));
      // Two bits reach the four bits of CR0 and no further.
      insn.bi = u8(bits(hw, 9, 8));
      // The field counts halfwords, so 0xFE means -2 halfwords, or -4 bytes from the branch
      // itself.
      insn.imm = sign_extend(bits(hw, 7, 0), 8) * 2;
      break;
    case Form::se_b: case Form::se_bl:
      insn.imm = sign_extend(bits(hw, 7, 0), 8) * 2;
      break;
    default:
      break;
  }
}

// Bits MB to ME, numbered from the most significant; wraps around when MB > ME.
constexpr uint32_t rotate_mask(unsigned mb, unsigned me) {
  // MB 24 and ME 31 give 0x000000FF; MB 28 and ME 3 wrap around and give 0xF000000F. Both come
  // from five-bit fields, which keeps the shifts below 32.
  const uint32_t from_mb = 0xFFFFFFFFu >> mb;
  const uint32_t to_me = 0xFFFFFFFFu << (31 - me);
  return mb <= me ? from_mb & to_me : from_mb | to_me;
}

void decode_sci8(Insn& insn, uint32_t w) {
  // The byte is placed in one of four positions and the fill bit sets all the other bits. Byte
  // 0x12 in position 1 gives 0x00001200, or 0xFFFF12FF with fill.
  const unsigned shift = 8 * bits(w, 9, 8);
  insn.fill = bits(w, 10, 10) != 0;
  insn.imm = bits(w, 7, 0) << shift;
  if (insn.fill) insn.imm |= ~(0xFFu << shift);
}

void decode_fields32(Insn& insn, uint32_t w) {
  // Named by position, not role: several forms below have their destination in the second field.
  const uint8_t field_d = u8(bits(w, 25, 21));
  const uint8_t field_a = u8(bits(w, 20, 16));
  insn.rd = field_d;
  insn.ra = field_a;
  switch (insn.form) {
    case Form::e_li:
      // The 20-bit value lies in three pieces, the highest in bits 14 to 11. In 0x707F7FFF all of
      // them are ones, giving 0xFFFFF, so it decodes as e_li r3,-1.
      insn.imm = sign_extend(bits(w, 14, 11) << 16 | bits(w, 20, 16) << 11 | bits(w, 10, 0), 20);
      break;
    case Form::e_lis: case Form::e_or2i:
      insn.imm = bits(w, 20, 16) << 11 | bits(w, 10, 0);
      break;
    case Form::e_cmpl16i:
      insn.rd = field_a;
      // The first register field carries the upper five bits of the immediate here, which is why
      // rd comes from the second.
      insn.imm = bits(w, 25, 21) << 11 | bits(w, 10, 0);
      break;
    case Form::e_ori: case Form::e_andi_dot:
      insn.rd = field_a;
      insn.ra = field_d;
      decode_sci8(insn, w);
      break;
    case Form::e_addi:
      decode_sci8(insn, w);
      break;
    case Form::e_add16i: case Form::e_lwz: case Form::e_stw:
      insn.imm = sign_extend(bits(w, 15, 0), 16);
      break;
    case Form::e_rlwinm: case Form::e_rlwimi:
      insn.rd = field_a;
      insn.ra = field_d;
      insn.sh = u8(bits(w, 15, 11));
      insn.mb = u8(bits(w, 10, 6));
      insn.me = u8(bits(w, 5, 1));
      // The core uses this mask alone; mb and me are kept for the disassembler.
      insn.imm = rotate_mask(insn.mb, insn.me);
      break;
    case Form::e_b: case Form::e_bl:
      // Bit 0 tells e_b from e_bl and is not part of the distance, so it is masked off before the
      // sign is extended.
      insn.imm = sign_extend(w & 0x01FFFFFEu, 25);
      break;
    case Form::e_bc:
      insn.bo = u8(bits(w, 21, 20));
      // Four bits select a bit in CR0 to CR3, hence the longer names from cr_bit_name().
      insn.bi = u8(bits(w, 19, 16));
      insn.imm = sign_extend(w & 0xFFFEu, 16);
      break;
    default:
      break;
  }
}

constexpr const char* condition_names[4] = {"lt", "gt", "eq", "so"};

// A CR bit as objdump names it: "eq" in CR0, "4*cr2+eq" above.
std::string cr_bit_name(unsigned bit) {
  if (bit < 4) return condition_names[bit];
  // Bit 6 is in field 1 at position 2 and prints as "4*cr1+eq".
  return "4*cr" + std::to_string(bit / 4) + "+" + condition_names[bit % 4];
}

// The operands, in the order and number style objdump uses.
std::string operands(const Insn& in, uint32_t address) {
  char text[64];
  const unsigned d = in.rd, a = in.ra;
  // Branch distances count from the instruction's own address; the unsigned sum wraps, so negative
  // ones work too.
  const uint32_t target = address + in.imm;
  const auto signed_imm = static_cast<int32_t>(in.imm);
  // SCI8 values are printed as 64-bit numbers: the fill reaches bits 63..32 too.
  const int64_t sci8 = in.fill ? static_cast<int64_t>(0xFFFFFFFF00000000ull | in.imm) : in.imm;
  switch (in.form) {
    case Form::se_illegal: case Form::se_blr: case Form::invalid:
      return {};
    case Form::se_mflr: case Form::se_mtlr: case Form::se_mfctr: case Form::se_mtctr:
      std::snprintf(text, sizeof text, "r%u", d);
      break;
    case Form::se_mr: case Form::se_add: case Form::se_sub: case Form::se_cmp: case Form::se_cmpl:
    case Form::se_or: case Form::se_andc: case Form::se_and: case Form::se_and_dot:
      std::snprintf(text, sizeof text, "r%u,r%u", d, a);
      break;
    case Form::se_lbz: case Form::se_lwz: case Form::se_stw:
      std::snprintf(text, sizeof text, "r%u,%u(r%u)", d, in.imm, a);
      break;
    case Form::se_bc:
      std::snprintf(text, sizeof text, "%u,%s,0x%x", in.bo, condition_names[in.bi], target);
      break;
    case Form::se_b: case Form::se_bl: case Form::e_b: case Form::e_bl:
      std::snprintf(text, sizeof text, "0x%x", target);
      break;
    case Form::e_li:
      std::snprintf(text, sizeof text, "r%u,%d", d, signed_imm);
      break;
    case Form::e_ori: case Form::e_andi_dot: case Form::e_addi:
      std::snprintf(text, sizeof text, "r%u,r%u,%" PRId64, d, a, sci8);
      break;
    case Form::e_add16i:
      std::snprintf(text, sizeof text, "r%u,r%u,%d", d, a, signed_imm);
      break;
    case Form::e_lwz: case Form::e_stw:
      // A zero base means the value 0, not r0.
      if (a == 0) std::snprintf(text, sizeof text, "r%u,%d(0)", d, signed_imm);
      else std::snprintf(text, sizeof text, "r%u,%d(r%u)", d, signed_imm, a);
      break;
    case Form::e_rlwinm: case Form::e_rlwimi:
      std::snprintf(text, sizeof text, "r%u,r%u,%u,%u,%u", d, a, in.sh, in.mb, in.me);
      break;
    case Form::e_bc:
      std::snprintf(text, sizeof text, "%u,%s,0x%x", in.bo, cr_bit_name(in.bi).c_str(), target);
      break;
    default:  // the remaining register-and-unsigned-immediate forms
      // Prints the decoded immediate, so se_addi shows 1 to 32 and not the raw field.
      std::snprintf(text, sizeof text, "r%u,%u", d, in.imm);
      break;
  }
  return text;
}

}  // namespace

std::span<const DecodeRow> decode_rows16() { return rows16; }

std::span<const DecodeRow> decode_rows32() { return rows32; }

Insn decode(uint16_t hw0, uint16_t hw1) {
  Insn insn;
  // Set before the lookup, so an invalid instruction has a length too; the core's cache takes
  // length 0 to mean not decoded yet.
  insn.length = 2;
  if (!is_32bit(hw0)) {
    insn.form = match(rows16, hw0);
    if (insn.form != Form::invalid) decode_fields16(insn, hw0);
    return insn;
  }
  // The first halfword is the upper half of the word; for 16-bit instructions hw1 is ignored.
  const uint32_t word = static_cast<uint32_t>(hw0) << 16 | hw1;
  insn.length = 4;
  insn.form = match(rows32, word);
  if (insn.form != Form::invalid) decode_fields32(insn, word);
  return insn;
}

const char* form_name(Form form) { return names[static_cast<size_t>(form)]; }

std::string disassemble(const Insn& insn, uint32_t address) {
  // An empty result tells the caller that there is no instruction to show.
  if (insn.form == Form::invalid) return {};
  std::string text = form_name(insn.form);
  const std::string args = operands(insn, address);
  // Returning here keeps padding off the end of forms without operands.
  if (args.empty()) return text;
  // objdump pads the mnemonic to seven columns and always leaves one blank.
  text.resize(text.size() < 7 ? 7 : text.size(), ' ');
  text.append(" ").append(args);
  return text;
}

}  // namespace sim
