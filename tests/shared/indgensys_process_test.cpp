/*
 * Checks that argument quoting survives command line parsing, and that started programs, process
 * ids, liveness queries and CPU time limits behave as expected. Tests that need a child run this
 * same test program again: ChildRoleEnv puts a role and an output path into the environment, the
 * new copy reaches ProcessChild.Role, acts the role and reports through the file, and the parent
 * reads the report back. The environment object therefore has to live until the run returns. Steps
 * that replace, limit or end the process stand inside EXPECT_EXIT, so that the test program itself
 * goes on.
 */
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat_cmdline.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "support/capture.h"
#include "support/child_process.h"
#include "support/program_name.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using ktxtest::self_executable;

// An ordinary run has no role and skips this test. Started copies are led here by the filter in
// ktxtest::child_test_name, so a new name for this test has to be carried over there.
TEST(ProcessChild, Role) {
  if (ktxtest::child_role() == nullptr) GTEST_SKIP() << "acts only in a child run";
  ktxtest::act_child_role();
}

// The quoted text belongs to the caller, so it is copied and then released with gen_free_hook. It
// must not be null, because std::string cannot be built from a null pointer.
std::string quote_arg(const std::string& argument) {
  char* text = gen_quote_arg(argument.c_str());
  std::string result = text;
  gen_free_hook(text);
  return result;
}

// A command line that runs this test program with the arguments.
std::string self_command(const std::vector<std::string>& args) {
  // The program's own path is quoted too, so a build directory with a space in its name stays one
  // argument.
  std::string line = quote_arg(self_executable());
  for (const std::string& arg : args) line += " " + quote_arg(arg);
  return line;
}

// Arguments that a shell would change or split, or that need escapes to survive parsing.
const std::vector<std::string> tricky_arguments = {
    "plain",
    "two words",
    "tab\there",
    "say \"hi\"",
    "\"",
    "\"\"",
    "C:\\dir\\",
    "C:\\dir\\\\",
    "a\\\\\"b",
    "\\\\server\\share",
    "a\\b\\c",
    "ends with quote\"",
    "line\nbreak",
    "$HOME `id` ; | & > out *",
    "-",
    "\xc3\xbc\xc3\xa9",
};

struct QuoteCase {
  const char* argument;
  const char* expected;
};

TEST(QuoteArg, QuotesSoThatTheParserReadsTheArgumentBack) {
  const QuoteCase cases[] = {
      {"word", "\"word\""},
      {"", ""},
      {"two words", "\"two words\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"x\\\\", "\"x\\\\\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b", "\"a\\b\""},
      {"\\\"", "\"\\\\\\\"\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quote_arg(c.argument), c.expected) << c.argument;
    // At worst each character is doubled and two enclosing quotes are added: the two characters \"
    // become six.
    EXPECT_LE(std::strlen(c.expected), 2 * std::strlen(c.argument) + 2) << c.argument;
  }
  // Calls the function directly, since the helper above cannot take a null result.
  EXPECT_EQ(gen_quote_arg(nullptr), nullptr);
}

TEST(QuoteArg, EveryArgumentSurvivesTheCommandLineParser) {
  std::string line = "prog";
  for (const std::string& arg : tricky_arguments) line += " " + quote_arg(arg);
  std::vector<std::string> expected = {"prog"};
  expected.insert(expected.end(), tricky_arguments.begin(), tricky_arguments.end());
  EXPECT_EQ(plat::parse_command_line(line.c_str()), expected);
}

TEST(QuoteArg, LongestResultStaysWithinTwiceTheLengthPlusTwo) {
  std::string worst = "\\\"\\\"\\\\";
  std::string result = quote_arg(worst);
  EXPECT_EQ(result.size(), 2 * worst.size() + 2);
  EXPECT_EQ(plat::parse_command_line(("p " + result).c_str()),
            (std::vector<std::string>{"p", worst}));
}

class SystemTest : public ::testing::Test {
 protected:
  // Stands before out, whose initializer already asks it for a path.
  ktxtest::TempDir dir;
  std::string out = dir.file("out");
};

TEST_F(SystemTest, ChildReceivesEveryQuotedArgumentExactly) {
  ChildRoleEnv env("argv", out);
  ASSERT_EQ(gen_system(self_command(tricky_arguments).c_str()), 0);
  std::vector<std::string> expected = {self_executable()};
  expected.insert(expected.end(), tricky_arguments.begin(), tricky_arguments.end());
  // The report is split at NUL bytes because one of the arguments contains a line break. Its first
  // entry is the program path, which the command line put in front.
  EXPECT_EQ(read_nul_separated(out), expected);
}

TEST_F(SystemTest, ReturnsTheChildsExitCode) {
  // A POSIX exit status keeps eight bits, so 255 is the highest code that can come back.
  for (int code : {0, 1, 7, 255}) {
    ChildRoleEnv env("exit:" + std::to_string(code), "");
    EXPECT_EQ(gen_system(self_command({}).c_str()), code);
  }
}

// Follows the convention of shells: SIGTERM is 15 and gives 143, SIGKILL is 9 and gives 137.
TEST_F(SystemTest, SignalExitGives128PlusTheSignalNumber) {
  for (int signal : {SIGTERM, SIGKILL}) {
    ChildRoleEnv env("signal:" + std::to_string(signal), "");
    EXPECT_EQ(gen_system(self_command({}).c_str()), 128 + signal);
  }
}

TEST_F(SystemTest, ChildSharesOnlyTheStandardStreams) {
  // Deliberately left open and inheritable during the run. If it leaked into the child, the report
  // would have a fourth entry behind those of the three standard streams.
  ktxtest::ScopedFd held = ktxtest::open_inheritable(dir.file("held"));
  ChildRoleEnv env("streams", out);
  ktxtest::StderrCapture err;
  ASSERT_EQ(gen_system_ex(self_command({}).c_str(), ""), 0);
  EXPECT_EQ(err.text(), "err");
  std::vector<std::string> report = read_nul_separated(out);
  ASSERT_EQ(report.size(), 3u) << "a descriptor above 2 reached the child: " << report.back();
  EXPECT_NE(report[2], "/dev/null");
}

TEST_F(SystemTest, QuietRunSendsTheStreamsToTheNullDevice) {
  // The letter q counts wherever it stands, and the letters around it do not make the run fail.
  for (const char* options : {"q", "xqz"}) {
    ChildRoleEnv env("streams", out);
    ktxtest::StderrCapture err;
    ASSERT_EQ(gen_system_ex(self_command({}).c_str(), options), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(read_nul_separated(out),
              (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  }
}

TEST_F(SystemTest, CommandsThatCannotStartGiveMinusOne) {
  // The content is a valid script, so what stops it is the missing permission to execute.
  std::string not_executable = dir.write("plain.txt", "#!/bin/sh\nexit 0\n");
  std::filesystem::create_directory(dir.file("subdir"));
  const std::string lines[] = {"", "   ", "ktx-no-such-program-anywhere", dir.file("missing"),
                               quote_arg(not_executable), quote_arg(dir.file("subdir"))};
  // A result of -1 cannot be mixed up with a child's exit code, which lies between 0 and 255.
  for (const std::string& line : lines) EXPECT_EQ(gen_system(line.c_str()), -1) << line;
  EXPECT_EQ(gen_system(nullptr), -1);
}

TEST(Exec, ReplacesTheProcessAndTheProgramGetsEveryArgument) {
  ktxtest::TempDir dir;
  std::string out = dir.file("out");
  std::vector<std::string> args = {"renamed", "two words", "C:\\dir\\", "say \"hi\""};
  // Exit code 0 has to come from the new program, as the old one reaches _Exit(50) only when the
  // exec call returns. The first argument is "renamed" although another file is run, which shows
  // that argv[0] is passed on as given.
  EXPECT_EXIT(
      {
        // Set through the library, so the new program shows that its changes are inherited.
        gen_setenv("GTEST_FILTER", ktxtest::child_test_name);
        gen_setenv(ktxtest::child_role_variable, "argv");
        gen_setenv("GTEST_BRIEF", "1");
        gen_setenv(ktxtest::child_output_variable, out.c_str());
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        gen_execvp_quoted(self_executable().c_str(), argv.data());
        std::_Exit(50);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_nul_separated(out), args);
}

// These calls run in the test program itself, so one that succeeded by mistake would replace it.
TEST(Exec, FailureReturnsMinusOne) {
  const char* argv[] = {"x", "y", nullptr};
  const char* none[] = {nullptr};
  EXPECT_EQ(gen_execvp_quoted("ktx-no-such-program-anywhere", argv), -1);
  EXPECT_EQ(gen_execvp_quoted(nullptr, argv), -1);
  EXPECT_EQ(gen_execvp_quoted(self_executable().c_str(), nullptr), -1);
  EXPECT_EQ(gen_execvp_quoted(self_executable().c_str(), none), -1);
}

TEST(ProcessId, IsTheKernelsIdOfThisProcess) {
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self").string(), std::to_string(gen_getpid()));
}

TEST(ProcessAlive, ThisProcessIsAliveAndIdsOfNoProcessAreNot) {
  EXPECT_TRUE(gen_process_alive(gen_getpid()));
  // For kill(), 0 and negative ids address groups of processes, so a bare probe with them could
  // succeed. INT32_MAX lies above the ids that Linux hands out.
  for (int32_t pid : {0, -1, INT32_MIN, INT32_MAX}) EXPECT_FALSE(gen_process_alive(pid)) << pid;
}

// The order matters: between its end and the reaping the child still holds its id as a zombie, and
// that state must already count as not alive.
TEST(ProcessAlive, ChildIsAliveUntilItEndsAndNotAfterItIsReaped) {
  ktxtest::ChildProcess child("wait-input");
  int pid = child.pid();
  EXPECT_TRUE(gen_process_alive(pid));
  child.close_input();
  ASSERT_TRUE(child.wait_ended(20000));
  EXPECT_FALSE(gen_process_alive(pid)) << "an ended child that is not yet reaped";
  ktxtest::ChildStatus status;
  ASSERT_TRUE(child.reap(20000, status));
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(gen_process_alive(pid));
}

TEST(ProcessAlive, ProcessThatMayNotBeQueriedCountsAsNotAlive) {
  if (!ktxtest::running_as_root()) GTEST_SKIP() << "needs a process of another user";
  // Read before the child is split off, so that the child asks about the test process and not
  // about itself. Only root can switch to another user, hence the skip above.
  int32_t parent = gen_getpid();
  EXPECT_EXIT(
      {
        ktxtest::become_unprivileged();
        std::_Exit(gen_process_alive(parent) ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CpuTimeLimit, ProcessIsStoppedOnceItHasUsedItsTime) {
  EXPECT_EXIT(
      {
        gen_set_cpu_time_limit(1);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        volatile uint64_t spins = 0;
        while (std::chrono::steady_clock::now() < give_up) spins = spins + 1;
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGXCPU), "");
}

// With the hard limit lowered to 100, a request for 200 is refused. The process then has to end
// with code 1 and a message under the name set by the guard, not run on without a limit.
TEST(CpuTimeLimit, LimitThatCannotBeSetEndsTheProcess) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        ktxtest::lower_cpu_hard_limit(100);
        gen_set_cpu_time_limit(200);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "^svc: fatal: could not set information of job object: 22");
}

}  // namespace
