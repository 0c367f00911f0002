/*
 * Spawns this test program as a child and checks what arrived there: directory, streams,
 * environment, arguments and exit code. The parent sets a role and an output path in the
 * environment, the child runs the single role test, writes its findings to that path, and the
 * parent reads them after waiting for the end. Reading earlier could find the report incomplete.
 * The search tests use a link to the same program instead, where exit code 5 shows that the right
 * file was started.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat_path.h"
#include "platform/plat_process.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::read_file;

using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using ktxtest::self_executable;
namespace fs = std::filesystem;

// The child side of the tests below. In a normal run no role is set and it skips; in a child the
// role decides what is done.
TEST(ProcessChild, Role) {
  if (ktxtest::child_role() == nullptr) GTEST_SKIP() << "acts only in a child run";
  ktxtest::act_child_role();
}

// The working directory for a scope.
class CwdGuard {
 public:
  // The old directory is saved in the initializer, before the body changes it; the destructor goes
  // back there even when a test returns early.
  explicit CwdGuard(const std::string& dir) : _saved(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(_saved); }

 private:
  fs::path _saved;
};

class SpawnTest : public ::testing::Test {
 protected:
  // Starts the request and waits for the child; its exit code, or -1 with a failure.
  int run(const plat::SpawnRequest& request) {
    int pid = 0;
    int err = plat::spawn(request, pid);
    EXPECT_EQ(err, 0) << std::strerror(err);
    if (err != 0) return -1;
    int code = -1;
    EXPECT_EQ(plat::wait_child(pid, code), 0);
    return code;
  }

  plat::SpawnRequest self_request() {
    // The request only points at self_line, a member of the fixture, so the pointer stays good for
    // the whole test. The quotes in it keep a program path with blanks in one piece.
    plat::SpawnRequest request;
    request.command_line = self_line.c_str();
    return request;
  }

  ktxtest::TempDir dir;
  // Built from dir, which therefore has to be declared before it.
  std::string out = dir.file("out");
  std::string self_line = "\"" + self_executable() + "\"";
};

TEST_F(SpawnTest, ChildStartsInTheDirectoryGivenInTheSystemsForm) {
  fs::create_directories(dir.file("sub/deeper"));
  plat::set_drive_root('Q', dir.path().c_str());
  ChildRoleEnv env("cwd", out);
  plat::SpawnRequest request = self_request();
  request.directory = "Q:\\sub\\deeper";
  EXPECT_EQ(run(request), 0);
  // The mapping is needed only while the child is started; it is cleared before the report is
  // read, so later tests do not see it.
  plat::set_drive_root('Q', nullptr);
  EXPECT_EQ(read_nul_separated(out), std::vector<std::string>{dir.file("sub/deeper")});
}

TEST_F(SpawnTest, StreamsGoWhereTheyAreSentAndNothingElseIsInherited) {
  ktxtest::ScopedFd child_out = ktxtest::open_inheritable(dir.file("child-out"));
  ktxtest::ScopedFd child_err = ktxtest::open_inheritable(dir.file("child-err"));
  ChildRoleEnv env("streams", out);
  plat::SpawnRequest request = self_request();
  request.streams[0] = plat::null_stream;
  request.streams[1] = child_out.get();
  request.streams[2] = child_err.get();
  EXPECT_EQ(run(request), 0);
  EXPECT_EQ(read_file(dir.file("child-out")), "out");
  EXPECT_EQ(read_file(dir.file("child-err")), "err");
  // The report names the target of each stream the child found open, so a further inherited
  // descriptor would appear as an extra entry.
  EXPECT_EQ(read_nul_separated(out),
            (std::vector<std::string>{"/dev/null", dir.file("child-out"), dir.file("child-err")}));
}

TEST_F(SpawnTest, StandardStreamsCanBeSwapped) {
  std::string to_stdout = dir.file("to-stdout"), to_stderr = dir.file("to-stderr");
  // The block runs in a process of its own, so redirecting descriptors 1 and 2 leaves the test
  // runner's output alone. Exit code 90 marks a failed spawn or wait, apart from the child's own
  // code.
  EXPECT_EXIT(
      {
        ktxtest::duplicate_onto(ktxtest::open_inheritable(to_stdout).get(), 1);
        ktxtest::duplicate_onto(ktxtest::open_inheritable(to_stderr).get(), 2);
        ChildRoleEnv env("streams", out);
        plat::SpawnRequest request = self_request();
        request.streams[1] = 2;
        request.streams[2] = 1;
        int pid = 0;
        int code = -1;
        if (plat::spawn(request, pid) != 0 || plat::wait_child(pid, code) != 0) std::_Exit(90);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");
  // Copying 2 onto 1 and then 1 onto 2 would send both streams to one file. The crossed contents
  // show that the old target of 1 was kept until it was needed.
  EXPECT_EQ(read_file(to_stderr), "out");
  EXPECT_EQ(read_file(to_stdout), "err");
  std::vector<std::string> report = read_nul_separated(out);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[1], to_stderr);
  EXPECT_EQ(report[2], to_stdout);
}

TEST_F(SpawnTest, EnvironmentBlockIsTheChildsWholeEnvironment) {
  // Nothing is inherited beside the block, so it must itself carry the test filter, the role and
  // the output path, or the child would not act out its role.
  const std::vector<std::string> entries = {
      std::string("GTEST_FILTER=") + ktxtest::child_test_name,
      "GTEST_BRIEF=1",
      std::string(ktxtest::child_role_variable) + "=env",
      std::string(ktxtest::child_output_variable) + "=" + out,
      "KTX_SPACES=two words",
      "KTX_EQUALS=a=b",
  };
  // Each entry brings its own NUL, and the terminator behind c_str() adds the empty entry that
  // ends the block.
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  plat::SpawnRequest request = self_request();
  request.environment = block.c_str();
  EXPECT_EQ(run(request), 0);
  std::vector<std::string> got = read_nul_separated(out);
  // Compared as sets, so the order of the variables does not matter.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            std::set<std::string>(entries.begin(), entries.end()));
}

TEST_F(SpawnTest, ProgramCanDifferFromTheCommandLinesFirstWord) {
  ChildRoleEnv env("argv", out);
  plat::SpawnRequest request;
  std::string program = self_executable();
  request.program = program.c_str();
  // The first word is only what the child sees as its own name; the file to run comes from
  // program.
  request.command_line = "renamed \"a b\"";
  EXPECT_EQ(run(request), 0);
  EXPECT_EQ(read_nul_separated(out), (std::vector<std::string>{"renamed", "a b"}));
}

class ProgramSearchTest : public SpawnTest {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("elsewhere"));
    fs::create_symlink(self_executable(), dir.file("bin/ktxchild"));
  }
  int run_line(const char* line) {
    plat::SpawnRequest request;
    request.command_line = line;
    return run(request);
  }
  int spawn_error(const char* line) {
    plat::SpawnRequest request;
    request.command_line = line;
    int pid = -1;
    int err = plat::spawn(request, pid);
    // The -1 set above must have been replaced by 0, so a failed spawn leaves no process id that
    // could be waited for.
    EXPECT_EQ(pid, 0);
    return err;
  }
  ChildRoleEnv env{"exit:5", ""};
  ktxtest::EnvGuard path;
};

TEST_F(ProgramSearchTest, BareNameIsFoundAlongPath) {
  path.set("PATH", dir.file("elsewhere") + ":" + dir.file("bin"));
  EXPECT_EQ(run_line("ktxchild"), 5);
}

TEST_F(ProgramSearchTest, BareNameIsNeverTakenFromTheCurrentDirectory) {
  CwdGuard cwd(dir.file("bin"));
  // In a usual search an empty element or a dot in PATH stands for the current directory. The
  // program lies right there, so finding it through one of these lists would show as a successful
  // spawn.
  for (const char* list : {"", ":", ".", "elsewhere:bin", "/nonexistent::"}) {
    path.set("PATH", list);
    EXPECT_EQ(spawn_error("ktxchild"), ENOENT) << "PATH=" << list;
  }
}

TEST_F(ProgramSearchTest, NameWithADirectoryIsTakenFromThisProcesssDirectory) {
  CwdGuard cwd(dir.path());
  path.set("PATH", "/nonexistent");
  EXPECT_EQ(run_line("bin/ktxchild"), 5);
  EXPECT_EQ(run_line(".\\bin\\ktxchild"), 5);
  std::string elsewhere = dir.file("elsewhere");
  plat::SpawnRequest request;
  request.command_line = "bin/ktxchild";
  // The relative name is resolved before the child changes directory. Seen from elsewhere,
  // bin/ktxchild does not exist, so exit code 5 proves it.
  request.directory = elsewhere.c_str();
  EXPECT_EQ(run(request), 5);
}

TEST_F(ProgramSearchTest, FailuresComeBackAsErrorNumbers) {
  EXPECT_EQ(spawn_error("ktx-no-such-program-anywhere"), ENOENT);
  EXPECT_EQ(spawn_error("\\\\server\\share\\tool"), ENOENT);
  EXPECT_EQ(spawn_error(""), ENOENT);
  EXPECT_EQ(spawn_error(nullptr), EINVAL);
  EXPECT_EQ(spawn_error(dir.file("bin").c_str()), EACCES);
  plat::SpawnRequest request;
  request.command_line = self_line.c_str();
  // A negative number that names none of the special streams is refused before a child exists.
  request.streams[1] = -3;
  int pid = -1;
  EXPECT_EQ(plat::spawn(request, pid), EINVAL);
  EXPECT_EQ(pid, 0);
}

TEST(WaitChild, OnlyOwnChildrenAreWaitedFor) {
  int code = -1;
  // For the system's waitpid, 0 and -1 mean a whole group of children, so they are refused here;
  // process 1 is a real id but not a child of this test.
  EXPECT_EQ(plat::wait_child(0, code), EINVAL);
  EXPECT_EQ(plat::wait_child(-1, code), EINVAL);
  EXPECT_EQ(plat::wait_child(1, code), ECHILD);
}

TEST(ExecCommandLine, FailureReturnsTheErrorNumber) {
  // A successful call would replace the test program and never return, so only failures can be
  // checked in this process.
  EXPECT_EQ(plat::exec_command_line("ktx-no-such-program-anywhere", "x"), ENOENT);
  EXPECT_EQ(plat::exec_command_line(nullptr, nullptr), EINVAL);
}

}  // namespace
