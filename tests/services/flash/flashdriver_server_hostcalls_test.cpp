/*
 * Tests the calls that the driver makes to its host, the opposite direction to its requests. A
 * table test runs each entry of FD_HOST_FUNCTIONS through a linked host and compares inputs and
 * outputs with the samples. The FlashDriverHostCallTest cases then bend the host's side: they
 * replace a reply body through endpoint().raw, address a reply to another call, stop the host
 * within a call or offer a table with a row left out. They check the status, the outputs, the
 * error record and that the driver's wait ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_calls.h"
#include "support/fake_flash_service.h"
#include "support/fake_skeld_host.h"
#include "support/flashdriver_samples.h"
#include "support/flashdriver_service_fixture.h"

namespace {

using fdtest::CapturedLog;
using fdtest::FakeFlashDriver;
using fdtest::FlashDriverHostEndpoint;

// ---- Every host function, from the driver to the host and back ----

struct HostRow {
  const char* name;
  // Answers the row's function with sample outputs, calls it with sample inputs, and checks
  // the inputs the host saw and the outputs that came back.
  void (*check)(FlashDriverHostEndpoint& host, FakeFlashDriver& driver);
};

void PrintTo(const HostRow& row, std::ostream* out) { *out << row.name; }

// Two frames are in play: asked is the host's and frame is the driver's. Inputs are compared as
// the host received them and outputs as the driver got them back, so a value that did not travel
// cannot pass. The handler keeps a reference to the local seen, so it is valid only for the call
// made in this body.
#define FDTEST_HOST_ROW(row)                                                                 \
  {#row, [](FlashDriverHostEndpoint& host, FakeFlashDriver& driver) {                        \
     std::vector<std::string> seen;                                                          \
     host.handlers.row = [&seen](fd_host::served::row& asked) {                              \
       seen = fdtest::fields_of<FdDir_in>(asked);                                            \
       fdtest::fill<FdDir_out>(asked);                                                       \
     };                                                                                      \
     fd_host::served::row frame;                                                             \
     fdtest::fill<FdDir_in>(frame);                                                          \
     ZPXError status;                                                                        \
     driver.send_##row(FD_HOST_FRAME_ARGS(row), nullptr, &status);                           \
     EXPECT_EQ(status.code, 0) << status.message;                                            \
     EXPECT_EQ(host.served, std::vector<FdHostFunction>{FdHostFunction::row});              \
     EXPECT_EQ(seen, (fdtest::sample_fields<FdDir_in, fd_host::served::row>()));             \
     EXPECT_EQ(fdtest::fields_of<FdDir_out>(frame),                                          \
               (fdtest::sample_fields<FdDir_out, fd_host::served::row>()));                  \
   }},
// A function added to FD_HOST_FUNCTIONS gets its own row and test.
const HostRow kHostRows[] = {FD_HOST_FUNCTIONS(FDTEST_HOST_ROW)};

class FlashDriverHostFunctionTest : public fdtest::LinkedServiceTest,
                                    public testing::WithParamInterface<HostRow> {};

TEST_P(FlashDriverHostFunctionTest, SendsItsInputsAndReadsBackItsOutputs) {
  GetParam().check(endpoint(), *driver);
}

INSTANTIATE_TEST_SUITE_P(AllHostFunctions, FlashDriverHostFunctionTest,
                         testing::ValuesIn(kHostRows),
                         [](const testing::TestParamInfo<HostRow>& row) {
                           return std::string(row.param.name);
                         });

// ---- Calls whose answer is special ----

class FlashDriverHostCallTest : public fdtest::LinkedServiceTest {
 protected:
  // Answers host function f with body instead of its handler.
  void answer_raw(FdHostFunction f, const char* body) {
    // Returning false leaves other functions to their usual handlers, and true means that the
    // reply body is complete. Only the pointer to body is captured, so the text must outlive the
    // calls, as a literal does. A second answer_raw replaces the first.
    endpoint().raw = [f, body](FdHostFunction asked, ZPXMessage* reply) {
      if (asked != f) return false;
      reply->asciiAppendText(body);
      return true;
    };
  }

  // A wait without a time limit that still gives up after many steps, so that a call that
  // would wait forever fails the test instead of hanging it; it counts its steps.
  class StepLimitedRetry : public ZPXRetryHandler {
   public:
    using ZPXRetryHandler::ZPXRetryHandler;
    // The limit is tested first, and below it the base class decides whether to go on.
    bool retryOp() override { return steps < kMaxSteps && ZPXRetryHandler::retryOp(); }
    void waitOnce() override {
      // Counted before the base class waits, so a count of 0 proves that the call needed no wait
      // step at all.
      ++steps;
      ZPXRetryHandler::waitOnce();
    }
    static constexpr int kMaxSteps = 1000;
    int steps = 0;
  };

  // The fixture owns the handler. Another call replaces it, so a pointer from an earlier call must
  // not be used after that.
  StepLimitedRetry* bounded() {
    _bounded = std::make_unique<StepLimitedRetry>(driver->getTransport());
    return _bounded.get();
  }

 private:
  std::unique_ptr<StepLimitedRetry> _bounded;
};

// Both outputs keep only their low bits: 0x100 has a zero low byte and reads as false, and 0x12345
// cut to 16 bits is 0x2345. The bool starts as true so that the change is visible.
TEST_F(FlashDriverHostCallTest, RepliesAreCutToTheWidthOfTheOutput) {
  bool setup = true;
  answer_raw(FdHostFunction::is_bank_setup, "setup:0x100 ");
  driver->send_is_bank_setup(1, &setup, nullptr, nullptr);
  EXPECT_FALSE(setup);
  uint16_t count = 0;
  answer_raw(FdHostFunction::f2_block_count, "count:0x12345 ");
  driver->send_f2_block_count(1, &count, nullptr, nullptr);
  EXPECT_EQ(count, 0x2345);
}

TEST_F(FlashDriverHostCallTest, ANullTextIsGivenAsNullAndTracedAsEmpty) {
  CapturedLog log;
  driver->setLog(&log);
  char* cpu = nullptr;
  answer_raw(FdHostFunction::get_cpu_string, "cpu_string:null ");
  ZPXError status;
  driver->send_get_cpu_string(3, &cpu, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_EQ(cpu, nullptr);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"SEND: get_cpu_string: ti:0x3\n",
                                                 "RECV: get_cpu_string: cpu_string:\"\"\n"}));
  // The log is local to this test while the driver belongs to the fixture, so it must be detached
  // before the log goes out of scope.
  driver->setLog(nullptr);
}

TEST_F(FlashDriverHostCallTest, AFunctionWithoutInputsSendsItsNameAlone) {
  CapturedLog driver_log;
  CapturedLog host_log;
  driver->setLog(&driver_log);
  endpoint().setLog(&host_log);
  endpoint().handlers.svc_flash_version = [](fd_host::served::svc_flash_version& frame) {
    frame.version.value() = 3;
  };
  uint32_t version = 0;
  driver->send_svc_flash_version(&version, nullptr, nullptr);
  EXPECT_EQ(version, 3u);
  // The line keeps the space after the colon even though no field follows it, both at the sending
  // and at the receiving end.
  EXPECT_EQ(driver_log.lines[0], "SEND: svc_flash_version: \n");
  EXPECT_EQ(host_log.lines[0], "RECV: svc_flash_version: \n");
  driver->setLog(nullptr);
  endpoint().setLog(nullptr);
}

TEST_F(FlashDriverHostCallTest, AnAnswerAlreadyQueuedIsTakenWithoutAWaitStep) {
  StepLimitedRetry* retry = bounded();
  uint64_t ti = 0;
  ZPXError status;
  driver->send_get_ti(5, &ti, retry, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  // The linked host answers while the request is being sent, so the reply is already queued when
  // the driver looks for it.
  EXPECT_EQ(retry->steps, 0);
}

// An answer that does not hold what the function promises is the host's error: the driver
// sees it in the status and in the function's error record, and nothing is read past the
// reply.
TEST_F(FlashDriverHostCallTest, AnIncompleteAnswerIsTheHostsError) {
  // The body holds an error record but no value. The id 0 that the host sent must not stand: it is
  // replaced by -1 and a text naming the function, and value goes from 9 to 0.
  answer_raw(FdHostFunction::target_read, "einfo:{ id:0x0 str:null } ");
  FlashDriverEinfo einfo;
  uint64_t value = 9;
  ZPXError status;
  driver->send_target_read(1, gadr{0x100, 0}, 32, true, &einfo, &value, nullptr, &status);
  EXPECT_EQ(status.code, ZPX_ERR_IO);
  EXPECT_STREQ(status.message, FD_INCOMPLETE_REPLY);
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.str, "target_read: [call]: the peer's reply is incomplete");
  EXPECT_EQ(value, 0u);

  // Both counts claim 0x100 elements but two are there. The record's own decoding would keep those
  // two, whereas the failed call hands back an empty array.
  answer_raw(FdHostFunction::target_readarray8,
             "data:{ count:0x100 data:(0x100 )[ 0x1 0x2 ] } einfo:{ id:0x0 str:null } ");
  FlashDriverArray8 data;
  driver->send_target_readarray8(1, gadr{0x100, 0}, 0x100, &data, true, &einfo, nullptr, &status);
  EXPECT_STREQ(status.message, FD_INCOMPLETE_REPLY);
  EXPECT_EQ(data.count, 0);
  EXPECT_EQ(einfo.id, -1);

  // The field is present but is no number, which counts as incomplete just like a missing one.
  // This function has no error record, so the status is the only sign.
  answer_raw(FdHostFunction::get_bi, "bi:abc ");
  uint64_t bi = 1;
  driver->send_get_bi(1, 2, &bi, nullptr, &status);
  EXPECT_STREQ(status.message, FD_INCOMPLETE_REPLY);
}

TEST_F(FlashDriverHostCallTest, AnAnswerToAnotherRequestEndsTheWait) {
  endpoint().raw = [](FdHostFunction, ZPXMessage* reply) {
    // Shifts the id that links the reply to its request, so it matches no call that is waiting.
    // The body itself is well formed, which leaves the mismatch as the only cause of the error.
    reply->replyTo += 1000;
    reply->asciiAppendText("val:0x5 einfo:{ id:0x0 str:null } ");
    return true;
  };
  FlashDriverEinfo einfo;
  uint64_t value = 0;
  ZPXError status;
  StepLimitedRetry* retry = bounded();
  driver->send_target_regread(1, "r1", true, &einfo, &value, retry, &status);
  EXPECT_STREQ(status.message, FD_STRAY_REPLY);
  EXPECT_EQ(retry->steps, 0);
  EXPECT_EQ(einfo.id, -1);
  EXPECT_EQ(value, 0u);
  // The stray reply has been taken off the transport, so it cannot spoil the next call.
  EXPECT_FALSE(FdStrayReplyCondition::has_stray_reply(driver->getTransport()));
}

TEST_F(FlashDriverHostCallTest, AHostThatEndsTheServiceMidCallEndsTheWait) {
  ktxtest::FakeSkeldHost skeld;
  endpoint().handlers.get_ti = [this](fd_host::served::get_ti& frame) {
    frame.ti.value() = 5;
    // Ends the service from inside the handler, while the driver is still waiting for this very
    // answer.
    host.stop();
  };
  // Keeps the driver alive through the stop, because send_get_ti is still running on it and the
  // checks below use it. The release at the end gives this reference back.
  driver->addRef();
  uint64_t ti = 9;
  ZPXError status;
  StepLimitedRetry* retry = bounded();
  driver->send_get_ti(1, &ti, retry, &status);
  EXPECT_EQ(status.code, ZPX_ERR_CLOSED) << status.message;
  EXPECT_EQ(retry->steps, 0);
  EXPECT_EQ(ti, 0u);
  // Begins and ends of blocks must cancel out even though the call was cut short; a block left
  // open would leave a depth of 1.
  int depth = 0;
  for (const ktxtest::SkeldEntry& entry : ktxtest::without_markers(skeld.entries())) {
    if (entry.channel != "Stack") continue;
    if (entry.type == skeld_type::block_begin) ++depth;
    if (entry.type == skeld_type::block_end) --depth;
  }
  EXPECT_EQ(depth, 0);
  driver->release();
}

TEST_F(FlashDriverHostCallTest, AFunctionTheHostDoesNotOfferIsRefusedWithOutputsCleared) {
  // A host whose table lacks f2_block_address; its own ids are its positions.
  std::vector<ZPXMessageEntry> offered;
  for (const ZPXMessageEntry& entry : kFlashDriverHostFunctions) {
    if (std::strcmp(entry.name, "f2_block_address") == 0) continue;
    offered.push_back(entry);
    // Numbers the rows anew by position. If the skipped row stood at 5, the one after it gets id 5
    // here instead of 6, so beyond the gap the two sides use different ids for the same name.
    offered.back().id = static_cast<int32_t>(offered.size()) - 1;
  }
  ZPXInterface partial = fdtest::kFlashDriverHostInterface;
  // The interface points into the vector's storage, so offered must not grow from here on and must
  // outlive the host that uses it.
  partial.receiveTable = offered.data();
  partial.receiveCount = static_cast<int32_t>(offered.size());
  // The fixture's own service has to end before the second one is set up under the same service
  // name.
  host.stop();
  state.reset();
  fdtest::FakeFlashService other;
  auto* narrow = new FlashDriverHostEndpoint(partial);
  SharedObjectConnection connection;
  ASSERT_TRUE(connection.connect(fdtest::linked_entry_points(), "linked", fdtest::kFakeServiceName,
                                 narrow));
  gadr address{0x1234, 0};
  ZPXError status;
  other.last->send_f2_block_address(1, 2, &address, nullptr, &status);
  EXPECT_EQ(status.code, ZPX_ERR_UNSUPPORTED);
  EXPECT_STREQ(status.message, "[send]: sending a message the other side does not support");
  EXPECT_EQ(address.lo, 0x1234u);
  // The refusal happens before anything is queued: no output is pending and the host served
  // nothing. The address still holds the value it had before the call.
  EXPECT_FALSE(other.last->getTransport()->hasPendingOutput());
  EXPECT_TRUE(narrow->served.empty());
  // What the narrower host offers is served and traced under its own names, also past the
  // place where its table lacks a row.
  CapturedLog log;
  narrow->setLog(&log);
  uint64_t bi = 0;
  other.last->send_get_bi(1, 2, &bi, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  bool unlock = true;
  // This row lies beyond the gap, so the call succeeds only if the id is translated to the host's
  // own numbering.
  other.last->send_unlock_blocks_enabled(3, &unlock, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_EQ(narrow->served, (std::vector<FdHostFunction>{FdHostFunction::get_bi,
                                                          FdHostFunction::unlock_blocks_enabled}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "RECV: get_bi: ti:0x1, bank:0x2\n", "REPLY: get_bi: bi:0x0\n",
                           "RECV: unlock_blocks_enabled: bi:0x3\n",
                           "REPLY: unlock_blocks_enabled: unlock:0x0\n"}));
  narrow->setLog(nullptr);
  narrow->release();
}

}  // namespace
