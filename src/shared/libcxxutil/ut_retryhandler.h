// Retry policies behind every blocking wait, and the clocks that waits, timers and the
// log-rate limiter measure with.
#pragma once

#include <cstdint>

#include "shared/zpx_transport/zpx_linkedlist.h"

/// The system tick in milliseconds as a signed 32-bit value. It wraps after about 49.7 days:
/// compare ticks only through the 32-bit difference of two of them.
int32_t ut_get_tick_count();
/// Wall-clock milliseconds since 1601-01-01 UTC.
int64_t ut_get_time_ms();
/// Wall-clock microseconds since 1601-01-01 UTC.
int64_t ut_get_time_us();

/// A veto on further attempts of a wait.
class RetryCondition {
 public:
  virtual ~RetryCondition();
  /// True while the waited-for operation may still succeed; false stops the wait.
  virtual bool canRetry() = 0;
};

/// The policy of one blocking wait: a time limit, the process-wide time-to-die and a list of
/// conditions, asked after every wait step whether the loop may go on.
class RetryHandler {
 public:
  /// The default time limit in milliseconds, and the unit of the small limit codes.
  static constexpr int32_t kDefaultLimitStep = 15000;

  /// A handler without a time limit.
  RetryHandler();
  /// A handler whose limit comes from a code: -1 one default step, 1 to 1000000 that many
  /// steps (at most INT32_MAX ms), above 1000000 the excess in milliseconds. Codes without a
  /// meaning (0, below -1) give one default step.
  explicit RetryHandler(int limit_code);
  /// Deletes the owned conditions; warns about conditions still installed.
  virtual ~RetryHandler();
  RetryHandler(const RetryHandler&) = delete;
  RetryHandler& operator=(const RetryHandler&) = delete;

  /// Starts the time limit (when there is one).
  virtual void begin();
  /// True while the wait may go on: every condition allows it (latest installed asked
  /// first), and neither the time-to-die nor the handler's own limit has passed.
  virtual bool retryOp();
  /// Called after a wait loop; does nothing.
  virtual void end();
  /// The same as begin.
  virtual void restart();
  /// One bounded wait step.
  virtual void waitOnce() = 0;
  /// False.
  virtual bool isCancelled();

  /// True when the condition was added at the front; false, with a warning, when it is
  /// already installed.
  bool installCondition(RetryCondition* condition);
  /// True when at least one occurrence of the condition was removed.
  bool uninstallCondition(RetryCondition* condition);
  /// installCondition, and the handler deletes the condition when it is destroyed; false
  /// when it could not be installed or is already owned.
  bool installOwnedCondition(RetryCondition* condition);
  /// The time limit in milliseconds, -1 for none.
  int getTimeLimit() const { return _time_limit; }
  /// Sets the time limit in milliseconds (-1: none).
  void setTimeLimit(int milliseconds) { _time_limit = milliseconds; }

  /// Limits the process's waits to seconds from now (-1: no limit).
  static void setTimeToDie(int seconds);
  /// True, recorded in the trace log, once the time-to-die has passed; false while it is off.
  static bool isTimeToDie();

 protected:
  int32_t _time_limit;
  int32_t _start_tick;
  LinkedList<RetryCondition*>* _conditions;
  LinkedList<RetryCondition*>* _owned_conditions;
};
