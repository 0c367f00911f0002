/*
 * Drives the default message writer at chosen levels and compares the exact text on stderr, the
 * counters, errno and the copy sent to the trace log. Most tests go through the helper message(),
 * which packs its arguments into a va_list and calls the writer directly. A guard supplies the
 * program name, and errno is set just before a call where the result depends on it. The last test
 * works from the other side: it calls the public functions and checks which level each hands to
 * the message hook.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "support/capture.h"
#include "support/fake_skeld_host.h"
#include "support/program_name.h"

namespace {

// Calls the default writer itself rather than the hook, so a capture installed on the hook could
// not divert the text.
void message(unsigned level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gen_default_message(level, format, args);
  va_end(args);
}

struct LevelCase {
  unsigned level;
  const char* format;
  const char* expected;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level; }

class MessageLineTest : public testing::TestWithParam<LevelCase> {};

TEST_P(MessageLineTest, WritesNamePrefixTextAndOneLineEnd) {
  const LevelCase& c = GetParam();
  ktxtest::ProgramNameGuard name("svc");
  ktxtest::StderrCapture err;
  // Levels from 100 upwards may append the text for errno, so a leftover value would add words to
  // the rows with 100 and 103.
  errno = 0;
  message(c.level, c.format, "Foo");
  EXPECT_EQ(err.text(), c.expected);
}

// Level 103 shows the same prefix as 3, and levels 0, 7 and 100 show the name without a prefix.
// Level 6 prints the text alone. A line end already in the format is not doubled. An empty format
// still ends its line, but a null one does not.
INSTANTIATE_TEST_SUITE_P(
    Levels, MessageLineTest,
    testing::Values(LevelCase{0, "plain %s", "svc: plain Foo\n"},
                    LevelCase{1, "%s", "svc: disaster: Foo\n"},
                    LevelCase{2, "%s\n", "svc: fatal: Foo\n"},
                    LevelCase{3, "%s", "svc: error: Foo\n"},
                    LevelCase{4, "Unknown switch name %s, ignoring.\n",
                              "svc: warning: Unknown switch name Foo, ignoring.\n"},
                    LevelCase{5, "%s", "svc: info: Foo\n"},
                    LevelCase{6, "%s", "Foo\n"},
                    LevelCase{7, "%s", "svc: Foo\n"},
                    LevelCase{100, "%s", "svc: Foo\n"},
                    LevelCase{103, "%s", "svc: error: Foo\n"},
                    LevelCase{3, "", "svc: error: \n"},
                    LevelCase{3, nullptr, "svc: error: "}),
    [](const testing::TestParamInfo<LevelCase>& param_info) {
      // The index is part of the name because level 3 occurs in several rows and GoogleTest
      // requires unique names.
      return "Level" + std::to_string(param_info.param.level) + "Case" + std::to_string(param_info.index);
    });

TEST(MessageOutput, NoProgramNameMeansNoNameColumn) {
  ktxtest::StderrCapture err;
  message(4, "careful");
  EXPECT_EQ(err.text(), "warning: careful\n");
}

TEST(MessageOutput, ErrnoLevelAppendsTheErrorTextAndClearsErrno) {
  ktxtest::ProgramNameGuard name("svc");
  ktxtest::StderrCapture err;
  // The appended text is looked up from this value, and errno is cleared once it has been
  // reported.
  errno = 2;
  message(103, "open %s", "x");
  EXPECT_EQ(err.text(), std::string("svc: error: open x: ") + std::strerror(2) + "\n");
  EXPECT_EQ(errno, 0);
}

TEST(MessageOutput, ErrnoIsPreservedByOtherLevels) {
  ktxtest::StderrCapture err;
  errno = 2;
  message(3, "text");
  EXPECT_EQ(errno, 2);
  // Set again so that the second call does not depend on what the first left behind. Level 107 has
  // no prefix but still appends the error text and clears errno.
  errno = 2;
  message(107, "text");
  EXPECT_EQ(err.text(), std::string("error: text\n") + "text: " + std::strerror(2) + "\n");
  EXPECT_EQ(errno, 0);
}

TEST(MessageOutput, LongTextIsPrintedWhole) {
  ktxtest::StderrCapture err;
  std::string text(5000, 'x');
  message(6, "%s", text.c_str());
  EXPECT_EQ(err.text(), text + "\n");
}

TEST(MessageOutput, CountsPerLevelAndTotalsTheSeriousOnes) {
  ktxtest::StderrCapture err;
  // The counters are global to the process and may already be above zero, so the test compares
  // differences.
  uint32_t warnings = gen_error_count[4];
  uint32_t errors = gen_error_count[3];
  uint32_t total = gen_error_total;
  message(4, "w");
  // Level 103 counts as an error under index 3. It alone raises the total: the warning has only
  // its own counter, and level 100 leaves the total as it was.
  message(103, "e");
  message(100, "uncounted");
  EXPECT_EQ(gen_error_count[4], warnings + 1);
  EXPECT_EQ(gen_error_count[3], errors + 1);
  EXPECT_EQ(gen_error_total, total + 1);
}

struct LogCopyCase {
  unsigned level;
  const char* format;
  const char* channel;
  const char* line;
};

TEST(MessageOutput, CopiesTheLineWithoutTheAddedLineEndToTheTraceLog) {
  // The log copy leaves off the line end that stderr gets, but keeps one that was in the format,
  // as the warning row shows. Levels 0 and 6 have no channel of their own and share the fallback
  // name.
  const LogCopyCase cases[] = {
      {3, "bad %s", "error", "svc: error: bad Foo"},
      {4, "kept %s\n", "warning", "svc: warning: kept Foo\n"},
      {0, "%s", "DOMESSAGE Unknown Code", "svc: Foo"},
      {6, "%s", "DOMESSAGE Unknown Code", "Foo"},
      {105, "%s", "info", "svc: info: Foo"},
  };
  ktxtest::ProgramNameGuard name("svc");
  ktxtest::StderrCapture err;
  for (const auto& c : cases) {
    // A new host for each row keeps the lines apart; two rows use the same channel, and each
    // expects exactly one line.
    ktxtest::FakeSkeldHost host;
    errno = 0;
    message(c.level, c.format, "Foo");
    EXPECT_EQ(host.texts(c.channel), std::vector<std::string>{c.line}) << c.format;
  }
}

TEST(MessageOutput, TraceLogCopyHoldsTheErrorTextAndIsCutAt4095Characters) {
  ktxtest::ProgramNameGuard name("svc");
  ktxtest::StderrCapture err;
  ktxtest::FakeSkeldHost host;
  errno = 2;
  message(103, "open");
  EXPECT_TRUE(host.has_text("error", std::string("svc: error: open: ") + std::strerror(2)));
  host.clear();
  std::string text(5000, 'y');
  message(3, "%s", text.c_str());
  // The limit covers the whole line, prefix included: "svc: error: " takes 12 characters, which
  // leaves room for 4083 of the 5000.
  std::string expected = ("svc: error: " + text).substr(0, 4095);
  EXPECT_EQ(host.texts("error"), std::vector<std::string>{expected});
}

TEST(MessageFunctions, PassTheirLevelsToTheHook) {
  ktxtest::MessageCapture capture;
  gen_error("e%d", 1);
  gen_warning("w");
  gen_info("i");
  gen_rawmsg("r");
  gen_error_perror("p");
  std::vector<unsigned> levels;
  for (const auto& m : capture.messages()) levels.push_back(m.level);
  EXPECT_EQ(levels, (std::vector<unsigned>{3, 4, 5, 6, 103}));
  EXPECT_EQ(capture.messages()[0].text, "e1");
}

}  // namespace
