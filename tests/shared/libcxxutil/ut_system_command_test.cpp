/*
 * Starts real child processes through UTCommand and checks their pipes, line ends, exit status,
 * environment, directory and argument editing. The children are this same test program:
 * ChildRoleEnv names a role in the environment, and the role decides what the child does instead
 * of testing. It must therefore be in force before start(). The roles defined here are reached
 * through a filter that selects ProcessChild.CommandRole, which acts and exits. Where timing
 * matters, a child waits for a byte on standard input, so the parent decides when it goes on.
 */
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/plat_handles.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_testing.h"
#include "support/child_fixture.h"
#include "support/child_process.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using ktxtest::take;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Limits the child to the one test that acts a role; without it the child would run the others as
// well.
constexpr const char* command_role_filter = "--gtest_filter=ProcessChild.CommandRole";
// Bounds a wait for input, so that a child whose parent never writes gives up after 30 seconds.
constexpr int child_limit_ms = 30000;

// ---- Roles of the children these tests start ----------------------------------------------

// At most n bytes of standard input, as many as are there; 0 once it has ended or
// child_limit_ms have passed.
size_t next_input(char* buffer, size_t n) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(child_limit_ms);
  while (Clock::now() < deadline) {
    struct pollfd in = {.fd = 0, .events = POLLIN, .revents = 0};
    // A timeout gives 0 and an interrupting signal gives -1; both go round again until the
    // deadline.
    if (poll(&in, 1, 100) <= 0) continue;
    const ssize_t got = read(0, buffer, n);
    // End of input and a read error both become 0, so callers cannot tell them from the time
    // limit.
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  return 0;
}

// The next n bytes of standard input; shorter when it ended first.
std::string input(size_t n) {
  std::string got;
  char buffer[65536];
  while (got.size() < n) {
    // A pipe may deliver less than was asked for, hence the loop. Asking for no more than the
    // remainder leaves later bytes unread.
    const size_t chunk = next_input(buffer, std::min(sizeof buffer, n - got.size()));
    if (chunk == 0) break;
    got.append(buffer, chunk);
  }
  return got;
}

// Writes straight to the descriptor, so nothing waits in a buffer when the child leaves through
// _Exit. A short write counts as failure.
bool put(const std::string& text) {
  return write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int count_after(const std::string& role, const char* prefix) {
  // With the prefix "echo:", the role "echo:12" gives 12.
  return std::atoi(role.c_str() + std::strlen(prefix));
}

// A backward search from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool has_prefix(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Starts this program in role, sharing this process's standard streams.
bool start_role(const char* role) {
  // The role goes into this process's own environment, because environ is what the spawn below
  // passes on.
  setenv(ktxtest::child_role_variable, role, 1);
  std::string self = ktxtest::self_executable();
  std::string filter = command_role_filter;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // No file actions are given, so descriptors 0, 1 and 2 are inherited. Nobody waits for pid here,
  // which lets the new process outlive this one.
  return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0;
}

// "split-crlf": a, CR; once a byte came in: LF, b, CR, LF, c. "grandchild": leaves a
// "late-writer" behind on its streams and ends; that one writes late, CR, LF once a byte came
// in. "read-input:N": N bytes of input into the output file. "echo:N": N bytes of input to
// standard output. "print:N": N bytes to standard output.
int act_command_role(const std::string& role) {
  if (role == "split-crlf") return put("a\r") && input(1).size() == 1 && put("\nb\r\nc") ? 0 : 1;
  if (role == "grandchild") return start_role("late-writer") ? 0 : 1;
  if (role == "late-writer") return input(1).size() == 1 && put("late\r\n") ? 0 : 1;
  if (has_prefix(role, "read-input:")) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement.
    // The later _Exit would not do that.
    std::ofstream(std::getenv(ktxtest::child_output_variable), std::ios::binary)
        << input(count_after(role, "read-input:"));
    return 0;
  }
  if (has_prefix(role, "echo:")) {
    char buffer[65536];
    for (size_t left = count_after(role, "echo:"); left > 0;) {
      // Each chunk is echoed before more is read, so output builds up while the parent is still
      // writing.
      const size_t got = next_input(buffer, std::min(sizeof buffer, left));
      if (got == 0 || !put(std::string(buffer, got))) return 1;
      left -= got;
    }
    return 0;
  }
  if (has_prefix(role, "print:")) return put(std::string(count_after(role, "print:"), 'x')) ? 0 : 1;
  // An unknown role gets a status of its own, distinct from the 1 of a role that failed.
  return 99;
}

TEST(ProcessChild, CommandRole) {
  // In an ordinary run no role is set, and the test steps aside.
  if (ktxtest::child_role() == nullptr) GTEST_SKIP() << "acts only in a child run";
  // The role's result becomes the process's exit status, with no test summary printed and no
  // static destructors run.
  std::_Exit(act_command_role(ktxtest::child_role()));
}

// ---- The tests ---------------------------------------------------------------------------

std::string text_of(const char* bytes, int32_t length) {
  // A null pointer, meaning no bytes to show, reads as an empty string; otherwise the length
  // decides, so embedded zero bytes survive.
  return bytes != nullptr ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

std::string stdout_of(UTCommand& command) {
  int32_t length = 0;
  const char* bytes = command.getStdout(&length);
  return text_of(bytes, length);
}

std::string stderr_of(UTCommand& command) {
  int32_t length = 0;
  const char* bytes = command.getStderr(&length);
  return text_of(bytes, length);
}

// Holds what a test's commands need. Members are destroyed in reverse order, so the commands go
// before the temporary directory they may be using. For the same reason report and self must stay
// declared where they are: report is built from dir.
class CommandTest : public ktxtest::ChildProcessTest {
 protected:
  // A command of this program in one of the roles of the child fixture.
  UTCommand* of_self() {
    char* argv[] = {self.data(), nullptr};
    return keep(new UTCommand(argv, -1));
  }
  // A command of this program in one of the roles above.
  UTCommand* in_command_role() {
    // This string and the array below are gone once the function returns, while the caller starts
    // the command later, so the command has to hold copies.
    std::string filter = command_role_filter;
    char* argv[] = {self.data(), filter.data(), nullptr};
    return keep(new UTCommand(argv, 2));
  }
  // Ownership goes to commands; the returned pointer stays valid until the test ends and must not
  // be deleted by the caller.
  UTCommand* keep(UTCommand* command) {
    commands.emplace_back(command);
    return command;
  }

  ktxtest::TempDir dir;
  std::string report = dir.file("report");
  std::string self = ktxtest::self_executable();
  std::vector<std::unique_ptr<UTCommand>> commands;
};

TEST_F(CommandTest, CrLfSplitAcrossTwoReadsFoldsAndTheLinesComeOutInOrder) {
  ChildRoleEnv role("split-crlf", "");
  UTCommand& command = *in_command_role();
  command.setStdinPipe(true);
  command.setCollectStdout(true);
  ASSERT_TRUE(command.start());
  // The child writes the rest only when told to, so the first read holds "a" and CR alone.
  for (int step = 0; step < 200 && stdout_of(command).size() < 2; ++step) command.pump(100);
  // A CR at the end of what was read so far stays visible, since the next byte decides whether it
  // belongs to a line end.
  ASSERT_EQ(stdout_of(command), "a\r");
  // Without an LF there is no complete line yet, so a zero timeout yields nothing.
  EXPECT_EQ(take(command.readStdoutLine(0)), std::nullopt);
  ASSERT_TRUE(command.writeStdinText("g"));
  ASSERT_TRUE(command.waitForExit(bound_ms));
  // "a\r" followed by "\nb\r\nc" folds to "a\nb\nc": the CR from the first read disappears once
  // the LF arrives.
  EXPECT_EQ(stdout_of(command), "a\nb\nc");
  EXPECT_EQ(take(command.readStdoutLine(0)), "a");
  EXPECT_EQ(take(command.readStdoutLine(-1)), "b");
  // "c" has no line end, so it does not count as a line even after the exit. Only the call for the
  // rest hands it out, and just once.
  EXPECT_EQ(take(command.readStdoutLine(0)), std::nullopt);
  EXPECT_EQ(take(command.readStdoutRest(0)), "c");
  EXPECT_EQ(take(command.readStdoutRest(0)), std::nullopt);
  EXPECT_EQ(command.getExitStatus(), 0);
}

TEST_F(CommandTest, AGrandchildHoldingTheOutputKeepsTheCommandExecuting) {
  ChildRoleEnv role("grandchild", "");
  UTCommand& command = *in_command_role();
  command.setStdinPipe(true);
  command.setCollectStdout(true);
  ASSERT_TRUE(command.start());
  int32_t child = command.getPid(false);
  size_t index = 0;
  // Waits on the handle directly, past the command, so the child has ended for certain while its
  // own child still holds the output pipe.
  ASSERT_EQ(plat::wait_processes(&child, 1, false, bound_ms, index), 0);
  // An ended child is not enough: the command also waits for the end of the output, which the late
  // writer still holds open.
  EXPECT_FALSE(command.waitForExit(0));
  EXPECT_TRUE(command.isExecuting());
  // The late writer inherited the input pipe too, so this byte reaches it and lets it write and
  // end.
  ASSERT_TRUE(command.writeStdinText("g"));
  ASSERT_TRUE(command.waitForExit(bound_ms));
  EXPECT_FALSE(command.isExecuting());
  EXPECT_EQ(stdout_of(command), "late\n");
  EXPECT_EQ(command.getExitStatus(), 0);
}

TEST_F(CommandTest, AZeroTimeoutOnlyLooks) {
  ChildRoleEnv role("wait-input", "");
  UTCommand& never_started = *of_self();
  // A command that was not started has nothing to wait for or to read, so both calls answer false.
  EXPECT_FALSE(never_started.waitForExit(0));
  EXPECT_FALSE(never_started.pump(0));
  UTCommand& command = *of_self();
  // The pipe stays open with nothing written, which keeps the child waiting while the zero timeout
  // looks at it.
  command.setStdinPipe(true);
  ASSERT_TRUE(command.start());
  EXPECT_FALSE(command.waitForExit(0));
  EXPECT_TRUE(command.isExecuting());
  EXPECT_NE(command.getPid(false), -1);
}

TEST_F(CommandTest, ExitStatusOfAnExitASignalAndAKill) {
  struct Case {
    const char* role;
    bool kill;
    int32_t status;
  };
  // A signal is reported as 128 plus its number, so 15 gives 143, whereas a child ended through
  // kill() reports 0.
  for (const Case& c : {Case{"exit:7", false, 7}, Case{"signal:15", false, 128 + 15},
                        Case{"wait-input", true, 0}}) {
    SCOPED_TRACE(c.role);
    ChildRoleEnv role(c.role, "");
    UTCommand& command = *of_self();
    command.setStdinPipe(true);
    ASSERT_TRUE(command.start());
    if (c.kill) {
      EXPECT_TRUE(command.kill());
    }
    ASSERT_TRUE(command.waitForExit(bound_ms));
    // Once the exit has been collected there is nothing left to kill, and the pid reads -1.
    EXPECT_FALSE(command.kill());
    EXPECT_EQ(command.getPid(false), -1);
    EXPECT_EQ(command.getExitStatus(), c.status);
    EXPECT_EQ(command.getRawExitStatus(), c.status);
  }
}

TEST_F(CommandTest, ThePidIsTheHandleOrTheSystemsProcessId) {
  ChildRoleEnv role("wait-input", "");
  UTCommand& command = *of_self();
  command.setStdinPipe(true);
  ASSERT_TRUE(command.start());
  const int32_t handle = command.getPid(false);
  int32_t system_id = 0;
  // The library numbers processes with handles of its own; this translates one into the system's
  // id, which getPid(true) must match.
  ASSERT_EQ(plat::process_id_of(handle, system_id), 0);
  EXPECT_EQ(command.getPid(true), system_id);
  EXPECT_NE(system_id, handle);
  const std::vector<int> children = ktxtest::children_of_this_process();
  // The list of this process's children holds system ids, which confirms the number independently
  // of the library's tables.
  EXPECT_NE(std::find(children.begin(), children.end(), system_id), children.end());
}

TEST_F(CommandTest, StandardInputIsWrittenWithACrBeforeEachLf) {
  struct Case {
    const char* text;
    const char* written;
  };
  // The CR is added even where one already stands: the three bytes x, CR, LF go out as the four
  // bytes x, CR, CR, LF.
  for (const Case& c : {Case{"a\nb", "a\r\nb"}, Case{"x\r\n", "x\r\r\n"}}) {
    const std::string written = c.written;
    // The child must be told the length after the CRs are added; for "a\nb" that is 4, not 3.
    ChildRoleEnv role("read-input:" + std::to_string(written.size()), report);
    UTCommand& command = *in_command_role();
    command.setStdinPipe(true);
    ASSERT_TRUE(command.start());
    EXPECT_TRUE(command.writeStdinText(c.text));
    ASSERT_TRUE(command.waitForExit(bound_ms));
    EXPECT_EQ(ktxtest::read_file(report), written);
  }
}

// The child echoes what it reads, so both pipes fill while this side writes: the write must
// read the output meanwhile.
TEST_F(CommandTest, LongInputToAChildThatEchoesItDoesNotStall) {
  // Lines are 100 bytes long and the letter moves on by 100 % 26 = 22 places each time, so
  // neighbouring lines differ and a lost or swapped one shows.
  std::string text;
  while (text.size() < 1024 * 1024) text += std::string(99, 'a' + text.size() % 26) + "\n";
  const size_t lines = std::count(text.begin(), text.end(), '\n');
  // The child sees one extra CR per line. The text ends at 1,048,600 bytes in 10,486 lines, so it
  // must echo 1,059,086 bytes; folding CR LF on the way back restores the original.
  ChildRoleEnv role("echo:" + std::to_string(text.size() + lines), "");
  UTCommand& command = *in_command_role();
  command.setStdinPipe(true);
  command.setCollectStdout(true);
  ASSERT_TRUE(command.start());
  EXPECT_TRUE(command.writeStdin(text.data(), static_cast<int>(text.size())));
  ASSERT_TRUE(command.waitForExit(bound_ms));
  EXPECT_EQ(stdout_of(command), text);
}

TEST_F(CommandTest, TheLibraryPathEntryComesFirstAndThisProcessKeepsItsOwn) {
  ChildRoleEnv role("env", report);
  env.set("LD_LIBRARY_PATH", "/a");
  UTCommand& command = *of_self();
  command.enableLibraryPath();
  ASSERT_TRUE(command.start());
  ASSERT_TRUE(command.waitForExit(bound_ms));
  const Args found = read_nul_separated(report);
  const std::string entry =
      "LD_LIBRARY_PATH=" + std::filesystem::path(self).parent_path().string() + ":/a";
  ASSERT_FALSE(found.empty());
  // Being first in the child's environment is part of what is checked, along with the program's
  // directory preceding the old value.
  EXPECT_EQ(found[0], entry);
  // Exactly one entry may exist: the old one has to be replaced, or the child's lookup could find
  // either.
  EXPECT_EQ(std::count_if(found.begin(), found.end(),
                          [](const std::string& e) { return e.rfind("LD_LIBRARY_PATH=", 0) == 0; }),
            1);
  EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/a");
}

TEST_F(CommandTest, TheWorkingDirectoryIsTheChildsOnly) {
  ChildRoleEnv role("cwd", report);
  // Taken before the start, so that a change of directory left behind in this process would show
  // at the end.
  const std::string before = std::filesystem::current_path().string();
  UTCommand& command = *of_self();
  command.setWorkingDirectory(dir.path().c_str());
  ASSERT_TRUE(command.start());
  ASSERT_TRUE(command.waitForExit(bound_ms));
  EXPECT_EQ(read_nul_separated(report), Args{dir.path()});
  EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST_F(CommandTest, NoDescriptorOfThisProcessIsOpenInTheChild) {
  ChildRoleEnv role("streams", report);
  // Opened so that a child would inherit it by default; if the start let it through, the report
  // would gain a fourth entry.
  ktxtest::ScopedFd inheritable = ktxtest::open_inheritable(dir.file("held"));
  UTCommand& command = *of_self();
  command.setStdinPipe(true);
  command.setCollectStdout(true);
  command.setCollectStderr(true);
  ASSERT_TRUE(command.start());
  ASSERT_TRUE(command.waitForExit(bound_ms));
  EXPECT_EQ(command.getExitStatus(), 0);
  EXPECT_EQ(stdout_of(command), "out");
  EXPECT_EQ(stderr_of(command), "err");
  // Where descriptors 0, 1 and 2 lead, and not one more.
  EXPECT_EQ(read_nul_separated(report).size(), 3u);
}

TEST_F(CommandTest, MergingAndCollectingStandardErrorExcludeEachOther) {
  ChildRoleEnv role("streams", "");
  // The later call wins. Merging last sends both texts to standard output and leaves no error
  // pipe; collecting last keeps them apart.
  for (bool merge_last : {true, false}) {
    SCOPED_TRACE(merge_last);
    UTCommand& command = *of_self();
    command.setCollectStdout(true);
    if (merge_last) {
      command.setCollectStderr(true);
      command.setMergeStderr(true);
    } else {
      command.setMergeStderr(true);
      command.setCollectStderr(true);
    }
    ASSERT_TRUE(command.start());
    ASSERT_TRUE(command.waitForExit(bound_ms));
    EXPECT_EQ(stdout_of(command), merge_last ? "outerr" : "out");
    EXPECT_EQ(command.getStderrPipe() == nullptr, merge_last);
    if (!merge_last) {
      EXPECT_EQ(stderr_of(command), "err");
    }
  }
}

TEST_F(CommandTest, AMissingProgramFailsWithENOENTAndLeavesNothingOpen) {
  const size_t before = ktxtest::open_descriptor_count();
  const std::string missing = dir.file("missing");
  char* argv[] = {const_cast<char*>(missing.c_str()), nullptr};
  UTCommand command(argv, 1);
  command.setStdinPipe(true);
  command.setCollectStdout(true);
  command.setCollectStderr(true);
  // Cleared first, so that the ENOENT below must come from start().
  errno = 0;
  EXPECT_FALSE(command.start());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(command.isExecuting());
  // After a failed start the pid reads 0, while the command without a program further down reads
  // -1.
  EXPECT_EQ(command.getPid(false), 0);
  EXPECT_EQ(command.getStdoutPipe(), nullptr);
  // The command still exists at this point, so the failed start itself must have closed the pipes,
  // not the destructor.
  EXPECT_EQ(ktxtest::open_descriptor_count(), before);
  UTCommand empty(static_cast<const char*>(nullptr));
  EXPECT_FALSE(empty.start());
  EXPECT_EQ(empty.getPid(false), -1);
}

TEST_F(CommandTest, AKilledOnDestroyChildIsCollectedAndAKeptOneOutlivesTheCommand) {
  ChildRoleEnv role("wait-input", "");
  int32_t system_id = 0;
  {
    UTCommand command(self.c_str());
    command.setStdinPipe(true);
    ASSERT_TRUE(command.start());
    system_id = command.getPid(true);
  }
  const std::vector<int> children = ktxtest::children_of_this_process();
  // The end of the scope ran the destructor, after which the id must be gone from the child list.
  EXPECT_EQ(std::find(children.begin(), children.end(), system_id), children.end());

  // Deleting the command closes the child's input, which ends it; its handle stays.
  auto* kept = new UTCommand(self.c_str());
  kept->setStdinPipe(true);
  ASSERT_TRUE(kept->start());
  kept->setKillOnDestroy(false);
  // The handle is saved before the delete, since the wait below can no longer ask the command for
  // it.
  process = kept->getPid(false);
  delete kept;
  EXPECT_TRUE(ut_wait_for_child(process, "kept", bound_ms, false, false, nullptr));
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(CommandTest, HeldOutputIsCappedAndTheRestIsDropped) {
  // The limit is shared by the commands of this process, so it is set back with 0 once the wait is
  // over.
  ut_command_set_output_limit_for_testing(100);
  ChildRoleEnv role("print:20000", "");
  UTCommand& command = *in_command_role();
  command.setCollectStdout(true);
  ASSERT_TRUE(command.start());
  EXPECT_TRUE(command.waitForExit(bound_ms));
  ut_command_set_output_limit_for_testing(0);
  EXPECT_EQ(stdout_of(command), std::string(100, 'x'));
  // The child wrote 20000 bytes and still ended with 0, so output past the limit must not make its
  // write fail.
  EXPECT_EQ(command.getExitStatus(), 0);
}

TEST_F(CommandTest, TheVectorIsEditedInPlace) {
  UTCommand command("tool a 'b c'");
  command.addArg("d");
  command.insertArg("first", 0);
  // After "d" is added and "first" put in front there are five elements, so 6 is past the end and
  // is ignored. So is replacing index 5 below, while index 3 turns "b c" into "B".
  command.insertArg("beyond", 6);
  command.replaceArg("B", 3);
  command.replaceArg("beyond", 5);
  int32_t count = 0;
  char** argv = command.getArgv(&count);
  EXPECT_EQ(Args(argv, argv + count), (Args{"first", "tool", "a", "B", "d"}));
  EXPECT_STREQ(command.getProgram(), "first");
  // A null line empties the vector, so there is no program until the next added argument becomes
  // the first element.
  command.setCommandLine(nullptr);
  EXPECT_EQ(command.getProgram(), nullptr);
  command.addArg("x");
  EXPECT_STREQ(command.getProgram(), "x");
}

}  // namespace
