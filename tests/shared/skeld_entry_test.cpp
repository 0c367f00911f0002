/*
 * Pins down the exact 32-bit words the client writes for an entry, and how it behaves at the edges
 * of the buffer. An entry starts with the low half of the time stamp, followed by name, text or
 * value words as its kind requires, and ends with its type, so the decoder can walk back from the
 * end. The fixture registers a fake host and supplies the clock through test_ticks; a test sets
 * that, logs, and compares the decoded entries. Further tests cover time markers, length limits,
 * wrapping, the busy byte that guards a record, and function traces.
 */
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/skeld_log.h"
#include "shared/skeld_log_testing.h"
#include "support/fake_skeld_host.h"

namespace {

using ktxtest::FakeSkeldHost;
using ktxtest::FakeSkeldHostOptions;
using ktxtest::SkeldEntry;
using Words = std::vector<uint32_t>;

// Packs up to four characters the way they lie in memory on a little-endian machine.
constexpr uint32_t chars(const char (&text)[5]) {
  // Going through unsigned char stops characters of 0x80 and above from sign-extending into the
  // higher bytes. For "ch" the result is 0x63 | 0x68 << 8 = 0x6863.
  return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// Kept outside the fixture because the tick source is a free function that cannot reach fixture
// members.
constinit uint64_t test_ticks = 0;
uint64_t read_test_ticks() { return test_ticks; }

// A registered host and a tick counter the test sets; the high word starts as the fresh
// record's, so no marker is written until a test changes it.
class SkeldEntryTest : public testing::Test {
 protected:
  // Derived fixtures pass their own options here, since the host is configured while it is being
  // constructed.
  explicit SkeldEntryTest(FakeSkeldHostOptions options = {}) : host(options) {
    test_ticks = 0x1234;
    skeld_set_tick_source(read_test_ticks);
  }

  SkeldEntry only_entry() {
    std::vector<SkeldEntry> all = host.entries();
    EXPECT_EQ(all.size(), 1u);
    // The size check above does not stop the test, so an empty list must yield a default entry
    // instead of calling front() on it.
    return all.empty() ? SkeldEntry{} : all.front();
  }

  FakeSkeldHost host;
};

TEST_F(SkeldEntryTest, TextEntryHasTimeStampNameTextLengthsAndType) {
  SKELD_LogText("ab", "hello");
  // "hello" and its NUL need 6 bytes, rounded up to 8. The lengths word holds the text bytes in
  // the upper half and the name bytes in the lower, giving 0x00080004, and type 4 closes the
  // entry.
  EXPECT_EQ(only_entry().words,
            (Words{0x1234, chars("ab\0\0"), chars("hell"), chars("o\0\0\0"), 0x00080004, 4}));
  // The busy byte must be clear again after an entry, or the next one on this thread would be
  // dropped.
  EXPECT_EQ(host.record()->busy, 0);
}

struct NameCase {
  const char* name;
  Words name_words;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the type it prints.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class SkeldNamePackingTest : public SkeldEntryTest,
                             public testing::WithParamInterface<NameCase> {};

TEST_P(SkeldNamePackingTest, PacksFourToAWordWithATerminatingNul) {
  const NameCase& c = GetParam();
  // A null text adds no text words: the lengths word is the name byte count alone.
  SKELD_LogText(c.name, nullptr);
  // The count covers whole words including padding: "abcd" needs a second word for its NUL and so
  // counts 8 bytes, while "abc" counts 4.
  uint32_t name_bytes = static_cast<uint32_t>(c.name_words.size() * 4);
  Words expected{0x1234};
  expected.insert(expected.end(), c.name_words.begin(), c.name_words.end());
  expected.insert(expected.end(), {name_bytes, 4});
  SkeldEntry entry = only_entry();
  EXPECT_EQ(entry.words, expected);
  EXPECT_EQ(entry.channel, c.name);
  EXPECT_FALSE(entry.has_text);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SkeldNamePackingTest,
    testing::Values(NameCase{"", {0}}, NameCase{"abc", {chars("abc\0")}},
                    NameCase{"abcd", {chars("abcd"), 0}},
                    NameCase{"abcdefg", {chars("abcd"), chars("efg\0")}},
                    NameCase{"abcdefgh", {chars("abcd"), chars("efgh"), 0}}));

// One logging call with the type and value words it should produce. Each call must use the channel
// "ch", because the test builds the name word from that.
struct ValueCase {
  const char* label;
  std::function<void()> log;
  uint32_t type;
  Words value_words;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

class SkeldValueTest : public SkeldEntryTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(SkeldValueTest, WritesNameValueWordsLowFirstAndNameByteCount) {
  const ValueCase& c = GetParam();
  c.log();
  // Value entries have no text, so the word before the type is the plain name byte count, 4 for
  // "ch".
  Words expected{0x1234, chars("ch\0\0")};
  expected.insert(expected.end(), c.value_words.begin(), c.value_words.end());
  expected.insert(expected.end(), {4, c.type});
  EXPECT_EQ(only_entry().words, expected);
}

// Floating-point values are stored as their bit patterns, not converted: 1.5f becomes 0x3FC00000,
// and -0.0 keeps its sign as 0x80000000 in the high word. 64-bit values put the low word first, so
// 0x1122334455667788 is written as 0x55667788, 0x11223344.
INSTANTIATE_TEST_SUITE_P(
    Values, SkeldValueTest,
    testing::Values(
        ValueCase{"Int32", [] { SKELD_LogInt32("ch", -2); }, 6, {0xFFFFFFFE}},
        ValueCase{"Int32Alt", [] { SKELD_LogInt32Alt("ch", 7); }, 7, {7}},
        ValueCase{"Int32B", [] { SKELD_LogInt32B("ch", 0x80000001u); }, 8, {0x80000001}},
        ValueCase{"Int32BAlt", [] { SKELD_LogInt32BAlt("ch", 9); }, 9, {9}},
        ValueCase{"Float", [] { SKELD_LogFloat("ch", 1.5f); }, 10, {0x3FC00000}},
        ValueCase{"FloatAlt", [] { SKELD_LogFloatAlt("ch", -2.0f); }, 11, {0xC0000000}},
        ValueCase{"Int64", [] { SKELD_LogInt64("ch", 0x1122334455667788ull); }, 12,
                  {0x55667788, 0x11223344}},
        ValueCase{"Int64Alt", [] { SKELD_LogInt64Alt("ch", 0xFFFFFFFF00000001ull); }, 13,
                  {0x00000001, 0xFFFFFFFF}},
        ValueCase{"Int64B", [] { SKELD_LogInt64B("ch", 0x0000000100000002ull); }, 14,
                  {0x00000002, 0x00000001}},
        ValueCase{"Int64BAlt", [] { SKELD_LogInt64BAlt("ch", 3); }, 15, {3, 0}},
        ValueCase{"Double", [] { SKELD_LogDouble("ch", 1.5); }, 16, {0, 0x3FF80000}},
        ValueCase{"DoubleAlt", [] { SKELD_LogDoubleAlt("ch", -0.0); }, 17, {0, 0x80000000}}),
    [](const testing::TestParamInfo<ValueCase>& param_info) { return param_info.param.label; });

// The second argument of SKELD_MarkConnection selects the type, 20 for 1 and 21 for 0; the number
// -1 keeps its bits as 0xFFFFFFFF.
TEST_F(SkeldEntryTest, TextTypesAndConnectionMarkers) {
  SKELD_LogTextAlt("ch", "x");
  SKELD_MarkConnection(7, 1);
  SKELD_MarkConnection(-1, 0);
  std::vector<SkeldEntry> all = host.entries();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].words, (Words{0x1234, chars("ch\0\0"), chars("x\0\0\0"), 0x00040004, 5}));
  // A connection marker carries no channel name.
  EXPECT_EQ(all[1].words, (Words{0x1234, 7, 20}));
  EXPECT_EQ(all[2].words, (Words{0x1234, 0xFFFFFFFF, 21}));
}

TEST_F(SkeldEntryTest, MissingChannelIsWrittenAsAnEmptyName) {
  SKELD_LogInt32(nullptr, 5);
  // A null channel still takes one zero word, the same as an empty string, so the name byte count
  // is 4 and not 0.
  EXPECT_EQ(only_entry().words, (Words{0x1234, 0, 5, 4, 6}));
}

TEST_F(SkeldEntryTest, HighWordChangeWritesAMarkerCarryingThePreviousHighWord) {
  test_ticks = 0x0000000000000010;
  SKELD_LogInt32("a", 1);
  test_ticks = 0x0000000100000020;
  SKELD_LogInt32("b", 2);
  test_ticks = 0x0000000100000030;
  SKELD_LogInt32("c", 3);
  test_ticks = 0x0000000300000001;
  SKELD_LogInt32("d", 4);
  std::vector<SkeldEntry> all = host.entries();
  // Four logged values plus two markers: the high word goes 0, 1, 1, 3, and a marker precedes "b"
  // and "d" only.
  ASSERT_EQ(all.size(), 6u);
  // A marker is just two words, the old high word and type 3, with no time stamp of its own.
  EXPECT_EQ(all[1].words, (Words{0, 3}));
  EXPECT_EQ(all[2].words.front(), 0x20u);
  EXPECT_EQ(all[4].words, (Words{1, 3}));
  std::vector<uint64_t> stamps;
  for (const SkeldEntry& e : all) {
    if (e.type != skeld_type::time_high) stamps.push_back(e.timestamp);
  }
  EXPECT_EQ(stamps, (std::vector<uint64_t>{0x10, 0x100000020, 0x100000030, 0x300000001}));
  // The newest high word appears in no marker, so a reader needs last_high to rebuild the stamp of
  // "d".
  EXPECT_EQ(host.record()->last_high, 3u);
}

// Lengths passed in and the lengths expected to survive, in characters without the NUL.
struct CutCase {
  size_t name_length;
  size_t text_length;
  size_t kept_name;
  size_t kept_text;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << "name " << c.name_length << ", text " << c.text_length;
}

class SkeldCutTest : public SkeldEntryTest, public testing::WithParamInterface<CutCase> {};

TEST_P(SkeldCutTest, NamesAndTextsAreCutAtTheirLimits) {
  const CutCase& c = GetParam();
  std::string name(c.name_length, 'n');
  std::string text(c.text_length, 't');
  SKELD_LogText(name.c_str(), text.c_str());
  SkeldEntry entry = only_entry();
  EXPECT_EQ(entry.channel, name.substr(0, c.kept_name));
  EXPECT_EQ(entry.text, text.substr(0, c.kept_text));
  // A string of n characters takes n / 4 + 1 words, which leaves room for the NUL. A kept name of
  // 255 gives 64 words or 256 bytes, and a kept text of 16383 gives 4096 words or 16384 bytes.
  uint32_t name_bytes = static_cast<uint32_t>((c.kept_name / 4 + 1) * 4);
  uint32_t text_bytes = static_cast<uint32_t>((c.kept_text / 4 + 1) * 4);
  // The lengths word sits just before the type, hence size() - 2. With 16384 and 256 bytes it is
  // 0x40000100.
  EXPECT_EQ(entry.words[entry.words.size() - 2], text_bytes * 65536 + name_bytes);
}

// The cases sit one below the limits, exactly on them, one above, and far above.
INSTANTIATE_TEST_SUITE_P(Limits, SkeldCutTest,
                         testing::Values(CutCase{254, 16382, 254, 16382},
                                         CutCase{255, 16383, 255, 16383},
                                         CutCase{256, 16384, 255, 16383},
                                         CutCase{300, 20000, 255, 16383}));

// A ring whose wrap limit lies limit_bytes after its start.
template <uint64_t limit_bytes>
class SkeldRingTest : public SkeldEntryTest {
 protected:
  SkeldRingTest() : SkeldEntryTest(ring()) {}
  // Static because it is called to build the base class argument, before any part of the object
  // exists.
  static FakeSkeldHostOptions ring() {
    FakeSkeldHostOptions options;
    options.wrap_limit_bytes = limit_bytes;
    return options;
  }
};

// Entries of a one-letter text on "ch" take five words each.
using SkeldWrapTest = SkeldRingTest<5 * 4>;
using SkeldNoRoomBeforeLimitTest = SkeldRingTest<0>;

TEST_F(SkeldWrapTest, EntryBegunBeyondTheLimitRestartsAtTheBufferStart) {
  SKELD_LogText("ch", "1");
  // The second entry begins exactly at the limit, which is not beyond it.
  SKELD_LogText("ch", "2");
  SkeldThreadRecord* record = host.record();
  // The limit is word 5. The first entry fills words 0 to 4 and the second words 5 to 9, running
  // past the limit without wrapping.
  EXPECT_EQ(record->write_ptr, record->buffer_start + 10);
  EXPECT_EQ(record->wrap_mark, nullptr);
  SKELD_LogText("ch", "3");
  // The third entry would begin at word 10, beyond the limit, so the mark records where the old
  // lap ended and writing resumes at word 0.
  EXPECT_EQ(record->wrap_mark, record->buffer_start + 10);
  EXPECT_EQ(record->write_ptr, record->buffer_start + 5);
  // The first entry was overwritten; the second is still readable behind the write pointer.
  EXPECT_EQ(host.texts("ch"), (std::vector<std::string>{"2", "3"}));
}

TEST_F(SkeldNoRoomBeforeLimitTest, LargestEntryWithAMarkerFitsBehindTheLimit) {
  // The high word 7 differs from the fresh record's 0, which forces a marker in front of the
  // entry.
  test_ticks = 0x700000000ull;
  std::string name(300, 'n');
  std::string text(20000, 't');
  SKELD_LogHandle handle{name.c_str(), 0};
  SKELD_BeginBlock(&handle, text.c_str());
  // The marker takes 2 words and the block entry 1 for time, 64 for the name, 4096 for the text
  // and 3 for lengths, depth and type: 4166 words, or 16664 bytes.
  EXPECT_EQ(host.words_used() * 4, skeld_max_entry_bytes);
  // entries() also fails the test when a guard word past the buffer's end was touched.
  std::vector<SkeldEntry> all = host.entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, skeld_type::time_high);
  EXPECT_EQ(all[1].channel.size(), skeld_max_name_chars);
  EXPECT_EQ(all[1].text.size(), skeld_max_text_chars);
  EXPECT_EQ(all[1].depth, 1);
}

TEST_F(SkeldEntryTest, EntryIsDroppedWhileTheBusyByteIsSet) {
  SKELD_LogText("ch", "first");
  SkeldThreadRecord* record = host.record();
  uint64_t used = host.words_used();
  record->busy = 1;
  SKELD_LogText("ch", "dropped");
  SKELD_LogInt64("ch", 1);
  SKELD_MarkConnection(1, 1);
  EXPECT_EQ(host.words_used(), used);
  // A dropped call must leave the byte set, because it belongs to whoever holds the record.
  EXPECT_EQ(record->busy, 1);
  record->busy = 0;
  SKELD_LogText("ch", "second");
  EXPECT_EQ(host.texts("ch"), (std::vector<std::string>{"first", "second"}));
}

// Logs from inside the time-stamp read, which runs while the outer entry holds the record.
uint64_t reentering_ticks() {
  // The nested call has to be dropped before it reads the clock, otherwise it would come back here
  // and recurse without end.
  SKELD_LogText("inner", "dropped");
  return 0x1234;
}

TEST_F(SkeldEntryTest, LoggingEnteredAgainOnTheSameThreadIsDropped) {
  SKELD_LogText("outer", "first");
  skeld_set_tick_source(reentering_ticks);
  SKELD_LogText("outer", "second");
  skeld_set_tick_source(read_test_ticks);
  EXPECT_EQ(host.texts("inner"), std::vector<std::string>{});
  EXPECT_EQ(host.texts("outer"), (std::vector<std::string>{"first", "second"}));
}

// The barrier keeps the exit trace from becoming a sibling call, which would hand it this
// function's own return address instead of one inside it.
__attribute__((noinline)) void traced_function() {
  skeld_trace_enter();
  skeld_trace_exit();
  asm volatile("" ::: "memory");
}

TEST_F(SkeldEntryTest, FunctionTracesCarryTheCallersReturnAddress) {
  traced_function();
  skeld_trace_exit_value(-5);
  std::vector<SkeldEntry> all = host.entries();
  ASSERT_EQ(all.size(), 3u);
  auto start = reinterpret_cast<uintptr_t>(&traced_function);
  // Entry 0 is the enter trace, type 1, and entry 1 the exit trace, type 2. Each has four words:
  // time, the address in two halves, and the type.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(all[i].type, i == 0 ? 1u : 2u);
    EXPECT_EQ(all[i].words.size(), 4u);
    // The address must follow the call instruction, so it lies strictly above the function's
    // start; 4096 bytes is a loose upper bound for so small a function.
    EXPECT_GT(all[i].value, start);
    EXPECT_LT(all[i].value, start + 4096);
  }
  // The value -5 is widened with zeros, not with its sign, so the high word is 0.
  EXPECT_EQ(all[2].words, (Words{0x1234, 0xFFFFFFFB, 0, 2}));
  EXPECT_EQ(host.trace_active(), 1);
}

TEST_F(SkeldEntryTest, ExitValueTraceLeavesTheTraceActiveByteAlone) {
  skeld_trace_exit_value(3);
  // No enter or exit trace ran in this test, so the byte still has its initial 0.
  EXPECT_EQ(host.trace_active(), 0);
  EXPECT_EQ(only_entry().words, (Words{0x1234, 3, 0, 2}));
}

}  // namespace
