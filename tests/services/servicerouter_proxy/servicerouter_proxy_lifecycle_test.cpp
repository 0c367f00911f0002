// The proxy's start-up and its small requests: a start-up that happens once, persistence,
// the router's shutdown and log-dump requests, environment variables read from the router,
// and the watch for other persistent plugins.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "private_tmp.h"
#include "scripted_router_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "support/capture.h"

namespace {

using srtest::Args;
using srtest::GlobalProxyScope;
using srtest::RouterPair;

// Each flag of the second call is the opposite of the first call's, and its vector asks for
// another zone and a connection, so a start-up that ran again would show in at least one of the
// checks that follow.
TEST(ProxyStartup, HappensOnceWhateverTheLaterCallsAsk) {
  service_factories_reset_for_testing();
  const srtest::PrivateTmp none;
  auto* proxy = new ServiceRouter_Proxy();
  const GlobalProxyScope scope(proxy);
  Args first({"prog", "-sr_zone", "z1"});
  EXPECT_TRUE(ServiceRouter_Proxy::startup(true, &first.argc, first.argv(), "first", false, nullptr,
                                           false, false));
  // The option and its value were taken out of the vector, so the count drops from 3 to 1 and just
  // "prog" is left.
  EXPECT_EQ(first.argc, 1);
  EXPECT_FALSE(proxy->isConnected());
  // A second call would connect to the given port, change the zone and the persistence.
  Args second({"prog", "-sr_zone", "z2", "-connect_servicerouter", "1"});
  const ktxtest::MessageCapture quiet;
  EXPECT_TRUE(ServiceRouter_Proxy::startup(false, &second.argc, second.argv(), "second", true,
                                           nullptr, true, true));
  // The count is still 5, so the second vector was not even parsed. Had it been, both option pairs
  // would have gone and left 1.
  EXPECT_EQ(second.argc, 5);
  EXPECT_TRUE(quiet.messages().empty());
  EXPECT_TRUE(proxy->isPersistent());
  EXPECT_STREQ(proxy->getZone(), "z1");
  EXPECT_FALSE(proxy->wasLaunchedByRouter());
  EXPECT_EQ(theServiceRouterProxy(), proxy);
  proxy->release();
}

TEST_F(RouterPair, PersistenceIsToldOnlyToAConnectedRouter) {
  ServiceRouter_Proxy* alone = new ServiceRouter_Proxy();
  // A proxy with no connection has nobody to tell, so it stores the value and reports success.
  EXPECT_TRUE(alone->setPersistent(true, nullptr, nullptr));
  EXPECT_TRUE(alone->isPersistent());
  alone->release();

  ZPXError error;
  EXPECT_TRUE(proxy->setPersistent(false, nullptr, &error));
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(proxy->setPersistent(true, nullptr, nullptr));
  pump();
  // Both values went out in the order they were set, and false is sent just as true is. The trace
  // prints a flag as a hexadecimal number.
  EXPECT_EQ(traces_of("PersistentService"), (std::vector<std::string>{"persistent:0x0", "persistent:0x1"}));

  // A send that fails reports it, and the value is kept all the same.
  b->close();
  EXPECT_FALSE(proxy->setPersistent(false, nullptr, &error));
  EXPECT_NE(error.code, 0);
  EXPECT_FALSE(proxy->isPersistent());
  // The caller may pass no error object. The failure then shows in the return value alone.
  EXPECT_FALSE(proxy->setPersistent(true, nullptr, nullptr));
}

TEST_F(RouterPair, ShutdownNowIsWrittenAtOnce) {
  // No pump() comes between this call and the check, unlike in the persistence test, because
  // shutdownNow itself gets the request out before it returns.
  EXPECT_TRUE(proxy->shutdownNow("maintenance"));
  EXPECT_EQ(traces_of("ShutdownNow"), (std::vector<std::string>{R"(shutdown_message:"maintenance")"}));
}

TEST(ProxyWithoutRouter, ShutdownNowFails) {
  const srtest::PrivateTmp none;
  const ktxtest::MessageCapture quiet;
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  EXPECT_FALSE(proxy->shutdownNow("maintenance"));
  // back() on an empty vector is undefined, so this has to be a fatal assertion. Just the last
  // message is compared, which leaves room for others before it.
  ASSERT_FALSE(quiet.messages().empty());
  EXPECT_EQ(quiet.messages().back().text, "Unable to launch service router.\n");
  proxy->release();
}

TEST_F(RouterPair, ALogDumpRequestCarriesItsFields) {
  EXPECT_TRUE(proxy->dumpPluginLog(9, "crash", true, "trace.txt", "/hist", 0x10000));
  EXPECT_EQ(traces_of("DumpPluginLog"),
            (std::vector<std::string>{R"(plugin_id:0x9, reason:"crash", trace:0x1, trace_filename:"trace.txt", )"
                                      R"(history_dir:"/hist", history_buf_size:0x10000)"}));
  // Without a router nothing goes out, and the answer is the same.
  b->close();
  EXPECT_TRUE(proxy->dumpPluginLog(9, "again", false, nullptr, nullptr, 0));
  // The count is still 1, which is the request from before the close. The true result above
  // therefore does not tell a caller that the request was sent.
  EXPECT_EQ(traces_of("DumpPluginLog").size(), 1u);
}

TEST_F(RouterPair, EnvironmentVariablesAreReadFromTheRouter) {
  // The handler fills the reply for HOME alone. For another name the text stays as it was handed
  // in, and the proxy's caller gets null.
  answer(SR_RQ_GetEnvironmentVariable, [](const SRReceived& request, SRValue* reply) {
    if (srtest::text_of(request.text(0)) == "HOME") reply[0].text = "/home/router";
  });
  EXPECT_EQ(srtest::taken(proxy->getEnvironmentVariable("HOME")), "/home/router");
  EXPECT_EQ(proxy->getEnvironmentVariable("UNSET"), nullptr);
  b->close();
  // A lost connection gives the same null as a variable that is not set, so a caller cannot tell
  // the two apart from the result.
  EXPECT_EQ(proxy->getEnvironmentVariable("HOME"), nullptr);
}

// ---- Other persistent plugins ----

struct Plugin {
  int32_t id;
  bool persistent;
  const char* exec;
};

// Plays a router whose list of connected plugins each test sets up in plugins and, if the list is
// to change, in after. The functions under test are static and take no proxy, which is why the
// fixture holds a GlobalProxyScope for its own.
class PersistentPlugins : public RouterPair {
 protected:
  void SetUp() override {
    RouterPair::SetUp();
    answer(SR_RQ_GetConnectedPluginInfo, [this](const SRReceived&, SRValue* reply) {
      // The count goes up before it is compared. With leave_after at 2, calls 1 and 2 are answered
      // from plugins and call 3 from after.
      ++asked;
      const std::vector<Plugin>& now = asked > leave_after ? after : plugins;
      list.resize(static_cast<int32_t>(now.size()));
      for (size_t i = 0; i < now.size(); ++i) {
        list.data[i]._pluginID = now[i].id;
        list.data[i]._persistent = now[i].persistent;
        gen_strset(&list.data[i]._exec, now[i].exec);
      }
      // The reply holds a pointer to the list, so the list is a member and not a local of this
      // handler: it must still exist when the reply is encoded after the return.
      reply[0].infos = &list;
    });
  }

  std::vector<Plugin> plugins;
  // From call leave_after + 1 on, the router reports after instead.
  int leave_after = 1 << 30;
  std::vector<Plugin> after;
  int asked = 0;
  ConnectedPluginInfoList list;
  // This initialiser reads proxy while the fixture is being constructed, before SetUp runs, so
  // RouterPair must have set it by then.
  const GlobalProxyScope scope{proxy};
};

TEST_F(PersistentPlugins, OnePersistentPluginIsNoReasonToWait) {
  plugins = {{kPluginId, true, "self"}, {7, false, "tool"}};
  const int64_t start = ut_get_time_ms();
  EXPECT_TRUE(ServiceRouter_Proxy::waitForOtherPersistentServices(nullptr, 5000));
  // The bound is far below the limit of 5000 ms, so the wait must have ended on its first answer.
  // Plugin 7 is connected but not persistent and does not count.
  EXPECT_LT(ut_get_time_ms() - start, 2000);
  EXPECT_EQ(asked, 1);
  const ktxtest::StderrCapture err;
  EXPECT_FALSE(ServiceRouter_Proxy::reportOtherPersistentServices(nullptr));
  EXPECT_EQ(err.text(), "");
}

TEST_F(PersistentPlugins, TwoArePolledUntilTheLimit) {
  plugins = {{kPluginId, true, "self"}, {7, true, "tool"}};
  const int64_t start = ut_get_time_ms();
  EXPECT_FALSE(ServiceRouter_Proxy::waitForOtherPersistentServices(nullptr, 450));
  const int64_t waited = ut_get_time_ms() - start;
  EXPECT_GE(waited, 450);
  EXPECT_LT(waited, 3000);
  // One poll every 100 ms.
  EXPECT_GE(asked, 3);
  // In 450 ms, polls at about 0, 100, 200, 300 and 400 ms make five, and one more may fall at the
  // limit. The lower bound of 3 leaves room for a slow machine.
  EXPECT_LE(asked, 6);
}

TEST_F(PersistentPlugins, TheWaitEndsWhenTheOthersLeave) {
  plugins = {{kPluginId, true, "self"}, {7, true, "tool"}};
  after = {{kPluginId, true, "self"}};
  leave_after = 2;
  EXPECT_TRUE(ServiceRouter_Proxy::waitForOtherPersistentServices(nullptr, 10000));
  // Answers 1 and 2 name two persistent plugins and answer 3 names one, which ends the wait long
  // before its limit of 10 seconds.
  EXPECT_EQ(asked, 3);
}

TEST_F(PersistentPlugins, OthersThatStayAreListedByName) {
  plugins = {{kPluginId, true, "self"}, {7, true, "tool"}, {8, true, ""}, {9, false, "viewer"}};
  const ktxtest::StderrCapture err;
  EXPECT_TRUE(ServiceRouter_Proxy::reportOtherPersistentServices(nullptr));
  // The total of 3 includes this plugin itself, but the lines below it name just the others.
  // Plugin 8 has an empty exec and is printed as Unnamed, and plugin 9 is left out since it is not
  // persistent.
  EXPECT_EQ(err.text(),
            "ERROR: 3 persistent services still alive, only 1 expected. Still connected:\n"
            "\ttool, PluginId: 7, persistent: 1\n"
            "\tUnnamed, PluginId: 8, persistent: 1\n");
}

TEST_F(PersistentPlugins, ARouterThatCannotBeAskedEndsTheWatch) {
  plugins = {{kPluginId, true, "self"}, {7, true, "tool"}};
  b->close();
  // A question that cannot be put to the router counts as nothing left to wait for: the wait
  // succeeds, and the report finds nobody and prints nothing.
  EXPECT_TRUE(ServiceRouter_Proxy::waitForOtherPersistentServices(nullptr, 5000));
  const ktxtest::StderrCapture err;
  EXPECT_FALSE(ServiceRouter_Proxy::reportOtherPersistentServices(nullptr));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(asked, 0);
}

}  // namespace
