// The per-site log-rate limiter and the trace-block guard of a rate-limited call.
#include <cstdint>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_ktxlog.h"
#include "shared/libcxxutil/ut_ktxlog_testing.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/skeld_log.h"

namespace {

constexpr const char* kSource = "ut_ktxlog";
constexpr const char* kSpamChannel = "LogSpam";
// Calls of all limiters after which the cached clock is read again.
constexpr uint64_t kSharedCallsPerReading = 100;

// Plain values: the limiters run on the event loop's one thread.
constinit uint64_t shared_calls = 0;
constinit uint64_t cached_clock = 0;
// Incremented before use, so the first switch-off is number 1. The limiter keeps its number, which
// pairs the "enabled" message with the "disabled" one.
constinit uint64_t disable_sequence = 0;

uint64_t now_ms() { return static_cast<uint64_t>(ut_get_time_ms()); }

}  // namespace

LogRateLimiter::LogRateLimiter(const char* name, const char* stats_name, uint32_t window_ms,
                               uint32_t burst)
    : _window_ms(window_ms),
      _burst(burst),
      _calls(0),
      _name(gen_strdup(name)),
      _stats_name(gen_strdup(stats_name)),
      _window_start(0),
      _blocked(0),
      _enabled(true),
      _disable_number(0) {
  // Every burst test divides by the burst.
  gen_assert(burst != 0, "burst != 0", kSource, __LINE__, 0);
  KTXLogStatsTimerListener* stats = KTXLogStatsTimerListener::global();
  if (stats != nullptr) stats->addRecord(this);
}

LogRateLimiter::~LogRateLimiter() {
  // A limiter that goes before the statistics must not stay behind in their list.
  KTXLogStatsTimerListener* stats = KTXLogStatsTimerListener::global();
  if (stats != nullptr) stats->removeRecord(this);
  gen_free_hook(_name);
  gen_free_hook(_stats_name);
}

bool LogRateLimiter::mayLog() {
  ++shared_calls;
  ++_calls;
  if (shared_calls > kSharedCallsPerReading) {
    cached_clock = now_ms();
    shared_calls = 0;
  }
  if (_enabled) {
    // testBurst zeroes the count and so does the statistics timer, so counting starts from
    // whichever ran last: 60 calls, a tick and 60 more do not reach a burst of 100.
    if (_calls % _burst == 0) testBurst();
  } else {
    testQuiet();
  }
  // The call that triggers the switch-off is itself refused and counted as blocked.
  if (!_enabled) ++_blocked;
  return _enabled;
}

void LogRateLimiter::testBurst() {
  // A start of 0 means no window yet, so the first full burst just stamps the time. With a burst
  // of 100 and a window of 500, another 100 calls ending at most 500 ms after that stamp switch
  // logging off.
  if (_window_start != 0 && now_ms() - _window_start <= _window_ms) {
    _enabled = false;
    _disable_number = ++disable_sequence;
    SKELD_LogTextf(kSpamChannel, "%I64u: %s, logging disabled", _disable_number, _name);
  }
  _window_start = now_ms();
  _calls = 0;
}

void LogRateLimiter::testQuiet() {
  const uint64_t window_end = _window_start + _window_ms;
  bool passed = true;
  // The cached clock may lag, so it can show that the window is over but not that it still runs;
  // in the second case the clock is read. With a start of 1000 and a window of 500, a cached 1400
  // forces a reading, of which 1501 passes and 1500 does not.
  if (window_end > cached_clock) {
    const uint64_t reading = now_ms();
    cached_clock = reading;
    shared_calls = 0;
    passed = window_end < reading;
  }
  if (passed && _calls < _burst) {
    _enabled = true;
    SKELD_LogTextf(kSpamChannel, "%I64u: %s, logging enabled, %I64u calls blocked", _disable_number,
                   _name, _blocked);
    return;
  }
  // A refused call restarts the window, so the quiet time is measured from the latest refused
  // call, not from the switch-off.
  _window_start = now_ms();
}

LogScopeGuard::LogScopeGuard(const char* name) : LogScopeGuard(name, true) {}

// The answer given at entry is kept, so a limiter that switches while the block is open cannot
// leave a begin without its end.
LogScopeGuard::LogScopeGuard(const char* name, bool allowed) : _entered(allowed) {
  if (_entered) SKELD_BeginBlock(&SKELD_StackLog, name);
}

LogScopeGuard::~LogScopeGuard() {
  if (_entered) SKELD_EndBlock(&SKELD_StackLog);
}

void ut_ktxlog_reset_for_testing() {
  shared_calls = 0;
  cached_clock = 0;
  disable_sequence = 0;
  KTXLogStatsTimerListener* stats = KTXLogStatsTimerListener::global();
  if (stats == nullptr) return;
  for (LinkedListNode* n = stats->_records.head(); n != nullptr; n = n->next) {
    LogRateLimiter* limiter = LinkedList<LogRateLimiter*>::valueOf(n);
    limiter->_calls = 0;
    limiter->_window_start = 0;
    limiter->_blocked = 0;
    limiter->_enabled = true;
    limiter->_disable_number = 0;
  }
}
