/*
 * Exercises the memory helpers: block duplication, release through a pointer, rings of reusable
 * scratch buffers, and string vectors that own copies of their strings. The scratch rings live on
 * between calls, so those tests compare a buffer with one handed out earlier. The vector tests
 * share an array and a count that the fixture initialises before and frees after each test, so a
 * test must leave the pair in a state that can be freed.
 */
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "shared/indgen.h"

namespace {

TEST(Memdup, CopiesBytesIntoANewBlock) {
  // The NUL in the middle shows that the copy goes by size and does not stop as a string copy
  // would.
  const char source[] = {'a', '\0', 'b'};
  auto* copy = static_cast<char*>(gen_memdup(source, sizeof source));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);
  gen_free_hook(copy);
  EXPECT_EQ(gen_memdup(nullptr, 4), nullptr);
}

TEST(FreeAndNull, ReleasesAndClearsThePointer) {
  void* block = gen_calloc_hook(1, 16);
  gen_free_and_null(&block);
  EXPECT_EQ(block, nullptr);
  gen_free_and_null(nullptr);
}

TEST(ScratchRing, ComesBackToTheSameSlotAfterSlotCountCalls) {
  std::set<void*> seen;
  void* first = gen_scratchbuf(4, 32);
  seen.insert(first);
  // The first argument is the number of slots. The first call plus these three use four different
  // blocks, and the fifth call wraps round. The size stays at 32 so that no slot has to grow and
  // move.
  for (int i = 0; i < 3; ++i) seen.insert(gen_scratchbuf(4, 32));
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(gen_scratchbuf(4, 32), first);
}

TEST(ScratchRing, GrowsASlotThatIsTooSmall) {
  char* small = static_cast<char*>(gen_scratchbuf(1, 8));
  ASSERT_NE(small, nullptr);
  auto* large = static_cast<char*>(gen_scratchbuf(1, 100000));
  ASSERT_NE(large, nullptr);
  // Filling the whole block touches memory well beyond the 8 bytes that the slot was first asked
  // to hold.
  std::memset(large, 'x', 100000);
  EXPECT_EQ(gen_scratchbuf(1, 0), nullptr);
}

TEST(ScratchRing, ZeroFormClearsAndStrFormCopies) {
  auto* dirty = static_cast<char*>(gen_scratchbuf(1, 16));
  std::memset(dirty, 'x', 16);
  // With one slot this call reuses the storage just filled with 'x', so zeros can come only from
  // clearing.
  auto* clean = static_cast<char*>(gen_scratchbuf_zero(1, 16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(clean[i], 0);
  EXPECT_STREQ(gen_scratchstr(2, "hello"), "hello");
  EXPECT_EQ(gen_scratchstr(2, nullptr), nullptr);
}

class StringVectorTest : public testing::Test {
 protected:
  void SetUp() override { gen_strvec_init(&array, &count); }
  void TearDown() override { gen_strvec_free(&array, &count); }
  char** array;
  int32_t count;
};

TEST_F(StringVectorTest, AddCopiesAndFindFollowsTheCaseFlag) {
  const char* text = "ABC";
  char* copy = gen_strvec_add(&array, &count, text);
  EXPECT_NE(copy, text);
  gen_strvec_addn(&array, &count, "defgh", 3);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(array[1], "def");
  // Flag 0 ignores case, so "abc" finds "ABC" at index 0; flag 1 needs the exact case and gives
  // -1.
  EXPECT_EQ(gen_strvec_find(array, count, "abc", 0), 0);
  EXPECT_EQ(gen_strvec_find(array, count, "abc", 1), -1);
  EXPECT_EQ(gen_strvec_find(array, count, "def", 1), 1);
  EXPECT_EQ(gen_strvec_find(nullptr, count, "abc", 0), -1);
  EXPECT_EQ(gen_strvec_find(array, count, nullptr, 0), -1);
}

TEST_F(StringVectorTest, FreeClearsAndLeavesANullArrayAlone) {
  gen_strvec_add(&array, &count, "x");
  gen_strvec_free(&array, &count);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  // With a null array the free returns without touching the count. The odd 5 makes that visible,
  // and the test sets it back to 0 afterwards so TearDown sees a consistent pair.
  count = 5;
  gen_strvec_free(&array, &count);
  EXPECT_EQ(count, 5);
  count = 0;
}

TEST_F(StringVectorTest, CopyCountsUpToNullAndAddsTheTerminator) {
  char a[] = "a", b[] = "b";
  char* source[] = {a, b, nullptr};
  // A length of -1 means count up to the null entry, and the final 1 asks for a null terminator.
  // The terminator is not counted: count is 2 while array[2] is readable and null.
  gen_strvec_copy(&array, &count, source, -1, 1);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(array[0], "a");
  EXPECT_NE(array[0], a);
  EXPECT_STREQ(array[1], "b");
  EXPECT_EQ(array[2], nullptr);
}

TEST_F(StringVectorTest, CopyOfNothing) {
  char a[] = "a";
  char* source[] = {a};
  gen_strvec_copy(&array, &count, source, 0, 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  // The stale 3 shows that the count is reset. A null source overrides both the length of 2 and
  // the terminator flag, so no array is made.
  count = 3;
  gen_strvec_copy(&array, &count, nullptr, 2, 1);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  gen_strvec_copy(&array, nullptr, nullptr, 2, 1);  // the count is optional
  EXPECT_EQ(array, nullptr);
}

}  // namespace
