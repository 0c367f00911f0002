/*
 * Checks how the client takes callbacks from a host and which route an entry follows afterwards.
 * With no host, logging writes nothing; with one, the client finds or creates a record for the
 * calling thread and writes there, or hands the entry to the host's entry writer if a registration
 * of version 3 supplied one. The tests build a fake host, register it fully or in part, log, and
 * then look at call counts, decoded records or received writer calls. Registration has to come
 * before the logging it should affect, and a later one can replace what an earlier one set.
 */
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/skeld_log.h"
#include "shared/skeld_log_testing.h"
#include "support/fake_skeld_host.h"

namespace {

using ktxtest::FakeSkeldHost;
using ktxtest::FakeSkeldHostOptions;
using ktxtest::SkeldWriterCall;

// The host exists and can be inspected, but the client has not been told about it; tests use this
// to register by hand or not at all.
FakeSkeldHostOptions unregistered() {
  FakeSkeldHostOptions options;
  options.register_now = false;
  return options;
}

// The writer is offered whatever the version, so a test can show that the version number decides
// whether the client reads it.
FakeSkeldHostOptions with_entry_writer(uint8_t version) {
  FakeSkeldHostOptions options;
  options.version = version;
  options.entry_writer = true;
  return options;
}

// One call of every logging operation of the client.
void log_everything() {
  // The entry writer test checks these calls by type and position, so adding or reordering one
  // means updating its type list and indexes.
  SKELD_LogText("ch", "text");
  SKELD_LogTextAlt("ch", "text");
  SKELD_LogInt32("ch", 1);
  SKELD_LogInt32B("ch", 2);
  SKELD_LogFloat("ch", 3.0f);
  SKELD_LogInt64("ch", 4);
  SKELD_LogInt64B("ch", 5);
  SKELD_LogDouble("ch", 6.0);
  SKELD_LogTextf("ch", "n=%d", 7);
  skeld_log_text("ch", "text");
  skeld_log_textf("ch", "%s", "text");
  SKELD_MarkConnection(8, 1);
  skeld_trace_enter();
  skeld_trace_exit();
  skeld_trace_exit_value(9);
  // A fresh handle starts at depth 0 on each run, so the block pair below always reports depth 1.
  SKELD_LogHandle handle{"h", 0};
  SKELD_BeginBlock(&handle, "b");
  SKELD_EndBlock(&handle);
}

TEST(SkeldRegistration, ReportsInterfaceVersionFour) {
  EXPECT_EQ(SKELD_GetSharedLibraryLoggingVersion(), 4);
}

TEST(SkeldRegistration, BeforeRegistrationNothingIsWrittenButBlockDepthsCount) {
  FakeSkeldHost host(unregistered());
  log_everything();
  EXPECT_EQ(SKELD_GetThreadRecord(), nullptr);
  EXPECT_EQ(SKELD_CreateHandle("h"), nullptr);
  SKELD_BeginBlock(&SKELD_StackLog, "outer");
  EXPECT_EQ(SKELD_StackLog.depth, 1);
  SKELD_EndBlock(&SKELD_StackLog);
  EXPECT_EQ(SKELD_StackLog.depth, 0);
  // An end without a matching begin leaves the depth at 0, even with no host registered.
  SKELD_EndBlock(&SKELD_StackLog);
  EXPECT_EQ(SKELD_StackLog.depth, 0);
  EXPECT_EQ(host.create_calls(), 0);
  EXPECT_EQ(host.allocations(), 0);
  EXPECT_EQ(host.trace_active(), 0);
  EXPECT_EQ(host.record(), nullptr);
}

// Runs each lookup test with and without a getter from the host, since both routes must lead to
// the same record.
class SkeldThreadLookupTest : public testing::TestWithParam<bool> {
 protected:
  static FakeSkeldHostOptions options() {
    FakeSkeldHostOptions o;
    o.getter = GetParam();
    return o;
  }
  FakeSkeldHost host{options()};
};

TEST_P(SkeldThreadLookupTest, FirstEntryCreatesTheRecordLaterOnesFindItThroughTheTlsIndex) {
  SKELD_LogText("ch", "one");
  SKELD_LogText("ch", "two");
  SKELD_LogInt32("ch", 3);
  EXPECT_EQ(host.create_calls(), 1);
  EXPECT_EQ(host.tls_setup_calls(), 1);
  EXPECT_EQ(SKELD_GetThreadRecord(), host.record());
  // Asking for the record finds the existing one, so the count must not have moved.
  EXPECT_EQ(host.create_calls(), 1);
  // No tick source is set in these tests, so the clock's high word may add a marker entry;
  // filtering markers leaves just the logged ones.
  EXPECT_EQ(ktxtest::without_markers(host.entries()).size(), 3u);
}

TEST_P(SkeldThreadLookupTest, EveryThreadWritesIntoItsOwnRecord) {
  SKELD_LogText("ch", "main");
  std::thread other([] { SKELD_LogText("ch", "other"); });
  // Joining first ensures the other thread has finished writing before its record is decoded.
  other.join();
  std::vector<SkeldThreadRecord*> records = host.records();
  ASSERT_EQ(records.size(), 2u);
  // The TLS index is shared by the threads and set up once; only the record behind it differs per
  // thread.
  EXPECT_EQ(host.tls_setup_calls(), 1);
  EXPECT_EQ(host.texts("ch"), std::vector<std::string>{"main"});
  std::vector<ktxtest::SkeldEntry> theirs =
      ktxtest::without_markers(ktxtest::decode_skeld_record(*records[1]).entries);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].text, "other");
}

INSTANTIATE_TEST_SUITE_P(HostGetter, SkeldThreadLookupTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "WithGetter" : "ThroughTheTlsSlot";
                         });

TEST(SkeldRegistration, GetThreadRecordClearsTheBusyByteOfANewRecord) {
  FakeSkeldHost host;
  SkeldRegistration r = host.registration();
  // A host whose fresh records come out marked busy.
  static SkeldCreateThreadRecordFn host_create;
  // Assigned separately because an initializer on the static would run just once, leaving a
  // repeated test run with an outdated callback.
  host_create = r.create_thread_record;
  // The lambda captures nothing, so it can serve as a plain callback and reach the original
  // through the static.
  r.create_thread_record = [] {
    SkeldThreadRecord* record = host_create();
    record->busy = 1;
    return record;
  };
  SKELD_SharedLibraryRegistrationCallbackV2(&r);
  SkeldThreadRecord* record = SKELD_GetThreadRecord();
  ASSERT_NE(record, nullptr);
  // A byte left at 1 would make the client drop this thread's entries.
  EXPECT_EQ(record->busy, 0);
}

struct ErrnoCase {
  const char* label;
  FakeSkeldHostOptions options;
  std::function<void()> call;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << c.label; }

class SkeldErrnoTest : public testing::TestWithParam<ErrnoCase> {};

// The fake host's callbacks all set errno; the caller must not see it.
TEST_P(SkeldErrnoTest, CallerKeepsItsErrno) {
  FakeSkeldHost host(GetParam().options);
  // Set after the host is built, so that only the client call can disturb it.
  errno = ERANGE;
  GetParam().call();
  EXPECT_EQ(errno, ERANGE);
  // With the buffer in use, the first call has created the thread record and this one finds it, so
  // both routes are checked.
  GetParam().call();
  EXPECT_EQ(errno, ERANGE);
}

// "%0200d" produces 200 characters, more than the 127 kept without an allocator, so that case
// brings the host's allocation callbacks into play as well.
INSTANTIATE_TEST_SUITE_P(
    Paths, SkeldErrnoTest,
    testing::Values(
        ErrnoCase{"Text", {}, [] { SKELD_LogText("ch", "x"); }},
        ErrnoCase{"LongFormattedText", {},
                  [] { SKELD_LogTextf("ch", "%0200d", 1); }},
        ErrnoCase{"GetThreadRecord", {}, [] { SKELD_GetThreadRecord(); }},
        ErrnoCase{"EntryWriter", with_entry_writer(3), [] { SKELD_LogInt32("ch", 1); }}),
    [](const testing::TestParamInfo<ErrnoCase>& param_info) { return param_info.param.label; });

TEST(SkeldRegistration, VersionThreeEntryWriterReceivesEveryEntryAndTheBufferStaysEmpty) {
  FakeSkeldHost host(with_entry_writer(3));
  log_everything();
  // With a writer in place the client needs no thread record, so none is ever requested.
  EXPECT_EQ(host.create_calls(), 0);
  EXPECT_EQ(host.record(), nullptr);
  std::vector<SkeldWriterCall> calls = host.writer_calls();
  std::vector<uint32_t> types;
  for (const SkeldWriterCall& call : calls) types.push_back(call.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{4, 5, 6, 8, 10, 12, 14, 16, 4, 4, 4, 20, 1, 2, 2, 18,
                                          19}));
  ASSERT_EQ(calls.size(), 17u);
  EXPECT_EQ(calls[0].channel, "ch");
  EXPECT_EQ(calls[0].text, "text");
  EXPECT_EQ(calls[3].value, 2u);
  EXPECT_EQ(calls[5].value, 4u);
  EXPECT_EQ(calls[8].text, "n=7");
  // Call 11 is the connection marker, which has a value but no channel.
  EXPECT_FALSE(calls[11].has_channel);
  EXPECT_EQ(calls[11].value, 8u);
  EXPECT_EQ(calls[14].value, 9u);
  EXPECT_EQ(calls[15].channel, "h");
  EXPECT_EQ(calls[15].text, "b");
  EXPECT_EQ(calls[15].depth, 1);
  // The end reports the depth of the block it closes, 1, and not the 0 that remains afterwards.
  EXPECT_EQ(calls[16].depth, 1);
  EXPECT_FALSE(calls[16].has_value);
  EXPECT_EQ(host.trace_active(), 1);
}

TEST(SkeldRegistration, EntryWriterIsReadOnlyFromVersionThreeAndKeptByOlderRegistrations) {
  FakeSkeldHost host(with_entry_writer(2));
  SKELD_LogText("ch", "local");
  EXPECT_TRUE(host.writer_calls().empty());
  EXPECT_EQ(host.texts("ch"), std::vector<std::string>{"local"});

  host.register_client(with_entry_writer(3));
  FakeSkeldHostOptions older;
  older.version = 1;
  // A version 1 registration does not touch the writer, so the one from version 3 stays active and
  // receives the next entry.
  host.register_client(older);
  SKELD_LogText("ch", "forwarded");
  EXPECT_EQ(host.writer_calls().size(), 1u);
  EXPECT_EQ(host.texts("ch"), (std::vector<std::string>{"local", "forwarded"}));
}

TEST(SkeldRegistration, NullRegistrationLeavesTheClientAsItWas) {
  FakeSkeldHost host;
  SKELD_SharedLibraryRegistrationCallbackV2(nullptr);
  SKELD_LogText("ch", "kept");
  EXPECT_EQ(host.texts("ch"), std::vector<std::string>{"kept"});
}

TEST(SkeldRegistration, WithoutAHostTraceByteTheTraceCallsKeepTheClientsOwn) {
  FakeSkeldHost host(unregistered());
  SkeldRegistration r = host.registration();
  r.trace_active = nullptr;
  SKELD_SharedLibraryRegistrationCallbackV2(&r);
  skeld_trace_enter();
  // The client falls back to a byte of its own, so the host's stays 0 while the trace entry is
  // still written.
  EXPECT_EQ(host.trace_active(), 0);
  EXPECT_EQ(ktxtest::without_markers(host.entries()).size(), 1u);
}

TEST(SkeldRegistration, SetThreadCallbacksStoresOnlyTheRecordCallbacks) {
  FakeSkeldHost host(unregistered());
  SkeldRegistration r = host.registration();
  SKELD_SetThreadCallbacks(r.create_thread_record, r.tls_setup);
  // No allocator came with them: a long formatted text keeps its first 127 characters.
  SKELD_LogTextf("ch", "%0200d", 1);
  std::vector<std::string> texts = host.texts("ch");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].size(), 127u);
  EXPECT_EQ(host.allocations(), 0);
  skeld_trace_enter();
  // The trace byte is not among the two callbacks passed, so the host's copy is not touched.
  EXPECT_EQ(host.trace_active(), 0);
}

TEST(SkeldRegistration, HostWithoutTlsSetupIsAskedForARecordOnEveryEntry) {
  FakeSkeldHost host(unregistered());
  SKELD_SetThreadCallbacks(host.registration().create_thread_record, nullptr);
  SKELD_LogText("ch", "one");
  SKELD_LogText("ch", "two");
  // Without a TLS index the client has nowhere to look up an earlier record, so two entries cost
  // two create calls.
  EXPECT_EQ(host.create_calls(), 2);
  EXPECT_EQ(host.tls_setup_calls(), 0);
}

}  // namespace
