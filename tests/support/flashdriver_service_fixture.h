// Fixtures of the service-host tests: a trace log that keeps its lines, the service host's
// process-wide state reset around a test, and a fake service started by a test host through
// the entry points linked into the test program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "support/fake_flash_service.h"
#include "support/flashdriver_test_host.h"

namespace fdtest {

/// A trace log that keeps every finished line.
class CapturedLog : public ZPXLog {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

/// No service registry and no factories, before and after the test.
struct ServiceStateReset {
  ServiceStateReset() { reset(); }
  ~ServiceStateReset() { reset(); }
  ServiceStateReset(const ServiceStateReset&) = delete;
  ServiceStateReset& operator=(const ServiceStateReset&) = delete;

  static void reset() {
    SharedObjectServiceList::destroy();
    service_factories_reset_for_testing();
  }
};

/// The fake service, started and negotiated by a test host through the linked entry points.
class LinkedServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.startLinked(kFakeServiceName));
    driver = service.last;
    ASSERT_NE(driver, nullptr);
  }

  FlashDriverHostEndpoint& endpoint() { return host.endpoint(); }

  ServiceStateReset state;
  FakeFlashService service;
  FlashDriverTestHost host;
  /// The driver the service made for this test; it lives until the host stops.
  FakeFlashDriver* driver = nullptr;
};

}  // namespace fdtest
