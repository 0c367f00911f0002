/*
 * Exercises the doubly linked list through its public calls and, after changes, walks it to
 * confirm that links, ends and count still agree. Expected contents are compared as plain vectors
 * built by values. Nodes are heap objects that belong to the list once linked and return to the
 * caller on unlink, so the tests clear their lists, directly or through ListOwner, and delete the
 * nodes they unlink. Sorting is also checked for stability and allocations, and a counting value
 * type shows when stored objects are destroyed.
 */
#include "shared/zpx_transport/zpx_linkedlist.h"

#include <gtest/gtest.h>

#include "support/alloc_hooks.h"

#include <string>
#include <utility>
#include <vector>

#include "shared/indgen.h"

namespace {

using ktxtest::AllocationCounter;

// The list's invariants, checked from both ends: head/tail links, prev/next agreement and
// the count.
void expect_consistent(const LinkedListCore& list) {
  if (list.count() == 0) {
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.tail(), nullptr);
    return;
  }
  // A failed ASSERT returns from this helper alone, which avoids dereferencing a null end below;
  // the calling test carries on.
  ASSERT_NE(list.head(), nullptr);
  ASSERT_NE(list.tail(), nullptr);
  EXPECT_EQ(list.head()->prev, nullptr);
  EXPECT_EQ(list.tail()->next, nullptr);
  int32_t forward = 0;
  LinkedListNode* last = nullptr;
  for (LinkedListNode* n = list.head(); n != nullptr; n = n->next) {
    // Comparing prev with the node just visited checks the backward chain during the forward walk,
    // so no second pass is needed.
    EXPECT_EQ(n->prev, last);
    last = n;
    ++forward;
  }
  EXPECT_EQ(last, list.tail());
  EXPECT_EQ(forward, list.count());
}

// Follows next links only, so a broken prev chain does not show here; expect_consistent covers
// that.
std::vector<int> values(const LinkedList<int>& list) {
  std::vector<int> out;
  for (LinkedListNode* n = list.head(); n != nullptr; n = n->next) {
    out.push_back(LinkedList<int>::valueOf(n));
  }
  return out;
}

LinkedList<int> make_list(std::initializer_list<int> items) {
  LinkedList<int> list;
  for (int v : items) list.pushBack(v);
  return list;
}

// Clears the list when the test ends, as owners of lists do.
struct ListOwner {
  LinkedList<int> list;
  explicit ListOwner(std::initializer_list<int> items) : list(make_list(items)) {}
  ~ListOwner() { list.clear(); }
};

using Values = std::vector<int>;

TEST(LinkedListTest, PushAtBothEndsKeepsLinksAndCount) {
  // With no default constructor, empty braces select the initializer_list constructor with no
  // items.
  ListOwner o{};
  o.list.pushBack(2);
  o.list.pushFront(1);
  o.list.pushBack(3);
  expect_consistent(o.list);
  EXPECT_EQ(values(o.list), (Values{1, 2, 3}));

  LinkedList<void*> resolvers;
  int a = 0, b = 0, c = 0;
  // Each push goes to the front, so the last pointer ends up at the head and the first at the
  // tail.
  for (void* p : {&a, &b, &c}) resolvers.pushFront(p);
  EXPECT_EQ(LinkedList<void*>::valueOf(resolvers.head()), &c);
  EXPECT_EQ(LinkedList<void*>::valueOf(resolvers.tail()), &a);
  resolvers.clear();
}

TEST(LinkedListTest, InsertBeforeHandlesNullHeadAndMiddle) {
  ListOwner o{};
  auto* first = new LinkedListNode{nullptr, nullptr, 2};
  // A null position means the end of the list. The node itself is linked, not a copy, so first can
  // serve as a position afterwards: 0 and then 1 go before 2, and 3 is appended.
  o.list.insertBefore(nullptr, first);
  EXPECT_EQ(o.list.head(), first);
  EXPECT_EQ(o.list.tail(), first);
  o.list.insertBefore(first, new LinkedListNode{nullptr, nullptr, 0});
  o.list.insertBefore(first, new LinkedListNode{nullptr, nullptr, 1});
  o.list.insertBefore(nullptr, new LinkedListNode{nullptr, nullptr, 3});
  expect_consistent(o.list);
  EXPECT_EQ(values(o.list), (Values{0, 1, 2, 3}));
}

TEST(LinkedListTest, UnlinkAtEveryPositionKeepsInvariants) {
  // Removing index 0, 1 and 2 in turn covers the head, a middle node and the tail; the single-node
  // list below covers a node that is both ends.
  for (int victim = 0; victim < 3; ++victim) {
    ListOwner o{0, 1, 2};
    LinkedListNode* node = o.list.head();
    for (int i = 0; i < victim; ++i) node = node->next;
    LinkedListNode* old_next = node->next;
    LinkedListNode* old_prev = node->prev;
    o.list.unlink(node);
    expect_consistent(o.list);
    EXPECT_EQ(o.list.count(), 2);
    EXPECT_EQ(node->next, old_next);  // the node's own links are left alone
    EXPECT_EQ(node->prev, old_prev);
    // unlink detaches without freeing, so the node is the test's to delete.
    delete node;
  }
  ListOwner single{7};
  LinkedListNode* only = single.list.head();
  single.list.unlink(only);
  expect_consistent(single.list);
  delete only;
}

TEST(LinkedListTest, EraseReturnsFollowerAndEraseRangeStopsAtLast) {
  ListOwner o{0, 1, 2, 3, 4};
  // Fetched before the erase, because the head node is gone once erase returns.
  LinkedListNode* second = o.list.head()->next;
  EXPECT_EQ(o.list.erase(o.list.head()), second);
  EXPECT_EQ(o.list.erase(o.list.tail()), nullptr);
  expect_consistent(o.list);
  EXPECT_EQ(values(o.list), (Values{1, 2, 3}));

  LinkedListNode* last = o.list.tail();
  // The range excludes its last node: from 1, 2, 3 only 3 remains. A null last erases through to
  // the tail.
  EXPECT_EQ(o.list.eraseRange(o.list.head(), last), last);
  EXPECT_EQ(values(o.list), (Values{3}));
  EXPECT_EQ(o.list.eraseRange(o.list.head(), nullptr), nullptr);
  expect_consistent(o.list);
}

TEST(LinkedListTest, RemoveValueTakesEveryMatchIncludingNeighbours) {
  // Matches sit at both ends and side by side, so removal has to move head and tail and must fetch
  // the next node before freeing the current one.
  ListOwner o{5, 5, 1, 5, 2, 5};
  o.list.removeValue(5);
  expect_consistent(o.list);
  EXPECT_EQ(values(o.list), (Values{1, 2}));
  ListOwner all{9, 9, 9};
  all.list.removeValue(9);
  expect_consistent(all.list);
  EXPECT_TRUE(all.list.empty());
}

TEST(LinkedListTest, ClearFreesNodesButNotValues) {
  // The target lives on the stack; freeing the stored pointers as well as the nodes would be an
  // error.
  int target = 42;
  LinkedList<int*> list;
  list.pushBack(&target);
  list.pushBack(&target);
  list.clear();
  expect_consistent(list);
  EXPECT_EQ(target, 42);
  list.clear();  // clearing an empty list does nothing
  expect_consistent(list);
}

TEST(LinkedListTest, ReverseFlipsOrderBothWays) {
  for (auto [input, expected] : std::vector<std::pair<Values, Values>>{
           {{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}}) {
    LinkedList<int> list;
    for (int v : input) list.pushBack(v);
    list.reverse();
    expect_consistent(list);
    EXPECT_EQ(values(list), expected);
    list.clear();
  }
}

struct SpliceCase {
  Values target;
  // Steps from the head of target to the node that the other list's nodes are placed before.
  int position;  // index of the position node, -1 for null
  Values other;
  Values expected;
};

TEST(LinkedListTest, SpliceMovesAllNodesAndEmptiesOther) {
  const SpliceCase cases[] = {
      {{}, -1, {1, 2}, {1, 2}},
      {{1, 2}, -1, {3, 4}, {1, 2, 3, 4}},
      {{3, 4}, 0, {1, 2}, {1, 2, 3, 4}},
      {{1, 4}, 1, {2, 3}, {1, 2, 3, 4}},
      {{1, 2}, 0, {}, {1, 2}},
  };
  for (const SpliceCase& c : cases) {
    LinkedList<int> target, other;
    for (int v : c.target) target.pushBack(v);
    for (int v : c.other) other.pushBack(v);
    LinkedListNode* position = nullptr;
    if (c.position >= 0) {
      position = target.head();
      for (int i = 0; i < c.position; ++i) position = position->next;
    }
    // The nodes of other move in ahead of position, or at the end when it is null: 2, 3 before the
    // node 4 of 1, 4 gives 1, 2, 3, 4. They now belong to target, so clearing target alone frees
    // them.
    target.splice(position, other);
    expect_consistent(target);
    expect_consistent(other);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(values(target), c.expected);
    target.clear();
  }
}

TEST(LinkedListTest, UniqueRemovesEqualNeighboursOnly) {
  // Only runs are collapsed: 1, 1, 2, 1 keeps its last 1 because a 2 stands between.
  for (auto [input, expected] : std::vector<std::pair<Values, Values>>{
           {{}, {}}, {{4, 4}, {4}}, {{1, 1, 2, 1}, {1, 2, 1}}, {{3, 3, 3, 3}, {3}}}) {
    LinkedList<int> list;
    for (int v : input) list.pushBack(v);
    list.unique();
    expect_consistent(list);
    EXPECT_EQ(values(list), expected);
    list.clear();
  }
}

TEST(LinkedListTest, FindersReturnFirstMatchOrNull) {
  ListOwner o{1, 7, 3, 7};
  EXPECT_EQ(o.list.findValue(7), o.list.head()->next);
  EXPECT_EQ(o.list.findValue(8), nullptr);
  int wanted = 3;
  // A plain function pointer cannot carry captures, so the wanted value travels through the
  // argument pointer and can be changed between searches.
  auto is = [](LinkedListNode* n, void* arg) {
    return LinkedList<int>::valueOf(n) == *static_cast<int*>(arg);
  };
  EXPECT_EQ(o.list.findIf(&wanted, is), o.list.tail()->prev);
  wanted = 99;
  EXPECT_EQ(o.list.findIf(&wanted, is), nullptr);
}

TEST(LinkedListTest, CopiesAreIndependentAndInOrder) {
  ListOwner o{3, -1, 2};
  LinkedList<int> copy(o.list);
  expect_consistent(copy);
  EXPECT_EQ(values(copy), (Values{3, -1, 2}));
  EXPECT_NE(copy.head(), o.list.head());
  // Erasing from the copy must leave the source whole, which holds only if the two share no nodes.
  copy.erase(copy.head());
  EXPECT_EQ(values(o.list), (Values{3, -1, 2}));

  copy.assign(&o.list);
  EXPECT_EQ(values(copy), (Values{3, -1, 2}));
  // Assigning a list to itself must not clear the source before it has been read.
  copy.assign(&copy);
  EXPECT_EQ(values(copy), (Values{3, -1, 2}));
  copy.appendCopy(&copy);  // a list may append a copy of itself
  expect_consistent(copy);
  EXPECT_EQ(values(copy), (Values{3, -1, 2, 3, -1, 2}));
  copy.appendCopy(nullptr);
  EXPECT_EQ(copy.count(), 6);
  copy.clear();
}

TEST(LinkedListTest, SortOrdersByUnsignedValueWords) {
  ListOwner o{5, -1, 3, 0, 3, 9};
  o.list.sort(false, nullptr, LinkedListCore::compareValues);
  expect_consistent(o.list);
  // -1 is stored zero-extended, the largest unsigned word here.
  EXPECT_EQ(values(o.list), (Values{0, 3, 3, 5, 9, -1}));
}

// Orders by the tens only, so values of one decade compare equal.
int by_tens(uint64_t a, uint64_t b) { return static_cast<int>(a / 10) - static_cast<int>(b / 10); }

TEST(LinkedListTest, StableSortKeepsEqualValuesInListOrder) {
  ListOwner o{};
  Values expected;
  for (int decade : {3, 1, 2}) {
    // Within a decade the last digit runs from 0 to 9 three times. by_tens ignores that digit, so
    // its sequence shows whether equal values kept their order.
    for (int i = 0; i < 30; ++i) o.list.pushBack(decade * 10 + i % 10);
  }
  for (int decade : {1, 2, 3}) {
    for (int i = 0; i < 30; ++i) expected.push_back(decade * 10 + i % 10);
  }
  // The comparison function is passed as the context pointer, and compareByFunction calls it for
  // each pair.
  o.list.sort(true, reinterpret_cast<void*>(&by_tens), LinkedListCore::compareByFunction);
  expect_consistent(o.list);
  EXPECT_EQ(o.list.count(), 90);
  EXPECT_EQ(values(o.list), expected);
}

TEST(LinkedListTest, SortAllocatesOnlyItsArrayAndNothingForOneNode) {
  ListOwner one{1};
  ListOwner several{4, 2, 3, 1};
  {
    // Created after both lists are filled, so node allocations are not counted, and its scope ends
    // before values builds a vector. The first sort needs nothing, so the total of 1 belongs to
    // the second.
    AllocationCounter counter;
    one.list.sort(true, nullptr, LinkedListCore::compareValues);
    EXPECT_EQ(AllocationCounter::calls, 0);
    several.list.sort(true, nullptr, LinkedListCore::compareValues);
    EXPECT_EQ(AllocationCounter::calls, 1);
  }
  expect_consistent(one.list);
  EXPECT_EQ(values(several.list), (Values{1, 2, 3, 4}));
}

// A value larger than a word that counts its live copies.
struct Reply {
  static inline int live = 0;
  std::string name;
  int code;
  Reply(std::string n, int c) : name(std::move(n)), code(c) { ++live; }
  // Declaring this copy constructor suppresses the implicit move constructor, so every new Reply
  // passes through a counted one.
  Reply(const Reply& other) : name(other.name), code(other.code) { ++live; }
  ~Reply() { --live; }
};

TEST(LinkedListTest, LargeValuesLiveInTheNodeAndAreDestroyed) {
  LinkedList<Reply> list;
  list.pushBack(Reply{"second", 1});
  list.pushFront(Reply{"first", 2});
  LinkedList<Reply> copy(list);
  // Two nodes in each list hold a Reply of their own, and the temporaries given to the push calls
  // are already destroyed.
  EXPECT_EQ(Reply::live, 4);
  EXPECT_EQ(LinkedList<Reply>::valueOf(copy.head()).code, 2);
  EXPECT_EQ(LinkedList<Reply>::valueOf(copy.tail()).name, "second");
  copy.erase(copy.head());
  EXPECT_EQ(Reply::live, 3);
  expect_consistent(copy);
  copy.clear();
  list.clear();
  EXPECT_EQ(Reply::live, 0);
}

}  // namespace
