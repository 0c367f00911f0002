// The simulated target as the debugger host sees it: the memory map and the debugger's
// access errors, registers by name, breakpoints, run stops, strict mode, the safe range, the
// core and host faults, the run log and state files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/target/sim_target.h"
#include "shared/indgen.h"

namespace {

using sim::HostStatus;
using sim::SimTarget;
using sim::StopReason;
namespace host_error = sim::host_error;

// Code under test is loaded at the first byte of SRAM, so this constant is at once the load
// address, the start address and the lower end of the safe range.
constexpr uint32_t ram = 0x40000000u;
constexpr uint32_t R = 0xC3F88000u;       // p5604 code flash registers
constexpr uint32_t D = 0xC3F8C000u;       // p5604 data flash registers
constexpr uint32_t siu = 0xC3F90000u;
constexpr uint32_t data_flash = 0x800000u;

// Throws for an unknown name, so a mistyped chip shows up as a failed test instead of a null
// dereference. The reference stays usable after the call because find_chip returns a pointer to
// the description, not a copy.
const sim::ChipDesc& chip(const char* name) {
  const sim::ChipDesc* found = sim::find_chip(name);
  if (found == nullptr) throw std::runtime_error(name);
  return *found;
}

// Joins id and text into one string, so a single comparison checks both and a mismatch prints
// both. Success is id 0 with an empty text, hence the trailing space in ok(). Ids are printed in
// decimal on both sides: error(0x12, ...) starts with "18 ".
std::string shown(const HostStatus& s) { return std::to_string(s.id) + " " + s.text; }
std::string ok() { return "0 "; }
std::string error(uint32_t id, const std::string& text) { return std::to_string(id) + " " + text; }

// ---- Memory map and debugger access ------------------------------------------------------

struct AccessCase {
  // Initializers of this struct are positional, so the order of the fields is part of every row
  // below. The access returns the status to compare and may make checks of its own before that.
  const char* name;
  const char* chip = "p5604";
  std::function<HostStatus(SimTarget&)> access;
  std::string expected;
  /// Checked after the access when given.
  std::function<void(SimTarget&)> then = nullptr;
};

// For reads that must succeed. A failure is recorded but does not stop the test, and the caller
// then goes on with whatever value holds, which starts as 0.
uint64_t read32(SimTarget& t, uint64_t address) {
  uint64_t value = 0;
  const HostStatus s = t.read(address, 32, value);
  EXPECT_TRUE(s.ok()) << s.text;
  return value;
}

// Compares the value only if the read succeeded and leaves the status to the caller. Rows that
// expect an error therefore pass 0 as a placeholder that is not looked at.
HostStatus read_value(SimTarget& t, uint64_t address, unsigned bits, uint64_t expected) {
  uint64_t value = 0;
  HostStatus s = t.read(address, bits, value);
  if (s.ok()) {
    EXPECT_EQ(value, expected) << std::hex << address;
  }
  return s;
}

// Drops the bytes, since the rows that use it are about which ranges are accepted and which
// address the error names.
HostStatus read_range(SimTarget& t, uint64_t address, uint32_t size) {
  std::vector<uint8_t> bytes;
  return t.read_bytes(address, size, bytes);
}

// Fills with 0x5A, which differs from both zeroed SRAM and erased flash, so a word that was
// written reads 0x5A5A5A5A and cannot be mistaken for an untouched one.
HostStatus write_range(SimTarget& t, uint64_t address, uint32_t size) {
  return t.write_bytes(address, std::vector<uint8_t>(size, 0x5A), false);
}

TEST(sim_target, debugger_access) {
  const std::vector<AccessCase> cases = {
      {"SRAM takes every width; stored big-endian",
       "p5604", [](SimTarget& t) { return t.write(ram + 4, 32, 0x11223344); }, ok(),
       [](SimTarget& t) {
         // 0x11223344 at ram + 4 puts 0x11 at ram + 4, 0x22 at ram + 5 and 0x3344 at ram + 6.
         // Reading the narrower widths back at offsets proves the byte order, which a 32-bit read
         // alone would not.
         EXPECT_TRUE(read_value(t, ram + 5, 8, 0x22).ok());
         EXPECT_TRUE(read_value(t, ram + 6, 16, 0x3344).ok());
       }},
      {"a misaligned access", "p5604", [](SimTarget& t) { return read_value(t, ram + 2, 32, 0); },
       error(0x12, "no 32-bit access at 0x40000002")},
      {"a width that is no access", "p5604", [](SimTarget& t) { return read_value(t, ram, 64, 0); },
       error(0x12, "no 64-bit access at 0x40000000")},
      {"a value wider than the access", "p5604", [](SimTarget& t) { return t.write(ram, 8, 0x100); },
       error(0x12, "no 8-bit access at 0x40000000")},
      {"erased arrays read ones", "p5604", [](SimTarget& t) { return read_value(t, 0x7FFFC, 32, 0xFFFFFFFF); }, ok()},
      {"shadow block", "p5604", [](SimTarget& t) { return read_value(t, 0x203FFC, 32, 0xFFFFFFFF); }, ok()},
      {"the debugger does not write arrays", "p5604", [](SimTarget& t) { return t.write(0x100, 32, 0); },
       error(0x13, "0x00000100 is flash memory: program it through the flash driver")},
      {"MIDR at SIU + 4, MIDR2 at SIU + 8", "p5604",
       [](SimTarget& t) {
         // Checks the second word here because the row can return just one status; the MIDR read
         // below supplies it.
         EXPECT_EQ(read32(t, siu + 8), 0x18004200u);
         return read_value(t, siu + 4, 32, 0x56041001);
       },
       ok()},
      {"class 0x57: MIDR2 at SIU + 0, SIU + 8 reads 0", "p5600",
       [](SimTarget& t) {
         EXPECT_EQ(read32(t, siu + 8), 0u);
         return read_value(t, siu, 32, 0x28005200);
       },
       ok()},
      {"class 0x15: the SIU at 0xFFFE8000", "p5643",
       [](SimTarget& t) { return read_value(t, 0xFFFE8004, 32, 0x56430000); }, ok()},
      {"the SIU is read-only", "p5604", [](SimTarget& t) { return t.write(siu + 4, 32, 0); },
       error(0x11, "0xc3f90004 is read-only")},
      {"MCR: geometry and DONE", "p5604",
       [](SimTarget& t) { return read_value(t, R, 32, 0x02200400); }, ok()},
      {"register blocks take 32 bits only", "p5604", [](SimTarget& t) { return read_value(t, R, 16, 0); },
       error(0x12, "no 16-bit access at 0xc3f88000")},
      {"unmapped", "p5604", [](SimTarget& t) { return read_value(t, 0x30000000, 32, 0); },
       error(0x12, "no memory at 0x30000000")},
      {"the exception vectors are not memory", "p5604",
       [](SimTarget& t) { return read_value(t, 0xFFF00060, 32, 0); },
       error(0x12, "no memory at 0xfff00060")},
      {"beyond 32 bits", "p5604", [](SimTarget& t) { return read_value(t, 0x140000000ull, 32, 0); },
       error(0x12, "no memory at 0x140000000")},
      {"a range of an array", "p5604", [](SimTarget& t) { return read_range(t, 0x7F000, 0x1000); }, ok()},
      {"a range leaving SRAM", "p5604", [](SimTarget& t) { return read_range(t, 0x4000FFF0, 0x20); },
       error(0x12, "no memory at 0x40010000")},
      {"a range leaving the main array", "p5604", [](SimTarget& t) { return read_range(t, 0x7FFF0, 0x20); },
       error(0x12, "no memory at 0x00080000")},
      {"a range of registers", "p5604", [](SimTarget& t) { return read_range(t, R, 4); },
       error(0x12, "no memory at 0xc3f88000")},
      {"more than 1 MiB", "p5674", [](SimTarget& t) { return read_range(t, 0, 0x100001); },
       error(0x18, "transfer of 1048577 bytes exceeds the limit")},
      {"a poisoned word fails the whole range and sets EER", "p5604",
       [](SimTarget& t) {
         // The poisoned word is the third one of the range 0x1000 to 0x10FF. The error has to name
         // 0x1008, the failing word, and not the start of the range.
         t.bus().module_at(0x1000)->poison(0x1008);
         return read_range(t, 0x1000, 0x100);
       },
       error(0x14, "uncorrectable ECC error reading 0x00001008"),
       [](SimTarget& t) { EXPECT_EQ(read32(t, R) & 0x8000, 0x8000u); }},
      {"a stopped module", "p5604",
       [](SimTarget& t) {
         // Setting 0x40 in the control register stops the data flash module. The range read that
         // follows fails with a message naming the register block at D, not the array address that
         // was read.
         EXPECT_TRUE(t.write(D, 32, 0x40).ok());
         return read_range(t, data_flash, 16);
       },
       error(0x15, "flash module at 0xc3f8c000 is stopped")},
      {"SRAM ranges are written", "p5604", [](SimTarget& t) { return write_range(t, 0x4000FFF0, 0x10); }, ok(),
       [](SimTarget& t) { EXPECT_EQ(read32(t, 0x4000FFFC), 0x5A5A5A5Au); }},
      {"a range into flash changes nothing", "p5604", [](SimTarget& t) { return write_range(t, 0x100, 4); },
       error(0x13, "0x00000100 is flash memory: program it through the flash driver")},
      {"a range leaving SRAM changes nothing", "p5604",
       [](SimTarget& t) { return write_range(t, 0x4000FFF0, 0x20); },
       error(0x12, "no memory at 0x40010000"),
       [](SimTarget& t) { EXPECT_EQ(read32(t, 0x4000FFF0), 0u); }},
      {"halfwords and words are stored big-endian", "p5604",
       [](SimTarget& t) {
         // The two halfwords fill ram to ram + 3 and the word fills ram + 4 to ram + 7, so the
         // writes adjoin without overlapping and their order does not matter.
         const std::vector<uint16_t> halfwords = {0x1234, 0x5678};
         const std::vector<uint32_t> words = {0x9ABCDEF0};
         EXPECT_TRUE(t.write_words(ram + 4, words, false).ok());
         return t.write_halfwords(ram, halfwords, true);
       },
       ok(),
       [](SimTarget& t) {
         EXPECT_EQ(read32(t, ram), 0x12345678u);
         EXPECT_EQ(read32(t, ram + 4), 0x9ABCDEF0u);
       }},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new target for each row, because rows leave poisoned words, a stopped module or changed
    // SRAM behind.
    SimTarget target(chip(c.chip));
    // The access has to come before the follow-up check, which looks at the state the access left,
    // such as the EER bit after a failed read.
    EXPECT_EQ(shown(c.access(target)), c.expected);
    if (c.then) c.then(target);
  }
}

// ---- Registers ---------------------------------------------------------------------------

TEST(sim_target, registers_by_name) {
  // For a read row the value is ignored; for a write row it is both what is written and what must
  // read back.
  struct Case {
    const char* name;
    bool write;
    uint64_t value;
    std::string expected;
  };
  // Names match in any letter case, but otherwise exactly: a leading zero, a leading space or an
  // index past the last register makes the name unknown. The error repeats the name as the caller
  // spelled it. PC takes 0x40000002 but not 0x40000003, since instructions start at even
  // addresses.
  const std::vector<Case> cases = {
      {"r3", true, 0x12345678, ok()},
      {"R31", true, 1, ok()},
      {"Sp", true, 0x40000800, ok()},
      {"ivor15", true, 0xF0, ok()},
      {"SPRG3", true, 7, ok()},
      {"Pc", true, 0x40000002, ok()},
      {"PC", true, 0x40000003, error(0x10, "value 0x40000003 does not fit register PC")},
      {"R4", true, 0x100000000ull, error(0x10, "value 0x100000000 does not fit register R4")},
      {"PVR", true, 0, error(0x10, "register PVR is read-only")},
      {"ram_vle", true, 0, error(0x10, "register ram_vle is read-only")},
      {"R32", false, 0, error(0x10, "unknown register \"R32\"")},
      {"R01", false, 0, error(0x10, "unknown register \"R01\"")},
      {" R1", false, 0, error(0x10, "unknown register \" R1\"")},
      {"ID", false, 0, error(0x10, "unknown register \"ID\"")},
      {"CPSR", true, 0, error(0x10, "unknown register \"CPSR\"")},
      {"IVOR16", false, 0, error(0x10, "unknown register \"IVOR16\"")},
  };
  // One target serves all rows, so accepted writes stay in place; the checks after the loop depend
  // on that.
  SimTarget target(chip("p5674"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t value = 0;
    const HostStatus s = c.write ? target.write_register(c.name, c.value) : target.read_register(c.name, value);
    EXPECT_EQ(shown(s), c.expected);
    // A refused write is not read back here, since its value was never meant to arrive.
    if (c.write && s.ok()) {
      ASSERT_TRUE(target.read_register(c.name, value).ok());
      EXPECT_EQ(value, c.value);
    }
  }
  // PVR and RAM_VLE still hold their initial values although the rows above tried to write 0 to
  // both. The value written as Sp is found in gpr[1], so SP and R1 are one register. RAM_VLE
  // changes through set_ram_vle, not by a register write.
  uint64_t value = 0;
  EXPECT_TRUE(target.read_register("pvr", value).ok());
  EXPECT_EQ(value, 0x81A00000u);
  EXPECT_EQ(target.core().regs().gpr[1], 0x40000800u);
  EXPECT_TRUE(target.read_register("RAM_VLE", value).ok());
  EXPECT_EQ(value, 1u);
  target.set_ram_vle(false);
  EXPECT_TRUE(target.read_register("RAM_VLE", value).ok());
  EXPECT_EQ(value, 0u);
}

// ---- Breakpoints -------------------------------------------------------------------------

TEST(sim_target, breakpoints) {
  SimTarget target(chip("p5604"));
  uint32_t id = 0;
  // These three refusals must not use up a breakpoint: the ids handed out afterwards still start
  // at 1.
  EXPECT_EQ(shown(target.set_breakpoint(ram, 8, id)), error(0x16, "breakpoint width 8"));
  EXPECT_EQ(shown(target.set_breakpoint(ram + 1, 32, id)), error(0x16, "breakpoint at odd address 0x40000001"));
  EXPECT_EQ(shown(target.set_breakpoint(0x30000000, 32, id)), error(0x12, "no memory at 0x30000000"));
  std::vector<uint32_t> ids;
  // Four requests fill all the breakpoints. The repeated ram + 8 gets an id of its own instead of
  // sharing the first one, an address in flash is accepted, and ram is the one request with a
  // width of 16.
  for (uint32_t address : {ram + 8, ram + 8, 0x100u, ram}) {
    ASSERT_TRUE(target.set_breakpoint(address, address == ram ? 16 : 32, id).ok());
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(shown(target.set_breakpoint(ram + 2, 32, id)), error(0x16, "no free breakpoint"));
  // Clearing an id that was never handed out does nothing. Clearing 2 frees it, and the next
  // request gets 2 back. That request also shows that a 32-bit breakpoint needs an even address,
  // not one divisible by 4.
  target.clear_breakpoint(9);
  target.clear_breakpoint(2);
  ASSERT_TRUE(target.set_breakpoint(ram + 2, 32, id).ok());
  EXPECT_EQ(id, 2u);
}

// ---- Runs --------------------------------------------------------------------------------

// se_li r3,5; se_blr; se_illegal (the return point at ram + 4).
const std::vector<uint16_t> returns_5 = {0x4853, 0x0004, 0x0000};
// se_b to itself.
const std::vector<uint16_t> endless = {0xE800};

// The rows use designated initializers, which must follow the order of declaration, so moving a
// field here breaks rows that name it.
struct RunCase {
  const char* name;
  std::vector<uint16_t> code;
  /// Registers the host sets before the run (LR is ram + 4 unless set).
  std::vector<std::pair<const char*, uint32_t>> regs{};
  bool breakpoint = true;
  std::function<void(SimTarget&)> prepare = nullptr;
  // An exception stop is still a successful run for the host, so exception rows keep this default
  // and are told apart by reason and pc. Running out of time is what returns an error.
  std::string expected = ok();
  StopReason reason = StopReason::breakpoint;
  uint32_t pc = ram + 4;
  std::function<void(SimTarget&)> then = nullptr;
};

// Describes three halfwords of code: 6 bytes from ram, with the return point at ram + 4 as the
// third. Code of another length has to adjust the fields, as run_program_step does with
// agent_size.
sim::AgentRun agent_run(uint32_t timeout_ms = 20000) {
  return {.start_addr = ram, .finish_addr = ram + 4, .agent_size = 6, .safe_begin = ram, .safe_length = 6,
          .timeout_ms = timeout_ms};
}

// The order matters. LR gets its default before the row's registers, so a row could replace it,
// and prepare comes last, so faults and page settings apply to the run and not to the setup. The
// 5000 ms given here appear in the timeout texts of the rows.
HostStatus run_case(SimTarget& target, const RunCase& c) {
  EXPECT_TRUE(target.write_halfwords(ram, c.code, true).ok());
  EXPECT_TRUE(target.write_register("LR", ram + 4).ok());
  for (const auto& [name, value] : c.regs) EXPECT_TRUE(target.write_register(name, value).ok()) << name;
  uint32_t id = 0;
  if (c.breakpoint) {
    EXPECT_TRUE(target.set_breakpoint(ram + 4, 32, id).ok());
  }
  if (c.prepare) c.prepare(target);
  return target.run(agent_run(5000));
}

TEST(sim_target, run_stops) {
  const std::vector<RunCase> cases = {
      {.name = "at the breakpoint, the result in R3", .code = returns_5,
       .then = [](SimTarget& t) { EXPECT_EQ(t.core().regs().gpr[3], 5u); }},
      {.name = "without the breakpoint the return point is a program exception", .code = returns_5,
       .breakpoint = false, .reason = StopReason::exception, .pc = 0xFFF00060,
       .then = [](SimTarget& t) {
         // se_li and se_blr run, and the return lands on the se_illegal at ram + 4. With no
         // breakpoint to stop there first, that instruction raises the exception, and SRR0 holds
         // its address.
         EXPECT_EQ(t.core().regs().srr0, ram + 4);
         EXPECT_EQ(t.core().regs().esr, sim::esr_pil);
       }},
      {.name = "the budget is timeout times instructions per ms", .code = endless,
       .expected = error(0x17, "target run timed out after 5000 ms (pc 0x40000000)"),
       .reason = StopReason::budget, .pc = ram,
       .then = [](SimTarget& t) { EXPECT_EQ(t.runs().back().executed, 5000u); }},
      {.name = "a load from nowhere: machine check", .code = {0xC034, 0x0004, 0x0000},  // se_lwz r3,0(r4)
       .regs = {{"R4", 0x30000000}}, .reason = StopReason::exception, .pc = 0xFFF00010,
       .then = [](SimTarget& t) { EXPECT_EQ(t.core().regs().mcar, 0x30000000u); }},
      {.name = "a store into the safe range: data storage", .code = {0xD034, 0x0004, 0x0000},  // se_stw r3,0(r4)
       .regs = {{"R3", 0}, {"R4", ram + 2}}, .reason = StopReason::exception, .pc = 0xFFF00020,
       .then = [](SimTarget& t) {
         // The store goes to ram + 2, inside the safe range of ram to ram + 5. DEAR holds the
         // refused address, and ESR marks the access as a store.
         EXPECT_EQ(t.core().regs().dear, ram + 2);
         EXPECT_EQ(t.core().regs().esr, sim::esr_st);
       }},
      {.name = "no VLE page: instruction storage", .code = returns_5,
       .prepare = [](SimTarget& t) { t.set_ram_vle(false); }, .reason = StopReason::exception,
       .pc = 0xFFF00030},
      {.name = "exception_at: a machine check before the nth instruction, once", .code = returns_5,
       .prepare = [](SimTarget& t) { t.faults().exception_at = 2; }, .reason = StopReason::exception,
       .pc = 0xFFF00010,
       .then = [](SimTarget& t) {
         // With exception_at = 2 the se_li at ram still runs and the fault strikes before the
         // se_blr at ram + 2, which is why MCSRR0 holds ram + 2. The second run below reaches the
         // breakpoint because the fault has been used up.
         EXPECT_EQ(t.core().regs().mcsr, sim::mcsr_injected);
         EXPECT_EQ(t.core().regs().mcsrr0, ram + 2);
         EXPECT_TRUE(t.run(agent_run()).ok());
         EXPECT_EQ(t.runs().back().reason, StopReason::breakpoint);
       }},
      {.name = "result_override replaces R3 at the next breakpoint stop only", .code = returns_5,
       .prepare = [](SimTarget& t) { t.faults().result_override = 0x0C00; },
       .then = [](SimTarget& t) {
         // The code itself puts 5 into R3, so 0x0C00 can come from the override alone. The next
         // run shows 5 again without anyone resetting the fault.
         EXPECT_EQ(t.core().regs().gpr[3], 0x0C00u);
         EXPECT_TRUE(t.run(agent_run()).ok());
         EXPECT_EQ(t.core().regs().gpr[3], 5u);
       }},
      {.name = "spin: the breakpoint is never reached", .code = returns_5,
       .prepare = [](SimTarget& t) { t.faults().spin = true; },
       .expected = error(0x17, "target run timed out after 5000 ms (pc 0x40000000)"),
       .reason = StopReason::budget, .pc = ram},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One instruction per ms turns the 5000 ms of run_case into a budget of 5000 instructions,
    // small enough to use up at once and exact enough to compare.
    SimTarget target(chip("p5604"), {}, {.instructions_per_ms = 1});
    EXPECT_EQ(shown(run_case(target, c)), c.expected);
    ASSERT_FALSE(target.runs().empty());
    // Reason and pc are checked before the follow-up, because some follow-ups run the target again
    // and change both the log and the registers.
    EXPECT_EQ(target.runs().front().reason, c.reason);
    EXPECT_EQ(target.core().regs().pc, c.pc);
    if (c.then) c.then(target);
  }
}

TEST(sim_target, wall_clock_backstop) {
  // The instruction budget is far beyond what any machine executes in 20 ms, so the wall clock has
  // to end the loop. The host sees the same error id and wording as for a spent budget; the reason
  // in the run log is what tells the two apart.
  SimTarget target(chip("p5604"), {}, {.instructions_per_ms = UINT64_MAX / 4});
  ASSERT_TRUE(target.write_halfwords(ram, endless, true).ok());
  const HostStatus s = target.run(agent_run(20));
  EXPECT_EQ(shown(s), error(0x17, "target run timed out after 20 ms (pc 0x40000000)"));
  EXPECT_EQ(target.runs().back().reason, StopReason::deadline);
}

TEST(sim_target, strict_mode_poisons_what_the_host_did_not_write) {
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict);
    SimTarget target(chip("p5604"), {}, {.strict = strict});
    ASSERT_TRUE(target.write_halfwords(ram, returns_5, true).ok());
    // R4 and CTR are set directly in the core, bypassing write_register, so they count as
    // leftovers the host did not write. Strict mode must replace them at the start of the run;
    // otherwise 4 and 9 survive.
    target.core().regs().gpr[4] = 4;
    target.core().regs().ctr = 9;
    ASSERT_TRUE(target.write_register("R3", 3).ok());
    ASSERT_TRUE(target.write_register("LR", ram + 4).ok());
    uint32_t id = 0;
    ASSERT_TRUE(target.set_breakpoint(ram + 4, 32, id).ok());
    ASSERT_TRUE(target.run(agent_run()).ok());
    const uint32_t poisoned = strict ? sim::poison_value : 4;
    // args starts at R3, so args[0] is the 3 the host wrote and args[1] is R4. LR was written by
    // the host as well and keeps its value in both modes.
    EXPECT_EQ(target.runs()[0].args[0], 3u);
    EXPECT_EQ(target.runs()[0].args[1], poisoned);
    EXPECT_EQ(target.core().regs().ctr, strict ? sim::poison_value : 9);
    EXPECT_EQ(target.runs()[0].lr, ram + 4);
    // Writes count until the next run only.
    ASSERT_TRUE(target.run(agent_run()).ok());
    // R3 was not written again before this run. Strict mode therefore poisons it, while the
    // relaxed target still holds the 5 that se_li left there in the first run.
    EXPECT_EQ(target.runs()[1].args[0], strict ? sim::poison_value : 5);
  }
}

// One program step on p5604's data flash (unlocked at reset) with the registers the host set:
// se_stw r5,0(r4) (PGM); se_stw r7,0(r6) (interlock); se_stw r0,0(r4) (PGM|EHV); se_blr.
const std::vector<uint16_t> program_one_word = {0xD054, 0xD076, 0xD004, 0x0004, 0x0000};

// Expects a p5604 target. Each call sets one more breakpoint at ram + 8 and none is cleared, so a
// target with four of them takes four calls. A failed ASSERT leaves this helper but not the
// calling test, which goes on and fails at its own checks.
void run_program_step(SimTarget& target) {
  ASSERT_TRUE(target.write_halfwords(ram, program_one_word, true).ok());
  // The code uses R4 to R7 and R0: the control register address, PGM (0x10), the flash address,
  // the data word, and PGM with EHV (0x11). R3 and R8 are not used by it; they complete the six
  // arguments that the run log records.
  for (const auto& [name, value] : std::vector<std::pair<const char*, uint32_t>>{
           {"R3", ram + 0x100}, {"R4", D}, {"R5", 0x10}, {"R6", data_flash + 8}, {"R7", 0x12345678},
           {"R8", 8}, {"R0", 0x11}, {"SP", ram + 0xF0}, {"LR", ram + 8}}) {
    ASSERT_TRUE(target.write_register(name, value).ok());
  }
  uint32_t id = 0;
  ASSERT_TRUE(target.set_breakpoint(ram + 8, 32, id).ok());
  sim::AgentRun run = agent_run();
  // Five halfwords of code make 10 bytes, so the CRC in the run log covers the whole program.
  run.agent_size = 10;
  ASSERT_TRUE(target.run(run).ok());
}

TEST(sim_target, run_log_and_fast_forward_after_the_stop) {
  SimTarget target(chip("p5604"));
  const std::vector<uint32_t> config = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Ten words at the address that R3 will hold, for the run log to capture at the start of the
  // run.
  ASSERT_TRUE(target.write_words(ram + 0x100, config, false).ok());
  run_program_step(target);
  ASSERT_EQ(target.runs().size(), 1u);
  const sim::RunRecord& r = target.runs()[0];
  std::vector<uint8_t> image;
  ASSERT_TRUE(target.read_bytes(ram, 10, image).ok());
  // Computed from the ten bytes read back after the run. That matches the CRC in the log because
  // the program does not change its own code.
  EXPECT_EQ(r.image_crc, gen_crc32(image.data(), image.size()));
  EXPECT_EQ(r.start, ram);
  EXPECT_EQ(r.args, (std::array<uint32_t, 6>{ram + 0x100, D, 0x10, data_flash + 8, 0x12345678, 8}));
  EXPECT_EQ(r.sp, ram + 0xF0);
  EXPECT_EQ(r.lr, ram + 8);
  EXPECT_EQ(r.config_at_start[9], 10u);
  EXPECT_EQ(r.reason, StopReason::breakpoint);
  EXPECT_EQ(r.pc, ram + 8);
  // Three stores and the se_blr. The breakpoint at ram + 8 stops the core before the se_illegal
  // there.
  EXPECT_EQ(r.executed, 4u);
  // The step ran 3 of its 64 ticks inside the run; the halt completed it.
  ASSERT_EQ(r.hv.size(), 1u);
  EXPECT_EQ(r.hv[0].op, sim::HvOp::program);
  EXPECT_EQ(r.hv[0].address, data_flash + 8);
  EXPECT_EQ(r.hv[0].state, sim::HvState::passed);
  EXPECT_EQ(read32(target, data_flash + 8), 0x12345678u);
  EXPECT_EQ(read32(target, D) & 0x600, 0x600u);  // DONE, PEG
}

TEST(sim_target, run_totals_are_kept_without_the_logs) {
  // Without logs the runs leave no records, but the totals still add up: two runs of 4
  // instructions make 8. The CPU time depends on the machine, so it is merely checked not to be
  // negative.
  SimTarget target(chip("p5604"), {}, {.keep_logs = false});
  run_program_step(target);
  run_program_step(target);
  EXPECT_TRUE(target.runs().empty());
  EXPECT_EQ(target.run_totals().runs, 2u);
  EXPECT_EQ(target.run_totals().instructions, 8u);
  EXPECT_GE(target.run_totals().cpu_seconds, 0.0);
}

TEST(sim_target, hv_stuck_is_not_fast_forwarded) {
  // With this fault the halt after the breakpoint does not complete the program step. The log
  // keeps it as running, DONE stays clear and the word still reads as erased.
  SimTarget target(chip("p5604"), {.hv_stuck = true});
  run_program_step(target);
  EXPECT_EQ(target.runs()[0].hv[0].state, sim::HvState::running);
  EXPECT_EQ(read32(target, D) & 0x400, 0u);
  EXPECT_EQ(read32(target, data_flash + 8), 0xFFFFFFFFu);
}

TEST(sim_target, injected_host_call_failure_hits_the_nth_call_only) {
  // Calls are counted by name: target_set_bp in between does not count, so the second target_run
  // fails. The third succeeds again.
  SimTarget target(chip("p5604"), {.host_call_fail = sim::HostCallFailure{"target_run", 2}});
  EXPECT_TRUE(target.host_call("target_run").ok());
  EXPECT_TRUE(target.host_call("target_set_bp").ok());
  EXPECT_EQ(shown(target.host_call("target_run")), error(0x19, "injected failure of target_run"));
  EXPECT_TRUE(target.host_call("target_run").ok());
}

TEST(sim_target, reset_keeps_the_arrays) {
  SimTarget target(chip("p5604"));
  run_program_step(target);
  // The programmed word must outlive the reset, while the core starts over with pc 0 and the
  // chip's own PVR.
  target.reset();
  EXPECT_EQ(read32(target, data_flash + 8), 0x12345678u);
  EXPECT_EQ(target.core().regs().pc, 0u);
  EXPECT_EQ(target.core().regs().pvr, 0x81B00000u);
}

// ---- State files -------------------------------------------------------------------------

TEST(sim_target, state_files) {
  // The text is the one thing that leaves the inner block; the target that made it is gone before
  // the others load it.
  std::string text;
  {
    SimTarget target(chip("p5604"));
    run_program_step(target);
    text = target.state_text();
  }
  SimTarget same(chip("p5604"));
  // An empty result means success. The second argument is the name that error messages start with.
  EXPECT_EQ(same.load_state_text(text, "s"), "");
  EXPECT_EQ(read32(same, data_flash + 8), 0x12345678u);

  SimTarget other(chip("p5607"));
  EXPECT_EQ(other.load_state_text(text, "s"), "s: the flash state of p5604, not of p5607");

  SimTarget fresh(chip("p5604"));
  // One text is cut short by 10 characters and the other has one too many. Both must be refused,
  // so neither a missing end nor trailing data goes unnoticed.
  for (const std::string& bad : {text.substr(0, text.size() - 10), text + "x"}) {
    EXPECT_EQ(fresh.load_state_text(bad, "s"), "s: the flash state does not match the arrays of p5604");
  }
  // Refused texts must leave the arrays alone: the word is still erased even though the text came
  // from a target where it was programmed.
  EXPECT_EQ(read32(fresh, data_flash + 8), 0xFFFFFFFFu);
  // A well-formed S-record header with a correct checksum (03 + 00 + 00, complemented, is FC), so
  // it is refused for what it lacks and not for its syntax.
  EXPECT_EQ(fresh.load_state_text("S0030000FC\n", "s"), "s: not a flash state file");
}

TEST(sim_target, identification) {
  for (const sim::ChipDesc& c : sim::chips()) {
    SCOPED_TRACE(std::string(c.name));
    SimTarget target(c);
    uint64_t pvr = 0;
    ASSERT_TRUE(target.read_register("PVR", pvr).ok());
    // The mask drops bits that may differ between cores: 0x81A00000 and 0x81B00000 both reduce to
    // 0x81000000.
    EXPECT_EQ(pvr & 0xF3000000u, 0x81000000u);
    EXPECT_EQ(target.cpu_string(), c.cpu);
    EXPECT_EQ(read32(target, c.siu_base + 4), c.midr);
  }
  SimTarget target(chip("p5604"));
  target.set_pvr(0x12345678);
  // Offset 4 is the MIDR word. The debugger cannot write it, as the SIU is read-only to it, so the
  // test changes it through the bus.
  target.bus().set_siu_word(4, 0x57000000);
  target.set_cpu_string("ARM");
  uint64_t pvr = 0;
  ASSERT_TRUE(target.read_register("PVR", pvr).ok());
  EXPECT_EQ(pvr, 0x12345678u);
  EXPECT_EQ(read32(target, siu + 4), 0x57000000u);
  EXPECT_EQ(target.cpu_string(), "ARM");
}

}  // namespace
