// The service-router interface's tables, records and field codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "servicerouter_fixture.h"

namespace {

using srtest::identity_map;
using srtest::LineLog;
using srtest::new_message;
using srtest::receive;

// Checks the service-router tables, the record types and the field codec, mostly by encoding a
// value into a message, turning that into a received message and decoding it through a tag map.
// The record tests use an identity map, while the field tests also shift the peer's tag numbers or
// strike one out. Printed forms go through printed, which collects a record's trace in a line log,
// ends it with a newline so that a line exists, and strips that newline again before the text is
// compared.
std::string printed(const std::function<void(ZPXLog*)>& print) {
  LineLog log;
  log.logStart(nullptr);
  print(&log);
  log.append("\n");
  log.logEnd(nullptr);
  std::string line = log.lines.empty() ? "" : log.lines.back();
  if (!line.empty()) line.pop_back();
  return line;
}

// The format text derived from each shape must equal the one stored in the table, so a field added
// to a shape needs the matching change in the table entry. The id checks keep each entry at the
// index equal to its id, which is what lets the SR_EV_ and SR_RQ_ constants index the tables.
TEST(ServiceRouterTables, SpecificationsMatchTheFieldShapes) {
  for (int32_t i = 0; i < SR_EV_COUNT; ++i) {
    EXPECT_EQ(srtest::taken(sr_shape_format(kServiceRouterEventShapes[i])),
              kServiceRouterEventTable[i].fmt)
        << kServiceRouterEventTable[i].name;
    EXPECT_EQ(kServiceRouterEventTable[i].id, i);
    EXPECT_EQ(kServiceRouterEventTable[i].flags, 0x12);
  }
  for (int32_t i = 0; i < SR_RQ_COUNT; ++i) {
    EXPECT_EQ(srtest::taken(sr_shape_format(kServiceRouterRequestShapes[i])),
              kServiceRouterRequestTable[i].fmt)
        << kServiceRouterRequestTable[i].name;
    EXPECT_EQ(kServiceRouterRequestTable[i].id, i);
  }
}

// Each name is compared with its predecessor, so the loops start at 1. The result must be strictly
// below zero, which rejects duplicates as well as names out of order.
TEST(ServiceRouterTables, NamesAreSortedBytewise) {
  for (int32_t i = 1; i < SR_TAG_COUNT; ++i) {
    EXPECT_LT(std::strcmp(kServiceRouterTagNames[i - 1], kServiceRouterTagNames[i]), 0) << i;
  }
  for (int32_t i = 1; i < SR_EV_COUNT; ++i) {
    EXPECT_LT(std::strcmp(kServiceRouterEventTable[i - 1].name, kServiceRouterEventTable[i].name), 0);
  }
  for (int32_t i = 1; i < SR_RQ_COUNT; ++i) {
    EXPECT_LT(std::strcmp(kServiceRouterRequestTable[i - 1].name, kServiceRouterRequestTable[i].name),
              0);
  }
  // Byte order differs from alphabetical order here: after the common "local", 'R' (0x52) sorts
  // before '_' (0x5f), so localRN comes directly before local_only.
  EXPECT_STREQ(kServiceRouterTagNames[SR_TAG_localRN], "localRN");
  EXPECT_EQ(SR_TAG_localRN + 1, SR_TAG_local_only);
}

// The flags are computed from a table entry, and these four requests give four different results,
// so a change to the entries or to the computation shows up here.
TEST(ServiceRouterTables, HeaderFlagsOfTheRequests) {
  EXPECT_EQ(sr_header_flags(kServiceRouterRequestTable[SR_RQ_DumpPluginLog]), 0x22);
  EXPECT_EQ(sr_header_flags(kServiceRouterRequestTable[SR_RQ_GetEnvironmentVariable]), 0x21);
  EXPECT_EQ(sr_header_flags(kServiceRouterRequestTable[SR_RQ_NumPersistentServices]), 0x1);
  EXPECT_EQ(sr_header_flags(kServiceRouterRequestTable[SR_RQ_SetWorkingDir]), 0x2);
}

// A null text and an empty text stay distinct through encoding and decoding, although print shows
// both as "". Checking the printed form alone would therefore miss a null that came back as an
// empty string.
TEST(ServiceRouterRecords, StringArraysRoundTripWithNullAndEmptyTexts) {
  char a[] = "a";
  char empty[] = "";
  char* texts[] = {a, nullptr, empty};
  ZPXMessage message = new_message();
  ServiceRouterStringArray{3, texts}.encode(&message);
  auto received = receive(message);
  const std::vector<int32_t> map = identity_map();
  ServiceRouterStringArray decoded;
  decoded.decode(received.get(), map.data());
  ASSERT_EQ(decoded.count, 3);
  EXPECT_STREQ(decoded.data[0], "a");
  EXPECT_EQ(decoded.data[1], nullptr);
  EXPECT_STREQ(decoded.data[2], "");
  EXPECT_EQ(printed([&](ZPXLog* log) { decoded.print(log); }),
            R"({count:0x3 data:"a", "", "", })");
  decoded.destroy();
  EXPECT_EQ(decoded.data, nullptr);
}

TEST(ServiceRouterRecords, EmptyStringArrayIsTwoCountsAndNothingElse) {
  ZPXMessage message = new_message();
  ServiceRouterStringArray{}.encode(&message);
  auto received = receive(message);
  EXPECT_EQ(received->bodyLength, 16 + 4);  // two four-byte fields and the terminator word
  const std::vector<int32_t> map = identity_map();
  ServiceRouterStringArray decoded;
  decoded.decode(received.get(), map.data());
  EXPECT_EQ(decoded.count, 0);
  // A count of zero leaves data null instead of pointing to an empty block, so callers must go by
  // count before they touch data.
  EXPECT_EQ(decoded.data, nullptr);
}

// A record's two counts, written as a peer might: the first, the second, the data fields.
std::unique_ptr<ZPXReceivedMessage> strings_record(uint32_t first, uint32_t second, int data) {
  ZPXMessage message = new_message();
  message.putU32(SR_TAG_count, first);
  // Both counts carry the same tag, so only their order in the message tells the first from the
  // second.
  message.putU32(SR_TAG_count, second);
  for (int i = 0; i < data; ++i) message.putString(SR_TAG_data, "x");
  return receive(message);
}

TEST(ServiceRouterRecords, CountsNeverExceedTheElementsDecoded) {
  struct Case {
    uint32_t first;
    uint32_t second;
    int data;
    int32_t count;
  };
  const std::vector<int32_t> map = identity_map();
  // The decoded count is the smallest of the two counts and the number of data fields: 5, 5 with
  // two fields gives 2, and 3, 1 with three fields gives 1. 0xffffffff is -1 as a signed 32-bit
  // count, and in either position it yields 0 even though two strings follow.
  for (const Case c : {Case{5, 5, 2, 2}, Case{1, 3, 3, 1}, Case{3, 1, 3, 1}, Case{0xffffffff, 2, 2, 0},
                       Case{2, 0xffffffff, 2, 0}}) {
    auto received = strings_record(c.first, c.second, c.data);
    ServiceRouterStringArray decoded;
    decoded.decode(received.get(), map.data());
    EXPECT_EQ(decoded.count, c.count) << c.first << " " << c.second;
    for (int32_t i = 0; i < decoded.count; ++i) EXPECT_STREQ(decoded.data[i], "x");
    decoded.destroy();
  }
}

// The calloc hook is a plain function pointer and cannot capture locals, so the measurement and
// the previous hook are kept at namespace scope.
uint64_t largest_allocation = 0;
gen_calloc_fn saved_calloc = nullptr;

// Keeps the largest single request, not the sum, and passes the call on. saved_calloc must be set
// before this is installed, or the first allocation would call a null pointer.
void* measuring_calloc(uint64_t count, uint64_t size) {
  largest_allocation = std::max(largest_allocation, count * size);
  return saved_calloc(count, size);
}

// 0x7fffffff is the largest positive 32-bit count, so a check for negative values does not stop
// it. Reserving one 8-byte pointer per claimed element would ask for about 16 GiB, whereas the
// limit of 64 bytes leaves room only for what the single string received needs.
TEST(ServiceRouterRecords, ACountAboveTheBytesReceivedAllocatesNothingForIt) {
  auto received = strings_record(0x7fffffff, 0x7fffffff, 1);
  const std::vector<int32_t> map = identity_map();
  ServiceRouterStringArray decoded;
  largest_allocation = 0;
  saved_calloc = gen_calloc_hook;
  gen_calloc_hook = measuring_calloc;
  decoded.decode(received.get(), map.data());
  // The hook goes back before the expectations and destroy, so only the decoding is measured and
  // later tests do not run through measuring_calloc.
  gen_calloc_hook = saved_calloc;
  EXPECT_EQ(decoded.count, 1);
  EXPECT_LE(largest_allocation, 64u);
  decoded.destroy();
}

TEST(ServiceRouterRecords, Array32RoundTripAndDisagreeingCount) {
  uint32_t values[] = {7, 0xffffffff, 9};
  const std::vector<int32_t> map = identity_map();
  ZPXMessage message = new_message();
  ServiceRouterArray32{3, values}.encode(&message);
  auto received = receive(message);
  ServiceRouterArray32 decoded;
  decoded.decode(received.get(), map.data());
  ASSERT_EQ(decoded.count, 3);
  EXPECT_EQ(decoded.data[1], 0xffffffffu);
  EXPECT_EQ(printed([&](ZPXLog* log) { decoded.print(log); }),
            "{count:0x3 data:0x7, 0xffffffff, 0x9, }");
  decoded.destroy();

  // The count field claims 10 elements while the array itself carries 2 of 4 bytes each. Decoding
  // must settle on 2, or a reader looping up to count would run past the data.
  ZPXMessage lying = new_message();
  lying.putU32(SR_TAG_count, 10);
  lying.putDynamicArray(SR_TAG_data, values, 2, 4);
  auto lied = receive(lying);
  decoded.decode(lied.get(), map.data());
  EXPECT_EQ(decoded.count, 2);
  decoded.destroy();
}

TEST(ServiceRouterRecords, PluginInfoListRoundTripReplacesWhatTheListHeld) {
  ConnectedPluginInfoList list;
  list.resize(2);
  list.data[0]._persistent = true;
  list.data[0]._exec = gen_strdup("tool");
  list.data[0]._pid = 42;
  list.data[0]._pluginID = 3;
  list.data[1]._onSameHostAsCaller = true;
  ZPXMessage message = new_message();
  list.encode(&message);
  auto received = receive(message);
  const std::vector<int32_t> map = identity_map();
  ConnectedPluginInfoList decoded;
  // The target starts with more entries than the message holds, one of them with a string of its
  // own. Decoding has to replace the list, ending with 2 entries, not append to it or leave the
  // old tail.
  decoded.resize(5);
  decoded.data[4]._exec = gen_strdup("stale");
  decoded.decode(received.get(), map.data());
  ASSERT_EQ(decoded.count, 2);
  // The second entry shows the defaults of fields nobody set: the pid and plugin ID of -1 print as
  // 0xffffffff and the null _exec prints as "". The pid 42 prints as 0x2a.
  EXPECT_EQ(printed([&](ZPXLog* log) { decoded.print(log); }),
            R"({count:0x2 data:{_persistent:0x1 _exec:"tool" _pid:0x2a _pluginID:0x3 )"
            R"(_onSameHostAsCaller:0x0}, {_persistent:0x0 _exec:"" _pid:0xffffffff )"
            R"(_pluginID:0xffffffff _onSameHostAsCaller:0x1}, })");
}

// A fresh record and one decoded from an empty message differ: the first has -1 for the pid and
// plugin ID, the second 0. Code that tests for -1 therefore does not recognise fields that were
// absent from a message.
TEST(ServiceRouterRecords, PluginInfoDecodedFromNothingIsZero) {
  const ConnectedPluginInfo fresh;
  EXPECT_EQ(printed([&](ZPXLog* log) { fresh.print(log); }),
            R"({_persistent:0x0 _exec:"" _pid:0xffffffff _pluginID:0xffffffff _onSameHostAsCaller:0x0})");
  ZPXMessage message = new_message();
  auto received = receive(message);
  const std::vector<int32_t> map = identity_map();
  ConnectedPluginInfo decoded;
  decoded.decode(received.get(), map.data());
  EXPECT_EQ(decoded._pid, 0);
  EXPECT_EQ(decoded._pluginID, 0);
  ConnectedPluginInfoList none;
  none.clear();
  EXPECT_EQ(none.data, nullptr);
}

// The fields of ConnectionRequestedEvent, with its array, written as values.
std::vector<SRValue> requested_values(ServiceRouterStringArray pairs) {
  std::vector<SRValue> values(kSRMaxFields);
  values[0].number = 7;
  values[1].number = 1234;
  values[2].number = 20;
  values[3].number = 21;
  // The slot takes over the caller's pointers, not copies of the texts, so the array must outlive
  // every use of the returned values.
  values[4].strings = pairs;
  values[5].number = 1;
  values[6].number = 0xffffffff;
  values[7].text = "127.0.0.1";
  return values;
}

TEST(ServiceRouterFields, APeerOfOtherTagNumbersIsReadThroughTheTagMap) {
  char cwd[] = "cwd";
  char dir[] = "/work";
  char* pairs[] = {cwd, dir};
  const SRShape& shape = kServiceRouterEventShapes[SR_EV_ConnectionRequestedEvent];
  const std::vector<SRValue> sent = requested_values({2, pairs});
  // Shift 0 is a peer with the same tag numbers, and shift 3 one whose numbers are all displaced.
  // The map is built with the same shift as the message, so both passes must decode to identical
  // values.
  for (const int32_t shift : {0, 3}) {
    ZPXMessage message = new_message();
    sr_encode_fields(&message, shape.fields, shape.requestCount, sent.data());
    auto received = srtest::receive_shifted(message, shift);
    const std::vector<int32_t> map = srtest::shifted_map(shift);
    std::vector<SRValue> got(kSRMaxFields);
    sr_decode_fields(received.get(), map.data(), shape.fields, shape.requestCount, got.data());
    EXPECT_EQ(got[0].word(), 7);
    EXPECT_EQ(got[3].word(), 21);
    ASSERT_EQ(got[4].strings.count, 2) << shift;
    EXPECT_STREQ(got[4].strings.data[1], "/work");
    EXPECT_TRUE(got[5].flag());
    EXPECT_EQ(got[6].word(), -1);
    EXPECT_STREQ(got[7].text, "127.0.0.1");
    // The decoded values are released in each pass with the same shape and field count used to
    // decode them. The sent values are not released, since they point at literals and local
    // arrays.
    sr_release_fields(shape.fields, shape.requestCount, got.data());
  }
}

TEST(ServiceRouterFields, FieldsThePeerLacksReadAsNothing) {
  const SRShape& shape = kServiceRouterEventShapes[SR_EV_StartPlugin];
  ZPXMessage message = new_message();
  std::vector<SRValue> values(kSRMaxFields);
  values[1].number = 5;
  values[2].text = "dir";
  sr_encode_fields(&message, shape.fields, shape.requestCount, values.data());
  auto received = receive(message);
  std::vector<int32_t> map = identity_map();
  // A map entry of -1 marks a tag the peer does not have. The cookie was sent as 5, yet slot 1
  // reads 0 because nothing in the message can match it, while the text in slot 2 still arrives.
  map[SR_TAG_cookie] = -1;
  std::vector<SRValue> got(kSRMaxFields);
  sr_decode_fields(received.get(), map.data(), shape.fields, shape.requestCount, got.data());
  EXPECT_EQ(got[1].number, 0u);
  EXPECT_EQ(got[0].strings.count, 0);
  EXPECT_EQ(got[0].strings.data, nullptr);
  EXPECT_NE(got[2].text, nullptr);
  sr_release_fields(shape.fields, shape.requestCount, got.data());
}

// Names stay readable in a trace and values become "***". An environment array is a flat list of
// name and value in turn, so in a list of two the element at index 0 is printed and the one at
// index 1 is masked.
TEST(ServiceRouterFields, TracesHideEnvironmentValues) {
  const SRShape& set = kServiceRouterRequestShapes[SR_RQ_SetEnvironmentVariable];
  std::vector<SRValue> values(kSRMaxFields);
  values[0].text = "PASSWORD";
  values[1].text = "hunter2";
  EXPECT_EQ(printed([&](ZPXLog* log) { sr_print_fields(log, set.fields, 2, values.data()); }),
            R"(variable:"PASSWORD", value:"***")");
  char name[] = "TOKEN";
  char secret[] = "s3cret";
  char* envs[] = {name, secret};
  const SRShape& start = kServiceRouterEventShapes[SR_EV_StartPlugin];
  std::vector<SRValue> start_values(kSRMaxFields);
  start_values[3].strings = {2, envs};
  const std::string line =
      printed([&](ZPXLog* log) { sr_print_fields(log, start.fields, 4, start_values.data()); });
  EXPECT_NE(line.find(R"(envs:{count:0x2 data:"TOKEN", "***", })"), std::string::npos) << line;
  EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

// The guard puts back the value it found instead of clearing the flag, so a guard nested inside
// another does not end the outer one's protection early. A null pointer is accepted and leaves
// nothing to restore.
TEST(ServiceRouterRecords, ReentryFlagGuardRestores) {
  bool flag = true;
  {
    const ReentryFlagGuard guard(&flag);
    EXPECT_TRUE(flag);
  }
  EXPECT_TRUE(flag);
  flag = false;
  {
    const ReentryFlagGuard guard(&flag);
    EXPECT_TRUE(flag);
  }
  EXPECT_FALSE(flag);
  { const ReentryFlagGuard unbound(nullptr); }
}

}  // namespace
