#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "gen_lockfile_fixture.h"
#include "shared/gen_lockfile.h"
#include "shared/gen_lockfile_internal.h"
#include "shared/gen_lockfile_testing.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "support/fake_skeld_host.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ktxtest::HeldLock;
using ktxtest::LockfileTest;
using ktxtest::make_old;
using ktxtest::read_text;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct NameCase {
  const char* name;
  const char* lock_name;
};

TEST(LockfileName, ReplacesTheExtensionAndATrailingSeparator) {
  const NameCase cases[] = {
      {"foo.txt", "foo.lock"},
      {"foo", "foo.lock"},
      {"foo.lock", "foo.lock"},
      {"foo.lock._rlock", "foo.lock.lock"},
      {"dir.d/foo", "dir.d/foo.lock"},
      {"dir\\a.b.c", "dir\\a.b.lock"},
      {"C:", "C_.lock"},
      {"dir/", "dir_.lock"},
      {"dir\\", "dir_.lock"},
      // The extension cut leaves the ':' no place of its own.
      {"x.y:", "x.lock"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ktxtest::take(gen_lockfile_detail::lock_file_name(c.name)), c.lock_name) << c.name;
  }
}

TEST(LockfileIdentity, NamesThisMachineAndStaysTheSame) {
  gen_lockfile_reset_identity_for_testing();
  std::string first = gen_lockfile_detail::lock_identity();
  EXPECT_TRUE(std::regex_match(first, std::regex("Host[0-9a-f]{1,16}"))) << first;
  EXPECT_NE(first, "Host0");
  gen_lockfile_reset_identity_for_testing();
  EXPECT_EQ(gen_lockfile_detail::lock_identity(), first);
}

TEST_F(LockfileTest, TakingCreatesTheRecordAndGivingBackRemovesIt) {
  unsigned char hard = 7;
  HeldLock lock = take("data.txt", 0, -1, &hard);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(hard, 0);
  EXPECT_EQ(gen_lockfile_detail::held_lock_name(lock.get()), dir.file("data.lock"));

  std::string identity = gen_lockfile_detail::lock_identity();
  std::string record = read_text(dir.file("data.lock"));
  ASSERT_EQ(record.size(), 8 + identity.size() + 1);
  uint32_t pid = 0;
  uint32_t length = 0;
  std::memcpy(&pid, record.data(), 4);
  std::memcpy(&length, record.data() + 4, 4);
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(length, identity.size() + 1);
  EXPECT_EQ(record.substr(8), identity + '\0');
  // The temporary file that carried the record into place is gone.
  EXPECT_EQ(listing(), std::vector<std::string>{"data.lock"});

  int fd = static_cast<int>(lock->handle);
  EXPECT_TRUE(gen_unlockfile(lock.release()));
  EXPECT_FALSE(fs::exists(dir.file("data.lock")));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_NE(take("data.txt"), nullptr);
}

TEST_F(LockfileTest, GivingBackNothingFails) { EXPECT_FALSE(gen_unlockfile(nullptr)); }

// A process that does not see this one's hold (on another machine, say) may have broken
// the lock by its age and made its own in its place.
TEST_F(LockfileTest, GivingBackLeavesALockFileThatReplacedOurs) {
  HeldLock lock = take("x");
  ASSERT_NE(lock, nullptr);
  std::string theirs = ktxtest::lock_record(1234, "Host1234");
  ktxtest::write_bytes(dir.file("theirs"), theirs);
  fs::rename(dir.file("theirs"), lock_of("x"));
  EXPECT_TRUE(gen_unlockfile(lock.release()));
  EXPECT_EQ(read_text(lock_of("x")), theirs);
}

TEST_F(LockfileTest, ANullNameOrOutputIsAHardFailure) {
  gen_lock* lock = reinterpret_cast<gen_lock*>(1);
  unsigned char hard = 0;
  EXPECT_FALSE(gen_lockfile(nullptr, &lock, 0, -1, &hard));
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(hard, 1);
  hard = 0;
  EXPECT_FALSE(gen_lockfile(name_of("x").c_str(), nullptr, 0, -1, &hard));
  EXPECT_EQ(hard, 1);
  EXPECT_FALSE(fs::exists(lock_of("x")));
}

TEST_F(LockfileTest, AHeldLockFailsAtOnceWithoutWaiting) {
  HeldLock holder = take("x");
  ASSERT_NE(holder, nullptr);
  ktxtest::FakeSkeldHost host;
  unsigned char hard = 7;
  auto start = Clock::now();
  EXPECT_EQ(take("x", 0, -1, &hard), nullptr);
  // The trace below shows that no retry slept; the shortest wrong wait is a whole second.
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(hard, 0);
  EXPECT_EQ(host.texts("gen_lockfile"),
            (std::vector<std::string>{name_of("x"), "lock failed"}));
  EXPECT_TRUE(fs::exists(lock_of("x")));
}

TEST_F(LockfileTest, AHeldLockIsRetriedEvery100msUntilTheWaitHasPassed) {
  HeldLock holder = take("x");
  ASSERT_NE(holder, nullptr);
  ktxtest::FakeSkeldHost host;
  auto start = Clock::now();
  EXPECT_EQ(take("x", 3), nullptr);
  double waited = seconds_since(start);
  EXPECT_GE(waited, 3.0);
  EXPECT_LT(waited, 4.0);
  std::vector<std::string> texts = host.texts("gen_lockfile");
  long sleeps = std::count(texts.begin(), texts.end(), "sleep");
  // Every sleep lasts at least 100 ms, so 30 of them end a 3 s wait; a loaded machine makes
  // each retry longer and so fewer, never more.
  EXPECT_GE(sleeps, 10);
  EXPECT_LE(sleeps, 30);
  EXPECT_EQ(texts.back(), "lock failed");
}

TEST_F(LockfileTest, AHeldLockIsNeverBrokenHoweverOld) {
  HeldLock holder = take("x");
  ASSERT_NE(holder, nullptr);
  make_old(lock_of("x"), 3600);
  ktxtest::WarningCapture capture;
  EXPECT_EQ(take("x", 0, 0), nullptr);
  EXPECT_TRUE(capture.warnings().empty());
  EXPECT_TRUE(fs::exists(lock_of("x")));
}

TEST_F(LockfileTest, AMissingDirectoryIsAHardFailureThatIsNotRetried) {
  ktxtest::FakeSkeldHost host;
  unsigned char hard = 0;
  auto start = Clock::now();
  EXPECT_EQ(take("missing/x", -1, -1, &hard), nullptr);
  // Retrying would go on for ever; the trace below shows that no retry slept.
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(hard, 1);
  EXPECT_TRUE(host.has_text("gen_lockfile", "CreateFile failed"));
  EXPECT_FALSE(host.has_text("gen_lockfile", "sleep"));
}

TEST_F(LockfileTest, LocksAreGivenBackInAnyOrder) {
  ktxtest::FakeSkeldHost host;
  HeldLock a = take("a");
  HeldLock b = take("b");
  HeldLock c = take("c");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(gen_unlockfile(b.release()));
  EXPECT_TRUE(gen_unlockfile(a.release()));
  EXPECT_EQ(listing(), std::vector<std::string>{"c.lock"});
  EXPECT_TRUE(gen_unlockfile(c.release()));
  EXPECT_TRUE(listing().empty());
  std::vector<std::string> texts = host.texts("gen_lockfile");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "locked"), 3);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "unlocked"), 3);
}

// A process that copies itself with fork shares the open lock file; the copy must leave
// the original's lock in place when it ends.
TEST_F(LockfileTest, AForkedCopyEndingLeavesTheLockInPlace) {
  HeldLock holder = take("x");
  ASSERT_NE(holder, nullptr);
  EXPECT_EXIT(gen_exit_hook(0), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(lock_of("x")));
  EXPECT_EQ(take("x"), nullptr);
}

TEST_F(LockfileTest, TheAtExitHandlerGivesEveryLockBackAndReleasesNothingAfterwards) {
  auto run = [this] {
    HeldLock a = take("a");
    HeldLock b = take("b");
    if (!a || !b) std::_Exit(2);
    a.release();
    b.release();
    gen_unlock_all_file_locks();
    if (gen_free_hook != gen_noop_free) std::_Exit(3);
    if (!listing().empty()) std::_Exit(4);
    // With releases still real, the sanitizers would see the read after the release.
    auto* block = static_cast<char*>(gen_calloc_hook(1, 16));
    std::strcpy(block, "kept");
    gen_free_hook(block);
    std::_Exit(std::strcmp(block, "kept") == 0 ? 0 : 5);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(listing().empty());
}

TEST_F(LockfileTest, EndingTheProcessGivesHeldLocksBack) {
  auto run = [this] {
    HeldLock lock = take("x");
    if (!lock) std::_Exit(2);
    lock.release();
    gen_exit_hook(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(lock_of("x")));
}

}  // namespace
