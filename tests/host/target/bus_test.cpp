// The bus's clock as the core drives it: ticks held back between module events reach the
// modules before anything but a core read does.
#include <gtest/gtest.h>

#include "host/target/bus.h"

namespace {

constexpr uint32_t code_regs = 0xC3F88000u;  // p5604 code flash
constexpr uint32_t code_flash = 0x000000u;
constexpr uint32_t R = 0xC3F8C000u;  // p5604 data flash
constexpr uint32_t data_flash = 0x800000u;

bool done(sim::Bus& bus, uint32_t regs) {
  uint32_t value = 0;
  EXPECT_EQ(bus.read(regs + sim::reg_mcr, 4, value), sim::Access::ok);
  return (value & sim::mcr::done) != 0;
}

// A program step of 64 ticks, started as an agent starts it.
void start_step(sim::Bus& bus, uint32_t regs = R, uint32_t array = data_flash) {
  ASSERT_EQ(bus.write(regs + sim::reg_mcr, 4, sim::mcr::pgm), sim::Access::ok);
  ASSERT_EQ(bus.write(array, 4, 0x12345678u), sim::Access::ok);
  ASSERT_EQ(bus.write(regs + sim::reg_mcr, 4, sim::mcr::pgm | sim::mcr::ehv), sim::Access::ok);
}

TEST(bus, a_step_ends_at_its_tick_while_the_core_reads) {
  sim::SimFaults faults;
  sim::Bus bus(*sim::find_chip("p5604"), faults);
  start_step(bus);
  EXPECT_EQ(bus.ticks_to_next_event(), 64u);
  bus.advance(30);
  EXPECT_EQ(bus.ticks_to_next_event(), 34u);
  EXPECT_FALSE(done(bus, R));
  bus.advance(33);
  EXPECT_FALSE(done(bus, R));
  bus.advance(1);
  EXPECT_TRUE(done(bus, R));
  EXPECT_EQ(bus.ticks_to_next_event(), sim::no_event);
}

// The second module's step starts 30 ticks into the first one's: it must not start from
// the clock the modules were last given.
TEST(bus, a_step_started_while_ticks_are_held_counts_from_its_start) {
  sim::SimFaults faults;
  sim::Bus bus(*sim::find_chip("p5604"), faults);
  start_step(bus);
  bus.advance(30);
  start_step(bus, code_regs, code_flash);
  EXPECT_EQ(bus.ticks_to_next_event(), 34u);
  bus.advance(34);
  EXPECT_TRUE(done(bus, R));
  EXPECT_FALSE(done(bus, code_regs));
  EXPECT_EQ(bus.ticks_to_next_event(), 30u);
  bus.advance(30);
  EXPECT_TRUE(done(bus, code_regs));
}

TEST(bus, the_modules_see_the_held_ticks_when_handed_out) {
  sim::SimFaults faults;
  sim::Bus bus(*sim::find_chip("p5604"), faults);
  start_step(bus);
  bus.advance(10);
  bus.advance(5);
  const sim::Module& module = *bus.module_at(R);
  EXPECT_EQ(module.ticks_to_next_event(), 49u);
  EXPECT_EQ(bus.modules()[1]->ticks_to_next_event(), 49u);
  EXPECT_EQ(bus.ticks_to_next_event(), 49u);
}

}  // namespace
