// The listener bases, the one-shot alarm, and the completion listeners with their
// alertable waits.
#include <cstdint>

#include "platform/plat_wait.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"

namespace {

// Gives the listener bases their default answers, runs one-shot alarms on the global notifier's
// timers, and lets a thread sleep until a completion is flagged. An alarm registers itself when
// built and deletes itself after firing, so it must be created with new. For completions,
// signalCompletion only sets flags, and the two waits consume them and run onSignaled. Each
// beginPass is matched by an endPass on every way out.
IdleNotifier* alarm_notifier() {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  if (notifier == nullptr) gen_fatal(1, "Unable to get IdleNotifier in AlarmHandler.\n");
  return notifier;
}

// Sleeps until an asynchronous procedure call has run; nothing else ends the wait.
void sleep_alertably() {
  int error = 0;
  plat::msg_wait({.timeout_ms = plat::wait_infinite, .wake_mask = 0, .flags = plat::mwmo_alertable},
                 error);
}

}  // namespace

// ---- Listener bases -----------------------------------------------------------------------

TimerListener::~TimerListener() = default;

// A timer listener that does not override this also fires in nested passes, where
// TimerQueue::firstCandidate asks for it.
bool TimerListener::runWhenNested() { return true; }

SocketListener::~SocketListener() = default;

bool SocketListener::wantsExcept() { return false; }

bool SocketListener::needsBlockingMode() { return false; }

void SocketListener::onException() {}

ObjectListener::ObjectListener() : _handle(plat::no_handle) {}

ObjectListener::ObjectListener(plat::Handle handle) : _handle(handle) {}

ObjectListener::~ObjectListener() = default;

CompletionListener::~CompletionListener() = default;

// ---- Alarms -------------------------------------------------------------------------------

AlarmHandler::AlarmHandler(int ms) { alarm_notifier()->addTimer(this, ms); }

AlarmHandler::~AlarmHandler() {
  // Once _fired is set, timeout has already taken the timer out. An alarm deleted earlier must do
  // so here, or the queue would keep a pointer to a dead listener.
  if (!_fired) alarm_notifier()->removeTimer(this);
}

void AlarmHandler::timeout(int) {
  // Set before alarm() runs, so that a restart() called from there does nothing and the destructor
  // skips a second removal.
  _fired = true;
  // notifyTimers has already queued the timer for another round, so without this removal the alarm
  // would repeat.
  alarm_notifier()->removeTimer(this);
  alarm();
  delete this;
}

bool AlarmHandler::runWhenNested() { return false; }

void AlarmHandler::restart() {
  if (_fired) return;
  IdleNotifier* notifier = alarm_notifier();
  // Read before the removal, since getTimerInterval answers -1 once the timer is gone. A 500 ms
  // alarm restarted after 300 ms fires 500 ms from the restart.
  const int interval = notifier->getTimerInterval(this);
  notifier->removeTimer(this);
  notifier->addTimer(this, interval);
}

// ---- Completions --------------------------------------------------------------------------

uintptr_t IdleNotifier::findCompletionValue(uintptr_t key) {
  // Zero stands for no key, and is also the answer when no listener has the key.
  if (key == 0) return 0;
  uintptr_t value = 0;
  _completions.beginPass();
  for (int i = 0; i < _completions.len(); ++i) {
    CompletionListener* listener = _completions.at(i);
    if (listener == nullptr || listener->getKey() != key) continue;
    value = listener->getValue();
    break;
  }
  _completions.endPass();
  return value;
}

void IdleNotifier::signalCompletion(uintptr_t value, uintptr_t new_value) {
  _completions.beginPass();
  for (int i = 0; i < _completions.len(); ++i) {
    CompletionListener* listener = _completions.at(i);
    if (listener == nullptr || listener->getValue() != value) continue;
    // Listeners that share the value are all flagged, and no callback runs here.
    _completions.flag(signalled_flag, i) = 1;
    listener->setValue(new_value);
  }
  _completions.endPass();
}

void IdleNotifier::waitForCompletion(CompletionListener* listener) {
  if (listener == nullptr) return;
  _completions.beginPass();
  const int i = _completions.indexOf(listener);
  if (i < 0) {
    _completions.endPass();
    return;
  }
  bool found = false;
  // When the scan finds slot i it clears that flag, so found is what ends the loop then.
  while (_completions.flag(signalled_flag, i) == 0 && !found) {
    sleep_alertably();
    for (int j = 0; j < _completions.len(); ++j) {
      if (_completions.flag(signalled_flag, j) == 0) continue;
      // Cleared before the callback, so a signal raised inside onSignaled is kept for a later
      // scan.
      _completions.flag(signalled_flag, j) = 0;
      if (j == i) {
        found = true;
        // Later slots keep their flags. Waiting on slot 2 with 0, 2 and 3 flagged runs onSignaled
        // for 0, returns for 2 and leaves 3 pending.
        break;
      }
      if (CompletionListener* other = _completions.at(j)) other->onSignaled();
    }
  }
  // Reached with the flag still set when it was raised before the wait, or by the callback of a
  // slot behind i.
  if (!found) _completions.flag(signalled_flag, i) = 0;
  _completions.endPass();
}

// Unlike waitForCompletion, this runs the awaited listener's own onSignaled and leaves the flags
// of others untouched.
void IdleNotifier::waitForCompletionOnly(CompletionListener* listener) {
  if (listener == nullptr) return;
  _completions.beginPass();
  const int i = _completions.indexOf(listener);
  if (i < 0) {
    _completions.endPass();
    return;
  }
  while (_completions.flag(signalled_flag, i) == 0) sleep_alertably();
  _completions.flag(signalled_flag, i) = 0;
  listener->onSignaled();
  _completions.endPass();
}
