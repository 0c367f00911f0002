// A router child that is still running when its proxy is destroyed: after the wait for it,
// the proxy asks the router which plugins keep it alive and reports them before the child
// is terminated.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "live_router.h"
#include "scripted_router_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client_testing.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "support/capture.h"

namespace {

// The one test that waits out the proxy's 30 s for a child; CTest's limit of 120 s covers it.
TEST(RouterChild, StillAliveAfterTheWaitIsReportedWithItsPlugins) {
  srtest::LiveRouter router("child");
  ASSERT_NE(router.port(), 0);

  auto* proxy = new ServiceRouter_Proxy();
  const srtest::GlobalProxyScope scope(proxy);
  proxy->onLocationEvent("127.0.0.1", router.port());
  ServiceRouterProxyTestAccess::setRouterProcess(*proxy, router.handOver());
  proxy->setWaitForChildren(true);
  const ktxtest::StderrCapture err;
  const int64_t start = ut_get_time_ms();
  proxy->release();
  EXPECT_GE(ut_get_time_ms() - start, 30000);
  const std::string text = err.text();
  EXPECT_NE(text.find("svc_router (handle="), std::string::npos) << text;
  // The only plugin still there is the one that asked, this process.
  const std::string asked = " (PID=" + std::to_string(gen_getpid()) + "), Persistent: 0, Plugin ID: ";
  const size_t listed = text.find("Plugins still connected to svc_router:\n\tPlugin: ");
  ASSERT_NE(listed, std::string::npos) << text;
  const size_t entry = text.find(asked, listed);
  ASSERT_NE(entry, std::string::npos) << text;
  const std::string id = text.substr(entry + asked.size(), text.find('\n', entry) - entry - asked.size());
  EXPECT_NE(text.find("\nI am plugin ID: " + id + "\n", entry), std::string::npos) << text;
  EXPECT_EQ(theServiceRouterProxy(), nullptr);
}

}  // namespace
