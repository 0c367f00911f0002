/*
 * Checks the tick counter and wall clock of ut_retryhandler against the platform's clocks, then
 * with fixed functions in their place. The real-clock tests allow some slack, because time passes
 * between two readings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/plat_clock.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_retryhandler_testing.h"

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000;

int64_t fixed_time() { return 123456789012345678; }
int32_t fixed_tick() { return -7; }

class ClockTest : public ::testing::Test {
 protected:
  // Replaced sources outlast a single test object, so they are reset both before and after each
  // test.
  void SetUp() override { ut_retryhandler_reset_for_testing(); }
  void TearDown() override { ut_retryhandler_reset_for_testing(); }
};

TEST_F(ClockTest, TickIsTheLowWordOfMonotonicMilliseconds) {
  const auto expected = static_cast<uint32_t>(plat::monotonic_ms());
  const auto tick = static_cast<uint32_t>(ut_get_tick_count());
  // Unsigned subtraction stays correct when the 32-bit counter wraps, and a tick behind the
  // expected value becomes a huge number and fails.
  EXPECT_LE(tick - expected, 1000u);
}

TEST_F(ClockTest, TickNeverRunsBackwards) {
  const int32_t first = ut_get_tick_count();
  const int32_t second = ut_get_tick_count();
  const auto elapsed =
      static_cast<int32_t>(static_cast<uint32_t>(second) - static_cast<uint32_t>(first));
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 1000);
}

TEST_F(ClockTest, WallClockCountsFrom1601) {
  const int64_t unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const int64_t ms = ut_get_time_ms();
  EXPECT_NEAR(static_cast<double>(ms - kUnixEpochIn100ns / 10000), static_cast<double>(unix_ms),
              5000.0);
  const int64_t us = ut_get_time_us();
  EXPECT_NEAR(static_cast<double>(us / 1000), static_cast<double>(ms), 5000.0);
}

TEST_F(ClockTest, ReplaceableSources) {
  EXPECT_EQ(ut_set_system_time_source(fixed_time), nullptr);
  // The source counts 100-nanosecond units: dividing by 10000 gives milliseconds and by 10
  // microseconds, with the remainder dropped.
  EXPECT_EQ(ut_get_time_ms(), 12345678901234);
  EXPECT_EQ(ut_get_time_us(), 12345678901234567);
  EXPECT_EQ(ut_set_tick_source(fixed_tick), nullptr);
  EXPECT_EQ(ut_get_tick_count(), -7);
  // Passing null restores the built-in source, and the setter returns the one it replaces.
  EXPECT_EQ(ut_set_tick_source(nullptr), fixed_tick);
  EXPECT_NE(ut_get_tick_count(), -7);
}

}  // namespace
