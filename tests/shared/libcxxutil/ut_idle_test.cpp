/*
 * Drives the idle loop's notifier by hand: a test registers idlers and timers, moves a fake
 * millisecond tick and calls the passes, then compares a journal that the callbacks wrote with the
 * calls it expects. The same journal serves the alarms, which run on the process-wide notifier and
 * delete themselves after firing. The last tests cover the retry handler, which pumps a set of
 * notifiers while it waits, and two of them measure real time. The tick stands still between calls
 * to advance, so each expected due time can be worked out from the start value of 1000.
 */
#include "shared/libcxxutil/ut_idle.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/libcxxutil/ut_idle_testing.h"
#include "shared/libcxxutil/ut_ktxlog_testing.h"
#include "shared/libcxxutil/ut_retryhandler_testing.h"
#include "shared/skeld_log.h"
#include "support/alloc_hooks.h"
#include "support/fake_skeld_host.h"

namespace {

using Journal = std::vector<std::string>;

constinit int32_t fake_now = 0;

int32_t fake_tick() { return fake_now; }

// Adds in unsigned arithmetic because signed overflow is undefined, and the wrap test needs to
// cross INT32_MAX. From INT32_MAX - 10, advance(49) gives INT32_MIN + 38.
void advance(int32_t ms) {
  fake_now = static_cast<int32_t>(static_cast<uint32_t>(fake_now) + static_cast<uint32_t>(ms));
}

// Every test runs on its own tick, starts without a global notifier and leaves none.
class IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library armed its log statistics on a global notifier when it loaded, and earlier
    // passes may have switched their trace blocks off.
    ut_idle_reset_for_testing();
    ut_ktxlog_reset_for_testing();
    // Journal entries carry this tick: "c@1099" is a callback that ran 99 ms into the test.
    fake_now = 1000;
    ut_set_tick_source(fake_tick);
  }
  void TearDown() override {
    ut_idle_reset_for_testing();
    ut_retryhandler_reset_for_testing();
  }

  // Fixture members outlive the locals of a test body, so a NamedTimer declared in a test can
  // still remove itself from this notifier in its destructor, and callbacks can still write to the
  // journal.
  IdleNotifier notifier;
  Journal journal;
};

// An idler that writes its name into the journal, then runs an optional action.
class NamedIdler : public Idler {
 public:
  // Needed for arrays of idlers. The null journal it leaves makes idle() write nothing and go
  // straight to the action.
  NamedIdler() = default;
  NamedIdler(std::string name, Journal* journal, bool nested = false)
      : _name(std::move(name)), _journal(journal), _nested(nested) {}
  void idle(IdleNotifier*) override {
    // The name goes in before the action runs, so entries from a nested pass started by the action
    // come after it.
    if (_journal != nullptr) _journal->push_back(_name);
    if (action) action();
  }
  bool runWhenNested() override { return _nested; }
  std::function<void()> action;

 private:
  std::string _name;
  Journal* _journal = nullptr;
  bool _nested = false;
};

// Idlers in one array, so that their set order (by address) is their index order.
template <size_t N>
std::array<NamedIdler, N> named_idlers(Journal& journal) {
  std::array<NamedIdler, N> idlers;
  // The notifier keys idlers by address, so they must be registered after this function has
  // returned them, not in here.
  for (size_t i = 0; i < N; ++i) idlers[i] = NamedIdler("i" + std::to_string(i), &journal);
  return idlers;
}

TEST_F(IdleTest, IdlersRunOncePerPassAndNestedPassesRunOnlyNestedOnes) {
  NamedIdler outer("outer", &journal), nested("nested", &journal, true);
  notifier.addIdler(&outer);
  // The second add of the same idler has no effect: the count stays at 2 with nested included.
  notifier.addIdler(&outer);
  notifier.addIdler(&nested);
  EXPECT_EQ(notifier.getListenerCount(), 2);
  outer.action = [&] { notifier.notifyIdle(true); };
  notifier.notifyIdle(false);
  // The outer idler's nested pass ran the nested idler once more.
  Journal expected = {"outer", "nested", "nested"};
  // The two locals have no fixed address order, so either may run first. With outer first, its
  // nested pass writes "nested" before the outer pass reaches that idler itself; with nested
  // first, the nested pass adds the last entry.
  if (&nested < &outer) expected = {"nested", "outer", "nested"};
  EXPECT_EQ(journal, expected);
  journal.clear();
  notifier.removeIdler(&outer);
  notifier.notifyIdle(true);
  EXPECT_EQ(journal, Journal{"nested"});
}

TEST_F(IdleTest, IdlersRemovedDuringAPassAreSkippedAndAddedOnesWait) {
  auto idlers = named_idlers<3>(journal);
  NamedIdler late("late", &journal);
  notifier.addIdler(&idlers[0]);
  notifier.addIdler(&idlers[2]);
  // i0 has the lower address and so runs before i2, which it removes before its turn comes. The
  // idler it adds is not part of the running pass.
  idlers[0].action = [&] {
    notifier.removeIdler(&idlers[2]);
    notifier.addIdler(&late);
  };
  notifier.notifyIdle(false);
  EXPECT_EQ(journal, Journal{"i0"});
  journal.clear();
  idlers[0].action = nullptr;
  notifier.notifyIdle(false);
  // Now i0 and late run. Their relative order depends on where late lies in memory, so just the
  // number of entries is checked.
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(IdleTest, SmallIdlerSetsAreCopiedOntoTheStack) {
  std::array<NamedIdler, 16> idlers;
  int calls = 0;
  for (NamedIdler& idler : idlers) idler.action = [&calls] { ++calls; };
  // The pass's first call makes its log-rate limiter.
  notifier.notifyIdle(false);
  // Fifteen idlers is the largest set that a pass copies without touching the heap; the sixteenth,
  // added below, moves the copy there.
  for (size_t i = 0; i < 15; ++i) notifier.addIdler(&idlers[i]);
  auto record = ktxtest::record_allocations([&] { notifier.notifyIdle(false); });
  EXPECT_EQ(record.allocations, 0);
  EXPECT_EQ(calls, 15);
  notifier.addIdler(&idlers[15]);
  record = ktxtest::record_allocations([&] { notifier.notifyIdle(false); });
  // The heap copy is made once and released within the same pass. The counter then stands at 15 +
  // 16 = 31.
  EXPECT_EQ(record.allocations, 1);
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(calls, 31);
}

// A timer listener that writes its name and the pass's tick into the journal, then runs an
// optional action; it removes its timers when it goes.
class NamedTimer : public TimerListener {
 public:
  // Timers run in nested passes unless told otherwise, the opposite of NamedIdler's default.
  NamedTimer(std::string name, Journal& journal, bool nested = true)
      : _name(std::move(name)), _journal(journal), _nested(nested) {}
  ~NamedTimer() override {
    // Without this the notifier would keep a pointer to a dead listener. A listener that has no
    // notifier has nothing to remove.
    if (_notifier != nullptr) _notifier->removeTimer(this);
  }
  void timeout(int now) override {
    _journal.push_back(_name + "@" + std::to_string(now));
    if (action) action();
  }
  bool runWhenNested() override { return _nested; }
  std::function<void()> action;

 private:
  std::string _name;
  Journal& _journal;
  bool _nested;
};

TEST_F(IdleTest, EqualTimersFireInTheOrderTheyWereAdded) {
  NamedTimer a("a", journal), b("b", journal), c("c", journal);
  // b and a are both due at 1100 and b is added first, so the names are against the firing order
  // on purpose: sorting by name would fail the test.
  notifier.addTimer(&b, 100);
  notifier.addTimer(&a, 100);
  notifier.addTimer(&c, 50);
  EXPECT_EQ(b.getNotifier(), &notifier);
  EXPECT_EQ(notifier.msUntilNextTimer(false), 50);
  advance(99);
  // c was due at 1050 but gets the tick of the pass, 1099. Its next firing counts from there, at
  // 1149, which is why the pass at 1100 does not run it again.
  notifier.notifyTimers(false);
  EXPECT_EQ(journal, Journal{"c@1099"});
  advance(1);
  notifier.notifyTimers(false);
  EXPECT_EQ(journal, (Journal{"c@1099", "b@1100", "a@1100"}));
}

TEST_F(IdleTest, ALatePassDoesNotCatchUp) {
  NamedTimer t("t", journal);
  notifier.addTimer(&t, 100);
  advance(130);
  notifier.notifyTimers(false);
  // The timer was due at 1100 and fired at 1130. The next due tick is 1130 + 100 = 1230, not 1200,
  // so a late pass shifts the whole schedule.
  EXPECT_EQ(notifier.msUntilNextTimer(false), 100);
  advance(99);
  notifier.notifyTimers(false);
  EXPECT_EQ(journal.size(), 1u);
  advance(1);
  notifier.notifyTimers(false);
  EXPECT_EQ(journal, (Journal{"t@1130", "t@1230"}));
  EXPECT_EQ(notifier.msUntilNextTimer(false), 100);
  advance(500);
  // The timer has been due since 1330 and the tick is 1730. An overdue timer gives 0 rather than a
  // negative number, since -1 stands for no timer at all.
  EXPECT_EQ(notifier.msUntilNextTimer(false), 0);
}

TEST_F(IdleTest, TimersSurviveTheWrapOfTheTick) {
  // early is due at INT32_MAX - 5, before the wrap, and late at INT32_MIN + 39, after it.
  // Comparing the due ticks as plain signed numbers would put late first.
  fake_now = INT32_MAX - 10;
  NamedTimer early("early", journal), late("late", journal);
  notifier.addTimer(&late, 50);
  notifier.addTimer(&early, 5);
  EXPECT_EQ(notifier.msUntilNextTimer(false), 5);
  advance(49);
  notifier.notifyTimers(false);
  EXPECT_EQ(journal, Journal{"early@" + std::to_string(INT32_MIN + 38)});
  // early was armed again for 5 ms after this pass, so late, with 1 ms left, is the nearer one.
  EXPECT_EQ(notifier.msUntilNextTimer(false), 1);
  advance(1);
  notifier.notifyTimers(false);
  EXPECT_EQ(journal.back(), "late@" + std::to_string(INT32_MIN + 39));
}

TEST_F(IdleTest, NestedPassesFireOnlyTimersThatRunNested) {
  NamedTimer plain("plain", journal, false), nested("nested", journal, true);
  notifier.addTimer(&plain, 10);
  notifier.addTimer(&nested, 20);
  // plain is due earlier, at 1010, but a nested pass would not fire it, so the wait reported for
  // nested passes is that of the second timer.
  EXPECT_EQ(notifier.msUntilNextTimer(true), 20);
  advance(30);
  notifier.notifyTimers(true);
  EXPECT_EQ(journal, Journal{"nested@1030"});
  // plain has been due since 1010 and the nested pass left it in place. nested, armed again at
  // 1030 for 20 ms, is not due here.
  notifier.notifyTimers(false);
  EXPECT_EQ(journal, (Journal{"nested@1030", "plain@1030"}));
  notifier.removeTimer(&nested);
  // plain is still armed, yet for a nested pass there is nothing to wait for.
  EXPECT_EQ(notifier.msUntilNextTimer(true), -1);
  advance(100);
  notifier.notifyTimers(true);
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(IdleTest, ATimerCallbackThatRunsANestedPass) {
  NamedTimer outer("outer", journal, true), plain("plain", journal, false),
      nested("nested", journal, true);
  notifier.addTimer(&outer, 10);
  notifier.addTimer(&plain, 20);
  advance(20);
  outer.action = [&] {
    // An interval of 0 is due at the tick of adding, so the nested pass on the next line already
    // finds it.
    notifier.addTimer(&nested, 0);
    notifier.notifyTimers(true);
  };
  notifier.notifyTimers(false);
  // The nested pass fires only the timer that runs nested; the plain one, taken by the outer
  // pass before its first callback, still fires there.
  EXPECT_EQ(journal, (Journal{"outer@1020", "nested@1020", "plain@1020"}));
}

TEST_F(IdleTest, TimersRemovedOrReplacedByAnEarlierCallbackDoNotFire) {
  NamedTimer self("self", journal), victim("victim", journal), reset("reset", journal),
      newcomer("newcomer", journal);
  // All three are due at 1010 and would fire in one pass, self first because it was added first.
  notifier.addTimer(&self, 10);
  notifier.addTimer(&victim, 10);
  notifier.addTimer(&reset, 10);
  self.action = [&] {
    // A listener may remove its own timer while its callback is running, and still gets true.
    EXPECT_TRUE(notifier.removeTimer(&self));
    EXPECT_TRUE(notifier.removeTimer(&victim));
    // The freed nodes may be reused for these: neither is the node that was due.
    notifier.addTimer(&newcomer, 0);
    EXPECT_EQ(notifier.getTimerInterval(&reset), 10);
    EXPECT_TRUE(notifier.resetTimer(&reset, 500));
  };
  advance(10);
  notifier.notifyTimers(false);
  // victim is gone, reset has moved to 1510, and newcomer, though due at once, waits for the next
  // pass.
  EXPECT_EQ(journal, Journal{"self@1010"});
  EXPECT_EQ(notifier.getTimerInterval(&self), -1);
  EXPECT_EQ(notifier.getTimerInterval(&reset), 500);
  // These are newcomer and reset.
  EXPECT_EQ(notifier.getListenerCount(), 2);
}

TEST_F(IdleTest, AListenerMayHoldSeveralTimers) {
  NamedTimer t("t", journal);
  notifier.addTimer(&t, 30);
  notifier.addTimer(&t, 10);
  // The interval of the node due first.
  EXPECT_EQ(notifier.getTimerInterval(&t), 10);
  EXPECT_EQ(notifier.getListenerCount(), 2);
  advance(30);
  notifier.notifyTimers(false);
  EXPECT_EQ(journal, (Journal{"t@1030", "t@1030"}));
  // Resetting merges the listener's two timers into one with the new interval, as the count on the
  // next line shows.
  EXPECT_TRUE(notifier.resetTimer(&t, 70));
  EXPECT_EQ(notifier.getListenerCount(), 1);
  EXPECT_TRUE(notifier.removeTimer(&t));
  EXPECT_FALSE(notifier.removeTimer(&t));
  // A reset does not arm a listener that has no timer; the count stays 0.
  EXPECT_FALSE(notifier.resetTimer(&t, 70));
  EXPECT_EQ(notifier.getListenerCount(), 0);
  EXPECT_EQ(notifier.msUntilNextTimer(false), -1);
}

TEST_F(IdleTest, PassesRunInsideTheirTraceBlocks) {
  ktxtest::FakeSkeldHost host;
  NamedIdler idler("idler", &journal);
  notifier.addIdler(&idler);
  idler.action = [&] { EXPECT_EQ(SKELD_StackLog.depth, 1); };
  notifier.notifyIdle(false);
  notifier.notifyTimers(false);
  // This pass has no timers or sockets to serve and still opens and closes its block, so the trace
  // shows three balanced pairs.
  notifier.notifySocketActivity(0, false, false);
  EXPECT_EQ(SKELD_StackLog.depth, 0);
  Journal blocks;
  for (const ktxtest::SkeldEntry& entry : host.entries()) {
    if (entry.type == skeld_type::block_begin) blocks.push_back(entry.text);
    if (entry.type == skeld_type::block_end) blocks.push_back("end");
  }
  EXPECT_EQ(blocks, (Journal{"void IdleNotifier::notifyIdle(bool)", "end",
                             "void IdleNotifier::notifyTimers(bool)", "end",
                             "void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
                             "end"}));
}

// ---- Global notifier and alarms ----------------------------------------------------------

TEST_F(IdleTest, TheGlobalNotifierIsMadeOnceAndNeverAgainAfterItWasDestroyed) {
  // The fixture starts without a global notifier, so this call makes it and the next one returns
  // the same object. After the delete, later calls give null until the state is reset for testing.
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(IdleNotifier::getGlobalNotifier(), global);
  delete global;
  EXPECT_EQ(IdleNotifier::getGlobalNotifier(), nullptr);
  EXPECT_EQ(IdleNotifier::getGlobalNotifier(), nullptr);
}

TEST_F(IdleTest, ASecondGlobalNotifierIsAnAssertion) {
  // The statement runs in a child process, so the global notifier made there does not reach this
  // one. The expected text is a regular expression, hence the escaped brackets and bars.
  EXPECT_EXIT(
      {
        IdleNotifier::getGlobalNotifier();
        IdleNotifier second(true);
      },
      ::testing::ExitedWithCode(1),
      "Assertion \\(!global \\|\\| globalNotifier == 0\\) failed in 'ut_idle' on line 832");
}

// An alarm that writes into a journal and tells when it is gone.
class JournalAlarm : public AlarmHandler {
 public:
  JournalAlarm(int ms, Journal& journal) : AlarmHandler(ms), _journal(journal) {}
  // Puts the deletion in the journal, so that a test can see both that it happened and that it
  // came after alarm().
  ~JournalAlarm() override { _journal.push_back("deleted"); }
  void alarm() override { _journal.push_back("alarm"); }

 private:
  Journal& _journal;
};

TEST_F(IdleTest, AnAlarmFiresOnceAtTheFirstPassThatIsNotNestedAndDeletesItself) {
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  // No pointer is kept: the alarm arms itself on the global notifier at 1000 for 50 ms and deletes
  // itself once it has fired.
  new JournalAlarm(50, journal);
  advance(49);
  global->notifyTimers(false);
  advance(1);
  // The alarm is due at 1050 but stays armed here, because it does not run in nested passes.
  global->notifyTimers(true);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(global->msUntilNextTimer(true), -1);
  global->notifyTimers(false);
  EXPECT_EQ(journal, (Journal{"alarm", "deleted"}));
  EXPECT_EQ(global->getListenerCount(), 0);
  advance(100);
  global->notifyTimers(false);
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(IdleTest, RestartMakesAnAlarmDueAFullIntervalLater) {
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  auto* alarm = new JournalAlarm(50, journal);
  advance(40);
  // The first due tick was 1050; restarting at 1040 moves it to 1090. The pass at 1089 therefore
  // finds nothing, and the one at 1090 fires it.
  alarm->restart();
  advance(49);
  global->notifyTimers(false);
  EXPECT_TRUE(journal.empty());
  advance(1);
  global->notifyTimers(false);
  EXPECT_EQ(journal, (Journal{"alarm", "deleted"}));
}

TEST_F(IdleTest, DeletingAnArmedAlarmCancelsIt) {
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  delete new JournalAlarm(50, journal);
  // The destructor took the timer out of the notifier, so the pass after the due tick has no dead
  // listener to call.
  EXPECT_EQ(global->getListenerCount(), 0);
  advance(100);
  global->notifyTimers(false);
  EXPECT_EQ(journal, Journal{"deleted"});
}

TEST_F(IdleTest, AlarmsWithoutAGlobalNotifierEndTheProcess) {
  // The call makes the notifier and the delete puts it out of reach for good, so the constructor
  // finds none to arm itself on.
  EXPECT_EXIT(
      {
        delete IdleNotifier::getGlobalNotifier();
        new JournalAlarm(50, journal);
      },
      ::testing::ExitedWithCode(1), "Unable to get IdleNotifier in AlarmHandler.");
  // Here arming succeeds and the notifier goes afterwards, so the failure comes from restart().
  EXPECT_EXIT(
      {
        auto* alarm = new JournalAlarm(50, journal);
        delete IdleNotifier::getGlobalNotifier();
        alarm->restart();
      },
      ::testing::ExitedWithCode(1), "Unable to get IdleNotifier in AlarmHandler.");
}

// ---- The pumping retry handler -------------------------------------------------------------

class NotifierIdler : public Idler {
 public:
  explicit NotifierIdler(std::vector<IdleNotifier*>& seen) : _seen(seen) {}
  void idle(IdleNotifier* notifier) override { _seen.push_back(notifier); }
  // As this idler does not run nested, seeing it called shows that the handler's idle pass is not
  // a nested one.
  bool runWhenNested() override { return false; }

 private:
  std::vector<IdleNotifier*>& _seen;
};

TEST_F(IdleTest, ARetryStepPumpsEveryNotifierInAddressOrder) {
  // Declared before the timers, so that they are destroyed first and can still remove themselves.
  std::array<IdleNotifier, 2> notifiers;
  std::vector<IdleNotifier*> seen;
  NotifierIdler idler(seen);
  NamedTimer plain("plain", journal, false), nested("nested", journal, true);
  for (IdleNotifier& n : notifiers) n.addIdler(&idler);
  notifiers[0].addTimer(&plain, 0);
  notifiers[0].addTimer(&nested, 0);
  // The handler gets the second notifier first; the pumping order below still follows the
  // addresses.
  IdleNotifierRetryHandler handler(0, &notifiers[1]);
  handler.addNotifier(&notifiers[0]);
  handler.waitOnce();
  EXPECT_EQ(seen, (std::vector<IdleNotifier*>{&notifiers[0], &notifiers[1]}));
  // The timer pass of a step is nested.
  EXPECT_EQ(journal, Journal{"nested@1000"});
  EXPECT_TRUE(handler.removeNotifier(&notifiers[0]));
  EXPECT_FALSE(handler.removeNotifier(&notifiers[0]));
  seen.clear();
  handler.waitOnce();
  EXPECT_EQ(seen, std::vector<IdleNotifier*>{&notifiers[1]});
  EXPECT_FALSE(handler.isCancelled());
}

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(IdleTest, ARetryStepWithoutNotifiersSleeps) {
  // A zero wait that slept would sleep without an end (its unsigned form) or for a default,
  // which a bound far above a loaded machine's delays still catches.
  IdleNotifierRetryHandler handler(0, nullptr);
  const auto start = Clock::now();
  handler.waitOnce();
  EXPECT_LT(ms_since(start), 1000);
  handler.setWait(60);
  const auto again = Clock::now();
  handler.waitOnce();
  EXPECT_GE(ms_since(again), 60);
}

TEST_F(IdleTest, ATimeLimitedWaitPumpsUntilTheLimit) {
  // Goes back to the real tick. The fake one stands still, so the time limit would not be reached.
  ut_set_tick_source(nullptr);
  IdleNotifier pumped;
  std::vector<IdleNotifier*> seen;
  NotifierIdler idler(seen);
  pumped.addIdler(&idler);
  // A first argument above 1000000 is a time limit: the part beyond it is the limit in
  // milliseconds, here 150. The second argument is the wait of each step.
  IdleNotifierRetryHandler handler(1000000 + 150, 20, &pumped);
  EXPECT_EQ(handler.getTimeLimit(), 150);
  const auto start = Clock::now();
  handler.begin();
  do {
    handler.waitOnce();
  } while (handler.retryOp());
  handler.end();
  const int64_t elapsed = ms_since(start);
  // The handler's tick counts whole milliseconds, so the limit may end up to 1 ms early on
  // a finer clock.
  EXPECT_GE(elapsed, 149);
  EXPECT_LT(elapsed, 2000);
  // Each step waited its 20 ms in the socket pass.
  EXPECT_GE(seen.size(), 3u);
  // 150 ms in steps of 20 ms makes about eight steps. The upper bound shows that the steps wait
  // and do not spin; the lower one leaves room for a slow machine.
  EXPECT_LE(seen.size(), 9u);
}

}  // namespace
