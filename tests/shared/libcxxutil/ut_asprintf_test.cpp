/*
 * Checks gen_asprintf and the sink that collects formatted characters, first through the text that
 * comes back and then through the sink's own fields. format_into runs the engine with
 * gen_asprintf_sink_putc as its output callback, and FilledSink uses it to bring a sink to a known
 * length. The sink keeps the first 1024 characters inside itself and puts later ones in a heap
 * block, so most lengths here lie close to that boundary. Whoever holds a sink releases its
 * overflow block.
 */
#include "shared/libcxxutil/ut_asprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "shared/genout.h"
#include "support/alloc_hooks.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

using ktxtest::take;

// Runs the guarded engine over a sink with the variable arguments.
bool format_into(gen_asprintf_sink* sink, const char* caller, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ran = gen_guarded_vprintf_cb(sink, caller, gen_asprintf_sink_putc, format, args);
  va_end(args);
  return ran;
}

// Plays a caller with variable arguments of its own, which can only pass them on as a started
// va_list.
char* forward(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = gen_vasprintf(format, args);
  va_end(args);
  return text;
}

// A sink filled with n characters of a repeating pattern; its overflow block is released
// with it.
struct FilledSink {
  explicit FilledSink(int n) {
    // The sink has no initial values of its own, so this must come before any formatting.
    gen_asprintf_sink_init(&sink);
    std::string text = pattern(n);
    EXPECT_TRUE(format_into(&sink, "test", "%s", text.c_str()));
  }
  ~FilledSink() { gen_free_hook(sink.overflow); }
  static std::string pattern(int n) {
    std::string text;
    // The period 23 does not divide 1024, so text lost or repeated at that boundary would shift
    // the letters. Index 1024 gives 1024 % 23 = 12, the letter 'm'.
    for (int i = 0; i < n; ++i) text += static_cast<char>('a' + i % 23);
    return text;
  }
  gen_asprintf_sink sink;
};

TEST(GenAsprintf, FormatsThroughTheLibraryEngine) {
  EXPECT_EQ(take(gen_asprintf("%d-%s-%c", -12, "ab", 'z')), "-12-ab-z");
  EXPECT_EQ(take(gen_asprintf("%I64u|%I64x", uint64_t{18446744073709551615u}, uint64_t{255})),
            "18446744073709551615|ff");
  EXPECT_EQ(take(gen_asprintf("\\\\.\\pipe\\KTXproc_%d_%d_%d", 41, 0, 7)),
            "\\\\.\\pipe\\KTXproc_41_0_7");
  EXPECT_EQ(take(forward("%s %s %d", "prog", "-opt", 99)), "prog -opt 99");
}

TEST(GenAsprintf, EmptyFormatIsOneNul) {
  char* text = nullptr;
  ktxtest::AllocRecord record = ktxtest::record_allocations([&] { text = gen_asprintf(""); });
  EXPECT_EQ(record.allocations, 1);
  EXPECT_EQ(record.last_size, 1u);
  EXPECT_EQ(take(text), "");
}

TEST(GenAsprintf, LongOutputsComeBackWholeAndInOrder) {
  // The brackets add two characters, so 1023 already makes 1025 and passes the inline part by one.
  for (int n : {1023, 1024, 1025, 1100, 5000, 70000}) {
    SCOPED_TRACE(n);
    std::string text = FilledSink::pattern(n);
    EXPECT_EQ(take(gen_asprintf("<%s>", text.c_str())), "<" + text + ">");
  }
}

TEST(GenAsprintf, ShortOutputsAllocateOnlyTheResult) {
  // Each pair is an output length and its allocations: up to 1024 characters only the result,
  // beyond that an overflow block as well.
  const std::pair<int, int> cases[] = {{0, 1}, {1024, 1}, {1025, 2}, {3000, 2}};
  for (auto [length, allocations] : cases) {
    std::string text = FilledSink::pattern(length);
    char* result = nullptr;
    ktxtest::AllocRecord record =
        ktxtest::record_allocations([&] { result = gen_asprintf("%s", text.c_str()); });
    EXPECT_EQ(record.allocations, allocations) << length << " characters";
    // Everything but the result is released before the call returns, so 1025 characters give 2 - 1
    // = 1 release.
    EXPECT_EQ(record.releases, allocations - 1) << length << " characters";
    EXPECT_EQ(take(result), text);
  }
}

TEST(GenAsprintf, NullFormatIsReported) {
  ktxtest::MessageCapture capture;
  EXPECT_EQ(gen_asprintf(nullptr), nullptr);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].level, GEN_LEVEL_ERROR);
  EXPECT_EQ(capture.messages()[0].text, "[gen_asprintf]: Format was NULL (illegal).");
}

TEST(GenGuardedVprintfCb, RefusesMissingFormatOrSink) {
  ktxtest::MessageCapture capture;
  gen_asprintf_sink sink;
  gen_asprintf_sink_init(&sink);
  // With both missing, only the format is reported, so it is checked before the sink.
  EXPECT_FALSE(format_into(nullptr, "caller", nullptr));
  EXPECT_FALSE(format_into(nullptr, "caller", "x"));
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(capture.messages()[0].text, "[caller]: Format was NULL (illegal).");
  EXPECT_EQ(capture.messages()[1].text, "[caller]: buf was NULL (illegal).");
  EXPECT_TRUE(format_into(&sink, "caller", "%d", 5));
  EXPECT_EQ(std::string(sink.inline_text, sink.inline_length), "5");
}

TEST(GenAsprintfSink, InlinePartHoldsExactly1024) {
  FilledSink full(1024);
  EXPECT_EQ(full.sink.inline_length, 1024);
  EXPECT_EQ(full.sink.overflow, nullptr);
  EXPECT_EQ(full.sink.overflow_length, 0);

  FilledSink spilled(1025);
  EXPECT_EQ(spilled.sink.inline_length, 1024);
  EXPECT_EQ(spilled.sink.overflow_length, 1);
  EXPECT_EQ(spilled.sink.overflow_capacity, 2);
  EXPECT_EQ(spilled.sink.overflow[0], FilledSink::pattern(1025)[1024]);
}

TEST(GenAsprintfSink, OverflowCapacityDoubles) {
  // A full block grows to twice the length then needed: character 1 gives 2, character 3 gives 6,
  // character 7 gives 14.
  const std::pair<int, int> cases[] = {{1, 2},  {2, 2},   {3, 6},   {6, 6},
                                       {7, 14}, {15, 30}, {31, 62}, {63, 126}};
  for (auto [overflow, capacity] : cases) {
    FilledSink filled(1024 + overflow);
    EXPECT_EQ(filled.sink.overflow_capacity, capacity) << overflow << " characters over";
  }
}

TEST(GenAsprintfSink, AppendSplitsAcrossTheInlineEnd) {
  FilledSink filled(1020);
  EXPECT_EQ(gen_asprintf_sink_append(&filled.sink, "0123456789", 10), 10);
  EXPECT_EQ(gen_asprintf_sink_append(&filled.sink, "zz", 0), 0);
  EXPECT_EQ(std::string(filled.sink.inline_text + 1020, 4), "0123");
  EXPECT_EQ(std::string(filled.sink.overflow, filled.sink.overflow_length), "456789");
  // Four characters fit inline and six spill in one step, so the capacity is 2 * 6 = 12. Adding
  // the six singly would end at 6.
  EXPECT_EQ(filled.sink.overflow_capacity, 12);
}

TEST(GenAsprintfSinkDeathTest, CapacityBeyondThirtyTwoBitsIsOutOfMemory) {
  // One more character needs 1073741825 places, and twice that exceeds INT32_MAX. No block stands
  // behind the lengths set here, so the check has to come before any copying.
  EXPECT_EXIT(
      {
        gen_asprintf_sink sink;
        gen_asprintf_sink_init(&sink);
        sink.inline_length = 1024;
        sink.overflow_capacity = sink.overflow_length = INT32_MAX / 2 + 1;
        gen_asprintf_sink_append(&sink, "x", 1);
      },
      ::testing::ExitedWithCode(3), "Out of memory \\(0x");
}

}  // namespace
