/*
 * Checks the allocation, exit, out-of-memory, hex-digit, time and temporary-directory hooks
 * through what a caller can observe. Calls that end the process run inside EXPECT_EXIT, in a child
 * process, so the test itself sees an exit code and stderr text while its own handlers and hooks
 * stay as they were. The temporary-directory tests share a fixture, because gen_tmpdir_hook
 * remembers an answer between calls and has to be reset around each test.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "shared/indgen.h"
#include "shared/indgen_testing.h"
#include "support/capture.h"
#include "support/env_guard.h"
#include "support/program_name.h"
#include "support/temp_dir.h"

namespace {

// The block must have n readable bytes; with n of 0 nothing is read and the answer is true.
bool all_zero(const void* block, size_t n) {
  auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(AllocationHooks, ZeroCountGivesNullAndZeroSizeStillAllocates) {
  // The two zero operands are not alike: a count of 0 gives null, while a size of 0 gives a real
  // block that still has to be released.
  EXPECT_EQ(gen_calloc_hook(0, 100), nullptr);
  void* block = gen_calloc_hook(5, 0);
  EXPECT_NE(block, nullptr);
  gen_free_hook(block);
}

// The operators are called directly: a new-expression's storage holds indeterminate
// values until it is initialised, whatever the operator wrote.
TEST(AllocationHooks, OperatorNewGivesZeroedMemory) {
  void* single = ::operator new(256);
  EXPECT_TRUE(all_zero(single, 256));
  ::operator delete(single);
  void* array = ::operator new[](4096);
  EXPECT_TRUE(all_zero(array, 4096));
  ::operator delete[](array);
}

TEST(AllocationHooks, ReallocReleasesForNonPositiveSizesAndZeroesFreshBlocks) {
  // The inner block's pointer is not kept, so releasing it is up to the realloc hook; the null
  // result leaves the caller nothing to free.
  EXPECT_EQ(gen_realloc_hook(gen_calloc_hook(1, 8), 0), nullptr);
  EXPECT_EQ(gen_realloc_hook(gen_calloc_hook(1, 8), -1), nullptr);
  void* fresh = gen_realloc_hook(nullptr, 10);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(all_zero(fresh, 10));
  // Growing may move the block, so fresh must not be used after this call. Only the 10 old bytes
  // are compared; nothing is claimed about the 3990 added ones.
  auto* grown = static_cast<char*>(gen_realloc_hook(fresh, 4000));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(all_zero(grown, 10));
  gen_free_hook(grown);
}

struct OversizedRequest {
  uint64_t count;
  uint64_t size;
  const char* report;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OversizedRequest; a failing case then prints as count x size.
void PrintTo(const OversizedRequest& r, std::ostream* os) { *os << r.count << " x " << r.size; }

class OversizedRequestTest : public testing::TestWithParam<OversizedRequest> {};

TEST_P(OversizedRequestTest, EndsTheProcessWithCode3) {
  const OversizedRequest& r = GetParam();
  // The report is a regular expression searched for in the child's stderr, which is why the table
  // escapes the star and the parentheses.
  EXPECT_EXIT(gen_calloc_hook(r.count, r.size), testing::ExitedWithCode(3), r.report);
}

// Two of the products, 2^32 * 2^32 and 2^63 * 2, equal 2^64 and would wrap to 0, so they must be
// caught before multiplying. UINT64_MAX is divisible by 3, so the remaining product is exactly
// UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Products, OversizedRequestTest,
    testing::Values(
        OversizedRequest{1ull << 32, 1ull << 32,
                         "fatal: Attempt to allocate 0x100000000 \\* 0x100000000 bytes"},
        // The product still fits in 64 bits: the system allocator refuses it.
        OversizedRequest{3, UINT64_MAX / 3,
                         "fatal: Out of memory \\(0xFFFFFFFFFFFFFFFF bytes requested\\)"},
        OversizedRequest{1ull << 63, 2,
                         "fatal: Attempt to allocate 0x8000000000000000 \\* 0x2 bytes"}),
    [](const testing::TestParamInfo<OversizedRequest>& param_info) {
      // GoogleTest accepts only unique names of letters, digits and underscores here, which the
      // index provides.
      return "Case" + std::to_string(param_info.index);
    });

TEST(AllocationHooks, ReallocArrayRefusesAProductThatOverflows) {
  // 2^62 * 4 is 2^64, which would wrap to 0 and look like a request to release the block.
  EXPECT_EXIT(gen_reallocarray(nullptr, 1ull << 62, 4), testing::ExitedWithCode(3),
              "fatal: Attempt to allocate 0x4000000000000000 \\* 0x4 bytes");
  EXPECT_EXIT(gen_reallocarray(nullptr, UINT64_MAX, UINT64_MAX), testing::ExitedWithCode(3),
              "Attempt to allocate");
}

TEST(AllocationHooks, ReallocArrayResizesByTheProduct) {
  auto* values = static_cast<uint32_t*>(gen_reallocarray(nullptr, 4, sizeof(uint32_t)));
  values[3] = 7;
  values = static_cast<uint32_t*>(gen_reallocarray(values, 1000, sizeof(uint32_t)));
  // Element 3 is the last of the first four, at bytes 12 to 15, so it shows that the whole old
  // content survives the growth to 4000 bytes.
  EXPECT_EQ(values[3], 7u);
  // A product of 0 releases the array and gives null, so no free follows.
  EXPECT_EQ(gen_reallocarray(values, 0, sizeof(uint32_t)), nullptr);
}

TEST(OutOfMemory, ReportIsWrittenWithSixteenDigitsAndExitsWith3) {
  // The name is set inside the child, so the second expectation below still sees no program name
  // and its report starts at "fatal:".
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_out_of_memory(0x1F);
      },
      testing::ExitedWithCode(3),
      "^svc: fatal: Out of memory \\(0x000000000000001F bytes requested\\)\n$");
  EXPECT_EXIT(gen_out_of_memory(0xFEDCBA9876543210ull), testing::ExitedWithCode(3),
              "^fatal: Out of memory \\(0xFEDCBA9876543210 bytes requested\\)\n$");
}

TEST(OutOfMemory, EmptyProgramNameGivesJustTheSeparator) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("");
        gen_out_of_memory(4096);
      },
      testing::ExitedWithCode(3), "^: fatal: Out of memory \\(0x0000000000001000 bytes");
}

TEST(HexDigit, MapsNibblesAndMarksAnythingLarger) {
  const char expected[] = "0123456789ABCDEF";
  for (uint32_t v = 0; v < 16; ++v) EXPECT_EQ(gen_hexdigit(v), expected[v]);
  EXPECT_EQ(gen_hexdigit(16), 'X');
  EXPECT_EQ(gen_hexdigit(0x10A), 'A');  // only the low byte counts
}

// Runs as an exit handler during the first gen_exit_hook call. The line on stderr tells the parent
// that gen_free_hook has been replaced by then, and the different code shows which call ended the
// process.
void exit_again_from_handler() {
  if (gen_free_hook == gen_exit_free_noop) std::fputs("releases are off\n", stderr);
  gen_exit_hook(7);
}

TEST(ExitHook, SecondCallWhileEndingExitsAtOnceWithItsCode) {
  EXPECT_EXIT(
      {
        std::atexit(exit_again_from_handler);
        gen_exit_hook(5);
      },
      testing::ExitedWithCode(7), "releases are off");
}

TEST(ExitHook, FirstCallRunsExitHandlersWithItsCode) {
  EXPECT_EXIT(gen_exit_hook(4), testing::ExitedWithCode(4), "");
}

TEST(TimeHook, MatchesTheSystemClock) {
  int64_t stored = 0;
  int64_t now = gen_time_hook(&stored);
  EXPECT_EQ(now, stored);
  // Two seconds of slack cover the clock moving on between the two readings.
  EXPECT_LE(std::abs(now - static_cast<int64_t>(std::time(nullptr))), 2);
}

class TmpdirTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clears the machine's own settings so that they cannot decide a result.
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) env.unset(name);
    gen_tmpdir_reset_for_testing();
  }
  // Runs before the members are destroyed, so the remembered path is dropped while dir still
  // exists.
  void TearDown() override { gen_tmpdir_reset_for_testing(); }
  ktxtest::EnvGuard env;
  ktxtest::TempDir dir;
};

TEST_F(TmpdirTest, UsesAnAccessibleTmpAndCachesIt) {
  env.set("TMP", dir.path());
  env.set("TEMP", "/nonexistent-temp");
  EXPECT_STREQ(gen_tmpdir_hook(nullptr), dir.path().c_str());
  env.set("TMP", "/elsewhere");
  // TMP has changed, yet the first answer comes back: once a variable has supplied the directory,
  // the environment no longer matters until a reset.
  EXPECT_STREQ(gen_tmpdir_hook(nullptr), dir.path().c_str());
}

TEST_F(TmpdirTest, FallsBackFromInaccessibleVariablesInOrder) {
  env.set("TMP", "/nonexistent-tmp");
  env.set("TEMP", dir.path());
  EXPECT_STREQ(gen_tmpdir_hook(nullptr), dir.path().c_str());
}

TEST_F(TmpdirTest, UsesACopyOfTheCallersDefaultWhenNoVariableIsSet) {
  std::string dflt = dir.path();
  const char* first = gen_tmpdir_hook(dflt.c_str());
  EXPECT_STREQ(first, dir.path().c_str());
  // A different pointer means the result does not depend on how long the caller's string lives.
  EXPECT_NE(first, dflt.c_str());
}

TEST_F(TmpdirTest, WithoutVariablesOrDefaultGivesTheSystemDirectory) {
  EXPECT_STREQ(gen_tmpdir_hook(nullptr), "/tmp");
}

TEST_F(TmpdirTest, EarlierResultsStayValidWhenTheDefaultChanges) {
  ktxtest::TempDir other;
  const char* first = gen_tmpdir_hook(dir.path().c_str());
  // A new default gives a new string instead of overwriting the old one, so a caller may go on
  // holding the first pointer.
  const char* second = gen_tmpdir_hook(other.path().c_str());
  EXPECT_STREQ(second, other.path().c_str());
  EXPECT_STREQ(first, dir.path().c_str());  // still readable: it was not released
}

}  // namespace
