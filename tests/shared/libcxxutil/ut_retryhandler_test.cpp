/*
 * Exercises RetryHandler against a fake 32-bit millisecond tick, so long waits pass without
 * sleeping. A test builds a StepHandler, usually with a limit code, calls begin(), moves the tick
 * with advance() and asks retryOp() whether another attempt is allowed. Refusals are checked
 * through the texts recorded by the fake host, misuse of conditions through captured warnings.
 * Other tests cover the order in which conditions are asked, how they are unlinked and which of
 * them the handler deletes. The time to die is static, so it outlives a handler, and the fixture
 * resets the module around each test.
 */
#include "shared/libcxxutil/ut_retryhandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/libcxxutil/ut_retryhandler_testing.h"
#include "support/capture.h"
#include "support/fake_skeld_host.h"

namespace {

using Texts = std::vector<std::string>;

constexpr const char* kBlocked =
    "bool RetryHandler::retryOp(): Retry condition blocked further attempts";
constexpr const char* kTimeLimit = "bool RetryHandler::retryOp(): Time limit exceeded";
constexpr const char* kTimeToDie = "bool RetryHandler::retryOp(): Time to die limit exceeded";
constexpr const char* kExpired = "static bool RetryHandler::isTimeToDie(): Time limit expired";

constinit int32_t fake_now = 0;

int32_t fake_tick() { return fake_now; }

// Moves the fake tick on by ms, wrapping as the system tick does.
void advance(int64_t ms) {
  // The sum is made in unsigned arithmetic because signed overflow is undefined. From INT_MAX -
  // 647, a step of 5648 lands on INT_MIN + 5000.
  fake_now = static_cast<int32_t>(static_cast<uint32_t>(fake_now) + static_cast<uint32_t>(ms));
}

// The wait step counts itself instead of sleeping, so the tick stands still unless a test moves
// it.
class StepHandler : public RetryHandler {
 public:
  using RetryHandler::RetryHandler;
  void waitOnce() override { ++steps; }
  // Links a condition a second time, as only the handler's own code could.
  void linkAgain(RetryCondition* condition) { _conditions->pushFront(condition); }
  int installedCount() const { return _conditions->count(); }
  int steps = 0;
};

// A condition that records each question in a shared journal.
class JournalCondition : public RetryCondition {
 public:
  // The journal is held by reference and may be shared by several conditions, which is how their
  // relative order shows. It must outlive them.
  JournalCondition(std::string name, Texts& journal, bool allowed = true)
      : _name(std::move(name)), _journal(journal), allow(allowed) {}
  bool canRetry() override {
    _journal.push_back(_name);
    return allow;
  }

 private:
  std::string _name;
  Texts& _journal;

 public:
  // Public so that a test can change the answer between two calls of retryOp().
  bool allow;
};

// Counts destructor runs in an int owned by the test, which must outlive the condition. This tells
// conditions that the handler deletes from those it merely links.
class CountedCondition : public RetryCondition {
 public:
  explicit CountedCondition(int& deletions) : _deletions(deletions) {}
  ~CountedCondition() override { ++_deletions; }
  bool canRetry() override { return true; }

 private:
  int& _deletions;
};

class RetryHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the tick is set up, so a time to die left by another test does not
    // count here. TimeToDieStopsLimitedWaits relies on this when it first expects isTimeToDie() to
    // be false.
    ut_retryhandler_reset_for_testing();
    fake_now = 1000;
    ut_set_tick_source(fake_tick);
  }
  void TearDown() override { ut_retryhandler_reset_for_testing(); }

  Texts records() const { return _host.texts("retryOp"); }
  Texts warnings() const {
    Texts out;
    for (const auto& m : _messages.messages()) {
      if (m.level == GEN_LEVEL_WARNING) out.push_back(m.text);
    }
    return out;
  }

  // As members, the host and the capture exist before SetUp() runs and last until after
  // TearDown().
  ktxtest::FakeSkeldHost _host;
  ktxtest::MessageCapture _messages;
};

TEST_F(RetryHandlerTest, LimitCodes) {
  // Codes 1 to 1000000 count steps of 15000 ms, cut to INT_MAX: 143165 gives 2147475000, and one
  // step more would pass INT_MAX. Codes above 1000000 are milliseconds after subtracting 1000000,
  // so 1010000 gives 10000. Zero and negative codes give the default of one step.
  const struct {
    int code;
    int limit;
  } cases[] = {
      {-1, 15000},          {1, 15000},        {4, 60000},
      {143165, 2147475000}, {143166, INT_MAX}, {1000000, INT_MAX},
      {1000001, 1},         {1010000, 10000},  {INT_MAX, INT_MAX - 1000000},
      {0, 15000},           {-2, 15000},       {INT_MIN, 15000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepHandler(c.code).getTimeLimit(), c.limit) << "code " << c.code;
  }
  // A handler built without a code has no limit, reported as -1. Passing the code -1 is different
  // and gives 15000.
  EXPECT_EQ(StepHandler().getTimeLimit(), -1);
}

TEST_F(RetryHandlerTest, DefaultLimitEndsAtFifteenSeconds) {
  StepHandler handler(-1);
  handler.begin();
  // The limit itself is already too late: 14999 ms passes and 15000 ms is refused. An allowed
  // attempt records nothing.
  advance(14999);
  EXPECT_TRUE(handler.retryOp());
  EXPECT_EQ(records(), Texts{});
  advance(1);
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(records(), Texts{kTimeLimit});
}

TEST_F(RetryHandlerTest, MillisecondCodeLimit) {
  StepHandler handler(1000001);
  handler.begin();
  EXPECT_TRUE(handler.retryOp());
  advance(1);
  EXPECT_FALSE(handler.retryOp());
}

TEST_F(RetryHandlerTest, LargeStepCodesDoNotOverflow) {
  // 200000 x 15000 ms does not fit 32 bits; the wait is long, not over at once.
  StepHandler handler(200000);
  handler.begin();
  // One hour is 3600000 ms, far below the INT_MAX limit. The product 3000000000 wrapped to a
  // signed 32-bit value would be negative.
  advance(3600 * 1000);
  EXPECT_TRUE(handler.retryOp());
}

TEST_F(RetryHandlerTest, TickWrapDuringAWait) {
  fake_now = INT_MAX - 647;
  StepHandler handler(1010000);
  handler.begin();
  // Elapsed time has to be the difference of two ticks modulo 2^32. The steps add up to 5648 +
  // 4351 = 9999 ms, still inside the limit of 10000, and the last millisecond reaches it.
  advance(5648);  // past the wrap: the tick is now negative
  ASSERT_LT(fake_now, 0);
  EXPECT_TRUE(handler.retryOp());
  advance(4351);
  EXPECT_TRUE(handler.retryOp());
  advance(1);
  EXPECT_FALSE(handler.retryOp());
}

TEST_F(RetryHandlerTest, RestartMeasuresAgain) {
  StepHandler handler(1);
  handler.begin();
  advance(10000);
  // Counted from begin(), the next check would stand at 20000 ms and fail the limit of 15000.
  // Counted from restart() it stands at 10000, and the last advance brings it to exactly 15000.
  handler.restart();
  advance(10000);
  EXPECT_TRUE(handler.retryOp());
  advance(5000);
  EXPECT_FALSE(handler.retryOp());
}

TEST_F(RetryHandlerTest, UnlimitedHandlerIgnoresTheTimeToDie) {
  // One second is long past after the advance, yet retryOp() does not consult the time to die for
  // a handler without a limit. Asking isTimeToDie() directly still reports it and leaves a record.
  RetryHandler::setTimeToDie(1);
  StepHandler handler;
  handler.begin();
  advance(1000000);
  EXPECT_TRUE(handler.retryOp());
  EXPECT_EQ(records(), Texts{});
  EXPECT_TRUE(RetryHandler::isTimeToDie());
  EXPECT_EQ(records(), Texts{kExpired});
}

TEST_F(RetryHandlerTest, TimeToDieStopsLimitedWaits) {
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  RetryHandler::setTimeToDie(2);
  StepHandler handler(1);
  handler.begin();
  // Exactly 2000 ms still passes and 2001 is refused, unlike the handler's own limit, which
  // refuses on equality. That limit is 15000 here, so the refusal comes from the time to die.
  advance(2000);
  EXPECT_TRUE(handler.retryOp());
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  advance(1);
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(records(), Texts{kTimeToDie});
  // A value of -1 switches the time to die off again, and the same handler may go on.
  RetryHandler::setTimeToDie(-1);
  EXPECT_TRUE(handler.retryOp());
}

TEST_F(RetryHandlerTest, TimeToDieSecondsDoNotOverflow) {
  // 3000000 s x 1000 does not fit 32 bits.
  RetryHandler::setTimeToDie(3000000);
  StepHandler handler(1);
  handler.begin();
  // A product wrapped to 32 bits would be negative, and the time to die would already seem over
  // after this one second.
  advance(1000);
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  EXPECT_TRUE(handler.retryOp());
}

TEST_F(RetryHandlerTest, LatestConditionIsAskedFirstAndVetoes) {
  Texts journal;
  JournalCondition a("A", journal);
  JournalCondition b("B", journal);
  StepHandler handler;
  ASSERT_TRUE(handler.installCondition(&a));
  ASSERT_TRUE(handler.installCondition(&b));
  EXPECT_TRUE(handler.retryOp());
  // The newest condition is asked first, and the first refusal ends the round, so after B's veto A
  // is not asked.
  EXPECT_EQ(journal, (Texts{"B", "A"}));
  journal.clear();
  b.allow = false;
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(journal, Texts{"B"});
  EXPECT_EQ(records(), Texts{kBlocked});
  // The handler was declared last and is destroyed first. Uninstalling beforehand keeps its
  // destructor from warning about conditions still linked.
  handler.uninstallCondition(&a);
  handler.uninstallCondition(&b);
}

TEST_F(RetryHandlerTest, ConditionsComeBeforeTheTimeLimit) {
  Texts journal;
  JournalCondition veto("veto", journal, false);
  StepHandler handler(1000001);
  handler.installCondition(&veto);
  handler.begin();
  // At 50 ms the 1 ms limit has run out as well, so the single record shows that the veto was
  // found first.
  advance(50);
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(records(), Texts{kBlocked});
  handler.uninstallCondition(&veto);
}

class SelfRemovingCondition : public RetryCondition {
 public:
  // Must be set before the first retryOp(), because canRetry() uses it without a check.
  RetryHandler* handler = nullptr;
  bool canRetry() override {
    handler->uninstallCondition(this);
    return true;
  }
};

TEST_F(RetryHandlerTest, ConditionMayUninstallItselfWhenAsked) {
  Texts journal;
  JournalCondition older("older", journal);
  SelfRemovingCondition once;
  StepHandler handler;
  once.handler = &handler;
  handler.installCondition(&older);
  handler.installCondition(&once);
  // The walk over the conditions has to survive the removal of the one being asked: the older
  // condition is still reached, and it alone stays linked.
  EXPECT_TRUE(handler.retryOp());
  EXPECT_EQ(journal, Texts{"older"});
  EXPECT_EQ(handler.installedCount(), 1);
  handler.uninstallCondition(&older);
}

TEST_F(RetryHandlerTest, ConditionInstalledTwice) {
  Texts journal;
  JournalCondition c("C", journal);
  {
    StepHandler handler;
    EXPECT_TRUE(handler.installCondition(&c));
    // The refused second install adds no link, so one uninstall empties the list. Uninstalling
    // again returns false without a warning.
    EXPECT_FALSE(handler.installCondition(&c));
    EXPECT_EQ(warnings(),
              Texts{"Attempting to install a RetryCondition that is already installed.\n"});
    EXPECT_TRUE(handler.uninstallCondition(&c));
    EXPECT_EQ(handler.installedCount(), 0);
    EXPECT_FALSE(handler.uninstallCondition(&c));
  }
  // Still a single warning after the handler is gone, since its list was empty when it was
  // destroyed.
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(RetryHandlerTest, UninstallRemovesEveryOccurrence) {
  Texts journal;
  JournalCondition c("C", journal);
  StepHandler handler;
  handler.installCondition(&c);
  // Going round installCondition() skips its duplicate check and leaves three links to one
  // condition. A single uninstall removes them all and warns once for each link beyond the first,
  // hence two warnings.
  handler.linkAgain(&c);
  handler.linkAgain(&c);
  EXPECT_TRUE(handler.uninstallCondition(&c));
  EXPECT_EQ(handler.installedCount(), 0);
  const std::string repeated =
      "The same RetryCondition is installed multiple times in a RetryHandler.\n";
  EXPECT_EQ(warnings(), (Texts{repeated, repeated}));
}

TEST_F(RetryHandlerTest, DestroyingWithInstalledConditionsWarnsAndDeletesNone) {
  int deletions = 0;
  CountedCondition first(deletions);
  CountedCondition second(deletions);
  {
    StepHandler handler;
    handler.installCondition(&first);
    handler.installCondition(&second);
  }
  // One warning carries the count for both conditions. They live on the stack and belong to the
  // test, so the handler must not delete them.
  EXPECT_EQ(warnings(),
            Texts{"Deleting RetryHandler, but it still has 2 RetryConditions installed on it.\n"});
  EXPECT_EQ(deletions, 0);
}

TEST_F(RetryHandlerTest, OwnedConditionsAreDeletedOnceWithoutWarning) {
  int deletions = 0;
  {
    StepHandler handler;
    EXPECT_TRUE(handler.installOwnedCondition(new CountedCondition(deletions)));
    EXPECT_TRUE(handler.installOwnedCondition(new CountedCondition(deletions)));
    EXPECT_EQ(handler.installedCount(), 2);
  }
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(warnings(), Texts{});
}

TEST_F(RetryHandlerTest, OwnedConditionInstalledAgain) {
  int deletions = 0;
  // The handler owns this object from the first successful install, and the pointer is dead once
  // the inner block ends.
  auto* owned = new CountedCondition(deletions);
  {
    StepHandler handler;
    ASSERT_TRUE(handler.installOwnedCondition(owned));
    EXPECT_FALSE(handler.installOwnedCondition(owned));
    // Uninstalling removes the link but not the ownership. The next install therefore links the
    // condition again, yet returns false and warns because it is already in the owned list.
    handler.uninstallCondition(owned);
    EXPECT_FALSE(handler.installOwnedCondition(owned));
    EXPECT_EQ(handler.installedCount(), 1);  // installed again, not owned twice
    EXPECT_EQ(warnings(),
              (Texts{"Attempting to install a RetryCondition that is already installed.\n",
                     "Attempting to install a RetryCondition that is already installed into the "
                     "owned list.\n"}));
  }
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(RetryHandlerTest, WaitLoopTakesAtLeastOneStep) {
  StepHandler handler(1000001);
  handler.begin();
  // The wait comes before the question, so a step is taken even with a 1 ms limit: one step, one
  // millisecond, then refusal. Running out of time does not mark the handler as cancelled.
  do {
    handler.waitOnce();
    advance(1);
  } while (handler.retryOp());
  handler.end();
  EXPECT_EQ(handler.steps, 1);
  EXPECT_FALSE(handler.isCancelled());
}

}  // namespace
