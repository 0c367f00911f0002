// The retry decision: conditions, the handler's time limit and the process-wide time-to-die.
#include <algorithm>
#include <cstdint>

#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_retryhandler_testing.h"
#include "shared/skeld_log.h"

namespace {

constexpr const char* kLogName = "retryOp";
constexpr int32_t kMillisecondCodeBase = 1000000;
constexpr int32_t kNoLimit = -1;

// Shared by all handlers of the process; -1 means off, and the start tick counts only while a
// limit is set.
constinit int32_t time_to_die_seconds = -1;
constinit int32_t time_to_die_start_tick = 0;

// Ticks wrap, so only their 32-bit difference is meaningful.
int32_t ticks_since(int32_t now, int32_t then) {
  // Unsigned subtraction wraps without overflow: from 2147483647 to -2147483647 it gives 2.
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

// Code 2 gives 30000 ms and code 1000500 gives 500 ms; 0 and negative codes fall through to 15000
// ms.
int32_t limit_from_code(int code) {
  if (code > kMillisecondCodeBase) return code - kMillisecondCodeBase;
  if (code >= 1) {
    // Codes from 143166 up would overflow 32 bits; they get the longest limit there is.
    return static_cast<int32_t>(
        std::min<int64_t>(int64_t{code} * RetryHandler::kDefaultLimitStep, INT32_MAX));
  }
  return RetryHandler::kDefaultLimitStep;
}

bool time_to_die_passed(int32_t now) {
  if (time_to_die_seconds == -1) return false;
  // The product is formed in 64 bits, since a large number of seconds times 1000 exceeds 32. The
  // comparison is strict: a limit of 5 seconds passes at 5001 ms.
  return ticks_since(now, time_to_die_start_tick) > int64_t{time_to_die_seconds} * 1000;
}

}  // namespace

RetryCondition::~RetryCondition() = default;

RetryHandler::RetryHandler()
    : _time_limit(kNoLimit),
      _start_tick(-1),
      _conditions(new LinkedList<RetryCondition*>),
      _owned_conditions(new LinkedList<RetryCondition*>) {}

RetryHandler::RetryHandler(int limit_code) : RetryHandler() {
  _time_limit = limit_from_code(limit_code);
}

// A handler with a limit needs this call before its first retryOp; until then the elapsed time is
// measured from the initial tick of -1.
void RetryHandler::begin() {
  if (_time_limit != kNoLimit) _start_tick = ut_get_tick_count();
}

void RetryHandler::end() {}

void RetryHandler::restart() { begin(); }

bool RetryHandler::isCancelled() { return false; }

// Conditions are asked before any clock is read, and the first refusal ends the wait whatever time
// is left.
bool RetryHandler::retryOp() {
  LinkedListNode* node = _conditions->head();
  while (node != nullptr) {
    // A condition may uninstall itself while it is asked.
    LinkedListNode* next = node->next;
    if (!LinkedList<RetryCondition*>::valueOf(node)->canRetry()) {
      skeld_log_text(kLogName,
                     "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
      return false;
    }
    node = next;
  }
  // A handler without its own limit is done here, before the time checks below.
  if (_time_limit == kNoLimit) return true;
  const int32_t now = ut_get_tick_count();
  if (time_to_die_passed(now)) {
    skeld_log_text(kLogName, "bool RetryHandler::retryOp(): Time to die limit exceeded");
    return false;
  }
  // With a limit of 15000 begun at tick 100, tick 15099 still allows a retry and tick 15100 does
  // not.
  if (ticks_since(now, _start_tick) < _time_limit) return true;
  skeld_log_text(kLogName, "bool RetryHandler::retryOp(): Time limit exceeded");
  return false;
}

// Each call restarts the countdown from the current tick, so a repeated call with the same value
// extends the time.
void RetryHandler::setTimeToDie(int seconds) {
  time_to_die_seconds = seconds;
  time_to_die_start_tick = ut_get_tick_count();
}

bool RetryHandler::isTimeToDie() {
  if (!time_to_die_passed(ut_get_tick_count())) return false;
  skeld_log_text(kLogName, "static bool RetryHandler::isTimeToDie(): Time limit expired");
  return true;
}

// Drops the replaced clocks along with the limit, so that neither carries over into the next test.
void ut_retryhandler_reset_for_testing() {
  ut_set_tick_source(nullptr);
  ut_set_system_time_source(nullptr);
  time_to_die_seconds = -1;
  time_to_die_start_tick = 0;
}
