/*
 * Checks which blocks UTAutoFreePool releases when it is destroyed, in what order, and how often.
 * ReleaseLog replaces the global gen_free_hook, notes the blocks passing through and forwards them
 * to the previous hook. The tests put the pool in an inner scope, so its destructor has run while
 * the log is still installed and can be queried. Expected pointers are collected before the pool
 * ends, since the array holding them is released with it.
 */
#include "shared/libcxxutil/ut_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "shared/indgen.h"

namespace {

// Records every block that reaches the release hook while it lives (the pool's own nodes
// among them), in a fixed array so that the recording itself releases nothing.
class ReleaseLog {
 public:
  // The recording state is static because the hook is a plain function, so logs must not overlap.
  // The static copy of the old hook is set before record is installed, as record forwards to it.
  ReleaseLog() : _saved(gen_free_hook) {
    count = 0;
    saved = _saved;
    gen_free_hook = record;
  }
  ~ReleaseLog() { gen_free_hook = _saved; }
  ReleaseLog(const ReleaseLog&) = delete;
  ReleaseLog& operator=(const ReleaseLog&) = delete;

  /// The releases of watched blocks, in release order.
  std::vector<void*> among(const std::vector<void*>& watched) const {
    // Only the releases so far, and room made first: growing the result releases too.
    const int recorded = count;
    std::vector<void*> result;
    result.reserve(static_cast<size_t>(recorded));
    for (int i = 0; i < recorded; ++i) {
      if (std::find(watched.begin(), watched.end(), released[i]) != watched.end()) {
        result.push_back(released[i]);
      }
    }
    return result;
  }

  /// The number of releases recorded.
  int count_released() const { return count; }

 private:
  static void record(void* block) {
    // After 64 blocks the recording stops, but blocks are still forwarded and so still released.
    if (count < capacity) released[count++] = block;
    saved(block);
  }
  static constexpr int capacity = 64;
  static inline void* released[capacity];
  static inline int count = 0;
  static inline gen_free_fn saved = nullptr;
  gen_free_fn _saved;
};

char* new_text(const char* text) { return gen_strdup(text); }

TEST(UTAutoFreePoolTest, NullIsReturnedAndNotStored) {
  ReleaseLog log;
  // Starts non-null, so that the null check below proves that add returned null.
  void* added = &log;
  char** array_added = nullptr;
  {
    UTAutoFreePool pool;
    added = pool.add(nullptr);
    array_added = pool.addArray(static_cast<char**>(nullptr), 3);
    pool.remove(nullptr);
  }
  EXPECT_EQ(added, nullptr);
  EXPECT_EQ(array_added, nullptr);
  EXPECT_EQ(log.count_released(), 0);
}

TEST(UTAutoFreePoolTest, TerminatedArrayReleasesTextsAndArrayInAddressOrder) {
  ReleaseLog log;
  std::vector<void*> expected;
  char** added = nullptr;
  char** array = nullptr;
  {
    UTAutoFreePool pool;
    // Four zeroed slots hold three texts, and the last stays null as the terminator that a count
    // of -1 relies on.
    array = static_cast<char**>(gen_calloc_hook(4, sizeof(char*)));
    for (int i = 0; i < 3; ++i) array[i] = new_text("item");
    added = pool.addArray(array, -1);
    expected = {array, array[0], array[1], array[2]};
  }
  // std::less gives a total order even for pointers into unrelated blocks, which the plain
  // operator does not promise.
  std::sort(expected.begin(), expected.end(), std::less<void*>());
  EXPECT_EQ(added, array);
  EXPECT_EQ(log.among(expected), expected);
}

TEST(UTAutoFreePoolTest, CountedArrayHoldsEveryElementUpToTheCount) {
  char* beyond = new_text("not counted");
  std::vector<void*> expected;
  ReleaseLog log;
  {
    UTAutoFreePool pool;
    // Slot 1 stays null, so the count of 3 must carry the pool past the gap to slot 2, while slot
    // 3 lies outside it.
    auto** array = static_cast<char**>(gen_calloc_hook(4, sizeof(char*)));
    array[0] = new_text("a");
    array[2] = new_text("c");
    array[3] = beyond;
    pool.addArray(array, 3);
    expected = {array, array[0], array[2]};
  }
  std::sort(expected.begin(), expected.end(), std::less<void*>());
  EXPECT_EQ(log.among(expected), expected);
  EXPECT_TRUE(log.among({beyond}).empty());
  // The pool never owned this text, so the test releases it itself.
  gen_free_hook(beyond);
}

TEST(UTAutoFreePoolTest, BlockAddedTwiceIsReleasedOnce) {
  ReleaseLog log;
  char* text = nullptr;
  char* again = nullptr;
  {
    UTAutoFreePool pool;
    text = pool.add(new_text("twice"));
    again = pool.add(text);
  }
  EXPECT_EQ(again, text);
  // A second release would appear as a second element, since among keeps repeats.
  EXPECT_EQ(log.among({text}), std::vector<void*>{text});
}

TEST(UTAutoFreePoolTest, RemovedAndForgottenBlocksSurviveThePool) {
  char* kept = new_text("kept");
  char* forgotten = new_text("forgotten");
  char* owned = new_text("owned");
  {
    // This log ends before the next one starts, which restores the hook and lets the next
    // constructor reset the count.
    ReleaseLog log;
    {
      UTAutoFreePool pool;
      pool.add(kept);
      pool.add(owned);
      pool.remove(kept);
      // This text was never added, so removing it must change nothing.
      pool.remove(forgotten);
    }
    EXPECT_EQ(log.among({kept, forgotten, owned}), std::vector<void*>{owned});
  }
  EXPECT_STREQ(kept, "kept");
  {
    ReleaseLog log;
    {
      UTAutoFreePool pool;
      pool.add(kept);
      pool.add(forgotten);
      pool.forgetAll();
    }
    EXPECT_TRUE(log.among({kept, forgotten}).empty());
  }
  gen_free_hook(kept);
  gen_free_hook(forgotten);
}

}  // namespace
