#include "platform/plat_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The fine clock is the same clock as the millisecond one, in nanoseconds: a reading lies
// between the millisecond readings taken around it, and it never goes backwards.
TEST(PlatClock, NanosecondsReadTheMillisecondClockFinely) {
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before_ms = plat::monotonic_ms();
    const uint64_t ns = plat::monotonic_ns();
    const uint64_t again_ns = plat::monotonic_ns();
    const uint64_t after_ms = plat::monotonic_ms();
    EXPECT_GE(ns / 1000000, before_ms);
    EXPECT_LE(ns / 1000000, after_ms);
    EXPECT_GE(again_ns, ns);
  }
}

}  // namespace
