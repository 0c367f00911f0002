/*
 * Tests the flash driver's server side along two paths. In the linked tests a host endpoint sends
 * a request, the fake driver's handler records its inputs, and the outputs that return are
 * compared with the same sample values. The FlashDriverDispatchTest cases have no transport: they
 * feed a request body straight to handleAscii and compare the reply text, the recorded calls and
 * the captured log lines. The last test makes negotiation fail and shows that a request is then
 * refused before a handler runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "flashdriver_fixture.h"
#include "services/flash/flashdriver_server.h"
#include "support/fake_flash_service.h"
#include "support/fake_skeld_host.h"
#include "support/flashdriver_samples.h"
#include "support/flashdriver_service_fixture.h"

namespace {

using fdtest::CapturedLog;
using fdtest::FakeFlashDriver;

// ---- Every request, from the host to the driver and back ----

struct RequestRow {
  const char* name;
  // Sends the row's request with sample inputs; checks the outputs that came back and the
  // inputs the driver's handler saw.
  void (*check)(fdtest::FlashDriverHostEndpoint& host, FakeFlashDriver& driver);
};

// GoogleTest finds this overload through the argument's namespace and prints the request's name in
// a failure, not the raw bytes of the row.
void PrintTo(const RequestRow& row, std::ostream* out) { *out << row.name; }

// One list entry names the frame type, the send method and the request id. Only the input fields
// of the frame are filled beforehand, so the output comparison passes only if the send stored what
// the driver answered. The ASSERT on the number of calls guards the calls[0] reads below it. The
// lambda captures nothing, which lets it convert to the plain function pointer in RequestRow.
#define FDTEST_REQUEST_ROW(row)                                                              \
  {#row, [](fdtest::FlashDriverHostEndpoint& host, FakeFlashDriver& driver) {                 \
     fd_request::served::row frame;                                                          \
     fdtest::fill<FdDir_in>(frame);                                                          \
     ZPXError status;                                                                        \
     host.send_##row(FD_REQUEST_FRAME_ARGS(row), nullptr, &status);                          \
     EXPECT_EQ(status.code, 0) << status.message;                                            \
     EXPECT_EQ(fdtest::fields_of<FdDir_out>(frame),                                          \
               (fdtest::sample_fields<FdDir_out, fd_request::served::row>()));               \
     ASSERT_EQ(driver.calls.size(), 1u);                                                     \
     EXPECT_EQ(driver.calls[0].request, FdRequest::row);                                     \
     EXPECT_EQ(driver.calls[0].inputs,                                                       \
               (fdtest::sample_fields<FdDir_in, fd_request::served::row>()));                \
   }},
// Each expansion ends in its own comma, so the list forms the initialiser as it stands, and a
// request added to FD_REQUESTS gets its test without a change here.
const RequestRow kRequestRows[] = {FD_REQUESTS(FDTEST_REQUEST_ROW)};

class FlashDriverRequestTest : public fdtest::LinkedServiceTest,
                               public testing::WithParamInterface<RequestRow> {};

TEST_P(FlashDriverRequestTest, ReachesItsHandlerWithItsInputsAndReturnsItsOutputs) {
  GetParam().check(endpoint(), *driver);
}

INSTANTIATE_TEST_SUITE_P(AllRequests, FlashDriverRequestTest, testing::ValuesIn(kRequestRows),
                         [](const testing::TestParamInfo<RequestRow>& row) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name; the row's name fits because it was an identifier in the macro.
                           return std::string(row.param.name);
                         });

class FlashDriverHostRequestTest : public fdtest::LinkedServiceTest {};

TEST_F(FlashDriverHostRequestTest, ADriverThatCallsTheHostWhileServingIsAnsweredInBetween) {
  // Packs both inputs into one number, so a lost or swapped input shows: ti 7 and bank 2 give 7 *
  // 16 + 2 = 0x72.
  endpoint().handlers.get_bi = [](fd_host::served::get_bi& frame) {
    frame.bi.value() = frame.ti.value() * 16 + frame.bank.value();
  };
  uint64_t bank_handle = 0;
  ZPXError host_status;
  // This call is made while the outer request is still unanswered, so the host must serve it
  // during its own wait. The results are captured by reference and are declared in the test body,
  // which outlives the outer send.
  driver->during = [&](FakeFlashDriver& self, FdRequest) {
    self.send_get_bi(0x7, 2, &bank_handle, nullptr, &host_status);
  };
  int32_t rank = 0;
  ZPXError status;
  endpoint().send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_EQ(host_status.code, 0) << host_status.message;
  EXPECT_EQ(bank_handle, 0x72u);
  // The outer reply still arrives after the nested exchange; a zero here would mean that its
  // output was lost.
  EXPECT_NE(rank, 0);
  EXPECT_EQ(endpoint().served, std::vector<FdHostFunction>{FdHostFunction::get_bi});
}

// ---- The dispatcher itself, on a driver without a transport ----

class FlashDriverDispatchTest : public testing::Test {
 protected:
  // With answer off the handlers leave their outputs empty, which is why the replies expected
  // below hold zeros unless a test turns it on.
  FlashDriverDispatchTest() : driver(new FakeFlashDriver(nullptr, 2, 1)) {
    driver->setLog(&log);
    driver->answer = false;
  }
  // Runs before the members are destroyed, so the log that the driver points to still exists
  // during the release.
  ~FlashDriverDispatchTest() override { driver->release(); }

  // The reply body to request, sent as id (-1: by name).
  std::string dispatch(const std::string& request, int32_t id) {
    auto reply = fdtest::new_body();
    driver->handleAscii(fdtest::reader(request).get(), reply.get(), id);
    return fdtest::body_of(*reply);
  }

  CapturedLog log;
  FakeFlashDriver* driver;
};

TEST_F(FlashDriverDispatchTest, ARequestSentByNameIsHandledAsByItsId) {
  // The driver records inputs in decimal: 0x100002000 is 4294967296 + 8192 = 4294975488.
  const std::string request = "detect base:{ 0x100002000  } bi:0x5 option:\"fast\" ";
  const std::string by_id = dispatch(request, static_cast<int32_t>(FdRequest::detect));
  const std::string by_name = dispatch(request, -1);
  EXPECT_EQ(by_name, by_id);
  EXPECT_EQ(by_id, "detected:0x0 algorithms_selected:0x0 geometry_selected:0x0 ");
  ASSERT_EQ(driver->calls.size(), 2u);
  const std::vector<std::string> inputs = {"base=4294975488", "bi=5", "option=\"fast\""};
  EXPECT_EQ(driver->calls[0].inputs, inputs);
  EXPECT_EQ(driver->calls[1].inputs, inputs);
}

TEST_F(FlashDriverDispatchTest, RequestsOutsideTheTableAreDroppedUnseen) {
  ktxtest::FakeSkeldHost skeld;
  struct Case {
    const char* request;
    int32_t id;
  };
  // Ids 18 and -2 are dropped although the body names a known request, so the name counts only for
  // id -1. The last two cases use -1 with an unknown name and with an empty body.
  const Case cases[] = {
      {"detect bi:0x1 ", 18}, {"detect bi:0x1 ", -2}, {"erase_all bi:0x1 ", -1}, {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(dispatch(c.request, c.id), "");
  }
  EXPECT_TRUE(driver->calls.empty());
  EXPECT_TRUE(log.lines.empty());
  // A dropped request must not open a trace block either, and blocks show up as entries on the
  // Stack channel.
  for (const ktxtest::SkeldEntry& entry : ktxtest::without_markers(skeld.entries())) {
    EXPECT_NE(entry.channel, "Stack") << entry.text;
  }
}

TEST_F(FlashDriverDispatchTest, TracesTheRequestAndItsReplyInsideOneBlock) {
  ktxtest::FakeSkeldHost skeld;
  // The input has leading zeros but is traced as bi:0x1, so the trace is made from the decoded
  // value and not from the request text. The null text is null in the reply and an empty string in
  // the trace.
  EXPECT_EQ(dispatch("block_erased bi:0x000000001 block:0x3 einfo_set:0x1 ", -1),
            "einfo:{ id:0x0 str:null  } erased:0x0 ");
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "RECV: block_erased: bi:0x1, block:0x3, einfo_set:0x1\n",
                           "REPLY: block_erased: einfo:{id:0x0 str:\"\"}, erased:0x0\n"}));
  std::vector<std::string> blocks;
  for (const ktxtest::SkeldEntry& entry : ktxtest::without_markers(skeld.entries())) {
    if (entry.channel == "Stack") blocks.push_back(entry.text);
  }
  // One entry opens the block and one closes it; the opening one carries the receive log name of
  // the request.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], driver->getReceiveLogName(static_cast<int32_t>(FdRequest::block_erased)));
}

TEST_F(FlashDriverDispatchTest, ARequestWithoutInputsOrWithoutReplyIsStillHandled) {
  EXPECT_EQ(dispatch("get_detect_rank ", -1), "rank:0x0 ");
  EXPECT_EQ(log.lines[0], "RECV: get_detect_rank: \n");
  log.lines.clear();

  // Without a reply body the handler still runs, but only the RECV line is logged. The call count
  // is 2 because the dispatch above already made one.
  driver->handleAscii(fdtest::reader("detect bi:0x1 ").get(), nullptr, -1);
  ASSERT_EQ(driver->calls.size(), 2u);
  EXPECT_EQ(driver->calls[1].request, FdRequest::detect);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("RECV: detect: ", 0), 0u);
}

TEST_F(FlashDriverDispatchTest, MissingInputsReadEmptyAndAMissingAddressAsZero) {
  // Absent inputs do not stop the request: numbers read as 0, and the address is recorded as 0
  // too.
  EXPECT_EQ(dispatch("read_array bi:0x2 ", -1),
            "data:{ count:0x0 data:(0x0 )[  ]  } einfo:{ id:0x0 str:null  } ");
  ASSERT_EQ(driver->calls.size(), 1u);
  EXPECT_EQ(driver->calls[0].inputs,
            (std::vector<std::string>{"bi=2", "address=0", "size=0", "einfo_set=0"}));
  dispatch("driver_valid ", -1);
  EXPECT_EQ(driver->calls[1].inputs, (std::vector<std::string>{"bi=0", "arch_info=0:"}));
  EXPECT_EQ(log.lines.back(), "REPLY: driver_valid: valid:0x0, err_msg:\"\"\n");
}

TEST_F(FlashDriverDispatchTest, OutputsTheHandlerAllocatedAreWrittenAndTraced) {
  driver->answer = true;
  const std::string reply = dispatch("block_crc bi:0x1 block:0x2 einfo_set:0x1 ", -1);
  // The samples of fields 3 and 4: an error record with a text, and a 64-bit number.
  EXPECT_EQ(reply, "einfo:{ id:0xfffffffd str:\"text \\\"3\\\"\"  } crc:0x9abcdf3456789abc ");
  // Quotes inside the text are escaped in the reply, which has to be parsed again, but stand bare
  // in the trace. The id 0xfffffffd is -3 as a 32-bit number.
  EXPECT_EQ(log.lines.back(),
            "REPLY: block_crc: einfo:{id:0xfffffffd str:\"text \"3\"\"}, crc:0x9abcdf3456789abc\n");
}

TEST_F(FlashDriverDispatchTest, WithoutTracesTheReplyIsTheSame) {
  driver->answer = true;
  const std::string request = "read_array bi:0x2 address:{ 0x10 } size:0x4 einfo_set:0x1 ";
  const std::string traced = dispatch(request, -1);
  driver->setSendLog(nullptr);
  driver->setReceiveLog(nullptr);
  // Drops the lines of the traced run, so that the final check sees only what the second dispatch
  // logged.
  log.lines.clear();
  EXPECT_EQ(dispatch(request, -1), traced);
  EXPECT_TRUE(log.lines.empty());
}

TEST(FlashDriverNegotiationTest, ARequestBeforeNegotiationIsRefusedAndReachesNoDriver) {
  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
  fdtest::FlashDriverTestHost host;
  SharedObjectConnection::EntryPoints entry = fdtest::linked_entry_points();
  // Only this entry of the copied table is replaced, so the start runs as usual up to the
  // negotiation, where 0 means refusal.
  entry.negotiate = [](int32_t) -> unsigned char { return 0; };
  EXPECT_FALSE(host.startWith(entry, fdtest::kFakeServiceName));
  // Starts at 7 so that the 0 expected below proves that the refused send cleared its output.
  int32_t rank = 7;
  ZPXError status;
  host.endpoint().send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(status.code, ZPX_ERR_STATE);
  EXPECT_STREQ(status.message, "Attempted send before negotiation is complete.");
  EXPECT_EQ(rank, 0);
  // The driver object was already created when negotiation failed, so the empty call list is
  // checked on a real driver.
  ASSERT_NE(service.last, nullptr);
  EXPECT_TRUE(service.last->calls.empty());
}

}  // namespace
