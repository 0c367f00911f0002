/*
 * Checks when a lock file left by someone else may be broken, using hand-written records and real
 * child processes. LockChild starts this same program with a filter and environment variables that
 * lead it into LockfileRole, where act_lock_role takes the lock and either ends abruptly or holds
 * it. Parent and child keep in step through two channels: the child writes "held" to a file once
 * it has the lock, and the parent closes a pipe to let it go. The tests then look at the result of
 * taking the lock, the bytes left on disk, the warnings and the trace texts.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gen_lockfile_fixture.h"
#include "shared/gen_lockfile.h"
#include "shared/gen_lockfile_internal.h"
#include "shared/indgen.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/fake_skeld_host.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::HeldLock;
using ktxtest::LockfileTest;
using ktxtest::lock_record;
using ktxtest::make_old;
using ktxtest::read_text;
using ktxtest::recorded_pid;
using ktxtest::take_lock;
using ktxtest::write_bytes;

constexpr const char* lock_name_variable = "KTX_TEST_LOCK_NAME";
// Limits the child to the role test; without it the child would run the whole suite, including the
// tests that start children.
constexpr const char* lock_role_filter = "--gtest_filter=ProcessChild.LockfileRole";
constexpr int child_limit_ms = 30000;

// Waits until standard input ends, at most child_limit_ms.
void wait_for_input_end() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(child_limit_ms);
  char buffer[64];
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd in = {.fd = 0, .events = POLLIN, .revents = 0};
    // Polling in 100 ms slices lets the deadline be checked while nothing arrives. Bytes that do
    // arrive are discarded; only end of input or a read error ends the wait early.
    if (poll(&in, 1, 100) > 0 && read(0, buffer, sizeof buffer) <= 0) return;
  }
}

// "vanish": takes the lock and ends without giving it back, as a crash would.
// "hold": takes the lock, writes "held" to the output file, and once its input ends leaves
// through the exit hook, which gives the lock back.
[[noreturn]] void act_lock_role(const std::string& role) {
  gen_lock* lock = nullptr;
  if (!gen_lockfile_simple(std::getenv(lock_name_variable), &lock, 0, -1)) std::_Exit(1);
  // _Exit runs no exit handlers, so the lock file stays on disk while the system closes the
  // descriptor behind it.
  if (role == "vanish") std::_Exit(0);
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // wait begins.
  std::ofstream(std::getenv(ktxtest::child_output_variable)) << "held";
  wait_for_input_end();
  gen_exit_hook(0);
  // Reached only if the exit hook returns; the separate code then tells this apart from a normal
  // end.
  std::_Exit(2);
}

TEST(ProcessChild, LockfileRole) {
  // In an ordinary run no role is set, and acting here would end the whole test program.
  if (ktxtest::child_role() == nullptr) GTEST_SKIP() << "acts only in a child run";
  act_lock_role(ktxtest::child_role());
}

// This test program started as a child that takes the lock on lock_name in a role; its
// standard input is a pipe held by the object. The destructor kills and reaps it.
class LockChild {
 public:
  LockChild(const std::string& role, const std::string& lock_name, const std::string& output) {
    ktxtest::TestPipe input = ktxtest::make_pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read_end.get(), 0);
    std::string program = ktxtest::self_executable();
    std::string filter = lock_role_filter;
    char* argv[] = {program.data(), filter.data(), nullptr};
    int err;
    {
      ktxtest::ChildRoleEnv env(role, output);
      ktxtest::EnvGuard name;
      name.set(lock_name_variable, lock_name);
      err = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(err, 0);
    // After a failed spawn the pid is unspecified, and the rest of the class reads 0 as "no
    // child". Signalling pid 0 would hit the whole process group.
    if (err != 0) _pid = 0;
    // Duplicated after the spawn, so the child does not inherit this copy; holding a write end of
    // its own input would keep that input from ever ending.
    _input = dup(input.write_end.get());
  }
  ~LockChild() {
    close_input();
    // reap sets the pid to 0, so a child already collected is not signalled again, when its number
    // might belong to another process.
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    while (waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  LockChild(const LockChild&) = delete;
  LockChild& operator=(const LockChild&) = delete;

  void close_input() {
    if (_input >= 0) close(_input);
    _input = -1;
  }
  void kill_now() {
    // Leaves the pid in place, because the killed child still has to be collected by reap or the
    // destructor.
    if (_pid > 0) kill(_pid, SIGKILL);
  }
  /// The child's exit code, or -1 after timeout_ms or when a signal ended it.
  int reap(int timeout_ms) {
    // The child is polled at least once, even with a timeout of 0. If there is no child left to
    // wait for, the call lasts the full timeout and gives -1.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      int raw = 0;
      if (_pid > 0 && waitpid(_pid, &raw, WNOHANG) == _pid) {
        _pid = 0;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }

 private:
  pid_t _pid = 0;
  int _input = -1;
};

// True once the file at path holds text, within timeout_ms.
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    // Compares the whole content, so a file that is still empty or half written does not count.
    if (read_text(path) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Builds just the eight head bytes, with a length that need not match what follows. lock_record
// gives nine bytes for an empty identity; the length at offset 4 is overwritten and the NUL cut
// off.
std::string head_only(uint32_t pid, uint32_t length) {
  std::string record = lock_record(pid, "");
  std::memcpy(record.data() + 4, &length, 4);
  return record.substr(0, 8);
}

// The age warning when a pid was read, for an age of at least age seconds.
bool is_pid_warning(const std::string& text, uint32_t pid, const std::string& lock, int age) {
  // Time may pass between back-dating the file and judging it, so for an age of 100 the texts with
  // 100, 101 and 102 seconds are accepted.
  for (int seconds = age; seconds <= age + 2; ++seconds) {
    if (text == "Breaking lock from pid " + std::to_string(pid) + ", on " + lock + ". It is " +
                    std::to_string(seconds) + " seconds old.\n") {
      return true;
    }
  }
  return false;
}

enum class Warning { none, with_pid, without_pid };

struct StaleCase {
  const char* label;
  std::string bytes;
  // Seconds to back-date the file by; 0 leaves it as just written. stale is the age limit handed
  // to the lock call, where -1 means no limit.
  int age;
  int32_t stale;
  bool broken;
  Warning warning;
  // Read only for Warning::with_pid; the other cases leave it 0.
  uint32_t pid;
};

// Lock files that no process holds, as a crash, a reused pid, another machine or a damaged
// record leave them behind.
TEST_F(LockfileTest, AnUnheldLockFileIsJudgedByItsRecordAndItsAge) {
  const std::string ours = gen_lockfile_detail::lock_identity();
  const uint32_t dead = ktxtest::dead_pid();
  const uint32_t live = static_cast<uint32_t>(getpid());
  // A dead pid with our identity is enough to break a lock silently: at age 100 it goes even under
  // a limit of 5000. Otherwise age decides: a live pid at 30 seconds under a limit of 60 stays, at
  // 100 it is broken with a warning, and with -1 even 100000 seconds change nothing. Damaged
  // records also fall back to age. Their warning names a pid if the first four bytes are there, so
  // the six-byte record has one and "abc" does not.
  const StaleCase cases[] = {
      {"ended here", lock_record(dead, ours), 0, -1, true, Warning::none, 0},
      {"ended here, whatever its age", lock_record(dead, ours), 100, 5000, true, Warning::none, 0},
      {"ended here, identity in upper case", lock_record(dead, upper(ours)), 0, -1, true,
       Warning::none, 0},
      {"running here", lock_record(live, ours), 0, -1, false, Warning::none, 0},
      {"running here, young", lock_record(live, ours), 30, 60, false, Warning::none, 0},
      {"running here, old", lock_record(live, ours), 100, 60, true, Warning::with_pid, live},
      {"another machine", lock_record(dead, "Host1234"), 0, -1, false, Warning::none, 0},
      {"another machine, no age limit", lock_record(dead, "Host1234"), 100000, -1, false,
       Warning::none, 0},
      {"another machine, old", lock_record(dead, "Host1234"), 100, 60, true, Warning::with_pid,
       dead},
      {"three bytes", "abc", 100, -1, false, Warning::none, 0},
      {"three bytes, old", "abc", 100, 60, true, Warning::without_pid, 0},
      {"empty, old", "", 100, 60, true, Warning::without_pid, 0},
      {"cut after the pid", head_only(dead, 0).substr(0, 6), 100, 60, true, Warning::with_pid,
       dead},
      {"zero length", head_only(dead, 0) + ours, 0, -1, false, Warning::none, 0},
      {"zero length, old", head_only(dead, 0) + ours, 100, 60, true, Warning::with_pid, dead},
      {"oversized length", head_only(dead, 0xFFFFFFFF) + ours, 0, -1, false, Warning::none, 0},
      {"identity cut short", head_only(dead, 40) + ours, 0, -1, false, Warning::none, 0},
  };
  int index = 0;
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A name of its own (case0, case1 and so on) keeps one case's file from influencing the next.
    std::string name = "case" + std::to_string(index++);
    write_bytes(lock_of(name), c.bytes);
    // Must follow the write, which sets the modification time to now.
    if (c.age > 0) make_old(lock_of(name), c.age);
    ktxtest::WarningCapture capture;
    // Starts at a value that is neither outcome, so the 0 below proves that the call wrote it.
    unsigned char hard = 7;
    HeldLock lock = take(name, 0, c.stale, &hard);
    EXPECT_EQ(lock != nullptr, c.broken);
    EXPECT_EQ(hard, 0);
    if (c.broken) {
      EXPECT_EQ(recorded_pid(lock_of(name)), live);
    } else {
      // A refused attempt must leave the other side's record byte for byte as it was.
      EXPECT_EQ(read_text(lock_of(name)), c.bytes);
    }
    if (c.warning == Warning::none) {
      EXPECT_TRUE(capture.warnings().empty());
      continue;
    }
    ASSERT_EQ(capture.warnings().size(), 1u);
    const std::string& warning = capture.warnings()[0];
    if (c.warning == Warning::with_pid) {
      EXPECT_TRUE(is_pid_warning(warning, c.pid, lock_of(name), c.age)) << warning;
    } else {
      // Without a pid the text gives the limit, not the age; both such cases use a limit of 60.
      EXPECT_EQ(warning,
                "Breaking lock on " + lock_of(name) + ". It is more than 60 seconds old.\n");
    }
  }
}

TEST_F(LockfileTest, ALockLeftByACrashedProcessIsTakenOnTheFirstAttempt) {
  LockChild child("vanish", name_of("x"), "");
  // Code 0 means the child got the lock before it ended; 1 would mean that it did not.
  ASSERT_EQ(child.reap(child_limit_ms), 0);
  uint32_t holder = recorded_pid(lock_of("x"));
  EXPECT_NE(holder, static_cast<uint32_t>(getpid()));
  ktxtest::FakeSkeldHost host;
  HeldLock lock = take("x");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(recorded_pid(lock_of("x")), static_cast<uint32_t>(getpid()));
  // A "sleep" trace would mean that the lock was won only on a retry.
  EXPECT_FALSE(host.has_text("gen_lockfile", "sleep"));
  // The sub-lock that guarded the replacement is gone again.
  EXPECT_EQ(listing(), std::vector<std::string>{"x.lock"});
}

TEST_F(LockfileTest, ALockHeldByARunningProcessStaysUntilThatProcessEnds) {
  std::string output = dir.file("child.out");
  LockChild child("hold", name_of("x"), output);
  ASSERT_TRUE(wait_for_text(output, "held", child_limit_ms));
  // An hour of age against a limit of 0 would break an unheld lock, so only the running child's
  // hold can explain the refusal.
  make_old(lock_of("x"), 3600);
  ktxtest::WarningCapture capture;
  unsigned char hard = 7;
  EXPECT_EQ(take("x", 0, 0, &hard), nullptr);
  EXPECT_EQ(hard, 0);
  EXPECT_TRUE(capture.warnings().empty());

  child.kill_now();
  // Collecting the child first makes sure it is gone, and its hold with it, before the lock is
  // tried again.
  EXPECT_EQ(child.reap(child_limit_ms), -1);
  EXPECT_NE(take("x"), nullptr);
}

TEST_F(LockfileTest, AHolderThatEndsNormallyRemovesItsLockFile) {
  std::string output = dir.file("child.out");
  LockChild child("hold", name_of("x"), output);
  ASSERT_TRUE(wait_for_text(output, "held", child_limit_ms));
  EXPECT_TRUE(fs::exists(lock_of("x")));
  child.close_input();
  // Closing the pipe ends the child's wait, and 0 shows it left through the exit hook rather than
  // the fallback code 2.
  EXPECT_EQ(child.reap(child_limit_ms), 0);
  EXPECT_FALSE(fs::exists(lock_of("x")));
}

TEST_F(LockfileTest, ADeadHoldersLockIsLeftAloneWhileAnotherProcessReplacesIt) {
  write_bytes(lock_of("x"),
              lock_record(ktxtest::dead_pid(), gen_lockfile_detail::lock_identity()));
  // The extension is replaced, so this name locks x.lock.lock, the sub-lock that guards replacing
  // x.lock. Holding it plays the other process: the dead holder's record alone would let take
  // succeed, yet it must fail until the sub-lock is given back.
  HeldLock breaker = take_lock(lock_of("x") + "._rlock");
  ASSERT_NE(breaker, nullptr);
  EXPECT_TRUE(fs::exists(lock_of("x") + ".lock"));
  EXPECT_EQ(take("x"), nullptr);
  EXPECT_TRUE(fs::exists(lock_of("x")));
  breaker.reset();
  EXPECT_NE(take("x"), nullptr);
}

class LockfileViewpathTest : public ktxtest::ViewpathTest {};

// A lock file that exists only in a lower view cannot be deleted from the local one.
TEST_F(LockfileViewpathTest, AStaleLockThatCannotBeDeletedIsAHardFailure) {
  write_bytes(b + "/x.lock",
              lock_record(ktxtest::dead_pid(), gen_lockfile_detail::lock_identity()));
  start(1);
  ktxtest::FakeSkeldHost host;
  ktxtest::WarningCapture capture;
  unsigned char hard = 0;
  // A wait of -1 retries without end, so returning at all shows that a hard failure skips the
  // retries.
  EXPECT_EQ(take_lock(w + "/x", -1, -1, &hard), nullptr);
  EXPECT_EQ(hard, 1);
  std::string expected = "Unable to remove stale lock file: " + w + "/x.lock (errno=1)";
  EXPECT_EQ(capture.warnings(), std::vector<std::string>{expected});
  EXPECT_TRUE(host.has_text("gen_lockfile", "remove_stale_lock failed (errno=1)"));
  EXPECT_TRUE(fs::exists(b + "/x.lock"));
  // The sub-lock must be given back on the failure path too, or later attempts to replace the
  // stale lock would find it taken.
  EXPECT_FALSE(fs::exists(w + "/x.lock.lock"));
}

}  // namespace
