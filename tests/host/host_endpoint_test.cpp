// flashhost's endpoint against a service started through the library's entry points: its
// requests reach the driver, and the driver's host calls, made with the library's own stubs
// while it serves a request, are answered from the simulated target.
#include "host/host_endpoint.h"

#include <gtest/gtest.h>

#include "support/flashdriver_service_fixture.h"

namespace {

using flashhost::DebuggerHost;

// Turns the out-parameter conversion into a value, so that an address can be written directly
// inside a call.
gadr address(uint64_t a) {
  gadr g;
  gadr_from_u64(&g, a);
  return g;
}

// Members are built in the order declared, because the host refers to the target and the endpoint
// to the host. They are destroyed in reverse after TearDown, so the endpoint is released while the
// host and the connection still exist.
class HostEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes the test body be skipped, so the tests can use driver without
    // checking it.
    ASSERT_TRUE(connection.connect(fdtest::linked_entry_points(), "linked", fdtest::kFakeServiceName, endpoint));
    driver = service.last;
    ASSERT_NE(driver, nullptr);
  }
  void TearDown() override { endpoint->release(); }

  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
  sim::SimTarget target{*sim::find_chip("p5604")};
  DebuggerHost host{target};
  flashhost::HostEndpoint* endpoint = new flashhost::HostEndpoint(host);
  SharedObjectConnection connection;
  fdtest::FakeFlashDriver* driver = nullptr;
};

TEST_F(HostEndpointTest, HostCallsInsideARequestAreAnsweredFromTheTarget) {
  uint64_t midr = 0;
  FlashDriverEinfo read_error;
  FlashDriverEinfo write_error;
  // The hook runs in the driver while it serves the request, which is when host calls can be made.
  // It ignores requests other than detect, so that the two calls below are the only ones it makes.
  driver->during = [&](fdtest::FakeFlashDriver& d, FdRequest request) {
    if (request != FdRequest::detect) return;
    d.send_target_read(DebuggerHost::target_handle, address(0xC3F90004), 32, true, &read_error, &midr, nullptr,
                       nullptr);
    d.send_target_write(DebuggerHost::target_handle, address(0x100), 32, 0, true, &write_error, nullptr, nullptr);
  };
  uint8_t detected = 0;
  uint8_t algorithms = 0;
  uint8_t geometry = 0;
  ZPXError status;
  endpoint->send_detect(address(0), DebuggerHost::bank_handle(0), &detected, &algorithms, &geometry, "", nullptr,
                        &status);
  // The refused write is reported in its own error record; the detect request itself still
  // succeeds.
  EXPECT_EQ(status.code, 0) << status.message;
  ASSERT_EQ(driver->calls.size(), 1u);
  EXPECT_EQ(driver->calls[0].request, FdRequest::detect);
  EXPECT_EQ(midr, 0x56041001u);
  EXPECT_EQ(read_error.id, 0);
  EXPECT_EQ(write_error.id, 0x13);
  EXPECT_STREQ(write_error.str, "0x00000100 is flash memory: program it through the flash driver");
  // The refused write is logged too, as the second entry after the read.
  ASSERT_EQ(target.host_calls().size(), 2u);
  EXPECT_EQ(target.host_calls()[1].function, "target_write");
}

TEST_F(HostEndpointTest, UnsupportedFunctionsAnswerTheirError) {
  FlashDriverEinfo einfo;
  // Starts at 7 so that the final check proves the error answer wrote 0.
  uint32_t bits = 7;
  driver->during = [&](fdtest::FakeFlashDriver& d, FdRequest) {
    d.send_target_ptr_bits(DebuggerHost::target_handle, true, &einfo, &bits, nullptr, nullptr);
  };
  int32_t rank = 0;
  ZPXError status;
  // The rank is of no interest here; the request merely gives the driver a moment to make its host
  // call.
  endpoint->send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_EQ(einfo.id, 0x1A);
  EXPECT_STREQ(einfo.str, "target_ptr_bits is not supported by this host");
  EXPECT_EQ(bits, 0u);
}

}  // namespace
