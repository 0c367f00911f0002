/*
 * Exercises the gen_spawn family and gen_wait_processes by starting this test binary as its own
 * child. A ChildRoleEnv tells the child what to do and where to write its findings; the spawn
 * yields a handle, finish() waits on it and closes it, and only then is the report file read.
 * Tests that change process-wide state, such as the quote-ampersand switch, the working directory
 * or the hide-console mode, put it back so that later tests start from the same state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/plat_handles.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_testing.h"
#include "support/capture.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::read_file;

namespace fs = std::filesystem;
using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using Args = std::vector<std::string>;

constexpr uint32_t bound_ms = 20000;

// A NULL-terminated vector pointing into texts.
std::vector<const char*> vector_of(const Args& texts) {
  std::vector<const char*> argv;
  // The pointers hold only while texts lives and its strings stay unchanged.
  for (const std::string& text : texts) argv.push_back(text.c_str());
  argv.push_back(nullptr);
  return argv;
}

// Restores the quote-ampersand switch.
class QuoteAmpersandScope {
 public:
  // The switch is a global, so the old value is put back by the destructor, even when a failed
  // assertion leaves the test early.
  explicit QuoteAmpersandScope(int32_t value) : _saved(gen_quote_ampersand) {
    gen_quote_ampersand = value;
  }
  ~QuoteAmpersandScope() { gen_quote_ampersand = _saved; }

 private:
  int32_t _saved;
};

class SpawnTest : public ::testing::Test {
 protected:
  SpawnTest() { env.unset("COMSPEC"); }

  // The exit code of a started child once it has ended; its handle is closed.
  uint32_t finish(int started, int32_t handle) {
    EXPECT_NE(started, 0);
    EXPECT_NE(handle, plat::no_process);
    // An EXPECT does not end the function, so a failed start has to return here instead of waiting
    // on a handle that was never given. No test expects 0xDEAD.
    if (started == 0) return 0xDEAD;
    uint32_t code = 0xBAD;
    // The wait returns the handle that ended, which for a single child must be the one passed in;
    // a time-out would return 0.
    EXPECT_EQ(gen_wait_processes(&code, false, bound_ms, &handle, 1), handle);
    plat::close_process_handle(handle);
    return code;
  }

  // The argument vector this program received when started by gen_spawn_argv.
  Args child_argv(const char* program, const Args& args) {
    ChildRoleEnv role("argv", out);
    std::vector<const char*> argv = vector_of(args);
    // The args passed in include the first element, so the caller also decides what the child sees
    // as its own name.
    int32_t handle = -1;
    int started = gen_spawn_argv(program, argv.data(), nullptr, &handle, -1, -1, -1, 0, nullptr);
    EXPECT_EQ(finish(started, handle), 0u);
    return read_nul_separated(out);
  }

  ktxtest::EnvGuard env;
  ktxtest::TempDir dir;
  std::string out = dir.file("out");
  std::string self = ktxtest::self_executable();
};

// Covers blanks, tabs, quotes, ampersands, empty text and backslashes in front of a quote or at
// the end. The plain word at the end shows that the lone backslash before it did not swallow the
// next argument.
const Args awkward_arguments = {"plain", "a b",       "with\"quote", "say \"hi\"", "trail\\",
                                " \\",   "x y\\\\",   "two\\\\",     "a\\\"b",     "a\\\"b c",
                                "",      "tab\there", "a&b",         "a & b",      "\\\\srv\\share",
                                "\"\"",  "-opt=v",    "\\",          "last"};

TEST_F(SpawnTest, ArgumentsReachTheChildExactlyAsGiven) {
  // The switch may change how the line is spelled, but not what the child receives.
  for (int32_t quote_ampersand : {1, 0}) {
    QuoteAmpersandScope scope(quote_ampersand);
    Args args = {self};
    args.insert(args.end(), awkward_arguments.begin(), awkward_arguments.end());
    EXPECT_EQ(child_argv(self.c_str(), args), args) << "quote ampersand " << quote_ampersand;
  }
}

TEST(SpawnCommandLine, IsBuiltByteExact) {
  struct Case {
    Args argv;
    int32_t quote_ampersand;
    const char* line;
  };
  const Case cases[] = {
      {{"tool", "a b", "c"}, 1, R"("tool" "a b" c)"},
      {{"tool"}, 1, R"("tool")"},
      {{"tool", " \\"}, 1, R"("tool" " \\")"},
      {{"tool", "x y\\\\"}, 1, R"("tool" "x y\\\\")"},
      {{"tool", "a\\b"}, 1, R"("tool" a\b)"},
      {{"tool", "two\\\\"}, 1, R"("tool" two\\)"},
      {{"tool", "say \"hi\""}, 1, R"("tool" "say \"hi\"")"},
      {{"tool", "a\\\"b"}, 1, R"("tool" "a\\\"b")"},
      {{"tool", "a&b"}, 1, R"("tool" "a&b")"},
      {{"tool", "a&b"}, 0, R"("tool" a&b)"},
      {{"tool", "", "x"}, 1, R"("tool" "" x)"},
      {{"tool", "a\tb"}, 1, "\"tool\" \"a\tb\""},
      {{"my tool", "x"}, 1, R"("my tool" x)"},
  };
  for (const Case& c : cases) {
    QuoteAmpersandScope scope(c.quote_ampersand);
    std::vector<const char*> argv = vector_of(c.argv);
    // Builds the text without starting a process, so the names need not exist.
    EXPECT_EQ(ut_spawn_command_line_for_testing(argv.data()), c.line) << c.line;
  }
}

TEST_F(SpawnTest, ExitCodesArriveThroughTheWait) {
  // 255 is the largest value an ordinary POSIX exit status carries.
  for (int code : {0, 3, 255}) {
    ChildRoleEnv role("exit:" + std::to_string(code), "");
    int32_t handle = -1;
    int started = gen_spawn_program(self.c_str(), &handle, -1, -1, -1, 0);
    EXPECT_EQ(finish(started, handle), static_cast<uint32_t>(code));
  }
}

TEST_F(SpawnTest, WaitsTimeOutOnRunningChildrenAndEndWithTheFirstOrTheLast) {
  // Held by pointer so that the test can close the pipe at a chosen moment and so let the waiting
  // child end.
  auto input = std::make_unique<ktxtest::TestPipe>(ktxtest::make_pipe());
  std::vector<const char*> argv = {self.c_str(), nullptr};
  int32_t running = 0, ended = 0;
  {
    ChildRoleEnv role("wait-input", "");
    // Each start has its own block, so that one role is gone before the next is set. The child
    // already has its copy of the environment.
    ASSERT_NE(gen_spawnv(self.c_str(), argv.data(), &running, input->read_end.get(), -1, -1, 0), 0);
  }
  {
    ChildRoleEnv role("exit:9", "");
    ASSERT_NE(gen_spawnv(self.c_str(), argv.data(), &ended, -1, -1, -1, 0), 0);
  }
  const int32_t handles[2] = {running, ended};
  uint32_t code = 0xBAD;
  // A zero time-out only looks, and the result 0 means that no child has ended yet.
  EXPECT_EQ(gen_wait_processes(&code, false, 0, handles, 1), 0);
  // With false one ended child is enough, and the code is that child's.
  EXPECT_EQ(gen_wait_processes(&code, false, bound_ms, handles, 2), ended);
  EXPECT_EQ(code, 9u);
  // With true all must have ended, so the running child keeps this wait going until its 50
  // milliseconds are over.
  EXPECT_EQ(gen_wait_processes(&code, true, 50, handles, 2), 0);
  input.reset();
  code = 0xBAD;
  // The handle and code now belong to the child that ended last, not to the one that returned 9.
  EXPECT_EQ(gen_wait_processes(&code, true, bound_ms, handles, 2), running);
  EXPECT_EQ(code, 0u);
  // The code pointer may be null. Both children have ended, and the one standing first in the
  // array is returned.
  EXPECT_EQ(gen_wait_processes(nullptr, false, 0, handles, 2), running);
  for (int32_t handle : handles) plat::close_process_handle(handle);
  // Closed handles and an empty array are errors, told apart from a time-out by -1 instead of 0.
  EXPECT_EQ(gen_wait_processes(&code, false, 0, handles, 2), -1);
  EXPECT_EQ(gen_wait_processes(&code, false, 0, handles, 0), -1);
}

TEST_F(SpawnTest, TheChildStartsInTheWorkingDirectoryGiven) {
  fs::create_directories(dir.file("work dir/below"));
  ChildRoleEnv role("cwd", out);
  std::vector<const char*> argv = {self.c_str(), nullptr};
  std::string work = dir.file("work dir/below");
  int32_t handle = -1;
  int started = gen_spawnv_dir(self.c_str(), argv.data(), work.c_str(), &handle, -1, -1, -1, 0);
  EXPECT_EQ(finish(started, handle), 0u);
  EXPECT_EQ(read_nul_separated(out), Args{work});
}

TEST_F(SpawnTest, AnEnvironmentBlockIsTheChildsWholeEnvironment) {
  // The block replaces the inherited environment, so it must itself carry the test filter, the
  // role and the output path. Without them the child would not know what to do or where to report.
  const Args entries = {
      std::string("GTEST_FILTER=") + ktxtest::child_test_name,
      std::string(ktxtest::child_role_variable) + "=env",
      std::string(ktxtest::child_output_variable) + "=" + out,
      "A=1",
  };
  std::string block;
  // Each entry ends with its own zero, and the one c_str() adds after the last ends the whole
  // block.
  for (const std::string& entry : entries) block += entry + '\0';
  std::vector<const char*> argv = {self.c_str(), nullptr};
  int32_t handle = -1;
  int started =
      gen_spawn_argv(self.c_str(), argv.data(), nullptr, &handle, -1, -1, -1, 0, block.c_str());
  EXPECT_EQ(finish(started, handle), 0u);
  Args got = read_nul_separated(out);
  // Compared as sets: the order is left open, but a missing or added variable fails.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            std::set<std::string>(entries.begin(), entries.end()));
}

TEST_F(SpawnTest, GivenStandardHandlesReplaceAllThreeAndAMissingOneIsTheNullDevice) {
  ktxtest::ScopedFd child_out = ktxtest::open_inheritable(dir.file("child-out"));
  ktxtest::ScopedFd child_err = ktxtest::open_inheritable(dir.file("child-err"));
  ChildRoleEnv role("streams", out);
  int32_t handle = -1;
  // Input is -1 while the other two are given, so the child gets the null device there and not
  // this process's input.
  int started = gen_spawn_program(self.c_str(), &handle, -1, child_out.get(), child_err.get(), 0);
  EXPECT_EQ(finish(started, handle), 0u);
  EXPECT_EQ(read_file(dir.file("child-out")), "out");
  EXPECT_EQ(read_file(dir.file("child-err")), "err");
  EXPECT_EQ(read_nul_separated(out),
            (Args{"/dev/null", dir.file("child-out"), dir.file("child-err")}));
}

TEST_F(SpawnTest, WithoutStandardHandlesTheChildSharesThisProcesssStreams) {
  ChildRoleEnv role("streams", out);
  // Redirects this process's standard error before the start, so that the child inherits the
  // redirected stream.
  ktxtest::StderrCapture capture;
  int32_t handle = -1;
  int started = gen_spawn_program(self.c_str(), &handle, -1, -1, -1, 0);
  EXPECT_EQ(finish(started, handle), 0u);
  EXPECT_EQ(capture.text(), "err");
}

TEST_F(SpawnTest, ABareNameIsSearchedAlongThePathOnly) {
  // Gives the program a name meant to be found in this directory alone, which makes the result
  // depend on where the search looks.
  fs::create_symlink(self, dir.file("ktx_only_here"));
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  // Follows each change of directory, so that no remembered directory is used for the next start.
  gen_clearcwdcache();
  ChildRoleEnv role("exit:0", "");
  int32_t handle = -1;
  // The link lies in the current directory, yet a bare name does not find it. With ./ in front the
  // same file starts.
  EXPECT_EQ(gen_spawn_program("ktx_only_here", &handle, -1, -1, -1, 0), 0);
  EXPECT_EQ(handle, plat::no_process);
  int started = gen_spawn_program("./ktx_only_here", &handle, -1, -1, -1, 0);
  // Put back before the checks, so that the rest of the test runs in the usual directory.
  fs::current_path(saved);
  gen_clearcwdcache();
  EXPECT_EQ(finish(started, handle), 0u);
  env.set("PATH", dir.path());
  started = gen_spawn_program("ktx_only_here", &handle, -1, -1, -1, 0);
  EXPECT_EQ(finish(started, handle), 0u);
}

TEST_F(SpawnTest, FailuresStartNothingAndGiveNoHandle) {
  std::string missing = dir.file("missing");
  // A vector without even a first element, which has to fail just as a null vector does.
  const char* none[] = {nullptr};
  int32_t handle = -1;
  EXPECT_EQ(gen_spawn_program(missing.c_str(), &handle, -1, -1, -1, 0), 0);
  EXPECT_EQ(handle, plat::no_process);
  // Reset before each call, so that a handle value left by the previous failure cannot satisfy the
  // check.
  handle = -1;
  EXPECT_EQ(gen_spawnv(self.c_str(), none, &handle, -1, -1, -1, 0), 0);
  EXPECT_EQ(handle, plat::no_process);
  handle = -1;
  EXPECT_EQ(gen_spawnv(self.c_str(), nullptr, &handle, -1, -1, -1, 0), 0);
  EXPECT_EQ(handle, plat::no_process);
  handle = -1;
  std::vector<const char*> argv = {self.c_str(), nullptr};
  EXPECT_EQ(gen_spawnv_dir(self.c_str(), argv.data(), missing.c_str(), &handle, -1, -1, -1, 0), 0);
  EXPECT_EQ(handle, plat::no_process);
}

TEST_F(SpawnTest, ABatchFileRunsThroughTheCommandShellNamedInComspec) {
  // This program takes the place of the command shell and reports the vector it was given, so no
  // batch file has to exist.
  env.set("COMSPEC", self);
  EXPECT_EQ(child_argv("run.bat", {"run.bat", "x y"}), (Args{self, "/c", "run.bat", "x y"}));
  EXPECT_EQ(child_argv("RUN.BAT", {"RUN.BAT"}), (Args{self, "/c", "RUN.BAT"}));
  // Only a batch file named both as the program and in the vector goes through the shell.
  EXPECT_EQ(child_argv(self.c_str(), {"run.bat", "x"}), (Args{"run.bat", "x"}));
  env.set("COMSPEC", "");
  const char* argv[] = {"run.bat", nullptr};
  int32_t handle = -1;
  EXPECT_EQ(gen_spawnv("run.bat", argv, &handle, -1, -1, -1, 0), 0);
}

TEST_F(SpawnTest, HideConsoleModeIsKeptAndADetachedStartStillRuns) {
  // The call returns the mode it replaces, which is kept here to be restored further down.
  int32_t before = gen_set_hide_console(1);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(gen_get_hide_console(), 1);
  ChildRoleEnv role("exit:0", "");
  int32_t handle = -1;
  int started = gen_spawn_program(self.c_str(), &handle, -1, -1, -1, gen_detached_process);
  // Returns 1, which shows that the detached start left the mode alone.
  EXPECT_EQ(gen_set_hide_console(before), 1);
  EXPECT_EQ(finish(started, handle), 0u);
}

}  // namespace
