/*
 * Tests the limiter that switches a log site off when it is called too often, the timer that
 * reports the call counts, and the guard that pairs trace blocks. Two fake clocks keep the tests
 * exact: the limiters read a wall clock, while the statistics timer runs on the notifier's tick,
 * and each moves just when a test moves it. What the library logs goes to a fake host, whose
 * entries the tests compare with the calls they made. The last test works without the fixture and
 * looks at the state that loading the library leaves behind.
 */
#include "shared/libcxxutil/ut_ktxlog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_testing.h"
#include "shared/libcxxutil/ut_ktxlog_testing.h"
#include "shared/libcxxutil/ut_retryhandler_testing.h"
#include "shared/skeld_log.h"
#include "support/env_guard.h"
#include "support/fake_skeld_host.h"

namespace {

using Texts = std::vector<std::string>;

constinit int64_t fake_ms = 0;
constinit int32_t fake_tick = 0;

// The time source counts in units of 100 ns, so one millisecond is 10000 of them.
int64_t fake_system_time() { return fake_ms * 10000; }
int32_t fake_tick_source() { return fake_tick; }

// Every test runs on its own wall clock and tick, with fresh limiters, the statistics switch
// on and no global notifier.
class KtxLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ut_idle_reset_for_testing();
    ut_ktxlog_reset_for_testing();
    fake_ms = 13000000000000;
    fake_tick = 5000;
    ut_set_system_time_source(fake_system_time);
    ut_set_tick_source(fake_tick_source);
    // Setting the switch returns the old value, which TearDown puts back so that other tests find
    // it unchanged.
    saved_switch = ut_ktxlog_set_report_stats_for_testing(true);
  }
  void TearDown() override {
    ut_ktxlog_set_report_stats_for_testing(saved_switch);
    ut_idle_reset_for_testing();
    ut_ktxlog_reset_for_testing();
    ut_retryhandler_reset_for_testing();
  }

  // Calls mayLog n times; returns how many of them were allowed.
  static int call(LogRateLimiter& limiter, int n) {
    int allowed = 0;
    for (int i = 0; i < n; ++i) allowed += limiter.mayLog() ? 1 : 0;
    return allowed;
  }

  // Makes limiter a site switched off by its second burst; the switch-off call is blocked.
  static void burst_off(LogRateLimiter& limiter) {
    // With a burst of 100, the first hundred calls start the window and 99 more are still allowed.
    // The 200th completes the second burst with no time passed and is refused.
    ASSERT_EQ(call(limiter, 199), 199);
    ASSERT_FALSE(limiter.mayLog());
  }

  ktxtest::FakeSkeldHost host;
  bool saved_switch = true;
};

TEST_F(KtxLogTest, TheSecondBurstInsideTheWindowSwitchesASiteOffAndNumbersTheSwitchOff) {
  LogRateLimiter site("site", "Stats__site", 25, 100);
  // The first burst test only starts the window, however close together the calls come.
  EXPECT_EQ(call(site, 100), 100);
  EXPECT_TRUE(host.texts("LogSpam").empty());
  EXPECT_EQ(call(site, 99), 99);
  EXPECT_FALSE(site.mayLog());
  EXPECT_EQ(site._blocked, 1u);
  // The number is shared by the sites, not counted for each one: the other site below gets 2.
  EXPECT_EQ(site._disable_number, 1u);

  LogRateLimiter other("other", "Stats__other", 25, 100);
  burst_off(other);
  EXPECT_EQ(host.texts("LogSpam"),
            (Texts{"1: site, logging disabled", "2: other, logging disabled"}));
}

TEST_F(KtxLogTest, ABurstCountsOnlyWhenItEndsWithinTheWindow) {
  struct Case {
    int64_t elapsed_ms;
    bool switched_off;
  };
  // The limit is inclusive: with a window of 25 ms, a burst that ends after exactly 25 ms switches
  // the site off, and one that ends after 26 ms does not.
  for (const Case& c : {Case{0, true}, Case{25, true}, Case{26, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.elapsed_ms);
    LogRateLimiter site("site", "Stats__site", 25, 100);
    call(site, 100);
    fake_ms += c.elapsed_ms;
    call(site, 99);
    EXPECT_EQ(site.mayLog(), !c.switched_off);
    EXPECT_EQ(site._enabled, !c.switched_off);
    fake_ms += 1000;
  }
}

TEST_F(KtxLogTest, ASiteComesBackAfterAQuietWindowAndTellsHowManyCallsItBlocked) {
  LogRateLimiter site("site", "Stats__site", 25, 100);
  burst_off(site);
  EXPECT_EQ(call(site, 5), 0);
  // Every refused call restarts the window; exactly one window later it has not passed.
  fake_ms += 25;
  EXPECT_FALSE(site.mayLog());
  // One millisecond more than the window since the last refused call. The seven blocked calls are
  // the one that switched the site off, the five after it and the one at exactly 25 ms.
  fake_ms += 26;
  EXPECT_TRUE(site.mayLog());
  EXPECT_EQ(host.texts("LogSpam"),
            (Texts{"1: site, logging disabled", "1: site, logging enabled, 7 calls blocked"}));
  EXPECT_EQ(site._blocked, 7u);
}

TEST_F(KtxLogTest, AQuietSiteComesBackOnTheClockThatOtherSitesRead) {
  LogRateLimiter site("site", "Stats__site", 25, 100);
  LogRateLimiter busy("busy", "Stats__busy", 25, 100);
  burst_off(site);
  fake_ms += 100;
  // Spread over the window so that the busy site stays on while it reads the clock.
  for (int i = 0; i < 101; ++i) {
    // These 101 calls pass the burst of 100 once, which just starts the busy site's window, so
    // none of them is refused.
    ASSERT_TRUE(busy.mayLog());
    if (i % 50 == 49) fake_ms += 30;
  }
  EXPECT_TRUE(site.mayLog());
  EXPECT_EQ(host.texts("LogSpam").back(), "1: site, logging enabled, 1 calls blocked");
}

TEST_F(KtxLogTest, ABusySiteComesBackOnlyAfterAStatisticsReport) {
  LogRateLimiter site("site", "Stats__site", 25, 100);
  burst_off(site);
  EXPECT_EQ(call(site, 100), 0);
  fake_ms += 30;
  // More than a window has passed, yet the site stays off because too many calls have piled up
  // since the last report. In the earlier test a few refused calls did not prevent the return.
  EXPECT_FALSE(site.mayLog());
  KTXLogStatsTimerListener stats;
  stats.addRecord(&site);
  // Run by hand instead of through a notifier. The report sets the call count back to zero, after
  // which one more quiet window is enough.
  stats.timeout(fake_tick);
  EXPECT_EQ(site._calls, 0u);
  fake_ms += 30;
  EXPECT_TRUE(site.mayLog());
}

// The 64-bit values the host received on channel.
std::vector<uint64_t> int64_values(const ktxtest::FakeSkeldHost& host, const std::string& channel) {
  std::vector<uint64_t> values;
  for (const ktxtest::SkeldEntry& entry : host.entries()) {
    if (entry.type == skeld_type::int64 && entry.channel == channel) values.push_back(entry.value);
  }
  return values;
}

TEST_F(KtxLogTest, StatisticsAreRecordedEverySecondOfLoopTimeAndInNestedPasses) {
  LogRateLimiter site("site", "Stats__site", 25, 100);
  KTXLogStatsTimerListener stats;
  stats.addRecord(&site);
  IdleNotifier* global = IdleNotifier::getGlobalNotifier();
  // The listener armed itself in its constructor, with one second as its interval.
  EXPECT_EQ(global->getTimerInterval(&stats), 1000);
  call(site, 7);
  // Moves the tick and not the wall clock, since the timer depends on the tick alone.
  fake_tick += 999;
  global->notifyTimers(false);
  EXPECT_TRUE(int64_values(host, "Stats__site").empty());
  fake_tick += 1;
  global->notifyTimers(false);
  EXPECT_EQ(site._calls, 0u);
  call(site, 3);
  fake_tick += 1000;
  global->notifyTimers(true);
  fake_tick += 1000;
  global->notifyTimers(false);
  // Each report covers the calls since the one before. The second comes from a nested pass, and a
  // second without calls is reported as 0 rather than left out.
  EXPECT_EQ(int64_values(host, "Stats__site"), (std::vector<uint64_t>{7, 3, 0}));
}

TEST_F(KtxLogTest, NoTimerIsArmedWhileTheSwitchIsOff) {
  // Has to come before the listener is made, because the constructor is where the switch decides
  // about the timer.
  ut_ktxlog_set_report_stats_for_testing(false);
  KTXLogStatsTimerListener stats;
  EXPECT_EQ(stats.getNotifier(), nullptr);
  EXPECT_EQ(IdleNotifier::getGlobalNotifier()->getTimerInterval(&stats), -1);
}

TEST_F(KtxLogTest, NoTimerIsArmedOnceTheGlobalNotifierIsGone) {
  // The call makes the notifier and the delete rules out another one. The listener then stays
  // unarmed, whereas an alarm would end the process.
  delete IdleNotifier::getGlobalNotifier();
  KTXLogStatsTimerListener stats;
  EXPECT_EQ(stats.getNotifier(), nullptr);
}

TEST_F(KtxLogTest, ABurstOfZeroIsAnAssertion) {
  EXPECT_EXIT({ LogRateLimiter site("site", "Stats__site", 25, 0); }, ::testing::ExitedWithCode(1),
              "Assertion \\(burst != 0\\) failed in 'ut_ktxlog' on line");
}

TEST_F(KtxLogTest, ThePassesReportUnderTheirStatisticsNames) {
  IdleNotifier notifier;
  for (int i = 0; i < 3; ++i) notifier.notifyIdle(false);
  notifier.notifyTimers(false);
  // The sites of the passes already belong to the global listener, so calling its timeout directly
  // reports them without waiting for the timer.
  KTXLogStatsTimerListener::global()->timeout(fake_tick);
  EXPECT_EQ(int64_values(host, notify_idle_site.stats_name), std::vector<uint64_t>{3});
  EXPECT_EQ(int64_values(host, notify_timers_site.stats_name), std::vector<uint64_t>{1});
  EXPECT_EQ(std::string(notify_idle_site.stats_name), "Stats__void IdleNotifier::notifyIdle(bool)");
}

TEST_F(KtxLogTest, ALimiterLeavesTheStatisticsWhenItGoes) {
  KTXLogStatsTimerListener* stats = KTXLogStatsTimerListener::global();
  const int32_t before = stats->_records.count();
  {
    LogRateLimiter site("site", "Stats__site", 25, 100);
    EXPECT_EQ(stats->_records.count(), before + 1);
    // A new limiter enters itself at the end of the global list, and its destructor takes it out
    // again. Otherwise the next report would read a dead object.
    EXPECT_EQ(LinkedList<LogRateLimiter*>::valueOf(stats->_records.tail()), &site);
  }
  EXPECT_EQ(stats->_records.count(), before);
  stats->timeout(fake_tick);
  EXPECT_TRUE(int64_values(host, "Stats__site").empty());
}

TEST_F(KtxLogTest, AGuardClosesOnlyTheBlockItOpened) {
  SKELD_BeginBlock(&SKELD_StackLog, "outer");
  { LogScopeGuard refused("refused", false); }
  // The refused guard opened no block. Had its destructor ended one anyway, the depth would be 0
  // here and "outer" would have been closed too early.
  EXPECT_EQ(SKELD_StackLog.depth, 1);
  {
    LogScopeGuard guard("inner");
    EXPECT_EQ(SKELD_StackLog.depth, 2);
  }
  EXPECT_EQ(SKELD_StackLog.depth, 1);
  SKELD_EndBlock(&SKELD_StackLog);
  Texts blocks;
  for (const ktxtest::SkeldEntry& entry : host.entries()) {
    if (entry.type == skeld_type::block_begin) blocks.push_back(entry.text);
  }
  EXPECT_EQ(blocks, (Texts{"outer", "inner"}));
}

TEST_F(KtxLogTest, APassOpensNoTraceBlockWhileItsSiteIsSwitchedOff) {
  IdleNotifier notifier;
  // A refused pass that ended a block anyway would close the caller's.
  SKELD_BeginBlock(&SKELD_StackLog, "caller");
  // The wall clock stands still, so the first 199 passes open a block and the last six are
  // refused.
  for (int i = 0; i < 205; ++i) notifier.notifyIdle(false);
  fake_ms += 26;
  notifier.notifyIdle(false);
  EXPECT_EQ(SKELD_StackLog.depth, 1);
  SKELD_EndBlock(&SKELD_StackLog);
  // Starts at -1 to leave out the caller's own block, so the totals count passes alone.
  int begins = -1;
  int ends = -1;
  for (const ktxtest::SkeldEntry& entry : host.entries()) {
    if (entry.type == skeld_type::block_begin) ++begins;
    if (entry.type == skeld_type::block_end) ++ends;
    // The first block seen is the caller's, which brings begins to 0 and is exempt from the name
    // check.
    if (entry.type == skeld_type::block_begin && begins > 0) {
      EXPECT_EQ(entry.text, notify_idle_site.name);
    }
  }
  // Calls 200 to 205 fell in the burst; the call after the quiet window opens its block.
  EXPECT_EQ(begins, 200);
  EXPECT_EQ(ends, 200);
  EXPECT_EQ(host.texts("LogSpam"),
            (Texts{"1: void IdleNotifier::notifyIdle(bool), logging disabled",
                   "1: void IdleNotifier::notifyIdle(bool), logging enabled, 6 calls blocked"}));
}

// The statistics timer as the library armed it when it loaded: the death test's child runs
// the program again, so its load reads the switch from the environment it is given. The
// child turns the switch round before it looks, so a listener made only then would show the
// opposite.
TEST(KtxLogLoad, TheTimerIsArmedAtLoadOnlyWhenTheSwitchIsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    bool on;
    const char* expected;
  };
  for (const Case& c :
       {Case{true, "stats timer 1000 armed 1"}, Case{false, "stats timer -1 armed 0"}}) {
    ktxtest::EnvGuard env;
    // Must be set before the child starts, because the child inherits the environment and reads
    // the switch while loading.
    env.set("KTX_KSW_ReportKTXLogStats", c.on ? "1" : "0");
    // An interval of -1 means that the listener has no timer. The child leaves through _Exit,
    // which runs no static destructors and need not flush streams, so the line is flushed by hand
    // first.
    EXPECT_EXIT(
        {
          ut_ktxlog_set_report_stats_for_testing(!c.on);
          KTXLogStatsTimerListener* stats = KTXLogStatsTimerListener::global();
          const bool armed = stats->getNotifier() != nullptr;
          std::fprintf(stderr, "stats timer %d armed %d\n",
                       IdleNotifier::getGlobalNotifier()->getTimerInterval(stats), armed ? 1 : 0);
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), c.expected);
  }
}

}  // namespace
