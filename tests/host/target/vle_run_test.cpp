// Runs of the core: breakpoints, exceptions at their vectors, budget and deadline, the
// write-protected range, the predecode cache and the bus clock.
#include <gtest/gtest.h>

#include <vector>

#include "host/target/ram_memory.h"
#include "host/target/vle_core.h"

namespace {

using ktxtest::RamMemory;
using sim::Interrupt;
using sim::StopReason;

constexpr uint32_t start = 0x40000100u;
constexpr uint64_t unlimited = UINT64_MAX;

// se_addi r3,1 four times, then se_b back to the start: an endless loop of five.
const std::vector<uint16_t> counting_loop = {0x2003, 0x2003, 0x2003, 0x2003, 0xE8FC};

class VleRun : public ::testing::Test {
 protected:
  VleRun() { core.regs().pc = start; }

  sim::RunResult run(uint64_t budget = unlimited) {
    return core.run(budget, sim::VleCore::Clock::now() + std::chrono::seconds(30));
  }
  void load(const std::vector<uint16_t>& code, uint32_t address = start) { memory.put16(address, code); }

  RamMemory memory;
  sim::VleCore core{memory};
  sim::Registers& regs = core.regs();
};

TEST_F(VleRun, stops_before_a_breakpoint_but_never_at_the_first_instruction) {
  load(counting_loop);
  ASSERT_EQ(core.add_breakpoint(start), 1);
  const sim::RunResult first = run();
  EXPECT_EQ(first.reason, StopReason::breakpoint);
  EXPECT_EQ(first.executed, 5u);
  EXPECT_EQ(regs.pc, start);
  EXPECT_EQ(regs.gpr[3], 4u);

  ASSERT_EQ(core.add_breakpoint(start + 4), 2);
  const sim::RunResult second = run();
  EXPECT_EQ(second.reason, StopReason::breakpoint);
  EXPECT_EQ(second.executed, 2u);
  EXPECT_EQ(regs.pc, start + 4);

  // A budget of one still runs the instruction under the breakpoint.
  EXPECT_EQ(run(1).reason, StopReason::budget);
  EXPECT_EQ(regs.pc, start + 6);
}

TEST_F(VleRun, four_breakpoint_slots) {
  EXPECT_EQ(core.add_breakpoint(start + 8), 1);
  EXPECT_EQ(core.add_breakpoint(start + 8), 2);
  EXPECT_EQ(core.add_breakpoint(start + 2), 3);
  EXPECT_EQ(core.add_breakpoint(start + 6), 4);
  EXPECT_EQ(core.add_breakpoint(start + 4), 0);
  core.remove_breakpoint(3);
  core.remove_breakpoint(3);
  core.remove_breakpoint(0);
  core.remove_breakpoint(5);
  EXPECT_EQ(core.add_breakpoint(start + 4), 3);
  EXPECT_EQ(core.add_breakpoint(start + 4), 0);

  load(counting_loop);
  core.remove_breakpoint(4);
  core.remove_breakpoint(3);
  // Slot 1 and 2 share start + 8; removing one of them keeps the other.
  core.remove_breakpoint(1);
  const sim::RunResult result = run();
  EXPECT_EQ(result.reason, StopReason::breakpoint);
  EXPECT_EQ(regs.pc, start + 8);
  core.remove_breakpoint(2);
  EXPECT_EQ(run(100).reason, StopReason::budget);
}

TEST_F(VleRun, budget_and_deadline) {
  load(counting_loop);
  const sim::RunResult result = run(1003);
  EXPECT_EQ(result.reason, StopReason::budget);
  EXPECT_EQ(result.executed, 1003u);
  EXPECT_EQ(regs.gpr[3], 200u * 4 + 3);
  EXPECT_EQ(regs.pc, start + 6);

  EXPECT_EQ(run(0).executed, 0u);

  const sim::RunResult late = core.run(unlimited, sim::VleCore::Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(late.reason, StopReason::deadline);
  EXPECT_EQ(late.executed, 0u);
}

struct ExceptionCase {
  const char* name;
  std::vector<uint16_t> code;
  uint32_t pc;
  Interrupt interrupt;
  uint32_t vector;
  uint32_t saved_pc;
};

TEST_F(VleRun, exceptions_halt_at_their_vector) {
  const std::vector<ExceptionCase> cases = {
      {"se_illegal after two", {0x2003, 0x2003, 0x0000}, start, Interrupt::program, 0xFFF00060, start + 4},
      {"fetch outside SRAM", {}, 0x00001000, Interrupt::instruction_storage, 0xFFF00030, 0x00001000},
      {"se_blr out of SRAM", {0x0004}, start, Interrupt::instruction_storage, 0xFFF00030, 0x00000000},
      {"32-bit instruction cut by the end of SRAM", {0x7060}, 0x4000FFFE, Interrupt::instruction_storage,
       0xFFF00030, 0x4000FFFE},
      {"poisoned word", {0x7060, 0xE000, 0x5463, 0x0000}, start, Interrupt::machine_check, 0xFFF00010,
       start + 4},
  };
  for (const ExceptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    RamMemory bus;
    sim::VleCore cpu(bus);
    bus.put16(c.pc, c.code);
    cpu.regs().pc = c.pc;
    cpu.regs().lr = 0;
    cpu.regs().gpr[3] = RamMemory::poisoned_word - 0xC0000000u;
    cpu.regs().msr = 0x1000;
    const sim::RunResult result = cpu.run(unlimited, sim::VleCore::Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(result.reason, StopReason::exception);
    EXPECT_EQ(result.interrupt, c.interrupt);
    EXPECT_EQ(cpu.regs().pc, c.vector);
    const bool machine_check = c.interrupt == Interrupt::machine_check;
    EXPECT_EQ(machine_check ? cpu.regs().mcsrr0 : cpu.regs().srr0, c.saved_pc);
    EXPECT_EQ(machine_check ? cpu.regs().mcsrr1 : cpu.regs().srr1, 0x1000u);
  }
}

TEST_F(VleRun, vector_from_ivpr_and_ivor) {
  load({0x0000});
  regs.ivpr = 0x1234ABCD;
  regs.ivor[6] = 0x0000567F;
  const sim::RunResult result = run();
  EXPECT_EQ(result.interrupt, Interrupt::program);
  EXPECT_EQ(regs.pc, 0x12345670u);
  // Halted at the vector: a second run starts there and cannot fetch.
  EXPECT_EQ(run().interrupt, Interrupt::instruction_storage);
  EXPECT_EQ(regs.srr0, 0x12345670u);
}

TEST_F(VleRun, no_fetch_from_a_ram_window_that_is_not_executable) {
  load(counting_loop);
  memory.set_executable(false);
  EXPECT_EQ(run().interrupt, Interrupt::instruction_storage);
  EXPECT_EQ(regs.srr0, start);
  EXPECT_EQ(regs.gpr[3], 0u);
}

TEST_F(VleRun, injected_machine_check_before_the_nth_instruction_of_the_next_run) {
  load(counting_loop);
  core.inject_machine_check(3);
  const sim::RunResult result = run();
  EXPECT_EQ(result.interrupt, Interrupt::machine_check);
  EXPECT_EQ(result.executed, 2u);
  EXPECT_EQ(regs.mcsr, sim::mcsr_injected);
  EXPECT_EQ(regs.mcsrr0, start + 4);
  EXPECT_EQ(regs.pc, 0xFFF00010u);

  regs.pc = start;
  EXPECT_EQ(run(50).reason, StopReason::budget);

  regs.pc = start;
  core.inject_machine_check(1);
  EXPECT_EQ(run().executed, 0u);
  EXPECT_EQ(regs.mcsrr0, start);
}

TEST_F(VleRun, safe_range_refuses_stores) {
  constexpr uint32_t image = 0x40000400u;
  // se_stw r4,0(r5), se_stw r4,0(r6), se_illegal.
  load({0xD045, 0xD046, 0x0000});
  core.set_safe_range(image, 0x40);
  regs.gpr[4] = 0x11223344;
  regs.gpr[5] = image + 0x40;  // just past the range: allowed
  regs.gpr[6] = image - 3;     // its last byte is the range's first
  const sim::RunResult result = run();
  EXPECT_EQ(result.interrupt, Interrupt::data_storage);
  EXPECT_EQ(result.executed, 1u);
  EXPECT_EQ(regs.srr0, start + 2);
  EXPECT_EQ(regs.dear, image - 3);
  EXPECT_EQ(regs.esr, sim::esr_st);
  EXPECT_EQ(regs.pc, 0xFFF00020u);
  EXPECT_EQ(memory.get32(image + 0x40), 0x11223344u);
  EXPECT_EQ(memory.get32(image - 3), 0u);

  // Length 0 protects nothing.
  core.set_safe_range(image, 0);
  regs.pc = start + 2;
  EXPECT_EQ(run().interrupt, Interrupt::program);
  EXPECT_EQ(memory.get32(image - 3), 0x11223344u);
}

TEST_F(VleRun, stores_and_invalidate_drop_predecoded_instructions) {
  // se_li r3,1; e_li r4,1; se_illegal.
  load({0x4813, 0x7080, 0x0001, 0x0000});
  ASSERT_EQ(run().interrupt, Interrupt::program);
  EXPECT_EQ(regs.gpr[3], 1u);
  EXPECT_EQ(regs.gpr[4], 1u);

  // The core rewrites both after running them: se_stw r5,0(r6) puts se_li r3,2 at start;
  // se_stw r7,0(r24) changes only the second halfword of the e_li (to 2); se_b to start.
  load({0xD056, 0xD078, 0xE8F6}, start + 0x10);
  regs.gpr[5] = 0x00004823;
  regs.gpr[6] = start - 2;
  regs.gpr[7] = 0x00020000;
  regs.gpr[24] = start + 4;
  regs.pc = start + 0x10;
  ASSERT_EQ(run().interrupt, Interrupt::program);
  EXPECT_EQ(regs.gpr[3], 2u);
  EXPECT_EQ(regs.gpr[4], 2u);

  // Someone else's write: se_li r3,3.
  memory.put16(start, {0x4833});
  core.invalidate(start, 2);
  regs.pc = start;
  ASSERT_EQ(run().interrupt, Interrupt::program);
  EXPECT_EQ(regs.gpr[3], 3u);
}

// Writes the timer with ticks, then polls the RAM flag that the timer sets behind the
// core's back, counting rounds in r3; the round count shows the tick the flag rose at.
TEST_F(VleRun, bus_clock_advances_one_tick_per_instruction) {
  struct TimerCase {
    uint16_t ticks;
    uint32_t rounds;
  };
  // Instructions 1-4 set up (the timer write is the third, at clock 2), rounds start at 5
  // and read the flag at instruction 5 + 4 k: with 18 ticks the flag is up for the read at
  // instruction 21, with 19 not before 25.
  for (const TimerCase c : {TimerCase{18, 5}, TimerCase{19, 6}}) {
    SCOPED_TRACE(c.ticks);
    RamMemory bus;
    sim::VleCore cpu(bus);
    bus.put16(start, {0x7080, c.ticks, 0x70B8, 0xE000, 0x5485, 0x0004, 0x70C8, 0xE001, 0x50E6, 0xFF00,
                      0x2003, 0x2A07, 0xE6FC, 0x0000});
    cpu.regs().pc = start;
    cpu.regs().gpr[3] = 0;
    const sim::RunResult result = cpu.run(unlimited, sim::VleCore::Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(result.interrupt, Interrupt::program);
    EXPECT_EQ(cpu.regs().gpr[3], c.rounds);
    EXPECT_EQ(result.executed, 4 + 4 * c.rounds);
    EXPECT_EQ(bus.clock(), result.executed);
  }
}

TEST_F(VleRun, bus_clock_is_told_rarely_and_exactly) {
  load(counting_loop);
  EXPECT_EQ(run(1000000).executed, 1000000u);
  EXPECT_EQ(memory.clock(), 1000000u);
  EXPECT_EQ(memory.advance_calls, 1u);

  // e_lis r5,0xC000; se_addi r3,1 twice; e_lwz r3,0(r5) reads the clock after three more.
  load({0x70B8, 0xE000, 0x2003, 0x2003, 0x5065, 0x0000, 0x0000}, start + 0x20);
  regs.pc = start + 0x20;
  EXPECT_EQ(run().executed, 4u);
  EXPECT_EQ(regs.gpr[3], 1000000u + 3);
  EXPECT_EQ(memory.clock(), 1000004u);

  regs.pc = start;
  EXPECT_EQ(core.step().executed, 1u);
  EXPECT_EQ(memory.clock(), 1000005u);
}

}  // namespace
