/*
 * Checks the calls that take a whole command line in shell spelling: counting and converting
 * quotes, a leading cd, batch files, and a run whose output goes to a file. The fixture starts
 * this test binary as the child under a role, waits for it, and the test then reads the file in
 * which the child noted its arguments, directory or streams. COMSPEC is unset when the fixture is
 * built, so a test that wants a command shell has to name one itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/plat_handles.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/capture.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::read_file;

namespace fs = std::filesystem;
using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using Args = std::vector<std::string>;

// An upper limit for waits in milliseconds; a child that ends sooner does not use it up.
constexpr uint32_t bound_ms = 20000;

TEST(CountQuotes, CountsDoubleQuotesOnly) {
  EXPECT_EQ(gen_count_quotes(nullptr), 0);
  EXPECT_EQ(gen_count_quotes(""), 0);
  EXPECT_EQ(gen_count_quotes("'a' b"), 0);
  // The quote behind the backslash counts too: two around a, the escaped one and the last make
  // four.
  EXPECT_EQ(gen_count_quotes(R"("a" \" b")"), 4);
}

TEST(UnixToWindowsQuotes, ApostrophesBecomeDoubleQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Within apostrophes an inner double quote gains a backslash, while an apostrophe within double
  // quotes stays. An escaped quote opens nothing, so in \"'x' the apostrophes are still converted.
  // An apostrophe that is never closed still turns what follows into quoted text: x 'y "z gives x
  // "y \"z.
  const Case cases[] = {
      {"", ""},
      {"'a b'", R"("a b")"},
      {R"('say "hi"')", R"("say \"hi\"")"},
      {R"("it's")", R"("it's")"},
      {R"(a\'b)", R"(a\'b)"},
      {R"(\"'x')", R"(\""x")"},
      {R"('a\'b')", R"("a\'b")"},
      {R"(tail\)", R"(tail\)"},
      {R"(x 'y "z)", R"(x "y \"z)"},
      {"plain words", "plain words"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ktxtest::take(gen_unix_to_windows_quotes(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(ktxtest::take(gen_unix_to_windows_quotes(nullptr)), "");
}

class ShellCommandTest : public ::testing::Test {
 protected:
  ShellCommandTest() { env.unset("COMSPEC"); }

  // Starts line acting out role and waits for it; false when it did not start.
  bool run(const std::string& line, const std::string& role) {
    ChildRoleEnv child(role, out);
    int32_t handle = -1;
    if (gen_spawn_shell_command(line.c_str(), &handle, -1, -1, -1, 0) == 0) {
      EXPECT_EQ(handle, plat::no_process);
      return false;
    }
    // A value no child here returns, so the zero expected below must have been written by the
    // wait.
    uint32_t code = 0xBAD;
    EXPECT_EQ(gen_wait_processes(&code, false, bound_ms, &handle, 1), handle);
    EXPECT_EQ(code, 0u);
    plat::close_process_handle(handle);
    return true;
  }

  ktxtest::EnvGuard env;
  ktxtest::TempDir dir;
  std::string out = dir.file("out");
  std::string self = ktxtest::self_executable();
};

TEST_F(ShellCommandTest, TheCommandIsSplitAfterShellQuotingIsTurnedIntoWindowsQuoting) {
  struct Case {
    std::string line;
    Args argv;
  };
  // Blanks before the program are skipped, and text stuck to its closing quote is dropped:
  // "self"junk x arrives as self and x.
  const Case cases[] = {
      {"\"" + self + "\" 'a b' c", {self, "a b", "c"}},
      {" \t " + self + " x", {self, "x"}},
      {self, {self}},
      {"\"" + self + "\"junk x", {self, "x"}},
      {self + " 'say \"hi\"' \"it's\"", {self, "say \"hi\"", "it's"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run(c.line, "argv")) << c.line;
    EXPECT_EQ(read_nul_separated(out), c.argv) << c.line;
  }
}

TEST_F(ShellCommandTest, ALeadingCdStartsTheCommandInThatDirectory) {
  // The blank in the name makes the quotes around the directory matter.
  fs::create_directories(dir.file("one two"));
  const std::string target = dir.file("one two");
  // The second spelling also puts blanks between the closing quote and the semicolon.
  for (const std::string& spelled : {"'" + target + "'", "\"" + target + "\"" + " \t"}) {
    std::string line = "cd " + spelled + ";  \"" + self + "\"";
    ASSERT_TRUE(run(line, "cwd")) << line;
    EXPECT_EQ(read_nul_separated(out), Args{target}) << line;
  }
}

TEST_F(ShellCommandTest, BrokenLinesFailBeforeAnyProcessIsMade) {
  // In order: an empty line, a program quote never closed, a cd with nothing behind it, a cd with
  // only blanks behind it, no semicolon between directory and command, and a program that does not
  // exist.
  const std::string lines[] = {
      "",
      "\"" + self + " x",
      "cd " + dir.path() + ";",
      "cd " + dir.path() + "; \t ",
      "cd " + dir.path() + " " + self,
      dir.file("missing") + " x",
  };
  for (const std::string& line : lines) EXPECT_FALSE(run(line, "argv")) << line;
  int32_t handle = -1;
  // Called directly because run() takes a std::string, which cannot stand for a null line.
  EXPECT_EQ(gen_spawn_shell_command(nullptr, &handle, -1, -1, -1, 0), 0);
  EXPECT_EQ(handle, plat::no_process);
}

TEST_F(ShellCommandTest, ABatchFileOnTheLineRunsThroughComspec) {
  // This program plays the command shell, so it reports the vector the shell would get. The batch
  // file itself need not exist, as only its name is passed on.
  env.set("COMSPEC", self);
  ASSERT_TRUE(run("run.bat x 'y z'", "argv"));
  EXPECT_EQ(read_nul_separated(out), (Args{self, "/c", "run.bat", "x", "y z"}));
  ASSERT_TRUE(run("\"Run.Bat\" x", "argv"));
  EXPECT_EQ(read_nul_separated(out), (Args{self, "/c", "Run.Bat", "x"}));
}

class RunToFileTest : public ShellCommandTest {};

TEST_F(RunToFileTest, OutputOverwritesTheFileFromItsStartAndStandardErrorStaysOurs) {
  std::string file = dir.write("log", "0123456789");
  ChildRoleEnv child("streams", out);
  // Must be in place before the run, since the child inherits whatever standard error is at that
  // moment.
  ktxtest::StderrCapture capture;
  EXPECT_EQ(gen_run_to_file(("\"" + self + "\"").c_str(), file.c_str()), 0);
  // The file is not truncated: out replaces 012 and the remaining 3456789 stays.
  EXPECT_EQ(read_file(file), "out3456789");
  EXPECT_EQ(capture.text(), "err");
  Args report = read_nul_separated(out);
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[0], "/dev/null");
  EXPECT_EQ(report[1], file);
}

TEST_F(RunToFileTest, TheResultIsTheExitStatusOrMinusOne) {
  std::string file = dir.file("new-log");
  {
    ChildRoleEnv child("exit:6", "");
    EXPECT_EQ(gen_run_to_file(self.c_str(), file.c_str()), 6);
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(gen_run_to_file(dir.file("missing").c_str(), file.c_str()), -1);
  // The program is fine here, but the file cannot be opened because its directory does not exist.
  EXPECT_EQ(gen_run_to_file(self.c_str(), dir.file("no-dir/log").c_str()), -1);
  EXPECT_EQ(gen_run_to_file("", nullptr), -1);
}

}  // namespace
