/*
 * Checks the plain and stable sorts, the byte exchange and the binary search against the standard
 * library and against call sequences traced by hand. The tests that sort Items go through run(),
 * which hands the sort a fresh Recorder as context and also publishes it in active, because the
 * exchange callback receives no context. Both callbacks log element indices, so a test can check
 * the order of calls as well as the result. The tests of allocation, odd element sizes and text
 * pointers call the sorts directly with comparisons of their own.
 */
#include "shared/gen_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "shared/indgen.h"

namespace {

// The comparison looks at key alone, so id shows whether equal keys kept their input order and
// whether an element was lost.
struct Item {
  int key;
  int id;  // input order
};

// What the sorts did: every comparison and exchange, with the element indices involved.
struct Recorder {
  // Start of the array being sorted. index() measures from it, so it has to be set before the
  // first callback.
  const Item* base = nullptr;
  std::vector<std::pair<long, long>> compares;
  std::vector<std::pair<long, long>> swaps;
  int bad_sizes = 0;
  int bad_contexts = 0;

  long index(const void* element) const { return static_cast<const Item*>(element) - base; }
};

// swap_items has no context argument and reaches its log through this pointer, so it must be set
// before a sort starts; run() clears it once the sort returns.
Recorder* active = nullptr;

// Logs the pair in the order the sort passed it, so {0, 1} and {1, 0} stay distinct. A context
// other than the active Recorder is only counted here, and the test reads the count afterwards.
int compare_keys(void* context, const void* a, const void* b) {
  auto* recorder = static_cast<Recorder*>(context);
  if (recorder != active) ++active->bad_contexts;
  recorder->compares.emplace_back(recorder->index(a), recorder->index(b));
  int x = static_cast<const Item*>(a)->key;
  int y = static_cast<const Item*>(b)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Exchanges whole Items whatever size says; a size other than sizeof(Item) is counted in bad_sizes
// for the test to check.
int swap_items(void* a, void* b, uint64_t size) {
  if (size != sizeof(Item)) ++active->bad_sizes;
  active->swaps.emplace_back(active->index(a), active->index(b));
  std::swap(*static_cast<Item*>(a), *static_cast<Item*>(b));
  return 0;
}

using Sort = void (*)(void*, void*, uint64_t, uint64_t, gen_compare_fn, gen_swap_fn);

// Sorts items in place and returns the log. With own_swap false the sort gets a null exchange
// function and uses its default, so swaps stays empty.
Recorder run(Sort sort, std::vector<Item>& items, bool own_swap) {
  Recorder recorder;
  recorder.base = items.data();
  active = &recorder;
  sort(&recorder, items.data(), items.size(), sizeof(Item), compare_keys,
       own_swap ? swap_items : nullptr);
  active = nullptr;
  return recorder;
}

// Draws keys from 0 to distinct_keys - 1, so 1 makes all keys 0. The same seed gives the same
// array again, which makes a failure repeatable.
std::vector<Item> random_items(size_t n, int distinct_keys, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> key(0, distinct_keys - 1);
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) items[i] = {key(random), static_cast<int>(i)};
  return items;
}

std::vector<int> keys_of(const std::vector<Item>& items) {
  std::vector<int> keys;
  for (const Item& item : items) keys.push_back(item.key);
  return keys;
}

bool by_key(const Item& a, const Item& b) { return a.key < b.key; }

// Covers both sides of the points where behaviour changes: 5 and 6, then 35 and 36, for the choice
// of pivot, and 64 and 65 for the stable sort's allocation.
const size_t sizes[] = {2, 3, 4, 5, 6, 7, 8, 35, 36, 37, 63, 64, 65, 100, 257, 1000, 5000};

TEST(Sort, MatchesStdSortOnRandomArraysWithDuplicates) {
  unsigned seed = 1;
  for (size_t n : sizes) {
    // One key makes all elements equal, 3 and 50 force duplicates in the larger arrays, and 1 <<
    // 30 makes duplicates unlikely.
    for (int distinct : {1, 3, 50, 1 << 30}) {
      for (bool own_swap : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << n << " items, " << distinct << " keys, own swap " << own_swap);
        std::vector<Item> items = random_items(n, distinct, seed++);
        std::vector<Item> expected = items;
        std::sort(expected.begin(), expected.end(), by_key);
        Recorder recorder = run(gen_qsort, items, own_swap);
        // Only keys are compared, since an unstable sort may order equal keys differently from
        // std::sort.
        EXPECT_EQ(keys_of(items), keys_of(expected));
        EXPECT_EQ(recorder.bad_contexts, 0);
        EXPECT_EQ(recorder.bad_sizes, 0);
        // The ids, once sorted, must read 0 to n - 1 again. Matching keys alone would miss an
        // element overwritten by another with the same key.
        std::vector<int> ids;
        for (const Item& item : items) ids.push_back(item.id);
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], static_cast<int>(i)) << "lost an item";
      }
    }
  }
}

TEST(Sort, StableSortMatchesStdStableSort) {
  unsigned seed = 1000;
  for (size_t n : sizes) {
    for (int distinct : {1, 2, 7, 100}) {
      for (bool own_swap : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << n << " items, " << distinct << " keys, own swap " << own_swap);
        std::vector<Item> items = random_items(n, distinct, seed++);
        std::vector<Item> expected = items;
        // An input has just one stable order, so key and id can both be compared position by
        // position.
        std::stable_sort(expected.begin(), expected.end(), by_key);
        run(gen_qsort_stable, items, own_swap);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(items[i].key, expected[i].key) << "at " << i;
          ASSERT_EQ(items[i].id, expected[i].id) << "at " << i;
        }
      }
    }
  }
}

TEST(Sort, OrderedAndReversedInputs) {
  for (Sort sort : {gen_qsort, gen_qsort_stable}) {
    for (bool reversed : {false, true}) {
      const int n = 20000;
      std::vector<Item> items(n);
      // Keys run from 0 to 19999, or from 20000 down to 1 when reversed, without duplicates.
      for (int i = 0; i < n; ++i) items[static_cast<size_t>(i)] = {reversed ? n - i : i, i};
      Recorder recorder = run(sort, items, false);
      EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), by_key));
      // Far below the n * n / 2 of a degenerate pivot choice.
      EXPECT_LT(recorder.compares.size(), static_cast<size_t>(4 * n * 15));
    }
  }
}

TEST(Sort, NothingIsCalledForZeroOrOneElements) {
  for (Sort sort : {gen_qsort, gen_qsort_stable}) {
    std::vector<Item> none;
    // An empty vector may hand over a null data pointer, so this also covers a null array with a
    // count of 0.
    Recorder empty = run(sort, none, true);
    std::vector<Item> one{{5, 0}};
    Recorder single = run(sort, one, true);
    EXPECT_TRUE(empty.compares.empty() && empty.swaps.empty());
    EXPECT_TRUE(single.compares.empty() && single.swaps.empty());
    EXPECT_EQ(one[0].key, 5);
  }
}

TEST(Sort, ExchangeSortOfThree) {
  std::vector<Item> items{{3, 0}, {1, 1}, {2, 2}};
  Recorder recorder = run(gen_qsort, items, true);
  using Calls = std::vector<std::pair<long, long>>;
  // Keys 3, 1, 2: comparing 0 with 1 exchanges them, giving 1, 3, 2; comparing 0 with 2 changes
  // nothing; comparing 1 with 2 exchanges them, giving 1, 2, 3.
  EXPECT_EQ(recorder.compares, (Calls{{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(recorder.swaps, (Calls{{0, 1}, {1, 2}}));
  EXPECT_EQ(keys_of(items), (std::vector<int>{1, 2, 3}));
}

// Below 6 elements every pair is compared once; from 6 the pivot is the median of the
// first, middle and last; from 36 the median of three medians spaced n / 8 apart.
TEST(Sort, WhereTheAlgorithmSwitches) {
  struct Case {
    size_t n;
    std::pair<long, long> first_compare;
  };
  // The first comparison is enough to tell the branches apart. The middle index is (n + 1) / 2, so
  // 7 gives 4 and 35 gives 18; from 36 the second index is n / 8, so 36 and 37 give 4 and 80 gives
  // 10.
  for (Case c : {Case{5, {0, 1}}, Case{6, {0, 3}}, Case{7, {0, 4}}, Case{35, {0, 18}},
                 Case{36, {0, 4}}, Case{37, {0, 4}}, Case{80, {0, 10}}}) {
    std::vector<Item> items = random_items(c.n, 1000, static_cast<unsigned>(c.n));
    Recorder recorder = run(gen_qsort, items, false);
    ASSERT_FALSE(recorder.compares.empty());
    EXPECT_EQ(recorder.compares[0], c.first_compare) << c.n << " items";
    if (c.n < 6) {
      EXPECT_EQ(recorder.compares.size(), c.n * (c.n - 1) / 2);
    }
  }
}

TEST(Sort, ManyEqualElements) {
  std::vector<Item> plain = random_items(1000, 1, 7);
  run(gen_qsort, plain, false);
  EXPECT_EQ(keys_of(plain), std::vector<int>(1000, 0));
  std::vector<Item> stable = random_items(1000, 1, 7);
  run(gen_qsort_stable, stable, true);
  // With all keys equal, a stable sort must leave every element where it was.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(stable[static_cast<size_t>(i)].id, i);
}

// Notes the allocation requests made while it lives; records without allocating, since
// operator new goes through the same hook.
struct CountingAllocator {
  // counting is set before the hook is installed because hook() dereferences it on each request.
  // The destructor undoes the two steps in the opposite order.
  CountingAllocator() : saved(gen_calloc_hook) {
    counting = this;
    gen_calloc_hook = hook;
  }
  ~CountingAllocator() {
    gen_calloc_hook = saved;
    counting = nullptr;
  }
  static void* hook(uint64_t n, uint64_t size) {
    // Only the first 8 element counts are kept, while requests goes on counting past them. The
    // request is then passed to the saved hook, so allocation works as before.
    if (counting->requests < 8) counting->counts[counting->requests] = n;
    ++counting->requests;
    return counting->saved(n, size);
  }
  static inline CountingAllocator* counting = nullptr;
  gen_calloc_fn saved;
  int requests = 0;
  uint64_t counts[8] = {};
};

// The subtraction cannot overflow for the values used here, which lie between 0 and 12.
int compare_ints(void*, const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST(Sort, StableSortAllocatesOnlyAbove64Elements) {
  int values[1000];
  for (int i = 0; i < 1000; ++i) values[i] = (i * 7919) % 13;
  {
    // Each block has its own allocator object, so requests starts at 0 and the previous hook is
    // back before the next block begins.
    CountingAllocator allocator;
    gen_qsort_stable(nullptr, values, 64, sizeof(int), compare_ints, nullptr);
    EXPECT_EQ(allocator.requests, 0);
  }
  {
    CountingAllocator allocator;
    gen_qsort_stable(nullptr, values, 65, sizeof(int), compare_ints, nullptr);
    EXPECT_EQ(allocator.requests, 1);
    EXPECT_EQ(allocator.counts[0], 65u);
  }
  {
    CountingAllocator allocator;
    gen_qsort(nullptr, values, 1000, sizeof(int), compare_ints, nullptr);
    EXPECT_EQ(allocator.requests, 0) << "the plain sort never allocates";
  }
  EXPECT_TRUE(std::is_sorted(values, values + 1000));
}

TEST(Sort, DefaultSwapHandlesOddSizesAndAlignment) {
  struct Odd {
    char key;
    char rest[2];
  };
  static_assert(sizeof(Odd) == 3);
  std::vector<Odd> items;
  for (int i = 0; i < 50; ++i) {
    // 37 and 50 share no factor, so the keys are 0 to 49, each once, in mixed order: 0, 37, 24, 11
    // and so on. Sorted, the element at i must have key i.
    char key = static_cast<char>((i * 37) % 50);
    // The other two bytes are derived from the key, so an exchange that moved only part of the 3
    // bytes would show up below.
    items.push_back({key, {key, static_cast<char>(key + 1)}});
  }
  auto compare = [](void*, const void* a, const void* b) {
    return static_cast<const Odd*>(a)->key - static_cast<const Odd*>(b)->key;
  };
  gen_qsort(nullptr, items.data(), items.size(), sizeof(Odd), compare, nullptr);
  for (int i = 0; i < 50; ++i) {
    const Odd& item = items[static_cast<size_t>(i)];
    EXPECT_EQ(item.key, i);
    EXPECT_EQ(item.rest[0], i);
    EXPECT_EQ(item.rest[1], i + 1);
  }
}

TEST(Sort, SwapBytes) {
  // 17 bytes hold the largest offset plus the largest size, 4 + 13. The arrays are aligned to 8,
  // so the offset alone decides the alignment of the exchanged range.
  alignas(8) unsigned char a[17];
  alignas(8) unsigned char b[17];
  for (uint64_t size : {0, 1, 3, 4, 8, 12, 13}) {
    for (size_t offset : {0, 1, 4}) {
      for (int i = 0; i < 17; ++i) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<unsigned char>(100 + i);
      }
      EXPECT_EQ(gen_swap_bytes(a + offset, b + offset, size), 0);
      for (size_t i = 0; i < 17; ++i) {
        // With size 3 and offset 1, bytes 1 to 3 of a become 101 to 103, while byte 0 and bytes 4
        // to 16 keep their values. Size 0 must change nothing.
        bool inside = i >= offset && i < offset + size;
        EXPECT_EQ(static_cast<size_t>(a[i]), inside ? 100 + i : i)
            << size << '/' << offset << '/' << i;
        EXPECT_EQ(static_cast<size_t>(b[i]), inside ? i : 100 + i)
            << size << '/' << offset << '/' << i;
      }
    }
  }
}

// The key is an int, the elements are Items: the comparison is called as (key, element).
int key_versus_item(void* context, const void* key, const void* element) {
  ++*static_cast<int*>(context);
  int k = *static_cast<const int*>(key);
  int e = static_cast<const Item*>(element)->key;
  return k < e ? -1 : k > e ? 1 : 0;
}

TEST(Search, BinarySearch) {
  int calls = 0;
  int key = 3;
  EXPECT_EQ(gen_bsearch(&calls, &key, nullptr, 0, sizeof(Item), key_versus_item), nullptr);
  EXPECT_EQ(calls, 0);

  std::vector<Item> items;
  for (int i = 0; i < 100; ++i) items.push_back({2 * i, i});
  // The elements hold the even keys 0 to 198. Odd values fall between elements, and -1 and 200 lie
  // just outside the two ends.
  for (int k = -1; k <= 200; ++k) {
    void* found =
        gen_bsearch(&calls, &k, items.data(), items.size(), sizeof(Item), key_versus_item);
    if (k % 2 == 0 && k >= 0 && k < 200) {
      ASSERT_NE(found, nullptr) << k;
      EXPECT_EQ(static_cast<Item*>(found)->key, k);
    } else {
      EXPECT_EQ(found, nullptr) << k;
    }
  }
}

TEST(Search, EqualElementsGiveTheOneTheHalvingMeetsFirst) {
  int calls = 0;
  int key = 2;
  // Five elements are halved at index 2, which already matches, so one call is enough although
  // index 1 also holds key 2.
  std::vector<Item> some{{1, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 4}};
  auto* found = static_cast<Item*>(
      gen_bsearch(&calls, &key, some.data(), some.size(), sizeof(Item), key_versus_item));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 2);
  EXPECT_EQ(calls, 1);
  // Seven elements are halved at index 3, where 5 is too large; the lower three are then halved at
  // index 1, which matches before index 2 is looked at.
  std::vector<Item> low{{1, 0}, {2, 1}, {2, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}};
  found = static_cast<Item*>(
      gen_bsearch(&calls, &key, low.data(), low.size(), sizeof(Item), key_versus_item));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 1);
}

TEST(Sort, TextPointers) {
  // The elements are the pointers themselves, so the comparison receives the address of a pointer
  // and not the text.
  std::vector<const char*> texts{"pear", nullptr, "apple", "", "fig", "apple"};
  gen_qsort(nullptr, texts.data(), texts.size(), sizeof(const char*), gen_strptrcmp, nullptr);
  ASSERT_STREQ(texts[2], "apple");
  EXPECT_STREQ(texts[3], "apple");
  EXPECT_STREQ(texts[4], "fig");
  EXPECT_STREQ(texts[5], "pear");
  // A null text sorts as the empty text.
  EXPECT_TRUE((texts[0] == nullptr && texts[1] != nullptr && *texts[1] == '\0') ||
              (texts[1] == nullptr && texts[0] != nullptr && *texts[0] == '\0'));
  // The search covers the four texts from index 2, "apple", "apple", "fig" and "pear". The key is
  // passed as the address of a pointer, in the same form as an element.
  const char* key = "fig";
  int (*compare)(void*, const void*, const void*) = gen_strptrcmp;
  EXPECT_EQ(gen_bsearch(nullptr, &key, texts.data() + 2, 4, sizeof(const char*), compare),
            texts.data() + 4);
}

}  // namespace
