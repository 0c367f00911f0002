// The service event loop: its exit decision, its actions and sleep times, its turns around
// the process's proxy, and its tick arithmetic across the wrap.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "servicerouter_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_eventloop.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"

namespace {

// Gives fixed answers. With global set, construction alone makes the condition process-wide; no
// separate registration is needed.
class Condition : public ExitCondition {
 public:
  Condition(bool allow, bool force, bool global = false) : ExitCondition(global), _allow(allow), _force(force) {}
  bool allowExit() override { return _allow; }
  bool forceExit() override { return _force; }

 private:
  bool _allow;
  bool _force;
};

// Counts its runs, so a test can tell how often the loop called it, duplicates included.
class Counting : public LoopAction {
 public:
  explicit Counting(bool global = false) : LoopAction(global) {}
  void doAction() override { ++runs; }
  int runs = 0;
};

// Replaces the loop's default of 1000 with a fixed time, which keeps tests that take real turns
// short.
class FixedSleep : public SleepTime {
 public:
  FixedSleep(int ms, bool global) : SleepTime(global), _ms(ms) {}
  int getSleepTime() override { return _ms; }

 private:
  int _ms;
};

// Closes a transport on its last allowed turn.
class Closer : public LoopAction {
 public:
  // The transport is borrowed and must outlive the loop's run. The count must start at 1 or more:
  // it closes on the step from 1 to 0, which a start of 0 would skip.
  Closer(ZPXTransport* transport, int turns) : _transport(transport), _turns(turns) {}
  void doAction() override {
    if (--_turns == 0) _transport->close();
  }

 private:
  ZPXTransport* _transport;
  int _turns;
};

bool refuse() { return false; }

// A loop without conditions may exit. Otherwise one refusal is enough to keep it running, whether
// it comes from an object or a function, unless some condition forces the exit: forcing wins
// although it and refusing both disallow.
TEST(EventLoop, TheExitDecision) {
  {
    Svc_EventLoop loop;
    EXPECT_TRUE(loop.shouldExit());
  }
  Condition forcing(false, true);
  Condition refusing(false, false);
  Condition allowing(true, false);
  Svc_EventLoop loop;
  loop.addExitCondition(&refusing);
  EXPECT_FALSE(loop.shouldExit());
  loop.addExitCondition(&forcing);
  EXPECT_TRUE(loop.shouldExit());
  Svc_EventLoop functions;
  functions.addExitCondition(&allowing);
  functions.addExitConditionFunction(refuse);
  EXPECT_FALSE(functions.shouldExit());
  EXPECT_TRUE(functions.removeExitConditionFunction(refuse));
  EXPECT_TRUE(functions.shouldExit());
}

// A loop takes the process-wide conditions when it is built: before misses the global one, after
// holds it. Destroying a condition takes it out of the loops as well, so after is still held back
// by the global one alone, and later finds none.
TEST(EventLoop, ProcessWideConditionsAreASnapshotAndLeaveWhenDestroyed) {
  Svc_EventLoop before;
  {
    Condition global(false, false, true);
    EXPECT_TRUE(before.shouldExit());
    Svc_EventLoop after;
    EXPECT_FALSE(after.shouldExit());
    // The condition goes first: the loop must not ask it any more.
    {
      Condition local(false, false);
      after.addExitCondition(&local);
    }
    EXPECT_FALSE(after.shouldExit());
  }
  Svc_EventLoop later;
  EXPECT_TRUE(later.shouldExit());
}

// Adding an action twice makes two entries and one removal takes one away, so twice runs once per
// turn, 2 in all. The global action is entered by its constructor and again by registerGlobal,
// hence 2 runs in a single turn. It is seen although the loop is older, and its destruction
// removes both entries.
TEST(EventLoop, ActionsRunOnCopiesAndLeaveTheProcessWideList) {
  Counting twice;
  FixedSleep quick(1, false);
  Svc_EventLoop loop;
  loop.setSleepTime(&quick);
  loop.addLoopAction(&twice);
  loop.addLoopAction(&twice);
  EXPECT_TRUE(loop.removeLoopAction(&twice));
  {
    Counting global(true);
    global.registerGlobal();
    loop.iterate();
    EXPECT_EQ(global.runs, 2);
  }
  loop.iterate();
  EXPECT_EQ(twice.runs, 2);
}

// The loop's own sleep time comes before the process-wide one, and that before the default: 7,
// then 5, then 1000.
TEST(EventLoop, SleepTimes) {
  Svc_EventLoop loop;
  EXPECT_EQ(loop.getSleepTime(), 1000);
  {
    FixedSleep global(5, true);
    EXPECT_EQ(loop.getSleepTime(), 5);
    FixedSleep own(7, false);
    loop.setSleepTime(&own);
    EXPECT_EQ(loop.getSleepTime(), 7);
    // The loop keeps a bare pointer, so it is cleared before own goes out of scope.
    loop.setSleepTime(nullptr);
  }
  EXPECT_EQ(loop.getSleepTime(), 1000);
}

TEST(EventLoop, TicksAcrossTheWrap) {
  EXPECT_TRUE(svc_tick_not_after(100, 200));
  EXPECT_FALSE(svc_tick_not_after(300, 200));
  // The sum is formed unsigned because signed overflow is undefined. It wraps to -2147453649, so a
  // plain comparison would put INT32_MAX - 5 after the deadline although it lies 30005 ticks
  // before it.
  const int32_t deadline = static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) + 30000u);
  EXPECT_TRUE(svc_tick_not_after(INT32_MAX - 5, deadline));
  EXPECT_FALSE(svc_tick_not_after(deadline + 1, deadline));
}

// No condition holds the loop back, so the exit is wanted from the start. One turn still runs its
// action, the listener is told once, and run ends without a router's consent.
TEST(EventLoop, AProxyThatNeverConnectedEndsTheLoopOnceTheExitIsWanted) {
  ServiceRouter_Proxy* saved = theServiceRouterProxy();
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  setTheServiceRouterProxy(proxy);
  srtest::CountingShutdown listener;
  proxy->addShutdownListener(&listener);
  Counting turns;
  FixedSleep quick(1, false);
  Svc_EventLoop loop;
  loop.addLoopAction(&turns);
  loop.setSleepTime(&quick);
  EXPECT_TRUE(loop.run());
  EXPECT_EQ(turns.runs, 1);
  EXPECT_EQ(listener.calls, 1);
  // The process's pointer is put back before the release, so it does not name a destroyed proxy.
  setTheServiceRouterProxy(saved);
  proxy->release();
}

TEST(EventLoop, AConnectedProxyIsAskedOnceToShutDownUntilTheRouterLetsItGo) {
  service_factories_reset_for_testing();
  ZPXTransport* a = new ZPXTransport(0x8000);
  ZPXTransport* b = new ZPXTransport(0x8000);
  ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, true));
  auto* router = new srtest::TestRouter();
  router->setTransport(b, 1, 2, 0);
  router->skipNegotiate(nullptr);
  ZPXError error;
  router->sendNegotiate(false, nullptr, &error);
  router->sendEvent(SR_EV_PluginId, {3});
  // Closing the router's end is its consent: it turns the proxy's request into a lost connection,
  // which the loop is waiting for.
  router->onRequest = [b](int32_t id) {
    if (id == SR_RQ_RequestServiceRouterDisconnect) b->close();
  };
  ServiceRouter_Proxy* saved = theServiceRouterProxy();
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  proxy->setRetryHandler(new TimeoutZPXRetryHandler(a, 10000));
  setTheServiceRouterProxy(proxy);
  ASSERT_TRUE(proxy->startupOnTransport(true, a, nullptr));
  FixedSleep quick(1, false);
  // Should the router never let the proxy go, the loop still ends after its turns.
  Closer bound(a, 1000);
  Svc_EventLoop loop;
  loop.setSleepTime(&quick);
  loop.addLoopAction(&bound);
  loop.run();
  EXPECT_FALSE(proxy->isAlive());
  int disconnects = 0;
  for (const std::string& r : router->requests) disconnects += r == "RequestServiceRouterDisconnect" ? 1 : 0;
  // Several turns may pass before the close arrives; the request must not be repeated in them.
  EXPECT_EQ(disconnects, 1);
  setTheServiceRouterProxy(saved);
  proxy->release();
  router->release();
  b->release();
}

}  // namespace
