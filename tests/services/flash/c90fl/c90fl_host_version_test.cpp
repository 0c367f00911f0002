// The version of the host's flash services: a host that does not offer the question has the
// first version; any other failed question counts as version 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "services/flash/c90fl/c90fl_service.h"
#include "services/flash/c90fl/fd_host.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "support/flashdriver_test_host.h"

namespace {

namespace served = fd_host::served;

// The C90FL service started by a host of the given interface; the driver's host calls go to
// that host.
class HostVersion : public testing::Test {
 protected:
  void start(fdtest::FlashDriverTestHost& host) {
    ASSERT_TRUE(host.startLinked(C90FL_SERVICE_NAME));
    fd_current_connection = static_cast<FlashDriver_server_Impl*>(
        SharedObjectServiceList::instance()->getConnection(host.connection().getServiceId()));
    ASSERT_NE(fd_current_connection, nullptr);
  }
  void TearDown() override { fd_current_connection = nullptr; }
};

TEST_F(HostVersion, AHostWithoutTheQuestionHasTheFirstVersion) {
  std::vector<ZPXMessageEntry> table;
  fdtest::FlashDriverTestHost host(fdtest::host_interface_without("svc_flash_version", table));
  start(host);
  EXPECT_EQ(fd_svc_flash_version(), 1);
  EXPECT_TRUE(host.endpoint().served.empty());
}

TEST_F(HostVersion, AHostThatOffersItAnswersIt) {
  fdtest::FlashDriverTestHost host;
  start(host);
  host.endpoint().handlers.svc_flash_version = [](served::svc_flash_version& f) { f.version.value() = 7; };
  EXPECT_EQ(fd_svc_flash_version(), 7);
  // A reply without the version is version 0, not the first one.
  host.endpoint().raw = [](FdHostFunction, ZPXMessage* reply) {
    reply->asciiAppendText("");
    return true;
  };
  EXPECT_EQ(fd_svc_flash_version(), 0);
  EXPECT_EQ(host.endpoint().served.size(), 2u);
}

TEST_F(HostVersion, AQuestionThatCannotBeAskedIsVersionZero) {
  fdtest::FlashDriverTestHost host;
  start(host);
  host.endpoint().handlers.svc_flash_version = [](served::svc_flash_version& f) { f.version.value() = 7; };
  fd_current_connection->getTransport()->close();
  EXPECT_EQ(fd_svc_flash_version(), 0);
}

}  // namespace
