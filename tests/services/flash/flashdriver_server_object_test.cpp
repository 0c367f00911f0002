/*
 * Tests the server object itself: its routing numbers, log names and hold on the transport, its
 * creation by a factory, and the retry handler used while it waits. The first two tests need no
 * connection. The IdleConnRetryHandler tests run on a linked service and change its connection
 * flags or its queue directly, then look at retryOp and waitOnce.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "services/flash/flashdriver_server.h"
#include "support/fake_flash_service.h"
#include "support/fake_skeld_host.h"
#include "support/flashdriver_service_fixture.h"

namespace {

using fdtest::FakeFlashDriver;

TEST(FlashDriverServerTest, BindsWithTheGivenOrDefaultRoutingNumbersAndNamesItsLogs) {
  // The pass with 0 gives the routing numbers 0 and 0, which the server replaces by 2 and 1; the
  // pass with 2 gives 2 and 2 / 2 = 1 outright. Both must end up the same.
  for (int32_t given : {0, 2}) {
    SCOPED_TRACE(given);
    ZPXTransport* transport = new ZPXTransport(0x8000);
    auto* server = new FakeFlashDriver(transport, given, given / 2);
    EXPECT_EQ(server->getTransport(), transport);
    EXPECT_EQ(server->getLocalRN(), 2);
    EXPECT_EQ(server->getRemoteRN(), 1);
    EXPECT_STREQ(server->getLogName(), "ZPX__FlashDriver [2,1]");
    EXPECT_STREQ(server->getReceiveLogName(static_cast<int32_t>(FdRequest::detect)),
                 "FlashDriver[2,1]::msg_detect");
    EXPECT_STREQ(server->getSendLogName(static_cast<int32_t>(FdHostFunction::bank_clear)),
                 "FlashDriver[2,1]::send_bank_clear");
    // One reference is the test's and one the server's, which gives its own back when it is
    // released.
    EXPECT_EQ(transport->getRefCount(), 2);
    server->release();
    EXPECT_EQ(transport->getRefCount(), 1);
    transport->release();
  }
}

TEST(FlashDriverServerTest, AFactoryGivesWhatItsDelegateMakes) {
  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
  ServiceFactory* factory = ServiceFactoryList::instance()->find(fdtest::kFakeServiceName);
  ASSERT_NE(factory, nullptr);
  // The declined attempt has to come first, because a successful one marks the factory as used.
  service.decline = true;
  EXPECT_EQ(factory->createConnection(nullptr, 2, 1), nullptr);
  EXPECT_FALSE(factory->wasUsed());
  EXPECT_FALSE(anyServiceCreated());
  service.decline = false;
  ZPXSpecClass* made = factory->createConnection(nullptr, 2, 1);
  EXPECT_EQ(made, service.last);
  EXPECT_TRUE(factory->wasUsed());
  // No connection took the object over, so the test must release it.
  made->release();
}

class IdleConnRetryHandlerTest : public fdtest::LinkedServiceTest {};

TEST_F(IdleConnRetryHandlerTest, GivesUpOnceTheConnectionIsDownOnBothSides) {
  ktxtest::FakeSkeldHost skeld;
  IdleConnRetryHandler retry(driver, 10000, 500);
  retry.begin();
  EXPECT_FALSE(retry.isCancelled());
  driver->setSendDown();
  // With only the sending side down, replies may still come in, so the handler goes on and logs
  // nothing.
  EXPECT_TRUE(retry.retryOp());
  EXPECT_FALSE(skeld.has_text("retryOp", "bool IdleConnRetryHandler::retryOp(): Connection down"));
  driver->setReceiveDown();
  EXPECT_FALSE(retry.retryOp());
  EXPECT_TRUE(skeld.has_text("retryOp", "bool IdleConnRetryHandler::retryOp(): Connection down"));
}

TEST_F(IdleConnRetryHandlerTest, AWaitStepServesWhatTheHostQueued) {
  // A request queued without waking the library, as a host that only queues does.
  ZPXMessage* request = ZPXTransport::createMessage(
      1, 2, ZPX_TYPE_TEXT, static_cast<int32_t>(FdRequest::get_detect_rank), ZPX_FLAG_CALL);
  request->asciiPutBareWord("get_detect_rank");
  ASSERT_NE(endpoint().getTransport()->enqueueMessage(request), 0);
  delete request;
  // Shows that queuing alone did not run the driver, so the call counted below comes from the wait
  // step.
  ASSERT_TRUE(driver->calls.empty());
  IdleConnRetryHandler retry(driver, 10000, 500);
  retry.begin();
  retry.waitOnce();
  ASSERT_EQ(driver->calls.size(), 1u);
  EXPECT_EQ(driver->calls[0].request, FdRequest::get_detect_rank);
  // With nothing left to pull a step still returns.
  retry.waitOnce();
  EXPECT_EQ(driver->calls.size(), 1u);
}

}  // namespace
