// svc_router's rendezvous file: a second router of a zone leaves the first one's file alone,
// and a router that ends removes the file only while it still names that router.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "router_child.h"
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"
#include "shared/indgensys.h"

namespace {

using rttest::kWaitMs;
using rttest::kZone;

class RouterRendezvous : public rttest::RouterTest {
 protected:
  /// Asks the router to stop through a plugin and waits until it ended.
  void stopRouter(ServiceRouter_Proxy* stopper) {
    stopper->shutdownNow("done");
    ASSERT_TRUE(router->awaitExit());
  }
  bool recorded(int& port, int& pid) {
    return readRouterRecord(kZone, "svc_router", nullptr, &port, &pid);
  }
};

TEST_F(RouterRendezvous, ASecondRouterOfTheZoneIsRefusedAndTheFirstKeepsItsFile) {
  ASSERT_NO_FATAL_FAILURE(startRouter());
  {
    rttest::RouterChild second(dir.path());
    EXPECT_EQ(second.port, 0);
    ASSERT_TRUE(second.awaitExit());
    EXPECT_EQ(second.command().getExitStatus(), 1);
    const std::string said = "the router of process " + std::to_string(router->pid()) +
                             " already serves this zone on port " + std::to_string(router->port);
    EXPECT_NE(second.errors().find(said), std::string::npos) << second.errors();
  }
  int port = 0;
  int pid = 0;
  ASSERT_TRUE(recorded(port, pid));
  EXPECT_EQ(port, router->port);
  EXPECT_EQ(pid, router->pid());

  ASSERT_NO_FATAL_FAILURE(stopRouter(plugin()));
  EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("svc_") + kZone)));
}

TEST_F(RouterRendezvous, ARouterThatEndsLeavesAFileNamingAnotherRouter) {
  ASSERT_NO_FATAL_FAILURE(startRouter());
  ServiceRouter_Proxy* stopper = plugin();
  // Another router took the zone over meanwhile; this process stands for it.
  RouterPortFile other(4242, kZone, "svc_router", nullptr);
  ASSERT_TRUE(other.written());
  ASSERT_NO_FATAL_FAILURE(stopRouter(stopper));
  int port = 0;
  int pid = 0;
  ASSERT_TRUE(recorded(port, pid));
  EXPECT_EQ(port, 4242);
  EXPECT_EQ(pid, gen_getpid());
}

}  // namespace
