// The core's hot path: fetch through the predecode cache, the semantics of each form, and
// data accesses with the RAM window as the fast path.
#include <algorithm>
#include <bit>

#include "host/target/vle_core.h"

namespace sim {
namespace {

// Executes instructions one at a time for step() and, in slices, for run(). Each gets a decoded
// instruction from the cache or fetch() and passes it to execute(), which changes the registers
// and reaches memory through load() and store(). A false return means an exception was taken and
// PC already holds its vector, so callers pass it straight up. Accesses outside the RAM window are
// bracketed by before_bus_access() and after_bus_access(), which bring the bus clock up to
// _executed and may pull _slice_end closer.
uint32_t load_big_endian(const uint8_t* bytes, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes[i];
  return value;
}

void store_big_endian(uint8_t* bytes, unsigned width, uint32_t value) {
  // Fills from the last byte back, taking the low byte of value each time: width 2 and 0x1234 put
  // 0x34 in bytes[1], then 0x12 in bytes[0].
  for (unsigned i = width; i-- > 0; value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

// CR0 := LT, GT, EQ of the comparison, and SO from XER.
uint32_t with_cr0(uint32_t cr, uint32_t xer, bool less, bool greater) {
  // The field lands in the top four bits, and SO moves from bit 31 of XER to bit 28 of CR. Equal
  // operands with SO set give 0x30000000; the other seven CR fields stay as they were.
  const uint32_t field = less ? 0x8u : greater ? 0x4u : 0x2u;
  return (cr & 0x0FFFFFFFu) | field << 28 | (xer & xer_so) >> 3;
}

uint32_t compare_signed(const Registers& r, uint32_t a, uint32_t b) {
  // The signed view matters for large values: 0xFFFFFFFF against 0 is less here but greater in
  // compare_unsigned.
  const auto sa = static_cast<int32_t>(a);
  const auto sb = static_cast<int32_t>(b);
  return with_cr0(r.cr, r.xer, sa < sb, sa > sb);
}

uint32_t compare_unsigned(const Registers& r, uint32_t a, uint32_t b) {
  return with_cr0(r.cr, r.xer, a < b, a > b);
}

// Bit n of CR, numbered from the most significant.
bool cr_bit(uint32_t cr, unsigned n) { return (cr >> (31 - n)) & 1u; }

bool e_bc_taken(Registers& r, const Insn& in) {
  switch (in.bo) {
    case 0: return !cr_bit(r.cr, in.bi);
    case 1: return cr_bit(r.cr, in.bi);
    // The two CTR cases ignore CR and count down whether or not the branch is taken. A CTR of 0
    // wraps to 0xFFFFFFFF, so case 2 branches and the default does not.
    case 2: return --r.ctr != 0;
    default: return --r.ctr == 0;
  }
}

}  // namespace

// Free slots hold an odd address, which the PC never is.
bool VleCore::at_breakpoint() const {
  return std::find(_bp_address.begin(), _bp_address.end(), _regs.pc) != _bp_address.end();
}

// The decoded instruction at PC when the cache holds it, else null.
[[gnu::always_inline]] inline const VleCore::Predecoded* VleCore::decoded_at_pc() const {
  // A PC below the window wraps to a large offset, so one comparison covers both ends. _fetch_size
  // is 0 for a window that is not executable, which makes every lookup miss.
  const uint32_t offset = _regs.pc - _ram.base;
  if (offset >= _fetch_size) return nullptr;
  const Predecoded& slot = _predecoded[offset >> 1];
  return slot.insn.length != 0 ? &slot : nullptr;
}

// The instruction at PC, or null after taking an instruction-storage exception.
const Insn* VleCore::fetch() {
  if (const Predecoded* slot = decoded_at_pc()) return &slot->insn;
  const uint32_t offset = _regs.pc - _ram.base;
  if (offset >= _fetch_size) return fetch_outside();
  const uint8_t* bytes = _ram.bytes + offset;
  const auto hw0 = static_cast<uint16_t>(load_big_endian(bytes, 2));
  // A 32-bit instruction that ends beyond the window is not kept.
  if (is_32bit(hw0) && _fetch_size - offset < 4) return fetch_outside();
  const uint16_t hw1 = is_32bit(hw0) ? static_cast<uint16_t>(load_big_endian(bytes + 2, 2)) : 0;
  Predecoded& slot = _predecoded[offset >> 1];
  slot = {decode(hw0, hw1), at_breakpoint()};
  return &slot.insn;
}

// Serves a PC outside the executable window and a 32-bit instruction that straddles its end. Each
// halfword is looked up on its own, so the first may come from RAM and the second from the bus.
const Insn* VleCore::fetch_outside() {
  const uint32_t pc = _regs.pc;
  auto halfword = [&](uint32_t address, uint16_t& value) {
    const uint32_t offset = address - _ram.base;
    if (offset < _fetch_size && _fetch_size - offset >= 2) {
      value = static_cast<uint16_t>(load_big_endian(_ram.bytes + offset, 2));
      return true;
    }
    before_bus_access();
    const Access access = _memory.fetch(address, value);
    after_bus_access();
    return access == Access::ok;
  };
  uint16_t hw0 = 0;
  uint16_t hw1 = 0;
  // The second halfword is fetched only when the first announces a 32-bit instruction; otherwise a
  // 16-bit one at the end of code could fault on what follows it.
  if (!halfword(pc, hw0) || (is_32bit(hw0) && !halfword(pc + 2, hw1))) {
    take(Interrupt::instruction_storage);
    return nullptr;
  }
  // The next fetch from outside overwrites _outside, so the returned pointer serves for the
  // current instruction only.
  _outside = decode(hw0, hw1);
  return &_outside;
}

// SRAM inline, everything else through the bus: the agents' inner loops do both.
[[gnu::always_inline]] inline bool VleCore::load(uint32_t address, unsigned width, uint32_t& value) {
  const uint32_t offset = address - _ram.base;
  // The whole access must fit. One that begins in the window and runs past its end goes to the bus
  // undivided.
  if (offset < _ram.size && _ram.size - offset >= width) {
    value = load_big_endian(_ram.bytes + offset, width);
    return true;
  }
  return load_outside(address, width, value);
}

[[gnu::noinline]] bool VleCore::load_outside(uint32_t address, unsigned width, uint32_t& value) {
  before_bus_access();
  // Reading into a local leaves the destination register unchanged when the access fails.
  uint32_t read = 0;
  const Access access = _memory.read(address, width, read);
  after_bus_access();
  if (access != Access::ok) return take_machine_check(mcsr_read, address);
  value = read;
  return true;
}

bool VleCore::in_safe_range(uint32_t address, unsigned width) const {
  // The sums are 64-bit so that a range or store reaching the top of the address space does not
  // wrap. Any overlap counts: with begin 0x1000, a 4-byte store at 0xFFE ends at 0x1002 and is
  // refused.
  const uint64_t end = uint64_t{_safe_begin} + _safe_length;
  return _safe_length != 0 && address < end && uint64_t{address} + width > _safe_begin;
}

[[gnu::always_inline]] inline bool VleCore::store(uint32_t address, unsigned width, uint32_t value) {
  // Checked before RAM and bus alike, so a refused store changes no memory and no device sees it.
  if (in_safe_range(address, width)) {
    _regs.dear = address;
    _regs.esr = esr_st;
    return take(Interrupt::data_storage);
  }
  const uint32_t offset = address - _ram.base;
  if (offset < _ram.size && _ram.size - offset >= width) {
    store_big_endian(_ram.bytes + offset, width, value);
    // Also while the window is not executable: it may become so before the next run.
    drop_predecoded(offset, width);
    return true;
  }
  return store_outside(address, width, value);
}

[[gnu::noinline]] bool VleCore::store_outside(uint32_t address, unsigned width, uint32_t value) {
  before_bus_access();
  const Access access = _memory.write(address, width, value);
  after_bus_access();
  if (access != Access::ok) return take_machine_check(mcsr_write, address);
  return true;
}

// Carries out one instruction and moves PC on; false after taking an exception.
[[gnu::always_inline]] inline bool VleCore::execute(const Insn& in) {
  Registers& r = _regs;
  uint32_t& rd = r.gpr[in.rd];
  // A copy, while rd is a reference: ra keeps the old value even when both name the same register.
  const uint32_t ra = r.gpr[in.ra];
  const uint32_t pc = r.pc;
  // Computed before the switch because a store may overwrite its own instruction; that resets the
  // cache slot behind in, and its length with it.
  uint32_t next = pc + in.length;
  switch (in.form) {
    case Form::invalid: case Form::se_illegal: return take(Interrupt::program);
    case Form::se_blr: next = r.lr & ~1u; break;
    case Form::se_mflr: rd = r.lr; break;
    case Form::se_mtlr: r.lr = rd; break;
    case Form::se_mfctr: rd = r.ctr; break;
    case Form::se_mtctr: r.ctr = rd; break;
    case Form::se_mr: rd = ra; break;
    case Form::se_add: rd += ra; break;
    case Form::se_sub: rd -= ra; break;
    case Form::se_cmp: r.cr = compare_signed(r, rd, ra); break;
    case Form::se_cmpl: r.cr = compare_unsigned(r, rd, ra); break;
    case Form::se_addi: rd += in.imm; break;
    case Form::se_cmpli: r.cr = compare_unsigned(r, rd, in.imm); break;
    case Form::se_subi: rd -= in.imm; break;
    case Form::se_cmpi: r.cr = compare_signed(r, rd, in.imm); break;
    // An immediate of 0 stands for all 32 bits, which a shift could not produce; 5 gives 0x1F.
    case Form::se_bmaski: rd = in.imm == 0 ? 0xFFFFFFFFu : (1u << in.imm) - 1; break;
    case Form::se_andi: rd &= in.imm; break;
    case Form::se_or: rd |= ra; break;
    case Form::se_andc: rd &= ~ra; break;
    case Form::se_and: rd &= ra; break;
    case Form::se_and_dot:
      rd &= ra;
      r.cr = compare_signed(r, rd, 0);
      break;
    case Form::se_li: rd = in.imm; break;
    case Form::se_bgeni: rd = 0x80000000u >> in.imm; break;
    case Form::se_srwi: rd >>= in.imm; break;
    case Form::se_slwi: rd <<= in.imm; break;
    // Returning at once on failure skips the update of PC below, which would overwrite the vector
    // set by take().
    case Form::se_lbz: if (!load(ra + in.imm, 1, rd)) return false; break;
    case Form::se_lwz: if (!load(ra + in.imm, 4, rd)) return false; break;
    case Form::se_stw: if (!store(ra + in.imm, 4, rd)) return false; break;
    case Form::se_bc: if (cr_bit(r.cr, in.bi) == (in.bo != 0)) next = pc + in.imm; break;
    // The return address must be saved before next is replaced by the target.
    case Form::se_bl: r.lr = next; next = pc + in.imm; break;
    case Form::se_b: next = pc + in.imm; break;
    case Form::e_li: rd = in.imm; break;
    case Form::e_lis: rd = in.imm << 16; break;
    case Form::e_or2i: rd |= in.imm; break;
    case Form::e_cmpl16i: r.cr = compare_unsigned(r, rd, in.imm); break;
    case Form::e_ori: rd = ra | in.imm; break;
    case Form::e_andi_dot:
      rd = ra & in.imm;
      r.cr = compare_signed(r, rd, 0);
      break;
    // RA = 0 would name the value 0 on some cores and r0 on others: the subset forbids it.
    case Form::e_addi: case Form::e_add16i:
      if (in.ra == 0) return take(Interrupt::program);
      rd = ra + in.imm;
      break;
    // Base field 0 reads as the value 0, not r0, so a displacement of -4 addresses 0xFFFFFFFC.
    case Form::e_lwz: if (!load((in.ra == 0 ? 0 : ra) + in.imm, 4, rd)) return false; break;
    case Form::e_stw: if (!store((in.ra == 0 ? 0 : ra) + in.imm, 4, rd)) return false; break;
    // The decoder has already put the mask in imm. Rotating 0x12345678 by 8 gives 0x34567812; mask
    // 0xFF leaves 0x12.
    case Form::e_rlwinm: rd = std::rotl(ra, in.sh) & in.imm; break;
    // Bits of rd outside the mask survive: inserting that 0x12 into 0xAABBCCDD gives 0xAABBCC12.
    case Form::e_rlwimi: rd = (std::rotl(ra, in.sh) & in.imm) | (rd & ~in.imm); break;
    case Form::e_bl: r.lr = next; next = pc + in.imm; break;
    case Form::e_b: next = pc + in.imm; break;
    case Form::e_bc: if (e_bc_taken(r, in)) next = pc + in.imm; break;
  }
  r.pc = next;
  return true;
}

RunResult VleCore::step() {
  start();
  RunResult result;
  const uint64_t begin = _executed;
  const Insn* insn = fetch();
  // An instruction that ends in an exception is not counted, so executed is then 0. The count goes
  // up before sync_clock(), which passes the tick on to the bus.
  if (insn != nullptr && execute(*insn)) ++_executed;
  sync_clock();
  result.executed = _executed - begin;
  result.reason = _taken == Interrupt::none ? StopReason::stepped : StopReason::exception;
  result.interrupt = _taken;
  return result;
}

// Runs until _slice_end; false with the reason set when the run stops inside.
bool VleCore::run_slice(uint64_t run_begin, RunResult& result) {
  // _slice_end is read afresh each time, since a bus access inside execute() can lower it.
  while (_executed < _slice_end) {
    const Predecoded* slot = decoded_at_pc();
    // The first instruction of a run is exempt, so a run can continue from the breakpoint where
    // the last one stopped.
    if ((slot != nullptr ? slot->breakpoint : at_breakpoint()) && _executed != run_begin) {
      result.reason = StopReason::breakpoint;
      return false;
    }
    const Insn* insn = slot != nullptr ? &slot->insn : fetch();
    if (insn == nullptr || !execute(*insn)) {
      result.reason = StopReason::exception;
      return false;
    }
    ++_executed;
  }
  // The slice is used up; run() then finds out whether budget, deadline, a bus event or an
  // injected fault ended it.
  return true;
}


}  // namespace sim
