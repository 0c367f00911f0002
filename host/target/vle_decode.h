// Decoding and raw-syntax disassembly of the VLE instruction subset the simulated core runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

/// The instruction forms of the subset, 16-bit ones first; `invalid` is everything else.
enum class Form : uint8_t {
  invalid,
  se_illegal, se_blr, se_mflr, se_mtlr, se_mfctr, se_mtctr,
  se_mr, se_add, se_sub, se_cmp, se_cmpl,
  se_addi, se_cmpli, se_subi, se_cmpi, se_bmaski, se_andi,
  se_or, se_andc, se_and, se_and_dot,
  se_li, se_bgeni, se_srwi, se_slwi,
  se_lbz, se_lwz, se_stw,
  se_bc, se_b, se_bl,
  e_li, e_lis, e_or2i, e_cmpl16i,
  e_ori, e_andi_dot, e_addi, e_add16i,
  e_lwz, e_stw, e_rlwinm, e_rlwimi,
  e_b, e_bl, e_bc,
};

inline constexpr int form_count = static_cast<int>(Form::e_bc) + 1;

/// One decoded instruction. Register numbers are architectural (the 16-bit forms' fields are
/// already mapped to r0-r7, r24-r31). `rd` is the register written or stored (RX, RZ, RD, RS,
/// or RA of e_ori/e_andi./e_rlwinm/e_rlwimi/e_cmpl16i); `ra` the other one (RY, the base, RA
/// or RS).
struct Insn {
  Form form = Form::invalid;
  /// 2 or 4; 0 in an Insn that holds no decoded instruction.
  uint8_t length = 0;
  uint8_t rd = 0;
  uint8_t ra = 0;
  uint8_t sh = 0;
  uint8_t mb = 0;
  uint8_t me = 0;
  uint8_t bo = 0;
  uint8_t bi = 0;
  /// SCI8 fill bit: the value's bits outside UI8 are ones (printed as a 64-bit value).
  bool fill = false;
  /// Immediate, displacement or branch offset, sign-extended where the form's field is signed;
  /// the mask of MB..ME for e_rlwinm and e_rlwimi.
  uint32_t imm = 0;
};

/// One row of a decode table: an instruction word w is of `form` when (w AND mask) = value.
struct DecodeRow {
  uint32_t mask;
  uint32_t value;
  Form form;
};

/// The 16-bit rows (31), matched against the first halfword, in matching order.
std::span<const DecodeRow> decode_rows16();
/// The 32-bit rows (15), matched against hw0:hw1, in matching order.
std::span<const DecodeRow> decode_rows32();

/// True when a first halfword starts a 32-bit instruction (top nibble 1, 3, 5 or 7).
constexpr bool is_32bit(uint16_t hw0) { return (hw0 & 0x9000u) == 0x1000u; }

/// The instruction made of hw0 (and hw1 when hw0 starts a 32-bit one); `invalid` outside the
/// subset, with the length still given by hw0.
Insn decode(uint16_t hw0, uint16_t hw1);

/// The mnemonic of a form ("se_and.", "e_andi."); ".long" for `invalid`.
const char* form_name(Form form);

/// The instruction as `objdump -d -M vle,raw` prints it ("se_bc   1,eq,0x3e"), branch targets
/// absolute from the instruction's address; empty for `invalid`.
std::string disassemble(const Insn& insn, uint32_t address);

}  // namespace sim
