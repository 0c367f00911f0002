// The notifier's life, the global notifier, the registration of idlers, socket, object and
// completion listeners, its windows and switches, and the switches and trace blocks that
// the passes read.
#include <cstdint>

#include "platform/plat_wait.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_testing.h"
#include "shared/libcxxutil/ut_ktxlog.h"
#include "shared/skeld_log.h"

namespace {

// Creates and destroys notifiers, hands out the global one, and records the listeners, windows and
// settings that a notifier works with. The global notifier is made on first request, and after its
// destruction requests get null instead of a new one. The trace blocks ask a rate limiter kept for
// each site whether to log. The switches are read through small functions, and the test hooks at
// the end change them and put the global state back to its start.
constexpr const char* kSource = "ut_idle";

constinit IdleNotifier* globalNotifier = nullptr;
// Tells a destroyed notifier from one never made, since globalNotifier is not cleared by the
// destructor.
constinit bool global_destroyed = false;

}  // namespace

// ut_idle_reset_for_testing restores both switches to true by hand, so a changed default must be
// changed there as well.
KSWITCH_DEFINE(FixSocketActivityStarvation, 1);
KSWITCH_DEFINE(FixNotifySocketActivityObjectSignal, 1);

// Nothing is cached here, so a value set by the test hook is seen on the next call.
bool fix_socket_activity_starvation() { return KSwitch_GetValue(&FixSocketActivityStarvation); }

bool fix_notify_socket_activity_object_signal() {
  return KSwitch_GetValue(&FixNotifySocketActivityObjectSignal);
}

namespace {

// A pass's site counts as bursting when 100 calls fall within 25 ms.
constexpr uint32_t kPassWindowMs = 25;
constexpr uint32_t kPassBurst = 100;

// Made on the pass's first call and kept, with its statistics, until the process ends.
LogRateLimiter& pass_limiter(IdlePassTraceSite& site) {
  if (site.limiter == nullptr) {
    site.limiter = new LogRateLimiter(site.name, site.stats_name, kPassWindowMs, kPassBurst);
  }
  return *site.limiter;
}

}  // namespace

// The limiter's answer is kept in _entered, so the destructor ends a block exactly when one was
// begun, whatever the limiter would say by then.
IdlePassTrace::IdlePassTrace(IdlePassTraceSite& site) : _entered(pass_limiter(site).mayLog()) {
  if (_entered) SKELD_BeginBlock(&SKELD_StackLog, site.name);
}

IdlePassTrace::~IdlePassTrace() {
  if (_entered) SKELD_EndBlock(&SKELD_StackLog);
}

IdleNotifier::IdleNotifier(bool global)
    : _always_poll(false),
      _sockwin(plat::no_window),
      _created_sockwin(plat::no_window),
      _message_callback(clearInputMessages) {
  // getGlobalNotifier assigns the pointer only after this constructor returns, so it is still null
  // while the global notifier is being built.
  gen_assert(!global || globalNotifier == nullptr, "!global || globalNotifier == 0", kSource,
             832, 0);
}

IdleNotifier::~IdleNotifier() {
  if (this == globalNotifier) global_destroyed = true;
  // A window given to useSocketWindow is stored in _sockwin alone and stays with its owner.
  if (_created_sockwin != plat::no_window) plat::destroy_window(_created_sockwin);
}

// Callers must be ready for null once the global notifier is gone; alarm_notifier, for one, treats
// it as fatal.
IdleNotifier* IdleNotifier::getGlobalNotifier() {
  if (global_destroyed) return nullptr;
  if (globalNotifier == nullptr) globalNotifier = new IdleNotifier(true);
  return globalNotifier;
}

void IdleNotifier::addIdler(Idler* idler) { _idlers.insert(idler); }

void IdleNotifier::removeIdler(Idler* idler) { _idlers.erase(idler); }

void IdleNotifier::addSocketListener(SocketListener* listener) {
  _sockets.beginPass();
  // Any earlier entry is dropped first, so adding a listener again does not list it twice.
  _sockets.remove(listener);
  _sockets.add(listener);
  _sockets.endPass();
}

void IdleNotifier::removeSocketListener(SocketListener* listener) {
  _sockets.beginPass();
  _sockets.remove(listener);
  _sockets.endPass();
}

void IdleNotifier::addObjectListener(ObjectListener* listener) { _objects.add(listener); }

bool IdleNotifier::removeObjectListener(ObjectListener* listener) {
  return _objects.remove(listener);
}

void IdleNotifier::addCompletionListener(CompletionListener* listener) {
  _completions.add(listener);
}

bool IdleNotifier::removeCompletionListener(CompletionListener* listener) {
  return _completions.remove(listener);
}

// Object and completion listeners are left out. Timers count by registration, so one listener with
// two timers adds 2.
int IdleNotifier::getListenerCount() {
  return static_cast<int>(_idlers.size()) + _sockets.len() + _timers.count();
}

bool IdleNotifier::hasPendingWork() {
  for (int i = 0; i < _sockets.len(); ++i) {
    SocketListener* listener = _sockets.at(i);
    // Slots can be null, so each is checked before use; the first listener with work ends the
    // search.
    if (listener != nullptr && listener->hasPendingWork()) return true;
  }
  return false;
}

void IdleNotifier::clearInputMessages(plat::Window window) {
  plat::Message message;
  // Both ends of the range are wm_user, so other messages are not touched. The loop goes on until
  // none is found. The constructor installs this function as the default message callback.
  while (plat::peek_message(message, window, plat::wm_user, plat::wm_user)) {
  }
}

void IdleNotifier::useSocketWindow(plat::Window window) {
  _sockwin = window;
  // Sockets here are watched by each wait itself, so nothing is registered with the window;
  // the marks only keep the record of which listeners it has seen.
  for (int i = 0; i < _sockets.len(); ++i) {
    SocketListener* listener = _sockets.at(i);
    if (listener == nullptr || _sockets.flag(socket_registered, i) != 0) continue;
    // An inactive listener stays unmarked, so a later call considers it again.
    if (listener->isActive()) _sockets.flag(socket_registered, i) = 1;
  }
}

void IdleNotifier::setMessageCallback(IdleMessageCallback callback) {
  _message_callback = callback;
}

void IdleNotifier::addTimerWindow(plat::Window window) { _timer_windows.insert(window); }

void IdleNotifier::removeTimerWindow(plat::Window window) { _timer_windows.erase(window); }

void IdleNotifier::setAlwaysPoll(bool always) { _always_poll = always; }

UtIdleSwitches ut_idle_set_switches_for_testing(UtIdleSwitches values) {
  // Read before the new values are set, so that passing the result back in restores the earlier
  // state.
  UtIdleSwitches previous = {fix_socket_activity_starvation(),
                             fix_notify_socket_activity_object_signal()};
  KSwitch_SetValue(&FixSocketActivityStarvation, values.fix_socket_activity_starvation);
  KSwitch_SetValue(&FixNotifySocketActivityObjectSignal,
                   values.fix_notify_socket_activity_object_signal);
  return previous;
}

void ut_idle_reset_for_testing() {
  // After a destruction the pointer still holds the old address, so the flag must be checked too
  // or the notifier would be deleted twice.
  if (globalNotifier != nullptr && !global_destroyed) delete globalNotifier;
  globalNotifier = nullptr;
  // Must follow the delete, because the destructor sets this flag for the global notifier; left
  // set, it would make getGlobalNotifier return null from then on.
  global_destroyed = false;
  ut_idle_set_switches_for_testing({.fix_socket_activity_starvation = true,
                                    .fix_notify_socket_activity_object_signal = true});
}
