// The service event loop with its exit conditions, loop actions and sleep times, and the
// process-wide lists of them.
#include "services/servicerouter_proxy/servicerouter_proxy_eventloop.h"

#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_retryhandler.h"

namespace {

// The least time between two shutdown requests while the loop keeps wanting to exit.
constexpr int32_t kShutdownRepeatMs = 30000;
constexpr int kDefaultSleepMs = 1000;

// Made on first use and kept for the process.
LinkedList<ExitCondition*>* global_conditions(bool create) {
  // The pointer is set at compile time, so objects with static storage can register while the
  // program starts, whatever the order of their constructors. The list is not deleted, so they can
  // still leave it at exit.
  static constinit LinkedList<ExitCondition*>* list = nullptr;
  if (list == nullptr && create) list = new LinkedList<ExitCondition*>;
  return list;
}

LinkedList<LoopAction*>* global_actions(bool create) {
  static constinit LinkedList<LoopAction*>* list = nullptr;
  if (list == nullptr && create) list = new LinkedList<LoopAction*>;
  return list;
}

// The loops alive now, so that a condition destroyed before them leaves them too.
LinkedList<Svc_EventLoop*>* live_loops() {
  static constinit LinkedList<Svc_EventLoop*>* list = nullptr;
  if (list == nullptr) list = new LinkedList<Svc_EventLoop*>;
  return list;
}

// The most recent setGlobal() wins. The pointer does not own the object.
constinit SleepTime* g_sleep_time = nullptr;

// Calls run on a copy of list, so that entries may change the list meanwhile.
template <typename T, typename Run>
void for_each_copy(const LinkedList<T>* list, Run run) {
  if (list == nullptr || list->empty()) return;
  // An entry added to this list during the pass first runs in the next one, and an entry removed
  // during the pass still gets its turn from the copy.
  const OwnedList<T> copy(*list);
  for (LinkedListNode* n = copy.head(); n != nullptr; n = n->next) run(LinkedList<T>::valueOf(n));
}

}  // namespace

// For a = 0x7FFFFFF0 and b = 0x80000010 the difference is 0xFFFFFFE0, or -32, so a is not after b
// even though b is negative as a signed number. Equal ticks also give true.
bool svc_tick_not_after(int32_t a, int32_t b) {
  // The difference taken modulo 2^32 tells the order of two ticks less than 2^31 apart.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) <= 0;
}

// ---- ExitCondition ----

ExitCondition::ExitCondition(bool registerGlobally) {
  if (registerGlobally) registerGlobal();
}

ExitCondition::~ExitCondition() {
  // Loops copy the global conditions when they are built, so leaving the global list is not
  // enough: each live loop has to drop its own pointer too.
  if (LinkedList<ExitCondition*>* list = global_conditions(false)) list->removeValue(this);
  for (LinkedListNode* n = live_loops()->head(); n != nullptr; n = n->next) {
    LinkedList<Svc_EventLoop*>::valueOf(n)->forgetExitCondition(this);
  }
}

// Only loops built after this call pick the condition up, since the constructor of Svc_EventLoop
// takes a copy of the list.
void ExitCondition::registerGlobal() { global_conditions(true)->pushBack(this); }

// ---- LoopAction ----

LoopAction::LoopAction(bool registerGlobally) : _registered(registerGlobally) {
  if (registerGlobally) registerGlobal();
}

LoopAction::~LoopAction() {
  if (_registered) unregisterGlobal();
}

// Unlike exit conditions, global actions are read afresh in each iterate(), so loops that already
// exist run the new action too.
void LoopAction::registerGlobal() { global_actions(true)->pushBack(this); }

void LoopAction::unregisterGlobal() {
  if (LinkedList<LoopAction*>* list = global_actions(false)) list->removeValue(this);
}

// ---- SleepTime ----

SleepTime::SleepTime(bool makeGlobal) : _global(makeGlobal) {
  if (makeGlobal) setGlobal();
}

SleepTime::~SleepTime() {
  // The pointer is cleared only if it still names this object, so destroying an older one does not
  // undo a newer registration.
  if (_global && g_sleep_time == this) g_sleep_time = nullptr;
}

void SleepTime::setGlobal() { g_sleep_time = this; }

// ---- Svc_EventLoop ----

Svc_EventLoop::Svc_EventLoop()
    : _exit_conditions(new OwnedList<ExitCondition*>),
      _exit_condition_functions(new OwnedList<ExitConditionFunction>),
      _exit_actions(new OwnedList<ExitAction*>),
      _exit_functions(new OwnedList<ExitFunction>),
      _loop_actions(new OwnedList<LoopAction*>),
      _loop_functions(new OwnedList<LoopFunction>) {
  if (const LinkedList<ExitCondition*>* global = global_conditions(false)) {
    _exit_conditions->appendCopy(global);
  }
  live_loops()->pushBack(this);
}

Svc_EventLoop::~Svc_EventLoop() {
  // The loop leaves the list first, so a condition that an exit action destroys no longer reaches
  // into a loop that is being torn down.
  live_loops()->removeValue(this);
  for (LinkedListNode* n = _exit_actions->head(); n != nullptr; n = n->next) {
    LinkedList<ExitAction*>::valueOf(n)->onExit();
  }
  for (LinkedListNode* n = _exit_functions->head(); n != nullptr; n = n->next) {
    LinkedList<ExitFunction>::valueOf(n)();
  }
  delete _exit_conditions;
  delete _exit_condition_functions;
  delete _exit_actions;
  delete _exit_functions;
  delete _loop_actions;
  delete _loop_functions;
}

// Runs until the proxy is gone or no longer alive, or until an exit is wanted while the proxy is
// not connected. A wanted exit on a connected proxy only asks for shutdown, and the loop goes on
// so that the shutdown can be carried out.
bool Svc_EventLoop::run() {
  int32_t deadline = 0;
  bool armed = false;
  for (;;) {
    ServiceRouter_Proxy* proxy = theServiceRouterProxy();
    if (proxy == nullptr || !proxy->isAlive()) break;
    iterate();
    if (!shouldExit()) {
      // When the wish to exit goes away the timer is reset, so the next wish sends a request at
      // once instead of waiting for an old deadline.
      armed = false;
      continue;
    }
    // A proxy that never connected stays alive for ever: its request tells the shutdown
    // listeners and sends nothing, so the wanted exit ends the loop after it.
    if (!proxy->isConnected()) {
      proxy->requestShutdown(nullptr);
      break;
    }
    const int32_t now = ut_get_tick_count();
    // With a deadline of 31000, ticks up to and including 31000 only keep the loop turning, and
    // 31001 sends the request again.
    if (armed && svc_tick_not_after(now, deadline)) continue;
    proxy->requestShutdown(nullptr);
    // The clock is read again because the request itself may take time. The sum is made unsigned
    // so that it wraps around instead of overflowing.
    deadline = static_cast<int32_t>(static_cast<uint32_t>(ut_get_tick_count()) + kShutdownRepeatMs);
    armed = true;
  }
  return true;
}

bool Svc_EventLoop::shouldExit() {
  // The walk goes on after a condition disallows the exit, because a later one may still force it.
  // With no conditions and no functions the answer is true.
  bool all_allow = true;
  for (LinkedListNode* n = _exit_conditions->head(); n != nullptr; n = n->next) {
    ExitCondition* condition = LinkedList<ExitCondition*>::valueOf(n);
    if (condition->forceExit()) return true;
    if (!condition->allowExit()) all_allow = false;
  }
  if (!all_allow) return false;
  // Plain functions can only hold the exit back, not force it, and they are asked only once the
  // conditions have agreed.
  for (LinkedListNode* n = _exit_condition_functions->head(); n != nullptr; n = n->next) {
    if (!LinkedList<ExitConditionFunction>::valueOf(n)()) return false;
  }
  return true;
}

bool Svc_EventLoop::iterate() {
  // The loop's own actions and functions run first, then the process-wide actions.
  for_each_copy(_loop_actions, [](LoopAction* action) { action->doAction(); });
  for_each_copy(_loop_functions, [](LoopFunction function) { function(); });
  for_each_copy(global_actions(false), [](LoopAction* action) { action->doAction(); });
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  if (notifier == nullptr) return true;
  notifier->notifyIdle(false);
  notifier->notifyTimers(false);
  // Sockets come last because this step may wait. The sleep time is worked out after the actions,
  // idle work and timers have run, so they can still influence it.
  notifier->notifySocketActivity(getSleepTime(), true, true);
  return true;
}

int Svc_EventLoop::getSleepTime() {
  // The loop's own object comes first, then its function, then the process-wide object, and
  // finally one second.
  if (_sleep_time != nullptr) return _sleep_time->getSleepTime();
  if (_sleep_time_function != nullptr) return _sleep_time_function();
  if (g_sleep_time != nullptr) return g_sleep_time->getSleepTime();
  return kDefaultSleepMs;
}

bool Svc_EventLoop::addExitCondition(ExitCondition* condition) {
  _exit_conditions->pushBack(condition);
  return true;
}

bool Svc_EventLoop::addExitConditionFunction(ExitConditionFunction function) {
  _exit_condition_functions->pushBack(function);
  return true;
}

bool Svc_EventLoop::addExitAction(ExitAction* action) {
  _exit_actions->pushBack(action);
  return true;
}

bool Svc_EventLoop::addExitFunction(ExitFunction function) {
  _exit_functions->pushBack(function);
  return true;
}

bool Svc_EventLoop::addLoopAction(LoopAction* action) {
  _loop_actions->pushBack(action);
  return true;
}

bool Svc_EventLoop::addLoopFunction(LoopFunction function) {
  _loop_functions->pushBack(function);
  return true;
}

bool Svc_EventLoop::removeExitCondition(ExitCondition* condition) {
  // Only this loop's copy is affected. The global list and other loops keep the condition.
  return sr_erase_first(*_exit_conditions, condition);
}

bool Svc_EventLoop::removeExitConditionFunction(ExitConditionFunction function) {
  return sr_erase_first(*_exit_condition_functions, function);
}

bool Svc_EventLoop::removeLoopAction(LoopAction* action) {
  return sr_erase_first(*_loop_actions, action);
}

bool Svc_EventLoop::removeLoopFunction(LoopFunction function) {
  return sr_erase_first(*_loop_functions, function);
}

bool Svc_EventLoop::setSleepTime(SleepTime* sleepTime) {
  // The object is kept by pointer and must outlive its use here. Passing null lets the function or
  // the global choice apply again.
  _sleep_time = sleepTime;
  return true;
}

bool Svc_EventLoop::setSleepTimeFunction(SleepTimeFunction function) {
  _sleep_time_function = function;
  return true;
}

void Svc_EventLoop::forgetExitCondition(ExitCondition* condition) {
  // Called from the destructor of ExitCondition, so that shouldExit() does not meet a pointer to a
  // destroyed condition.
  _exit_conditions->removeValue(condition);
}
