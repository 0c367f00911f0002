/*
 * Starts this test program again as a child that acts out a role, and follows it through a process
 * handle until it has ended. A role either ends at once with a given code or signal, or waits on
 * its standard input, which lets a test choose the moment of the end by dropping its pipe. Handles
 * are separate from process ids: they keep the exit code after the end and become unknown once
 * closed. The fixture records each handle it starts and cleans up those a test leaves open.
 */
#include "platform/plat_handles.h"
#include "platform/plat_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace {

using ktxtest::ChildRoleEnv;

// Upper limit for waits that are expected to succeed; they return as soon as the process ends, so
// it costs time only when a test fails.
constexpr uint32_t bound_ms = 20000;

// The state letter of a process in /proc, or 0 once it is gone.
char process_state(int32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The program name stands in parentheses and may itself hold blanks or parentheses, so the
  // search runs from the right. In "42 (a b) S 1" the last parenthesis is at index 7 and the state
  // S at index 9.
  size_t name_end = line.rfind(')');
  return name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

// Waits until the process has ended (a zombie or gone); false after bound_ms.
bool ended_within_bound(int32_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    char state = process_state(pid);
    if (state == 0 || state == 'Z' || state == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class ProcessHandleTest : public ::testing::Test {
 protected:
  // Ends children that a failed or finished test left running, then gives up their handles. The
  // results are ignored because a child may well have ended already.
  ~ProcessHandleTest() override {
    for (int32_t handle : handles) {
      plat::terminate_process(handle, 0);
      plat::close_process_handle(handle);
    }
  }

  // Starts this program acting out role, with its standard input from input when given.
  int32_t start(const std::string& role, int input = plat::inherit_stream) {
    // The role travels in the environment that the child inherits, so it has to be set before the
    // spawn and is needed only during this call.
    ChildRoleEnv env(role, "");
    plat::SpawnRequest request;
    request.command_line = line.c_str();
    request.streams[0] = input;
    int32_t handle = -1;
    int err = plat::spawn_process(request, handle);
    EXPECT_EQ(err, 0);
    if (err == 0) handles.push_back(handle);
    return handle;
  }

  uint32_t exit_code_after_end(int32_t handle) {
    // Starts at a value no wait for one handle can give, so the check for 0 proves that the wait
    // wrote it.
    size_t index = 99;
    EXPECT_EQ(plat::wait_processes(&handle, 1, false, bound_ms, index), 0);
    EXPECT_EQ(index, 0u);
    uint32_t code = 0;
    EXPECT_EQ(plat::process_exit_code(handle, code), 0);
    return code;
  }

  void close(int32_t handle) {
    EXPECT_EQ(plat::close_process_handle(handle), 0);
    // Taken off the list so that the destructor does not terminate or close the same number a
    // second time.
    std::erase(handles, handle);
  }

  std::string line = "\"" + ktxtest::self_executable() + "\"";
  std::vector<int32_t> handles;
};

TEST_F(ProcessHandleTest, TheHandleKeepsTheExitCodeUntilItIsClosed) {
  struct Case {
    const char* role;
    uint32_t code;
  };
  // Death by a signal is reported as 128 plus its number, so signal 15 gives 143.
  for (const Case& c : {Case{"exit:0", 0}, Case{"exit:7", 7}, Case{"signal:15", 128 + 15}}) {
    int32_t handle = start(c.role);
    ASSERT_GT(handle, 2) << c.role;
    int32_t pid = 0;
    EXPECT_EQ(plat::process_id_of(handle, pid), 0);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(exit_code_after_end(handle), c.code) << c.role;
    uint32_t again = 0;
    EXPECT_EQ(plat::process_exit_code(handle, again), 0);
    EXPECT_EQ(again, c.code);
    EXPECT_EQ(plat::process_id_of(handle, pid), 0) << "the id outlives the process";
    close(handle);
    EXPECT_EQ(plat::process_exit_code(handle, again), EBADF);
  }
}

TEST_F(ProcessHandleTest, ARunningProcessIsStillActiveUntilTerminatedWithItsCode) {
  // Held by pointer so that a test can close both ends at a chosen moment with reset. Until then
  // the child has an open, silent input and keeps running.
  auto input = std::make_unique<ktxtest::TestPipe>(ktxtest::make_pipe());
  int32_t handle = start("wait-input", input->read_end.get());
  uint32_t code = 0;
  EXPECT_EQ(plat::process_exit_code(handle, code), 0);
  EXPECT_EQ(code, plat::still_active);
  size_t index = 99;
  // A timeout of 0 only looks and returns at once; the 30 ms wait after it really sleeps, and both
  // report that the child is still running.
  EXPECT_EQ(plat::wait_processes(&handle, 1, false, 0, index), ETIMEDOUT);
  EXPECT_EQ(plat::wait_processes(&handle, 1, false, 30, index), ETIMEDOUT);
  EXPECT_EQ(plat::terminate_process(handle, 5), 0);
  EXPECT_EQ(exit_code_after_end(handle), 5u);
  // The process has ended, so there is nothing left to terminate, and code 6 does not replace the
  // recorded 5.
  EXPECT_EQ(plat::terminate_process(handle, 6), ESRCH);
}

TEST_F(ProcessHandleTest, AWaitForAnyEndsWithTheFirstAndAWaitForAllWithTheLast) {
  auto input = std::make_unique<ktxtest::TestPipe>(ktxtest::make_pipe());
  int32_t both[2] = {start("wait-input", input->read_end.get()), start("exit:3")};
  size_t index = 99;
  EXPECT_EQ(plat::wait_processes(both, 2, false, bound_ms, index), 0);
  // The second child ends by itself while the first still waits for input, so the index names
  // position 1.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(plat::wait_processes(both, 2, true, 50, index), ETIMEDOUT);
  input.reset();
  index = 99;
  EXPECT_EQ(plat::wait_processes(both, 2, true, bound_ms, index), 0);
  // A completed wait for all reports index 0, whichever process was the last to end.
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(exit_code_after_end(both[0]), 0u);
}

TEST_F(ProcessHandleTest, UnknownHandlesAndEmptyWaitsAreRefused) {
  int32_t pid = 0;
  uint32_t code = 0;
  size_t index = 0;
  for (int32_t handle : {plat::no_process, -1, 1, 12345}) {
    EXPECT_EQ(plat::process_id_of(handle, pid), EBADF) << handle;
    EXPECT_EQ(plat::process_exit_code(handle, code), EBADF) << handle;
    EXPECT_EQ(plat::terminate_process(handle, 0), EBADF) << handle;
    EXPECT_EQ(plat::close_process_handle(handle), EBADF) << handle;
    EXPECT_EQ(plat::wait_processes(&handle, 1, false, 0, index), EBADF) << handle;
  }
  int32_t handle = start("exit:0");
  EXPECT_EQ(plat::wait_processes(&handle, 0, false, 0, index), EINVAL);
  EXPECT_EQ(plat::wait_processes(nullptr, 1, false, 0, index), EINVAL);
}

TEST_F(ProcessHandleTest, AChildWhoseHandleWasClosedIsCollectedOnceItEnds) {
  auto input = std::make_unique<ktxtest::TestPipe>(ktxtest::make_pipe());
  int32_t handle = start("wait-input", input->read_end.get());
  int32_t pid = 0;
  ASSERT_EQ(plat::process_id_of(handle, pid), 0);
  close(handle);
  EXPECT_EQ(process_state(pid) != 0, true) << "closing the handle leaves the child running";
  input.reset();
  // Ended includes a zombie here, since nobody has to have collected the child yet. Only after the
  // next spawn must its /proc entry be gone.
  ASSERT_TRUE(ended_within_bound(pid));
  // The next use of the table collects it.
  int32_t next = start("exit:0");
  EXPECT_EQ(exit_code_after_end(next), 0u);
  EXPECT_EQ(process_state(pid), 0) << "no zombie stays behind";
}

TEST_F(ProcessHandleTest, AHandleNeverTakesTheNumberOfAStandardStream) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  // With descriptor 0 closed, the system would hand out 0 as the lowest free number. The handle
  // must still be above 2, and standard input is put back before any check can fail.
  int32_t handle = start("exit:0");
  dup2(saved, 0);
  ::close(saved);
  EXPECT_GT(handle, 2);
  EXPECT_EQ(exit_code_after_end(handle), 0u);
}

TEST_F(ProcessHandleTest, TheEventLoopsWaitSeesTheEndOfAProcess) {
  auto input = std::make_unique<ktxtest::TestPipe>(ktxtest::make_pipe());
  int32_t handle = start("wait-input", input->read_end.get());
  const plat::Handle objects[1] = {static_cast<plat::Handle>(handle)};
  plat::MsgWaitRequest request;
  request.handles = objects;
  request.handle_count = 1;
  // The first wait only polls and times out because the child still has its input; dropping the
  // pipe then ends the child and signals object 0.
  request.timeout_ms = 0;
  int error = 0;
  EXPECT_EQ(plat::msg_wait(request, error), plat::wait_timeout);
  input.reset();
  request.timeout_ms = bound_ms;
  EXPECT_EQ(plat::msg_wait(request, error), plat::wait_object_0);
  EXPECT_EQ(exit_code_after_end(handle), 0u);
}

}  // namespace
