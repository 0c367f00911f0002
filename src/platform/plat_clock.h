// The system's clocks.
#pragma once

#include <cstdint>

namespace plat {

/// Milliseconds of the monotonic clock since an arbitrary start; never goes backwards.
uint64_t monotonic_ms();
/// Nanoseconds of the same clock, for waits that must not end a fraction of a millisecond
/// early.
uint64_t monotonic_ns();
/// The wall-clock time in 100-nanosecond units since 1601-01-01 UTC.
int64_t system_time_100ns();

/// A time of day on the local clock.
struct LocalTimeOfDay {
  int hour;
  int minute;
  int second;
  int microsecond;
};
/// The local time of day now, from one reading of the wall clock.
LocalTimeOfDay local_time_of_day();

}  // namespace plat
