/*
 * Checks how ut_wait_for_child, ut_wait_for_children and ut_wait_result treat children that end in
 * time, overrun their time-out or cannot be waited for. The fixture starts this test binary in a
 * role that either exits at once or blocks on a pipe the fixture holds. Results are read from
 * three places: the returned or stored done flag, the captured standard error for warnings, and
 * the trace texts collected by the fake host. The fixture must be able to release the blocked
 * children, so it owns both their pipes and their handles.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/plat_handles.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/capture.h"
#include "support/child_fixture.h"
#include "support/child_process.h"
#include "support/fake_skeld_host.h"
#include "support/program_name.h"

namespace {

using ktxtest::ChildRoleEnv;

// Time-outs short enough to keep the tests quick, long enough for a child to be seen running.
constexpr int32_t short_ms = 100;

// Children of this program: "exit:N" ones end at once, "wait-input" ones run until their
// standard input, a pipe the fixture holds, is closed.
class WaitChildTest : public ktxtest::ChildProcessTest {
 protected:
  ~WaitChildTest() override {
    // Closing the pipes gives blocked children their end of file, so those that no test killed can
    // end by themselves. Their handles are closed only afterwards.
    inputs.clear();
    for (int32_t handle : others) plat::close_process_handle(handle);
  }

  int32_t start(const std::string& role) {
    ChildRoleEnv child_env(role, "");
    int input = -1;
    if (role == "wait-input") {
      // Kept in inputs because the child would see the end of its input, and exit, as soon as the
      // pipe was closed.
      inputs.push_back(std::make_unique<ktxtest::TestPipe>(ktxtest::make_pipe()));
      input = inputs.back()->read_end.get();
    }
    std::string self = ktxtest::self_executable();
    const char* argv[] = {self.c_str(), nullptr};
    int32_t handle = plat::no_process;
    EXPECT_NE(gen_spawnv(self.c_str(), argv, &handle, input, -1, -1, 0), 0) << role;
    return handle;
  }

  // The first child becomes the fixture's process; the others are closed by this fixture.
  int32_t start_first(const std::string& role) { return process = start(role); }
  int32_t start_other(const std::string& role) {
    others.push_back(start(role));
    return others.back();
  }

  bool still_running(int32_t handle) {
    uint32_t code = 0;
    // Both parts matter: the query must have worked, and the code must be the marker for a running
    // process instead of a real exit code.
    return plat::process_exit_code(handle, code) == 0 && code == plat::still_active;
  }

  // The exit code once the child has ended, within the bound.
  uint32_t code_once_ended(int32_t handle) {
    size_t index = 0;
    // The wait comes before the query, because a termination that was just requested may not have
    // taken effect yet.
    EXPECT_EQ(plat::wait_processes(&handle, 1, false, bound_ms, index), 0);
    uint32_t code = 0xBAD;
    plat::process_exit_code(handle, code);
    return code;
  }

  std::vector<std::string> trace() { return host.texts("ut_waitpid"); }

  ktxtest::FakeSkeldHost host;
  std::vector<std::unique_ptr<ktxtest::TestPipe>> inputs;
  std::vector<int32_t> others;
};

std::string handle_text(int32_t handle) { return "(handle=" + std::to_string(handle) + ")"; }

TEST_F(WaitChildTest, AChildThatEndsInTimeIsGoneWithoutAWarning) {
  ktxtest::ProgramNameGuard name("prog");
  int32_t child = start_first("exit:7");
  ktxtest::StderrCapture err;
  EXPECT_TRUE(ut_wait_for_child(child, "quick", bound_ms, true, true, nullptr));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(exit_code(), 7u);
  // A child that ends in time leaves exactly two trace texts: one with the arguments of the call
  // and one for the exit.
  std::vector<std::string> expected = {
      "ut_wait_for_child: pid=" + std::to_string(child) + ",name='quick', timeout=" +
          std::to_string(bound_ms) + ", warn_if_no_exit=true, kill_if_no_exit=true",
      "quick " + handle_text(child) + " exited"};
  EXPECT_EQ(trace(), expected);
}

TEST_F(WaitChildTest, AChildPastItsTimeOutIsWarnedAboutAndKilledAsAsked) {
  ktxtest::ProgramNameGuard name("prog");
  struct Case {
    bool warn;
    bool kill;
    bool gone;
    const char* ending;
  };
  // The kill flag alone decides whether the child counts as gone, and the warn flag alone whether
  // text is printed. With both set the warning also says that the process is being terminated.
  const Case cases[] = {
      {false, false, false, nullptr},
      {true, false, false, " msecs to shut down\n"},
      {true, true, true, " msecs to shut down, terminating process\n"},
      {false, true, true, nullptr},
  };
  for (const Case& c : cases) {
    // Each case needs its own child, and the fixture's process can hold only one, so all go into
    // the list of others.
    int32_t child = start_other("wait-input");
    ktxtest::StderrCapture err;
    EXPECT_EQ(ut_wait_for_child(child, "slow", short_ms, c.warn, c.kill, nullptr), c.gone);
    std::string warning;
    if (c.ending != nullptr) {
      warning = "prog: slow " + handle_text(child) + " took more than " +
                std::to_string(short_ms) + c.ending;
    }
    EXPECT_EQ(err.text(), warning) << c.warn << c.kill;
    // The warning goes to the trace as well as to standard error.
    EXPECT_EQ(host.has_text("ut_waitpid", warning), c.ending != nullptr);
    std::string terminate = "TerminateProcess(" + std::to_string(child) + ")";
    EXPECT_EQ(host.has_text("ut_waitpid", terminate), c.kill);
    if (c.kill) {
      EXPECT_EQ(code_once_ended(child), 0u);
    } else {
      EXPECT_TRUE(still_running(child));
    }
    // Drops the texts of this case, so that the next one cannot match a warning or termination
    // left from it.
    host.clear();
  }
}

// What the callback saw of the child it was called for.
int32_t called_for = 0;
// These are globals because the callback is a plain function that receives only the handle and the
// name.
std::string called_name;
bool ran_before_termination = false;

void note_call(int32_t process, const char* name) {
  called_for = process;
  called_name = name;
  uint32_t code = 0;
  // Asked while the callback runs, since afterwards the child has been terminated and the order
  // could no longer be seen.
  ran_before_termination =
      plat::process_exit_code(process, code) == 0 && code == plat::still_active;
}

TEST_F(WaitChildTest, TheCallbackRunsBeforeTheTerminationAndItsCodeIsZero) {
  int32_t child = start_first("wait-input");
  ktxtest::StderrCapture err;
  EXPECT_TRUE(ut_wait_for_child(child, "router", short_ms, false, true, note_call));
  EXPECT_EQ(called_for, child);
  EXPECT_EQ(called_name, "router");
  EXPECT_TRUE(ran_before_termination);
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(WaitChildTest, WithoutAProgramNameTheWarningBeginsWithTheDefault) {
  ktxtest::ProgramNameGuard name(nullptr);
  EXPECT_STREQ(ut_program_name(), "QUILB");
  int32_t child = start_first("wait-input");
  ktxtest::StderrCapture err;
  // A time-out of zero makes the wait give up on the running child at once.
  EXPECT_FALSE(ut_wait_for_child(child, nullptr, 0, true, false, nullptr));
  // Two blanks follow the colon because a null child name is printed as nothing in the warning,
  // while the trace below shows it as (null).
  EXPECT_EQ(err.text(), "QUILB:  " + handle_text(child) + " took more than 0 msecs to shut down\n");
  EXPECT_EQ(trace().front(), "ut_wait_for_child: pid=" + std::to_string(child) +
                                 ",name='(null)', timeout=0, warn_if_no_exit=true, "
                                 "kill_if_no_exit=false");
}

TEST_F(WaitChildTest, AFailedWaitReportsTheChildGone) {
  called_for = 0;
  ktxtest::StderrCapture err;
  EXPECT_TRUE(ut_wait_for_child(12345, "lost", short_ms, true, true, note_call));
  // Feeds a wait result in directly, so a value other than ended or timed out can be tried without
  // a child. Such a result counts as gone, with no warning and no callback despite the flags.
  EXPECT_TRUE(ut_wait_result(7, nullptr, 128, short_ms, true, true, nullptr));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(called_for, 0);
  EXPECT_TRUE(host.has_text("ut_waitpid", "lost (handle=12345) wait returned -1"));
  EXPECT_TRUE(host.has_text("ut_waitpid", "(null) (handle=7) wait returned 128"));
}

TEST_F(WaitChildTest, ChildrenAreWaitedForInTurnEachWithTheWholeTimeOut) {
  int32_t ended = start_first("exit:0");
  int32_t running[] = {start_other("wait-input"), start_other("wait-input")};
  size_t index = 0;
  // Makes sure this child has really ended, so that its turn below returns 0 without using up its
  // time-out.
  ASSERT_EQ(plat::wait_processes(&ended, 1, false, bound_ms, index), 0);
  // The order matters for the trace: a running child, an ended one, another running one and a
  // handle that cannot be waited on.
  ut_child children[] = {
      {running[0], "first", false},
      {ended, nullptr, false},
      {running[1], "third", false},
      {-1, "bad", false},
  };
  ktxtest::StderrCapture err;
  auto begin = std::chrono::steady_clock::now();
  ut_wait_for_children(4, children, short_ms, false, false);
  auto elapsed = std::chrono::steady_clock::now() - begin;
  // The time-out is not shared: the two running children take 100 milliseconds each, so the call
  // lasts at least 200.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * short_ms));
  EXPECT_FALSE(children[0].done);
  EXPECT_TRUE(children[1].done);
  EXPECT_FALSE(children[2].done);
  // A failed wait also sets done, so done does not prove that a child was seen to exit.
  EXPECT_TRUE(children[3].done);
  EXPECT_EQ(err.text(), "");
  std::string limit = "," + std::to_string(short_ms) + ")";
  auto wait_of = [&](int32_t handle) {
    return "ut_wait_for_children: WaitForSingleObject(" + std::to_string(handle) + limit;
  };
  // The traced results are 0 for an ended child, 258 for a time-out and -1 for a failed wait. A
  // time-out adds no further text here because neither warning nor killing was asked for.
  std::vector<std::string> expected = {
      "ut_wait_for_children: num_children=4,timeout=" + std::to_string(short_ms) +
          ",warn_if_no_exit=false,kill_if_no_exit=false",
      wait_of(running[0]),
      wait_of(running[0]) + " returns 258",
      wait_of(ended),
      wait_of(ended) + " returns 0",
      "(null) " + handle_text(ended) + " exited",
      wait_of(running[1]),
      wait_of(running[1]) + " returns 258",
      wait_of(-1),
      wait_of(-1) + " returns -1",
      "bad (handle=-1) wait returned -1",
  };
  EXPECT_EQ(trace(), expected);
}

TEST_F(WaitChildTest, RecordsOwnTheirNamesAndCanBeKilledTogether) {
  ut_child_record empty;
  EXPECT_EQ(empty.process, 0);
  EXPECT_TRUE(empty.name.isNull());
  EXPECT_FALSE(empty.done);

  SharedString shared("first");
  const char* second = "second";
  ut_child_record records[] = {{shared, start_first("wait-input")},
                               {second, start_other("wait-input")}};
  // Built from a SharedString, the record shares its characters, so the pointers are equal. Built
  // from a plain string it makes its own copy, so the text is equal but the pointer differs.
  EXPECT_EQ(records[0].name.c_str(), shared.c_str());
  EXPECT_STREQ(records[1].name.c_str(), second);
  EXPECT_NE(records[1].name.c_str(), second);

  ktxtest::ProgramNameGuard name("prog");
  ktxtest::StderrCapture err;
  // With no time allowed, each blocked child is warned about, killed and marked done in its
  // record.
  ut_wait_for_children(2, records, 0, true, true);
  for (const ut_child_record& record : records) {
    EXPECT_TRUE(record.done);
    EXPECT_EQ(code_once_ended(record.process), 0u);
    std::string warning = std::string("prog: ") + record.name.c_str() + " " +
                          handle_text(record.process) +
                          " took more than 0 msecs to shut down, terminating process\n";
    // Searched for instead of compared, because the captured text holds the warnings of both
    // children.
    EXPECT_NE(err.text().find(warning), std::string::npos) << warning;
  }
}

}  // namespace
