/*
 * Checks the splay containers SplaySet and SplayMap, in the larger tests by applying the same
 * operations to a std::set or std::map and comparing the contents. Nodes are linked twice: in a
 * binary tree, and in a circular thread through a header node that serves as end().
 * checked_nodes() compares both, and checked_keys() builds on it, so reading the keys also
 * validates the links. Finding or inserting reshapes the tree by moving a node to the root, and
 * eraseRoot() relies on this by removing what was just found.
 */
#include "shared/libcxxutil/ut_splay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/zpx_transport/zpx_sharedstring.h"
#include "support/alloc_hooks.h"

namespace {

struct Macro {
  SharedString text;
  bool flag;
};
// Maps hold these by pointer and do not own them. The tests keep the records alive themselves.
struct Record {
  int id;
};
using MacroMap = SplayMap<SharedString, Macro>;
using ChildMap = SplayMap<SharedString, Record*>;

// Walks the tree in order, the thread forwards and backwards (each bounded by the count), and
// checks that they list the same nodes, that the header is threaded to the ends and has no
// children; returns the nodes in thread order.
template <typename Container>
std::vector<const typename Container::Node*> checked_nodes(const Container& c) {
  using Node = typename Container::Node;
  const Node* header = c.end().node();
  // One more than the count, so that a thread or tree with a stray cycle ends the walk and then
  // shows up as a size mismatch instead of hanging.
  const size_t limit = static_cast<size_t>(c.count()) + 1;
  std::vector<const Node*> forwards;
  for (auto it = c.begin(); it != c.end() && forwards.size() < limit; ++it) {
    forwards.push_back(it.node());
  }
  std::vector<const Node*> backwards;
  // Stepping back from end() gives the last node, and stepping back from the first returns to the
  // header, which ends the loop.
  for (auto it = --c.end(); it != c.end() && backwards.size() < limit; --it) {
    backwards.push_back(it.node());
  }
  std::reverse(backwards.begin(), backwards.end());
  std::vector<const Node*> in_order;
  std::vector<const SplayLinks*> stack;
  const SplayLinks* t = c.root();
  // An in-order walk with its own stack: go down the left side pushing nodes, take the top one,
  // then continue in its right subtree.
  while ((t != nullptr || !stack.empty()) && in_order.size() < limit) {
    for (; t != nullptr; t = t->left) stack.push_back(t);
    t = stack.back();
    stack.pop_back();
    in_order.push_back(static_cast<const Node*>(t));
    t = t->right;
  }
  EXPECT_EQ(forwards.size(), static_cast<size_t>(c.count()));
  EXPECT_EQ(backwards, forwards);
  EXPECT_EQ(in_order, forwards);
  EXPECT_EQ(c.empty(), forwards.empty());
  EXPECT_EQ(c.root() == nullptr, forwards.empty());
  EXPECT_EQ(header->left, nullptr);
  EXPECT_EQ(header->right, nullptr);
  return forwards;
}

template <typename Container>
auto checked_keys(const Container& c) {
  // The key type may be const, and a vector needs a plain element type.
  std::vector<std::remove_cv_t<typename Container::Key>> keys;
  for (const auto* node : checked_nodes(c)) keys.push_back(node->key);
  return keys;
}

// Turned into std::string so that keys compare, and print on failure, by their text.
std::vector<std::string> texts(const std::vector<SharedString>& keys) {
  return std::vector<std::string>(keys.begin(), keys.end());
}

TEST(SplaySetTest, RandomOperationsMatchStdSet) {
  SplaySet<int> set;
  std::set<int> reference;
  // A fixed seed makes a failing run repeatable. The 81 possible keys are few enough for hits,
  // misses and duplicates to be frequent.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> any_key(-40, 40);
  std::uniform_int_distribution<int> any_operation(0, 99);
  // Stops at the first failing step, since later ones would repeat the same damage.
  for (int step = 0; step < 5000 && !testing::Test::HasFailure(); ++step) {
    const int key = any_key(random);
    const int operation = any_operation(random);
    const bool present = reference.count(key) != 0;
    if (operation < 40) {
      EXPECT_EQ(set.insert(key), !present) << key;
      reference.insert(key);
      // Whether the key was added or already present, its node must now be the root.
      EXPECT_EQ(set.root()->key, key);
    } else if (operation < 70) {
      auto found = set.find(key);
      EXPECT_EQ(found != set.end(), present) << key;
      if (present) {
        EXPECT_EQ(found.node(), set.root());
      } else if (!reference.empty()) {
        // The root is an in-order neighbour of the missing key.
        auto above = reference.upper_bound(key);
        // A missed search leaves the last node it met at the root. With 1 and 5 present, looking
        // for 3 must leave one of these two there, not a node further away.
        const int root_key = set.root()->key;
        const bool is_successor = above != reference.end() && *above == root_key;
        const bool is_predecessor = above != reference.begin() && *std::prev(above) == root_key;
        EXPECT_TRUE(is_successor || is_predecessor) << key << " root " << root_key;
      }
    } else if (operation < 99) {
      auto found = set.find(key);
      // eraseRoot() may be called only after a hit. After a miss the root is some neighbour of the
      // key, and the wrong element would go.
      if (found != set.end()) set.eraseRoot();
      reference.erase(key);
    } else {
      set.clear();
      reference.clear();
    }
    EXPECT_EQ(checked_keys(set), std::vector<int>(reference.begin(), reference.end()));
  }
}

TEST(SplaySetTest, EmptySetFindsNothingAndClearsToNothing) {
  SplaySet<int> set;
  EXPECT_EQ(set.find(5), set.end());
  EXPECT_EQ(set.begin(), set.end());
  EXPECT_EQ(set.root(), nullptr);
  // Both calls must be harmless on an empty set, including the erase without a root.
  set.clear();
  set.eraseRoot();
  EXPECT_TRUE(checked_keys(set).empty());
}

TEST(SplaySetTest, DuplicateInsertIsRefusedAndSplaysThePresentNode) {
  SplaySet<int> set;
  for (int key : {5, 1, 9, 3, 7}) ASSERT_TRUE(set.insert(key));
  EXPECT_FALSE(set.insert(3));
  EXPECT_EQ(set.count(), 5);
  // A refused insert still counts as an access and moves the present node up.
  EXPECT_EQ(set.root()->key, 3);
  EXPECT_EQ(checked_keys(set), (std::vector<int>{1, 3, 5, 7, 9}));
}

TEST(SplaySetTest, ErasingEndsAndOnlyElementKeepsTheThread) {
  SplaySet<int> set;
  for (int key : {4, 2, 6, 1, 3, 5, 7}) set.insert(key);
  // The smallest has no left child once splayed: its right child becomes the root.
  set.find(1);
  ASSERT_EQ(set.root()->left, nullptr);
  // With no left subtree there is nothing to join, so the very same right child must become the
  // root.
  SplayLinks* right = set.root()->right;
  set.eraseRoot();
  EXPECT_EQ(set.root(), right);
  // The mirrored case: the largest key has no right child. Removing both ends also changes what
  // the header's thread points to, which begin() and --end() check below.
  set.find(7);
  set.eraseRoot();
  EXPECT_EQ(set.begin()->key, 2);
  EXPECT_EQ((--set.end())->key, 6);
  EXPECT_EQ(checked_keys(set), (std::vector<int>{2, 3, 4, 5, 6}));
  set.clear();
  ASSERT_TRUE(set.insert(8));
  set.find(8);
  set.eraseRoot();
  EXPECT_EQ(set.root(), nullptr);
  EXPECT_EQ(set.count(), 0);
  EXPECT_EQ(set.begin(), set.end());
  // With no nodes left the header's thread links lead back to itself, and that is what makes
  // begin() equal to end().
  EXPECT_EQ(set.end()->next, set.end().node());
  EXPECT_EQ(set.end()->prev, set.end().node());
}

TEST(SplaySetTest, IntegersOrderSignedAndPointersUnsigned) {
  SplaySet<int> integers;
  // The extremes rule out comparing by subtraction, which would overflow for INT32_MIN and 1.
  for (int key : {0, -1, INT32_MIN, INT32_MAX, 1}) integers.insert(key);
  EXPECT_EQ(checked_keys(integers), (std::vector<int>{INT32_MIN, -1, 0, 1, INT32_MAX}));

  const auto address = [](uintptr_t value) { return reinterpret_cast<Record*>(value); };
  SplaySet<Record*> pointers;
  // The two addresses with the top bit set would sort first if compared as signed values. They are
  // made-up numbers that serve as keys and must not be dereferenced.
  for (uintptr_t value : {UINTPTR_MAX - 15, uintptr_t{0x10}, uintptr_t{1} << 63, uintptr_t{0x20}}) {
    pointers.insert(address(value));
  }
  EXPECT_EQ(checked_keys(pointers), (std::vector<Record*>{address(0x10), address(0x20),
                                                           address(uintptr_t{1} << 63),
                                                           address(UINTPTR_MAX - 15)}));
}

TEST(SplaySetTest, NodesComeFromTheHooksAndLookupsAllocateNothing) {
  auto record = ktxtest::record_allocations([] {
    SplaySet<int> set;
    for (int key : {3, 1, 2}) set.insert(key);
    // An inner counter watches the lookups alone, apart from the three nodes recorded outside. The
    // refused insert of 1 must not allocate a node either.
    ktxtest::AllocationCounter lookups;
    set.find(2);
    set.find(10);
    set.insert(1);
    EXPECT_EQ(ktxtest::AllocationCounter::calls, 0);
  });
  // Three allocations for three keys mean that the header takes none. The releases come from the
  // destructor, which runs while recording is still on.
  EXPECT_EQ(record.allocations, 3);
  EXPECT_EQ(record.last_size, sizeof(SplaySetNode<int>));
  EXPECT_EQ(record.releases, 3);
}

TEST(SplayMapTest, SharedStringKeysFollowTheStringOrderAgainstStdMap) {
  const auto string_less = [](const std::string& a, const std::string& b) {
    return zpx_strcmp(a.c_str(), b.c_str()) < 0;
  };
  MacroMap map;
  std::map<std::string, std::string, decltype(string_less)> reference(string_less);
  // Covers the empty name, a name that is a prefix of another, and bytes above 0x7F. The reference
  // map compares with zpx_strcmp as well, so both sides must agree on where these sort.
  const std::vector<std::string> names = {"", "a", "A", "ab", "a\x80", "b", "\x80", "\xff", "zz"};
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> any_name(0, names.size() - 1);
  for (int step = 0; step < 600 && !testing::Test::HasFailure(); ++step) {
    const std::string& name = names[any_name(random)];
    const std::string value = std::to_string(step);
    // Two inserts to one erase. The value is the step number, so a duplicate insert that replaced
    // the old value would show in the comparison.
    if (step % 3 != 2) {
      EXPECT_EQ(map.insert(name.c_str(), Macro{value.c_str(), false}), reference.count(name) == 0);
      reference.emplace(name, value);
    } else {
      // For an absent name this erases end(), which must do nothing.
      map.erase(map.find(name.c_str()));
      reference.erase(name);
    }
    std::vector<std::string> values;
    for (const auto& node : map) values.emplace_back(node.value.text);
    std::vector<std::string> expected_keys, expected_values;
    for (const auto& [key, text] : reference) {
      expected_keys.push_back(key);
      expected_values.push_back(text);
    }
    EXPECT_EQ(texts(checked_keys(map)), expected_keys);
    EXPECT_EQ(values, expected_values);
  }
}

TEST(SplayMapTest, MacroMapInsertKeepsThePresentValueAndNullEqualsEmpty) {
  MacroMap map;
  // A default SharedString and an empty one are the same key, so the second insert is refused and
  // the first value stays.
  EXPECT_TRUE(map.insert(SharedString(), Macro{"first", true}));
  EXPECT_FALSE(map.insert(SharedString(""), Macro{"second", false}));
  EXPECT_EQ(map.count(), 1);
  // Writing a key into the lookup entry inserts nothing: the count reaches 2 only after X is
  // added.
  map.lookupEntry().key = "";
  auto found = map.find(map.lookupEntry().key);
  ASSERT_NE(found, map.end());
  EXPECT_STREQ(found->value.text, "first");
  EXPECT_TRUE(found->value.flag);

  EXPECT_TRUE(map.insert(MacroMap::Entry{"X", Macro{"1", false}}));
  map.erase(map.end());
  EXPECT_EQ(map.count(), 2);
  map.erase(map.find("X"));
  EXPECT_EQ(map.find("X"), map.end());
  EXPECT_EQ(texts(checked_keys(map)), std::vector<std::string>{""});
}

TEST(SplayMapTest, ChildMapSubscriptCreatesOnlyAbsentNames) {
  ChildMap map;
  Record a{1};
  EXPECT_EQ(map.findScratch("a"), nullptr);
  // An absent name gets a node with a null value, while findScratch() above returned null and
  // added nothing, as the count of 1 shows.
  EXPECT_EQ(map["a"], nullptr);
  EXPECT_EQ(map.count(), 1);
  map["a"] = &a;
  // Even an unused subscript creates its entry.
  map["b"];
  EXPECT_EQ(map.count(), 2);
  EXPECT_EQ(map["a"], &a);
  EXPECT_EQ(map.count(), 2);
  ChildMap::Node* node = map.findScratch("a");
  ASSERT_NE(node, nullptr);
  // A scratch lookup also moves the node it finds to the root.
  EXPECT_EQ(node, map.root());
  EXPECT_EQ(node->value, &a);
  EXPECT_EQ(texts(checked_keys(map)), (std::vector<std::string>{"a", "b"}));
}

// Equal keys admitted by insertEqual order among themselves by node address; find with a tie
// and erase reach the very node.
TEST(SplayMapTest, EqualKeysOrderByNodeIdentity) {
  ChildMap map;
  using Element = std::pair<std::string, const ChildMap::Node*>;
  const auto element_less = [](const Element& a, const Element& b) {
    int order = zpx_strcmp(a.first.c_str(), b.first.c_str());
    if (order != 0) return order < 0;
    // std::less orders unrelated pointers consistently, which the plain operator does not promise.
    return std::less<const ChildMap::Node*>{}(a.second, b.second);
  };
  std::set<Element, decltype(element_less)> reference(element_less);
  const std::vector<std::string> names = {"a", "b", "c"};
  std::mt19937 random(99);
  std::uniform_int_distribution<int> any_operation(0, 9);
  // Sized once in advance, so that the addresses stored in the map stay valid and each step has
  // its own value.
  std::vector<Record> records(400);
  for (int step = 0; step < 400 && !testing::Test::HasFailure(); ++step) {
    const std::string& name = names[static_cast<size_t>(step) % names.size()];
    const int operation = any_operation(random);
    if (operation < 6 || reference.empty()) {
      map.insertEqual(ChildMap::Entry{name.c_str(), &records[static_cast<size_t>(step)]});
      EXPECT_EQ(map.root()->value, &records[static_cast<size_t>(step)]);
      // The new node is at the root right after the insert, which is how the test learns its
      // address.
      reference.emplace(name, map.root());
    } else {
      auto victim = std::next(reference.begin(),
                              static_cast<long>(random() % reference.size()));
      auto* node = const_cast<ChildMap::Node*>(victim->second);
      // The node given as tie picks one among equal keys. Operations 6 and 7 go on to erase it, 8
      // and 9 only look it up.
      EXPECT_EQ(map.find(node->key, node).node(), node);
      if (operation < 8) {
        map.erase(ChildMap::iterator(node));
        reference.erase(victim);
      }
    }
    std::vector<const ChildMap::Node*> expected;
    for (const auto& element : reference) expected.push_back(element.second);
    EXPECT_EQ(checked_nodes(map), expected);
  }
  // Without a tie, which of the equal nodes is found is left open, so just the key is checked.
  auto any = map.find("b");
  ASSERT_NE(any, map.end());
  EXPECT_STREQ(any->key, "b");
}

TEST(SplayMapTest, ClearThenReuseBehavesAsNew) {
  ChildMap map;
  Record r{7};
  for (const char* name : {"x", "y", "z"}) map[name] = &r;
  // Clearing must reset the root, the count and the header's thread together. Otherwise the
  // inserts below would link to released nodes.
  map.clear();
  EXPECT_TRUE(checked_keys(map).empty());
  EXPECT_EQ(map.findScratch("x"), nullptr);
  map["y"] = &r;
  map.insertEqual(ChildMap::Entry{"w", nullptr});
  EXPECT_EQ(texts(checked_keys(map)), (std::vector<std::string>{"w", "y"}));
}

}  // namespace
