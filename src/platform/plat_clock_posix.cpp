// POSIX back end of the clocks: clock_gettime, and localtime_r for the local time of day.
#include <time.h>

#include "platform/plat_clock.h"

namespace plat {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600;

timespec read_clock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

}  // namespace

// Both parts are truncated towards zero: 5 s and 999999999 ns give 5999, so the result may lag
// monotonic_ns by just under a millisecond.
uint64_t monotonic_ms() {
  const timespec now = read_clock(CLOCK_MONOTONIC);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint64_t monotonic_ns() {
  const timespec now = read_clock(CLOCK_MONOTONIC);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

int64_t system_time_100ns() {
  const timespec now = read_clock(CLOCK_REALTIME);
  // The epoch shift is added in whole seconds before scaling: the start of 1970 gives 11644473600
  // * 10000000 = 116444736000000000.
  return (static_cast<int64_t>(now.tv_sec) + kEpochDifferenceSeconds) * 10000000 +
         now.tv_nsec / 100;
}

LocalTimeOfDay local_time_of_day() {
  // Seconds and microseconds both come from this one reading; two readings could straddle a second
  // and pair the old second with the new fraction.
  const timespec now = read_clock(CLOCK_REALTIME);
  struct tm fields {};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &fields);
  return {.hour = fields.tm_hour,
          .minute = fields.tm_min,
          .second = fields.tm_sec,
          .microsecond = static_cast<int>(now.tv_nsec / 1000)};
}

}  // namespace plat
