/*
 * Checks a hash set of int keys with flag bits through its public calls and by walking its bucket
 * chains directly. The fixture gives each of its tests an empty set; a test fills it, compares
 * lookups and counters, and often ends with expect_consistent, which recomputes where each node
 * belongs. Allocation is observed through a counter and made to fail through the hooks. flags_of
 * sets the low bit, so a stored key does not read as 0, which is also the answer for an absent
 * key.
 */
#include "shared/gen_intset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "shared/indgen.h"
#include "support/alloc_hooks.h"

namespace {

// A set made through gen_intset_reset and released with the fixture.
class IntsetTest : public ::testing::Test {
 protected:
  gen_intset* set = nullptr;
  void SetUp() override { ASSERT_NE(gen_intset_reset(&set), nullptr); }
  void TearDown() override { gen_intset_release(set); }

  // Every node sits in the bucket its key hashes to, and the chains hold key_count nodes.
  void expect_consistent() {
    int nodes = 0;
    for (int i = 0; i < set->bucket_count; ++i) {
      for (gen_intset_node* node = set->buckets[i]; node != nullptr; node = node->next) {
        // Masking with bucket_count - 1 picks a bucket only while the count is a power of two:
        // with 16 buckets the mask is 15, the low four bits of the hash.
        EXPECT_EQ(gen_inthash(node->key) & static_cast<uint64_t>(set->bucket_count - 1),
                  static_cast<uint64_t>(i))
            << "key " << node->key;
        ++nodes;
      }
    }
    // Catches nodes that growth dropped or linked twice, which the bucket check alone would miss.
    // Without buckets the loop does not run and key_count must be 0.
    EXPECT_EQ(nodes, set->key_count);
  }
};

// Flags that differ for every key, so a node that lost or swapped its flags shows.
uint32_t flags_of(int key) { return static_cast<uint32_t>(key) * 2654435761u | 1u; }

TEST(IntHash, MixesTheSignExtendedKeyWithLogicalShifts) {
  struct Case {
    int key;
    uint64_t hash;
  };
  // The negative keys are the ones where widening matters: for 0 and above, sign and zero
  // extension give the same 64-bit value.
  const Case cases[] = {
      {0, 0x4636b9c900000000},       {1, 0x4636b9c923744b91},  {7, 0x4636b9c9f80e4a47},
      {123456, 0x4636fb1fd13ee4da},  {-1, 0xffff00002374039a}, {INT_MIN, 0xee4502b5c3d450db},
      {INT_MAX, 0x5478b888a75814b9},
  };
  for (const Case& c : cases) EXPECT_EQ(gen_inthash(c.key), c.hash) << c.key;
}

TEST_F(IntsetTest, ASetWithoutBucketsFindsNothing) {
  EXPECT_EQ(set->bucket_count, 0);
  EXPECT_EQ(gen_intset_test(set, 5, ~0u), 0u);
  // Without buckets there is no link to point at, so the result itself is null, unlike a miss in a
  // set that has buckets.
  EXPECT_EQ(gen_intset_find(set, 5), nullptr);
  EXPECT_EQ(gen_intset_test(nullptr, 5, ~0u), 0u);
}

TEST_F(IntsetTest, AddingOrsTheBitsAndTestMasksThem) {
  gen_intset_add(set, 42, 1);
  gen_intset_add(set, 42, 4);
  EXPECT_EQ(gen_intset_test(set, 42, ~0u), 5u);
  EXPECT_EQ(gen_intset_test(set, 42, 4), 4u);
  EXPECT_EQ(gen_intset_test(set, 42, 2), 0u);
  EXPECT_EQ(gen_intset_test(set, 43, ~0u), 0u);
  EXPECT_EQ(set->key_count, 1);

  // Adding with no bits still makes a node. Only key_count shows it, since the test result is 0 as
  // for an absent key.
  gen_intset_add(set, -7, 0);
  EXPECT_EQ(set->key_count, 2);
  EXPECT_EQ(gen_intset_test(set, -7, ~0u), 0u);
}

TEST_F(IntsetTest, FindGivesTheNodesLinkOrTheEmptyEndOfTheChain) {
  gen_intset_add(set, 3, 2);
  gen_intset_node** present = gen_intset_find(set, 3);
  ASSERT_NE(present, nullptr);
  ASSERT_NE(*present, nullptr);
  EXPECT_EQ((*present)->key, 3);
  EXPECT_EQ((*present)->flags, 2u);
  // A miss gives the address of the null link that ends the chain, so callers must check both the
  // result and what it points to.
  gen_intset_node** absent = gen_intset_find(set, 4);
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(*absent, nullptr);
}

TEST_F(IntsetTest, TheSeventeenthKeyDoublesTheBucketsAndKeysKeepTheirFlags) {
  // Sixteen keys, -8000 to 7000, fill sixteen buckets without growth; only a key beyond one per
  // bucket doubles them.
  for (int key = -8; key < 8; ++key) gen_intset_add(set, key * 1000, flags_of(key));
  EXPECT_EQ(set->bucket_count, 16);
  EXPECT_EQ(set->key_count, 16);
  gen_intset_add(set, 99999, flags_of(99));
  EXPECT_EQ(set->bucket_count, 32);
  EXPECT_EQ(set->key_count, 17);
  for (int key = -8; key < 8; ++key) {
    EXPECT_EQ(gen_intset_test(set, key * 1000, ~0u), flags_of(key)) << key;
  }
  EXPECT_EQ(gen_intset_test(set, 99999, ~0u), flags_of(99));
  expect_consistent();
}

TEST_F(IntsetTest, ManyKeysStayFindableThroughRepeatedGrowth) {
  std::mt19937 random(7);
  // The std::set drops repeated draws, so exactly 1000 distinct keys go in. As 512 < 1000 <= 1024,
  // doubling must stop at 1024.
  std::set<int> keys;
  while (keys.size() < 1000) keys.insert(static_cast<int>(random()));
  for (int key : keys) gen_intset_add(set, key, flags_of(key));
  EXPECT_EQ(set->bucket_count, 1024);
  EXPECT_EQ(set->key_count, 1000);
  for (int key : keys) ASSERT_EQ(gen_intset_test(set, key, ~0u), flags_of(key)) << key;
  for (int i = 0; i < 100; ++i) {
    int other = static_cast<int>(random());
    if (keys.count(other) == 0) {
      EXPECT_EQ(gen_intset_test(set, other, ~0u), 0u);
    }
  }
  expect_consistent();
}

TEST_F(IntsetTest, ClearingKeepsNodesAndBucketsForReuse) {
  for (int key = 0; key < 40; ++key) gen_intset_add(set, key, 1);
  ASSERT_EQ(set->bucket_count, 64);
  gen_intset* cleared = gen_intset_reset(&set);
  EXPECT_EQ(cleared, set);
  EXPECT_EQ(set->key_count, 0);
  EXPECT_EQ(set->bucket_count, 64);
  EXPECT_EQ(gen_intset_test(set, 5, ~0u), 0u);

  // Counting starts after the first fill, so the 40 new keys must be served entirely by the 40
  // cleared nodes.
  ktxtest::AllocationCounter counter;
  for (int key = 100; key < 140; ++key) gen_intset_add(set, key, 2);
  EXPECT_EQ(ktxtest::AllocationCounter::calls, 0);
  EXPECT_EQ(set->key_count, 40);
  EXPECT_EQ(gen_intset_test(set, 5, ~0u), 0u);
  EXPECT_EQ(gen_intset_test(set, 120, ~0u), 2u);
  expect_consistent();
}

TEST_F(IntsetTest, GrowingMovesTheNodesItHasAndReusesClearedOnes) {
  for (int key = 0; key < 10; ++key) gen_intset_add(set, key, 1);
  gen_intset_clear(set);
  ktxtest::AllocationCounter counter;
  for (int key = 0; key < 30; ++key) gen_intset_add(set, key + 500, flags_of(key));
  // Ten nodes came back from the clear; the growth to 32 buckets allocated none.
  EXPECT_EQ(ktxtest::AllocationCounter::calls, 20);
  EXPECT_EQ(set->bucket_count, 32);
  // An empty free list shows that all ten cleared nodes were used before new ones: 30 keys less 10
  // leaves the 20 calls.
  EXPECT_EQ(set->free_list, nullptr);
  for (int key = 0; key < 30; ++key) {
    EXPECT_EQ(gen_intset_test(set, key + 500, ~0u), flags_of(key));
  }
  expect_consistent();
}

void* failing_calloc(uint64_t, uint64_t) { return nullptr; }
void* failing_realloc(void*, int64_t) { return nullptr; }

// Each block runs in a child process, so the replaced hooks do not reach other tests. The three
// failures hit the set itself, the bucket array on the first add, and a node on the second add,
// when buckets already exist.
TEST(IntsetDeathTest, FailedAllocationsEndTheProcess) {
  EXPECT_EXIT(
      {
        gen_calloc_hook = failing_calloc;
        gen_intset* set = nullptr;
        gen_intset_reset(&set);
      },
      testing::ExitedWithCode(1), "could not allocate memory!");
  EXPECT_EXIT(
      {
        gen_intset* set = nullptr;
        gen_intset_reset(&set);
        gen_realloc_hook = failing_realloc;
        gen_intset_add(set, 1, 1);
      },
      testing::ExitedWithCode(1), "could not allocate memory!");
  EXPECT_EXIT(
      {
        gen_intset* set = nullptr;
        gen_intset_reset(&set);
        gen_intset_add(set, 1, 1);
        gen_calloc_hook = failing_calloc;
        gen_intset_add(set, 2, 1);
      },
      testing::ExitedWithCode(1), "could not allocate memory!");
}

}  // namespace
