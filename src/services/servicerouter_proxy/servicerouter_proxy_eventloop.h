// The service event loop: the main loop of a process that offers services through the
// router. It drives the process-wide event loop for as long as the process's proxy lives and
// asks the proxy to shut down, again every 30 seconds, once the exit conditions say so.
// Exit conditions, loop actions and the sleep time are objects or plain functions, per loop
// or process-wide.
#pragma once

#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_proxy_lists.h"

/// Decides whether the process may or must end.
class ExitCondition {
 public:
  ExitCondition() = default;
  /// With registerGlobally, every loop constructed later sees the condition.
  explicit ExitCondition(bool registerGlobally);
  /// Leaves the process-wide list and every loop that holds the condition.
  virtual ~ExitCondition();
  ExitCondition(const ExitCondition&) = delete;
  ExitCondition& operator=(const ExitCondition&) = delete;

  virtual bool allowExit() = 0;
  virtual bool forceExit() = 0;
  /// Appends the condition to the process-wide list.
  void registerGlobal();
};

/// Runs on every turn of a loop.
class LoopAction {
 public:
  LoopAction() = default;
  /// With registerGlobally, every loop runs the action.
  explicit LoopAction(bool registerGlobally);
  /// Leaves the process-wide list when it was registered there.
  virtual ~LoopAction();
  LoopAction(const LoopAction&) = delete;
  LoopAction& operator=(const LoopAction&) = delete;

  virtual void doAction() = 0;
  void registerGlobal();
  void unregisterGlobal();

 protected:
  bool _registered = false;
};

/// How long one turn may wait.
class SleepTime {
 public:
  SleepTime() = default;
  /// With makeGlobal, the process-wide sleep time (replacing an earlier one).
  explicit SleepTime(bool makeGlobal);
  /// Stops being the process-wide one.
  virtual ~SleepTime();
  SleepTime(const SleepTime&) = delete;
  SleepTime& operator=(const SleepTime&) = delete;

  virtual int getSleepTime() = 0;
  void setGlobal();

 protected:
  bool _global = false;
};

/// Runs when a loop is destroyed.
class ExitAction {
 public:
  virtual ~ExitAction() = default;
  virtual void onExit() = 0;
};

using ExitConditionFunction = bool (*)();
using ExitFunction = void (*)();
using LoopFunction = void (*)();
using SleepTimeFunction = int (*)();

class Svc_EventLoop {
 public:
  /// Takes the process-wide exit conditions as they stand now.
  Svc_EventLoop();
  /// Runs the exit actions, then the exit functions.
  virtual ~Svc_EventLoop();
  Svc_EventLoop(const Svc_EventLoop&) = delete;
  Svc_EventLoop& operator=(const Svc_EventLoop&) = delete;

  /// Turns until the process's proxy is gone; also ends, once the exit is wanted, when the
  /// proxy never connected (there is nothing to wait for). Always true.
  virtual bool run();
  virtual bool shouldExit();
  virtual bool iterate();
  /// The loop's own sleep time, else its function, else the process-wide one, else 1000.
  virtual int getSleepTime();

  bool addExitCondition(ExitCondition* condition);
  bool addExitConditionFunction(ExitConditionFunction function);
  bool addExitAction(ExitAction* action);
  bool addExitFunction(ExitFunction function);
  bool addLoopAction(LoopAction* action);
  bool addLoopFunction(LoopFunction function);
  bool removeExitCondition(ExitCondition* condition);
  bool removeExitConditionFunction(ExitConditionFunction function);
  bool removeLoopAction(LoopAction* action);
  bool removeLoopFunction(LoopFunction function);
  bool setSleepTime(SleepTime* sleepTime);
  bool setSleepTimeFunction(SleepTimeFunction function);

  /// Forgets a condition that is being destroyed.
  void forgetExitCondition(ExitCondition* condition);

 private:
  OwnedList<ExitCondition*>* _exit_conditions;
  OwnedList<ExitConditionFunction>* _exit_condition_functions;
  OwnedList<ExitAction*>* _exit_actions;
  OwnedList<ExitFunction>* _exit_functions;
  OwnedList<LoopAction*>* _loop_actions;
  OwnedList<LoopFunction>* _loop_functions;
  SleepTime* _sleep_time = nullptr;
  SleepTimeFunction _sleep_time_function = nullptr;
};

/// True when tick a is not beyond tick b, across the wrap of the 32-bit tick count.
bool svc_tick_not_after(int32_t a, int32_t b);
