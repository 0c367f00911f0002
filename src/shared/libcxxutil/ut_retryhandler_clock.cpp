// The clocks of waits and timers, each behind a source that tests may replace.
#include "platform/plat_clock.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_retryhandler_testing.h"

namespace {

constinit UtTickSource tick_source = nullptr;
constinit UtSystemTimeSource system_time_source = nullptr;

int64_t system_time_100ns() {
  return system_time_source != nullptr ? system_time_source() : plat::system_time_100ns();
}

}  // namespace

int32_t ut_get_tick_count() {
  if (tick_source != nullptr) return tick_source();
  // The low 32 bits of the monotonic milliseconds wrap as a 32-bit system tick does.
  return static_cast<int32_t>(static_cast<uint32_t>(plat::monotonic_ms()));
}

int64_t ut_get_time_ms() { return system_time_100ns() / 10000; }

int64_t ut_get_time_us() { return system_time_100ns() / 10; }

UtTickSource ut_set_tick_source(UtTickSource source) {
  const UtTickSource previous = tick_source;
  tick_source = source;
  return previous;
}

UtSystemTimeSource ut_set_system_time_source(UtSystemTimeSource source) {
  const UtSystemTimeSource previous = system_time_source;
  system_time_source = source;
  return previous;
}
