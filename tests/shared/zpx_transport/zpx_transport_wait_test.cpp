/*
 * Checks how long a waiting loop goes on and what one wait step does. The clock is a variable that
 * moves only when a test moves it, so time limits are tested without real waiting. Each fixture
 * test has a connected pair, and the handler usually waits on one side of it. The last tests cover
 * the message depth guard and a fresh error record.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

#include "shared/libcxxutil/ut_retryhandler_testing.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

constinit int32_t g_tick = 0;

int32_t fake_tick() { return g_tick; }

// Replaces the tick for one test and restores the clocks after it.
class ZPXRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick = 5000;
    ut_set_tick_source(&fake_tick);
    ASSERT_TRUE(ZPXTransport::createLoopbackPair(&a, &b));
  }
  void TearDown() override {
    a->release();
    b->release();
    // The replaced tick would otherwise stay in force for later tests.
    ut_retryhandler_reset_for_testing();
  }

  // The steps a waiting loop makes when every step takes step_ms.
  static int steps_until_given_up(ZPXRetryHandler& retry, int32_t step_ms) {
    int steps = 0;
    retry.begin();
    while (steps < 1000) {
      retry.waitOnce();
      g_tick += step_ms;
      ++steps;
      if (!retry.retryOp()) break;
    }
    retry.end();
    return steps;
  }

  ZPXTransport* a = nullptr;
  ZPXTransport* b = nullptr;
};

TEST_F(ZPXRetryTest, TimeoutHandlerGivesUpAtItsLimit) {
  TimeoutZPXRetryHandler retry(a, 20000);
  EXPECT_EQ(retry.getTimeLimit(), 20000);
  // After one step 10000 have passed and the wait goes on; after two, 20000 have, and reaching the
  // limit is enough to stop.
  EXPECT_EQ(steps_until_given_up(retry, 10000), 2);
  // begin starts the limit again.
  EXPECT_EQ(steps_until_given_up(retry, 19999), 2);
  EXPECT_FALSE(retry.isCancelled());
}

TEST_F(ZPXRetryTest, WithoutLimitOnlyTheTransportEndsTheWait) {
  ZPXRetryHandler retry(a);
  EXPECT_EQ(retry.getTimeLimit(), -1);
  // This is the loop's own bound, reached after 100000000 ticks without the handler giving up.
  EXPECT_EQ(steps_until_given_up(retry, 100000), 1000);
  a->getError().set(ZPX_ERR_IO, "[handleRead]: remote host sent invalid packet");
  EXPECT_FALSE(retry.retryOp());
  EXPECT_EQ(a->getError().code, 1);
  // Cleared so that the close is tested as a separate cause.
  a->getError().reset();
  a->close();
  EXPECT_FALSE(retry.retryOp());
}

TEST_F(ZPXRetryTest, WaitStepDeliversWhatThePeerQueued) {
  ZPXMessage message(2, 1, ZPX_TYPE_TEXT, 3, 0, 0, 0, 0);
  ASSERT_NE(b->enqueueMessage(&message), 0);
  ZPXRetryHandler retry(a);
  retry.waitOnce();
  EXPECT_EQ(a->incoming().count(), 1);
}

// Counts for the calling thread only, so other threads do not disturb the difference.
uint64_t voluntary_switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<uint64_t>(usage.ru_nvcsw);
}

TEST_F(ZPXRetryTest, EmptyInProcessStepsGiveTheProcessorAway) {
  ZPXRetryHandler retry(a);
  const uint64_t before = voluntary_switches();
  for (int i = 0; i < 5; ++i) retry.waitOnce();
  EXPECT_GE(voluntary_switches() - before, 5u);
  EXPECT_EQ(a->getError().code, 0);
}

TEST_F(ZPXRetryTest, HandlerWithoutTransportStopsAfterItsFirstStep) {
  ZPXRetryHandler retry;
  // The clock stands still here, so it is the missing transport that ends the wait, not time.
  EXPECT_EQ(steps_until_given_up(retry, 0), 1);
  ZPXRetryHandler limited(1000050);
  EXPECT_EQ(limited.getTimeLimit(), 50);
  // An explicit -1 gives 15000, whereas leaving the argument out means no limit.
  EXPECT_EQ(ZPXRetryHandler(a, -1).getTimeLimit(), 15000);
}

TEST_F(ZPXRetryTest, DepthGuardRaisesTheDepthForItsScope) {
  const int32_t before = ZPXTransport::messageDepth;
  {
    ZPXMessageDepthGuard guard(true);
    EXPECT_EQ(ZPXTransport::messageDepth, before + 1);
    ZPXMessageDepthGuard off(false);
    EXPECT_EQ(ZPXTransport::messageDepth, before + 1);
  }
  EXPECT_EQ(ZPXTransport::messageDepth, before);
}

// Uses no fixture, because the fixture's pair would make the guard count.
TEST(ZPXDepthGuardTest, ChangesNothingWhileNoTransportExists) {
  ASSERT_EQ(ZPXTransport::liveTransportCount(), 0);
  const int32_t before = ZPXTransport::messageDepth;
  {
    ZPXMessageDepthGuard guard(true);
    EXPECT_EQ(ZPXTransport::messageDepth, before);
  }
  EXPECT_EQ(ZPXTransport::messageDepth, before);
}

TEST(ZPXErrorTest, FreshRecordIsSuccess) {
  ZPXError error;
  EXPECT_EQ(error.code, 0);
  EXPECT_STREQ(error.message, "");
  error.set(ZPX_ERR_TIMEOUT, "[listenOnFD]: timed out waiting for client");
  error.reset();
  EXPECT_EQ(error.code, 0);
  EXPECT_STREQ(error.message, "");
}

}  // namespace
