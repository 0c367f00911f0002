// A service start whose server object or transport ends up with a reference too many ends
// the process with the registry's assertion report.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "services/flash/flashdriver_server.h"
#include "support/fake_flash_service.h"
#include "support/flashdriver_service_fixture.h"
#include "support/flashdriver_test_host.h"

namespace {

constexpr const char* kLeakyService = "leaky_flash_so";

// Serves the fake driver and keeps one more reference than a server may.
class KeepingCreator : public FlashDriverServerCreator {
 public:
  ZPXSpecClass* createServer(ZPXTransport* transport, int32_t localRN, int32_t remoteRN) override {
    auto* server = new fdtest::FakeFlashDriver(transport, localRN, remoteRN);
    if (keep_server) server->addRef();
    if (keep_transport) transport->addRef();
    return server;
  }
  bool keep_server = false;
  bool keep_transport = false;
};

TEST(SharedObjectServiceRefs, AReferenceTooManyEndsTheProcess) {
  struct Case {
    bool server;
    const char* report;
  };
  const Case cases[] = {
      {true, R"(Assertion \(conn->getNumRefs\(\) == 1\) failed in '[^']*servicerouter_proxy_services\.cpp' on line [0-9]+)"},
      {false, R"(Assertion \(t->getRefCount\(\) == 2\) failed in '[^']*servicerouter_proxy_services\.cpp' on line [0-9]+)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const fdtest::ServiceStateReset state;
    KeepingCreator creator;
    creator.keep_server = c.server;
    creator.keep_transport = !c.server;
    const FlashDriver_ServiceFactory factory(&creator, kLeakyService);
    EXPECT_EXIT(
        {
          fdtest::FlashDriverTestHost host;
          host.startLinked(kLeakyService);
        },
        testing::ExitedWithCode(1), c.report);
  }
}

}  // namespace
