/*
 * Checks the calls that end the program on an error: what they print, with or without the program
 * name, and which exit code they give. Calls that exit run in a child process through EXPECT_EXIT,
 * while those that return are watched with a message capture in the test itself.
 */
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "shared/indgen.h"
#include "support/capture.h"
#include "support/program_name.h"

namespace {

// The anchors in the pattern make it cover the full error output, so an extra line or a doubled
// newline fails.
TEST(Fatal, ReportsAtFatalLevelAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_fatal(9, "bad %s\n", "thing");
      },
      testing::ExitedWithCode(9), "^svc: fatal: bad thing\n$");
}

// The text has no newline here and one is added; the test above passes its own and gets no second
// one.
TEST(Fatal, CodeZeroPrintsWithoutPrefixAndExitsWithZero) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_fatal(0, "done");
      },
      testing::ExitedWithCode(0), "^svc: done\n$");
}

TEST(Fatal, PerrorAddsTheSystemErrorText) {
  // The wording comes from strerror because it differs between platforms.
  std::string expected = std::string("^svc: fatal: cannot open: ") + std::strerror(2) + "\n$";
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        errno = 2;
        gen_fatal_perror(4, "cannot open");
      },
      testing::ExitedWithCode(4), expected);
}

TEST(Assert, TrueConditionDoesNothing) {
  ktxtest::MessageCapture capture;
  gen_assert(1, "x", "file", 1, 0);
  gen_assertf(1, "never %d", 1);
  EXPECT_TRUE(capture.messages().empty());
}

TEST(Assert, ReportsTheExpressionAndExitsWith1) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_assert(0, "db != ((void *)0)", "../src/shared/gen_switch", 71, 0);
      },
      testing::ExitedWithCode(1),
      "^Assertion \\(db != \\(\\(void \\*\\)0\\)\\) failed in '../src/shared/gen_switch' on line 71 "
      "in svc\n$");
}

// The text "x" or a null pointer stands for no useful expression. The id then appears in brackets,
// or is left out when it is 0, and the program name is not printed.
TEST(Assert, PlaceholderExpressionUsesTheShortFormWithTheId) {
  EXPECT_EXIT(gen_assert(0, "x", "path", 7, 12), testing::ExitedWithCode(1),
              "^Assertion \\[12\\] failed in 'path' on line 7\n$");
  EXPECT_EXIT(gen_assert(0, nullptr, "path", 8, 0), testing::ExitedWithCode(1),
              "^Assertion failed in 'path' on line 8\n$");
}

TEST(Assert, PrintfFormReportsAtLevelZero) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_assertf(0, "value %d out of range", 42);
      },
      testing::ExitedWithCode(1), "^svc: assertion: value 42 out of range\n$");
}

// This call only reports: it returns to the caller, so the captured message can be examined
// afterwards.
TEST(Assert, ReportGoesToTheAssertionHookAtLevel6) {
  ktxtest::MessageCapture capture;
  gen_assert_report("report %d", 5);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].level, 6u);
  EXPECT_EQ(capture.messages()[0].text, "report 5");
}

}  // namespace
