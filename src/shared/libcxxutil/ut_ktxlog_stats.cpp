// The log statistics: the process-wide timer listener that records every limiter's call
// count once a second, its switch, and its construction while the library loads.
#include <cstdint>

#include "shared/gen_switch.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_ktxlog.h"
#include "shared/libcxxutil/ut_ktxlog_testing.h"
#include "shared/skeld_log.h"

namespace {

constexpr int kStatsIntervalMs = 1000;

constinit KTXLogStatsTimerListener* global_listener = nullptr;
constinit bool global_listener_gone = false;

}  // namespace

KSWITCH_DEFINE(ReportKTXLogStats, 1);

bool report_ktx_log_stats() { return KSwitch_GetValue(&ReportKTXLogStats) != 0; }

KTXLogStatsTimerListener::KTXLogStatsTimerListener() {
  if (!report_ktx_log_stats()) return;
  // Once the global notifier has been destroyed there is no loop left to run the timer.
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  if (notifier != nullptr) notifier->addTimer(this, kStatsIntervalMs);
}

KTXLogStatsTimerListener::~KTXLogStatsTimerListener() {
  if (this == global_listener) {
    global_listener = nullptr;
    global_listener_gone = true;
  }
  // A listener that never armed its timer must not make an event loop at exit.
  if (_notifier != nullptr) {
    IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
    if (notifier != nullptr) notifier->removeTimer(this);
  }
  _records.clear();
}

void KTXLogStatsTimerListener::timeout(int) {
  for (LinkedListNode* n = _records.head(); n != nullptr; n = n->next) {
    LogRateLimiter* limiter = LinkedList<LogRateLimiter*>::valueOf(n);
    SKELD_LogInt64(limiter->_stats_name, limiter->_calls);
    limiter->_calls = 0;
  }
}

bool KTXLogStatsTimerListener::runWhenNested() { return true; }

void KTXLogStatsTimerListener::addRecord(LogRateLimiter* limiter) { _records.pushBack(limiter); }

void KTXLogStatsTimerListener::removeRecord(LogRateLimiter* limiter) {
  _records.removeValue(limiter);
}

KTXLogStatsTimerListener* KTXLogStatsTimerListener::global() {
  if (global_listener_gone) return nullptr;
  // A function-local static: made on first use, destroyed at exit after everything made
  // before it.
  static KTXLogStatsTimerListener listener;
  global_listener = &listener;
  return global_listener;
}

namespace {

// The statistics run from the moment the library is loaded.
[[maybe_unused]] const bool stats_listener_loaded = KTXLogStatsTimerListener::global() != nullptr;

}  // namespace

bool ut_ktxlog_set_report_stats_for_testing(bool on) {
  const bool previous = report_ktx_log_stats();
  KSwitch_SetValue(&ReportKTXLogStats, on ? 1 : 0);
  return previous;
}
