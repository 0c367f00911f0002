// Test-only replacement of the clocks of the retry policies and reset of their process-wide
// state.
#pragma once

#include <cstdint>

/// Gives the value of ut_get_tick_count.
using UtTickSource = int32_t (*)();
/// Gives the wall-clock time in 100-nanosecond units since 1601-01-01 UTC.
using UtSystemTimeSource = int64_t (*)();

/// Replaces the tick source (null: the monotonic clock); returns the previous one.
UtTickSource ut_set_tick_source(UtTickSource source);
/// Replaces the wall-clock source (null: the system clock); returns the previous one.
UtSystemTimeSource ut_set_system_time_source(UtSystemTimeSource source);
/// Restores both clocks and turns the time-to-die off.
void ut_retryhandler_reset_for_testing();
