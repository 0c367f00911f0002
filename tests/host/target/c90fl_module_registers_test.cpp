// Lock registers and event flags of the flash-module model: passwords, enable bits, implemented
// and stuck bits per layout, the lock banks, poisoned words, STOP and the register block rules.
#include <gtest/gtest.h>

#include "host/target/flash_bench.h"

namespace ktxtest::flash {
namespace {

using sim::LockReg;

// Ticks after which a started program step has ended. The same count is used for the two-word and
// the four-word pages below, and for steps that fail on a locked block.
constexpr uint32_t program_ticks = 64;
// The four event flags of MCR. Passed as the last argument of rd it limits the comparison to these
// flags, so DONE and the geometry codes in the same register do not matter; passed as
// events_at_reset it raises all four at once.
constexpr uint32_t events = mcr::edc | mcr::eer | mcr::rwe | mcr::sbc;
// p5604's code bank: low blocks 0-5, mid 0-1 (bits 16, 17), the shadow block (bit 20).
constexpr uint32_t p5604_locks = 0x0013003F;

// Programs one page at address and expects the step to pass or fail.
std::vector<Step> program_page(uint32_t regs, uint32_t address, unsigned words, bool passes) {
  // Writes zeros and reads back the first word: 0 proves the page was programmed, 0xFFFFFFFF
  // proves that a locked block kept its erased content. The page must therefore be erased
  // beforehand. The result is checked before program mode is left, and leaving it lets another
  // page follow in the same case. The callers give four words per page on p5674 and two on the
  // other chips.
  return seq({program(regs, address, std::vector<uint32_t>(words, 0)),
              {tick(program_ticks), ended(regs, passes),
               ar(address, passes ? 0x0 : 0xFFFFFFFF)},
              leave(regs, mcr::pgm)});
}

// A block is locked if its bit is set in either LMLR or SLMLR. The stuck-bit case shows it: D's
// LMLR reads 0, yet programming 0x804000 fails because bit 1 of SLMLR is stuck. Likewise, in the
// EHV case the SLMLR password is ignored during the step, so block 0 is still locked there and the
// step ends as failed. The enable bit, bit 31, survives later writes: writing 0x2 to an enabled
// LMLR reads back 0x80000002, writing 0 reads back 0x80000000, and reset is what brings the locked
// value back.
TEST(c90fl_module, locks) {
  // Steps of a case build on each other, so their order matters, while each case expects to begin
  // from reset values. The layout cases set a single bit and program the blocks on both sides of
  // it. On wide p5674, 0x10000 in R's LMLR locks low block 10 at 0x30000 but not block 11 at
  // 0x38000; the same value in the lock bank locks the mid block at 0x60000 but not the one at
  // 0x40000. On dual p5675k, 0x100001 in the second half locks 0x40000 through bit 0 and the
  // shadow block at 0xFFC000 through bit 20.
  run_cases({
      {.name = "p5604 resets with its code bank locked and its data bank unlocked",
       .steps = {rd(lmlr(R), p5604_locks), rd(slmlr(R), p5604_locks), rd(hlr(R), 0),
                 rd(lmsr(R), 0), rd(hsr(R), 0), rd(lmlr(D), 0), rd(slmlr(D), 0)}},
      {.name = "wide layout at reset: R bits 10-15 absent, mid bits in the lock bank",
       .chip = "p5674",
       .steps = {rd(lmlr(R), 0x001303FF), rd(slmlr(R), 0x001303FF), rd(hlr(R), 0x000FFFFF),
                 rd(lmlr(D), 0x00010001), rd(slmlr(D), 0x00010001), rd(hlr(D), 0), rd(D, 0)}},
      {.name = "dual layout at reset: each half holds eight low blocks, the mids and a shadow",
       .chip = "p5675k",
       .steps = {rd(lmlr(R), 0x001300FF), rd(lmlr(M), 0x001300FF), rd(slmlr(M), 0x001300FF),
                 rd(hlr(R), 0x3FF), rd(hlr(M), 0)}},
      {.name = "only the password sets LME; then implemented bits are writable until reset",
       .steps = {wr(lmlr(R), 0), rd(lmlr(R), p5604_locks), wr(lmlr(R), pw_lmlr - 1),
                 rd(lmlr(R), p5604_locks), wr(lmlr(R), pw_slmlr), rd(lmlr(R), p5604_locks),
                 wr(lmlr(R), pw_lmlr), rd(lmlr(R), 0x80000000 | p5604_locks),
                 wr(lmlr(R), 0xFFFFFFFF), rd(lmlr(R), 0x80000000 | p5604_locks),
                 wr(lmlr(R), 0x2), rd(lmlr(R), 0x80000002), wr(lmlr(R), 0), rd(lmlr(R), 0x80000000),
                 rd(slmlr(R), p5604_locks), reset(), rd(lmlr(R), p5604_locks)}},
      {.name = "HLR and SLMLR take their own passwords",
       .chip = "p5607",
       .steps = {rd(hlr(R), 0xFF), wr(hlr(R), pw_lmlr), rd(hlr(R), 0xFF), wr(hlr(R), pw_hlr),
                 rd(hlr(R), 0x800000FF), wr(hlr(R), 0x0F000001), rd(hlr(R), 0x80000001),
                 wr(slmlr(R), pw_hlr), rd(slmlr(R), p5604_locks), wr(slmlr(R), pw_slmlr),
                 wr(slmlr(R), 0x1), rd(slmlr(R), 0x80000001)}},
      {.name = "the lock bank takes the module's passwords and has LMLR, SLMLR and LMSR only",
       .chip = "p5674",
       .steps = {wr(lmlr(D), pw_lmlr), rd(lmlr(D), 0x80010001), wr(lmlr(D), 0xFFFFFFFF),
                 rd(lmlr(D), 0x80010001), wr(slmlr(D), pw_slmlr), wr(slmlr(D), 0x1),
                 rd(slmlr(D), 0x80000001), wr(lmsr(D), 0xFFFFFFFF), rd(lmsr(D), 0x00010001),
                 wr(hlr(D), pw_hlr), rd(hlr(D), 0), wr(hsr(D), 1), rd(hsr(D), 0),
                 wr(biucr(D), 5), rd(biucr(D), 0), wr(D, mcr::pgm), rd(D, 0), rd(R, 0, mcr::pgm)}},
      {.name = "a password fault replaces the standard password of its register only",
       .faults = {.password = {0x12345678u}},
       .steps = {wr(lmlr(R), pw_lmlr), rd(lmlr(R), p5604_locks), wr(lmlr(R), 0x12345678),
                 rd(lmlr(R), 0x80000000 | p5604_locks), wr(slmlr(R), pw_slmlr),
                 rd(slmlr(R), 0x80000000 | p5604_locks)}},
      {.name = "a stuck bit ignores clearing and keeps its block locked",
       .faults = {.stuck_lock = {{R, LockReg::lmlr, 2}, {D, LockReg::slmlr, 1}}},
       .steps = seq({{rd(slmlr(D), 0x2), rd(lmlr(D), 0)},
                     unlock(R),
                     {rd(lmlr(R), 0x80000004), rd(slmlr(R), 0x80000000)},
                     program_page(R, 0xC000, 2, false),
                     program_page(R, 0x8000, 2, true),
                     program_page(D, 0x804000, 2, false)})},
      {.name = "lock and select writes are ignored while EHV is set",
       .steps = seq({{wr(lmlr(R), pw_lmlr), wr(lmlr(R), 0)},
                     program(R, 0x0, {0x0}),
                     {wr(slmlr(R), pw_slmlr), rd(slmlr(R), p5604_locks), wr(lmlr(R), 0x1),
                      rd(lmlr(R), 0x80000000), wr(lmsr(R), 0x1), rd(lmsr(R), 0),
                      tick(program_ticks), ended(R, false)},
                     leave(R, mcr::pgm),
                     {wr(slmlr(R), pw_slmlr), rd(slmlr(R), 0x80000000 | p5604_locks),
                      wr(lmsr(R), 0x1), rd(lmsr(R), 0x1)}})},
      {.name = "wide: low blocks 10 and 11 lock through R bits 16 and 17",
       .chip = "p5674",
       .steps = seq({unlock(R),
                     {wr(lmlr(R), 0xFFFF), rd(lmlr(R), 0x800003FF), wr(lmlr(R), 0x10000)},
                     program_page(R, 0x30000, 4, false), program_page(R, 0x38000, 4, true),
                     program_page(R, 0x28000, 4, true)})},
      {.name = "wide: mid blocks lock in the lock bank",
       .chip = "p5674",
       .steps = seq({unlock(R), unlock(D), {wr(lmlr(D), 0x10000)},
                     program_page(R, 0x60000, 4, false), program_page(R, 0x40000, 4, true)})},
      {.name = "dual: low 8-15 and the second shadow block lock in the second half",
       .chip = "p5675k",
       .steps = seq({unlock(R), unlock(M), {wr(lmlr(M), 0x100001)},
                     program_page(R, 0x40000, 2, false), program_page(R, 0xFFC000, 2, false),
                     program_page(R, 0xFF8000, 2, true), program_page(R, 0x48000, 2, true),
                     program_page(R, 0x38000, 2, true)})},
      {.name = "high blocks lock in HLR only",
       .chip = "p5607",
       .steps = seq({unlock(R), {wr(hlr(R), 0x2)}, program_page(R, 0xA0000, 2, false),
                     program_page(R, 0x80000, 2, true)})},
  });
}

// Flags clear only where a 1 is written: with EER set, writing RWE leaves it and writing EER
// clears it. AR holds the address of the poisoned word, not of the access, so a two-byte read at
// 0x1006 reports 0x1004. STOP also blocks entry into a mode: writing STOP with PGM leaves PGM
// clear. Once STOP is cleared and PGM is set, STOP can be added and both read back, but array
// writes are then answered as stopped.
TEST(c90fl_module, events) {
  // The range reads probe exact edges. Two bytes from 0x1003 touch the poisoned word at 0x1004 and
  // fail; four bytes from 0x1000 end at 0x1003 and succeed. In the shadow block, 0x10 bytes from
  // 0x200000 stop just short of the poisoned 0x200010, and 0x4000 bytes include it. One byte more
  // leaves the region and gives a bus error instead of the poison, and AR still holds 0x200010
  // from the read before.
  run_cases({
      {.name = "MCR resets to its geometry codes and DONE; read-only bits ignore writes",
       .steps = {rd(R, 0x02200400), rd(D, 0x00110400),
                 wr(R, mcr::size_field | mcr::las_field | mcr::mas_field | mcr::peas | mcr::done |
                           mcr::peg),
                 rd(R, 0x02200400), rd(biucr(R), 1), rd(ar_reg(R), 0)}},
      {.name = "geometry codes of a wide chip and of p5600's three banks",
       .chip = "p5600",
       .steps = {rd(R, 0x02200400), rd(M, 0x02000400), rd(0xC3FB4000, 0x02200400)}},
      {.name = "a poisoned word fails core and debugger reads and sets EER and AR until w1c",
       .faults = {.ecc_words = {0x1004}},
       .steps = {ar(0x1004, 0x1004, FlashStatus::poisoned), rd(R, mcr::eer, events),
                 rd(ar_reg(R), 0x1004), ar(0x1000, 0xFFFFFFFF),
                 ar(0x1006, 0x1004, FlashStatus::poisoned, 2), wr(R, mcr::rwe),
                 rd(R, mcr::eer, events), wr(R, mcr::eer), rd(R, 0, events),
                 ar(0x1004, 0x1004, FlashStatus::poisoned, 4, Initiator::debugger),
                 rd(R, mcr::eer, events)}},
      {.name = "a range read fails whole on a poisoned word and stays inside one region",
       .faults = {.ecc_words = {0x1004, 0x200010}},
       .steps = {bulk(0x1000, 0x100, FlashStatus::poisoned, 0x1004),
                 bulk(0x1003, 2, FlashStatus::poisoned, 0x1004),
                 bulk(0x1000, 4, FlashStatus::ok, 0xFFFFFFFF),
                 bulk(0x1008, 0x100, FlashStatus::ok, 0xFFFFFFFF),
                 bulk(0x7FF00, 0x200, FlashStatus::bus_error, 0),
                 bulk(0x200000, 0x10, FlashStatus::ok, 0xFFFFFFFF),
                 bulk(0x200000, 0x4000, FlashStatus::poisoned, 0x200010),
                 bulk(0x200000, 0x4001, FlashStatus::bus_error, 0),
                 rd(ar_reg(R), 0x200010)}},
      {.name = "events_at_reset sets a C90LC module's four event flags; each clears by w1c",
       .faults = {.events_at_reset = events},
       .steps = {rd(R, events, events), wr(R, mcr::rwe), rd(R, mcr::edc | mcr::eer | mcr::sbc, events),
                 wr(R, mcr::edc | mcr::sbc), rd(R, mcr::eer, events), dbg_wr(R, mcr::eer),
                 rd(R, 0, events)}},
      {.name = "a C90FL module has no EDC or SBC",
       .chip = "p5674",
       .faults = {.events_at_reset = events},
       .steps = {rd(R, mcr::eer | mcr::rwe, events)}},
      {.name = "STOP: the arrays do not respond and no mode can be entered until it clears",
       .faults = {.stopped_at_reset = true},
       .steps = {rd(R, mcr::stop, mcr::stop), rd(D, mcr::stop, mcr::stop),
                 ar(0x0, 0, FlashStatus::stopped),
                 ar(0x0, 0, FlashStatus::stopped, 4, Initiator::debugger),
                 bulk(0x0, 16, FlashStatus::stopped, 0), wr(R, mcr::stop | mcr::pgm),
                 wr(R, mcr::stop | mcr::ers), rd(R, mcr::stop, mcr::stop | mcr::control),
                 dbg_wr(R, 0x02200400), rd(R, 0x02200400), ar(0x0, 0xFFFFFFFF),
                 wr(R, mcr::pgm), wr(R, mcr::pgm | mcr::stop), aw(0x0, 0, FlashStatus::stopped),
                 rd(R, mcr::pgm | mcr::stop, mcr::pgm | mcr::stop)}},
      {.name = "register blocks take aligned words only; reserved offsets and AR ignore writes",
       .steps = {bad_rd(R, 2), bad_rd(R + 2, 4), bad_wr(R, 1), bad_wr(lmlr(R) + 1, 4),
                 wr(R + 0x20, 5), rd(R + 0x20, 0), rd(R + 0x3FFC, 0), wr(ar_reg(R), 5),
                 rd(ar_reg(R), 0), wr(biucr(R), 0x12345678), rd(biucr(R), 0x12345678)}},
  });
}

}  // namespace
}  // namespace ktxtest::flash
