// Log-rate limiting of call sites that run very often, the trace blocks they open while
// allowed, and the once-a-second statistics of their call counts.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_linkedlist.h"

/// The call counter of one site: switches the site's logging off when a burst of calls falls
/// inside a short window and on again after a quiet one, recording both under "LogSpam".
class LogRateLimiter {
 public:
  /// An enabled limiter with its own copies of the names, registered with the statistics.
  LogRateLimiter(const char* name, const char* stats_name, uint32_t window_ms, uint32_t burst);
  /// Releases the names and leaves the statistics.
  ~LogRateLimiter();
  LogRateLimiter(const LogRateLimiter&) = delete;
  LogRateLimiter& operator=(const LogRateLimiter&) = delete;

  /// Counts the call; true when the site may log now.
  bool mayLog();

  uint32_t _window_ms;
  uint32_t _burst;
  uint64_t _calls;
  char* _name;
  char* _stats_name;
  uint64_t _window_start;
  uint64_t _blocked;
  bool _enabled;
  uint64_t _disable_number;

 private:
  void testBurst();
  void testQuiet();
};

/// Keeps a trace block open on the "Stack" log for the guard's life, when allowed.
class LogScopeGuard {
 public:
  /// Begins the block of name.
  explicit LogScopeGuard(const char* name);
  /// Begins the block of name only when allowed.
  LogScopeGuard(const char* name, bool allowed);
  /// Ends the block when it was begun.
  ~LogScopeGuard();
  LogScopeGuard(const LogScopeGuard&) = delete;
  LogScopeGuard& operator=(const LogScopeGuard&) = delete;

 private:
  bool _entered;
};

/// Records every registered limiter's call count once a second and restarts the counts.
class KTXLogStatsTimerListener : public TimerListener {
 public:
  /// An empty list; with ReportKTXLogStats on, a 1000 ms timer on the global notifier.
  KTXLogStatsTimerListener();
  /// Removes the timer from the global notifier and frees the list, not the limiters.
  ~KTXLogStatsTimerListener() override;

  /// Logs each limiter's count under its statistics name and sets the count to 0.
  void timeout(int now) override;
  /// True: the statistics are kept in nested passes too.
  bool runWhenNested() override;

  /// Appends limiter to the statistics.
  void addRecord(LogRateLimiter* limiter);
  /// Takes limiter out of the statistics.
  void removeRecord(LogRateLimiter* limiter);

  /// The process-wide listener, made on first use (at latest when the library loads); null
  /// once it has been destroyed at exit.
  static KTXLogStatsTimerListener* global();

  LinkedList<LogRateLimiter*> _records;
};

/// ReportKTXLogStats (compiled-in: on): the statistics timer is armed when the library loads.
bool report_ktx_log_stats();
