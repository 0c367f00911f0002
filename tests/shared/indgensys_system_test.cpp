/*
 * Checks sleeping, waiting for input, process priority, memory and processor counts, and the
 * answers to questions about the system version. Timed tests hold the lower bound strictly and
 * keep the upper one generous, so that a busy machine does not fail them. Host values are compared
 * with a second source, such as /proc/meminfo. The version answers are kept once found, so these
 * tests swap in FakeVersion through the reset function and put the real source back afterwards.
 */
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/indgensys.h"
#include "shared/indgensys_testing.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, which changes to the system time do not move. The cast cuts off
// fractions, so 59.9 ms count as 59 and a check for at least 60 does not pass too early.
int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// gen_sleep_ms counts milliseconds and gen_sleep seconds, so a 1 means 1000 ms in the second half.
TEST(Sleep, SleepsAtLeastTheRequestedTime) {
  auto start = Clock::now();
  gen_sleep_ms(60);
  EXPECT_GE(ms_since(start), 60);
  start = Clock::now();
  EXPECT_EQ(gen_sleep(1), 0);
  EXPECT_GE(ms_since(start), 1000);
}

TEST(Sleep, ZeroAndYieldOnlyGiveWayToOthers) {
  auto start = Clock::now();
  gen_sleep_ms(0);
  EXPECT_EQ(gen_yield(), 0);
  EXPECT_EQ(gen_sleep(0), 0);
  EXPECT_LT(ms_since(start), 500);
}

// One byte waits unread in talking, so its read end is ready at once and stays so. silent has no
// data, and its write end is held open because closing it would also end a wait. Tests use wait_ms
// where the time should run out and long_ms where the wait should end early.
class WaitSocketsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t wait_ms = 80;
  static constexpr uint32_t long_ms = 10000;
  ktxtest::TestPipe silent = ktxtest::make_pipe();
  ktxtest::TestPipe talking = ktxtest::make_pipe();
  void SetUp() override { ASSERT_EQ(gen_write(talking.write_end.get(), "x", 1), 1); }
};

TEST_F(WaitSocketsTest, WithoutSocketsItSleepsAndReturnsTheFullTime) {
  const int32_t skipped[] = {-1, -1, -1};
  // Entries of -1 are passed over, so three of them behave like an empty list: the call just
  // sleeps.
  for (int32_t count : {0, 3}) {
    auto start = Clock::now();
    EXPECT_EQ(gen_wait_sockets(wait_ms, count, skipped), wait_ms);
    EXPECT_GE(ms_since(start), wait_ms);
  }
}

TEST_F(WaitSocketsTest, TimeOutReturnsTheFullTime) {
  const int32_t sockets[] = {-1, silent.read_end.get()};
  auto start = Clock::now();
  EXPECT_EQ(gen_wait_sockets(wait_ms, 2, sockets), wait_ms);
  EXPECT_GE(ms_since(start), wait_ms);
}

TEST_F(WaitSocketsTest, InputOrAnInvalidSocketReturnsTheTimePassedAtLeastOne) {
  // Unlike -1, the value -5 is not passed over but ends the wait at once.
  const std::vector<int32_t> cases[] = {{silent.read_end.get(), talking.read_end.get()}, {-5}};
  for (const std::vector<int32_t>& sockets : cases) {
    auto start = Clock::now();
    uint32_t waited = gen_wait_sockets(long_ms, static_cast<int32_t>(sockets.size()),
                                       sockets.data());
    EXPECT_GE(waited, 1u);
    // The extra 1 is needed because the call reports at least 1 even when less than a millisecond
    // has passed and ms_since gives 0.
    EXPECT_LE(waited, static_cast<uint32_t>(ms_since(start)) + 1);
    EXPECT_LT(ms_since(start), long_ms / 2);
  }
}

TEST_F(WaitSocketsTest, OnlyTheFirst64SocketsAreWaitedFor) {
  // The 70 skipped entries do not count towards the limit. With 63 silent ones the talking socket
  // is the 64th and still ends the wait; repeated descriptors count each time.
  std::vector<int32_t> sockets(70, -1);
  sockets.insert(sockets.end(), 63, silent.read_end.get());
  sockets.push_back(talking.read_end.get());
  auto start = Clock::now();
  EXPECT_LT(gen_wait_sockets(long_ms, static_cast<int32_t>(sockets.size()), sockets.data()),
            long_ms);
  EXPECT_LT(ms_since(start), long_ms / 2);
  // One more silent entry in front of the last pushes the talking socket to place 65. Its input is
  // then not noticed and the full time passes.
  sockets.insert(sockets.end() - 1, silent.read_end.get());
  EXPECT_EQ(gen_wait_sockets(wait_ms, static_cast<int32_t>(sockets.size()), sockets.data()),
            wait_ms);
}

// Runs in a child process, because a lowered priority often cannot be raised again. The comparison
// fits both cases: the second call must report success exactly when the nice value is back at 0.
TEST(Priority, LowPriorityIsIdleAndRaisingItBackNeedsTheRight) {
  EXPECT_EXIT(
      {
        bool low = gen_set_low_priority(1);
        int low_nice = ktxtest::own_nice_value();
        bool normal = gen_set_low_priority(-1);
        int normal_nice = ktxtest::own_nice_value();
        std::_Exit(low && low_nice == 19 && normal == (normal_nice == 0) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

uint64_t meminfo_total_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  uint64_t kib = 0;
  // Reads name, number and unit in threes. Some later lines have no unit and would upset this, but
  // MemTotal stands at the top and the loop returns there.
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemTotal:") return kib * 1024;
  }
  return 0;
}

TEST(Host, PhysicalMemoryIsTheMachinesTotal) {
  // Keeps the test from passing when both sides are 0, which is what the helper gives if the entry
  // is not found.
  EXPECT_GT(gen_physical_memory(), 0u);
  EXPECT_EQ(gen_physical_memory(), meminfo_total_bytes());
}

struct ProcessorCase {
  const char* value;
  int32_t expected;
};

// The prefix selects the base, so 0x10 is 16 and 010 is 8, and text after the digits is ignored.
// Zero, negative numbers and text without a number fall back to the system's count, while a number
// too large is cut to INT32_MAX.
TEST(Host, ProcessorCountCanBeSetFromTheEnvironment) {
  const int32_t system = static_cast<int32_t>(std::thread::hardware_concurrency());
  ktxtest::EnvGuard env;
  env.unset("KTX_NUM_HOST_PROCESSORS");
  EXPECT_EQ(gen_num_processors(), system);
  const ProcessorCase cases[] = {
      {"12", 12},     {"0x10", 16},  {"010", 8},     {"7cores", 7},
      {"0", system},  {"", system},  {"abc", system}, {"-4", system},
      {"99999999999", INT32_MAX},
  };
  for (const ProcessorCase& c : cases) {
    env.set("KTX_NUM_HOST_PROCESSORS", c.value);
    // The variable is read again on each call, so no reset is needed between the cases.
    EXPECT_EQ(gen_num_processors(), c.expected) << c.value;
  }
}

TEST(Version, ThisPlatformAnswersAsWindows8OrLater) {
  gen_version_reset_for_testing(nullptr);
  EXPECT_FALSE(gen_is_win98());
  EXPECT_TRUE(gen_is_xp_or_later());
  EXPECT_TRUE(gen_is_vista_or_later());
  EXPECT_TRUE(gen_is_win8_or_later());
}

// The members are static because the source is handed over as a plain function, which has no
// object to carry state. The record is filled in even when the query reports failure, so a test
// can tell whether the return value is respected.
struct FakeVersion {
  static inline plat::WindowsVersion version = {};
  static inline bool succeeds = true;
  static inline int calls = 0;
  static bool source(plat::WindowsVersion& out) {
    ++calls;
    out = version;
    return succeeds;
  }
};

struct VersionCase {
  plat::WindowsVersion version;
  bool succeeds;
  bool win98, xp, vista, win8;
};

class VersionTest : public ::testing::Test {
 protected:
  // Needed even after a failed check, since the fake and the kept answers would otherwise reach
  // later tests.
  void TearDown() override { gen_version_reset_for_testing(nullptr); }
  // The reset comes last: it drops the kept answers, and the next question then reads the values
  // just set.
  void use(const VersionCase& c) {
    FakeVersion::version = c.version;
    FakeVersion::succeeds = c.succeeds;
    FakeVersion::calls = 0;
    gen_version_reset_for_testing(FakeVersion::source);
  }
};

// Platform 2 is compared by major and then minor number: 5.0 is too early for XP, 5.1 is enough,
// and 10.0 passes as Windows 8 although its minor number is below 2. A platform above 2 counts as
// later whatever its numbers. The last case has a record that would pass, but the failed query
// makes every answer false.
TEST_F(VersionTest, EachTestReadsTheVersionRecord) {
  const VersionCase cases[] = {
      {{1, 4, 10, ""}, true, true, false, false, false},   // 98
      {{1, 4, 90, ""}, true, true, false, false, false},   // Me
      {{1, 4, 0, ""}, true, false, false, false, false},   // 95
      {{2, 5, 0, ""}, true, false, false, false, false},   // 2000
      {{2, 5, 1, "Service Pack 3"}, true, false, true, false, false},
      {{2, 6, 0, ""}, true, false, true, true, false},     // Vista
      {{2, 6, 1, ""}, true, false, true, true, false},     // 7
      {{2, 6, 2, ""}, true, false, true, true, true},      // 8
      {{2, 10, 0, ""}, true, false, true, true, true},
      {{3, 0, 0, ""}, true, false, true, true, true},      // a later platform
      {{2, 6, 2, ""}, false, false, false, false, false},  // the query failed
  };
  for (const VersionCase& c : cases) {
    use(c);
    std::ostringstream name;
    name << c.version.platform_id << " " << c.version.major << "." << c.version.minor;
    EXPECT_EQ(gen_is_win98(), c.win98) << name.str();
    EXPECT_EQ(gen_is_xp_or_later(), c.xp) << name.str();
    EXPECT_EQ(gen_is_vista_or_later(), c.vista) << name.str();
    EXPECT_EQ(gen_is_win8_or_later(), c.win8) << name.str();
  }
}

// Answers are kept separately for each question. The first one survives the change of the record,
// while gen_is_win98, asked for the first time, queries again and sees the new record. That makes
// two calls in total.
TEST_F(VersionTest, EachAnswerIsFoundOnceAndKept) {
  use({{2, 6, 2, ""}, true, false, true, true, true});
  EXPECT_TRUE(gen_is_win8_or_later());
  FakeVersion::version = {1, 4, 10, ""};
  EXPECT_TRUE(gen_is_win8_or_later());
  EXPECT_TRUE(gen_is_win98());
  EXPECT_EQ(FakeVersion::calls, 2);
}

}  // namespace
