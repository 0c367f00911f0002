// The retry policy whose wait step pumps idle notifiers.
#include <cstdint>
#include <vector>

#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_idle.h"

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int wait_ms, IdleNotifier* notifier)
    : _wait_ms(wait_ms) {
  if (notifier != nullptr) _notifiers.insert(notifier);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int limit_code, int wait_ms,
                                                   IdleNotifier* notifier)
    : RetryHandler(limit_code), _wait_ms(wait_ms) {
  if (notifier != nullptr) _notifiers.insert(notifier);
}

IdleNotifierRetryHandler::~IdleNotifierRetryHandler() = default;

void IdleNotifierRetryHandler::waitOnce() {
  if (_notifiers.empty()) {
    // A negative wait sleeps as long as its unsigned form says, as the system's sleep does.
    gen_sleep_ms(static_cast<uint32_t>(_wait_ms));
    return;
  }
  // A callback of a pass may add or remove notifiers of this handler.
  const std::vector<IdleNotifier*> pumped(_notifiers.begin(), _notifiers.end());
  for (IdleNotifier* notifier : pumped) {
    if (!_notifiers.contains(notifier)) continue;
    notifier->notifyIdle(false);
    notifier->notifyTimers(true);
    notifier->notifySocketActivity(_wait_ms, true, true);
  }
}

bool IdleNotifierRetryHandler::isCancelled() { return false; }

void IdleNotifierRetryHandler::addNotifier(IdleNotifier* notifier) {
  _notifiers.insert(notifier);
}

bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier* notifier) {
  return _notifiers.erase(notifier) > 0;
}
