/*
 * Exercises StringList, a doubly linked list of SharedString values, through adding, copying,
 * removing, sorting, joining and splitting. Tests usually build a list with list_of, change it and
 * compare the result of texts_of, which also verifies the links and the count, so a broken prev
 * pointer fails even where the texts are right. Several tests pass a list, or a text it owns, back
 * into its own methods, where changing the list could destroy the argument. Others count
 * allocations or compare character pointers to show that copies share their texts.
 */
#include "shared/libcxxutil/ut_stringlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_hooks.h"

namespace {

using Texts = std::vector<std::string>;

// The texts from head to tail, after checking that the links and the count agree both ways.
Texts texts_of(const StringList& list) {
  Texts forward;
  const StringListNode* prev = nullptr;
  for (const StringListNode* node = list.head(); node != nullptr; node = node->next) {
    // Comparing each prev with the node just visited checks the backward chain in the same walk;
    // the tail must then be the last node seen.
    EXPECT_EQ(node->prev, prev) << "at element " << forward.size();
    forward.push_back(node->value.c_str());
    prev = node;
  }
  EXPECT_EQ(list.tail(), prev);
  EXPECT_EQ(static_cast<int32_t>(forward.size()), list.count());
  EXPECT_EQ(list.head() == nullptr, list.count() == 0);
  return forward;
}

StringList list_of(const Texts& texts) {
  StringList list;
  for (const std::string& text : texts) list.append(text.c_str());
  return list;
}

TEST(StringListAdding, PositionsAndReturnedNodes) {
  StringList list;
  StringListNode* b = list.append("b");
  EXPECT_STREQ(b->value, "b");
  list.prepend("a");
  list.append(SharedString("d"));
  StringListNode* c = list.insertBefore(list.tail(), "c");
  EXPECT_STREQ(c->value, "c");
  // A null position means behind the last element, so this appends "e".
  list.insertBefore(nullptr, SharedString("e"));
  list.prepend(SharedString("0"));
  list.insertBefore(list.head(), "-");
  EXPECT_EQ(texts_of(list), (Texts{"-", "0", "a", "b", "c", "d", "e"}));
}

// Null parts count as empty text. Two null parts still add an element, the "" at the end. Each
// prepend goes to the front, so "pqr" stands before the earlier "x".
TEST(StringListAdding, Concatenations) {
  StringList list;
  list.appendConcat("a", "b");
  list.appendConcat("c", nullptr, "d");
  list.prependConcat(nullptr, "x");
  list.prependConcat("p", "q", "r");
  list.appendConcat(nullptr, nullptr);
  EXPECT_EQ(texts_of(list), (Texts{"pqr", "x", "ab", "cd", ""}));
}

TEST(StringListAdding, NullTextGivesTheNullString) {
  StringList list;
  list.append(static_cast<const char*>(nullptr));
  // A null text is kept as the null string, which isNull tells apart from an empty one.
  EXPECT_TRUE(list.head()->value.isNull());
}

TEST(StringListCopying, ElementsShareTheirTexts) {
  SharedString shared("shared");
  StringList list;
  list.append(shared);
  list.append("own");
  // Equal pointers, not just equal characters, prove that the element shares the text.
  EXPECT_EQ(list.head()->value.c_str(), shared.c_str());

  StringList copy(list);
  std::unique_ptr<StringList> clone(StringList::clone(&list));
  StringList assigned;
  assigned.append("dropped");
  assigned = list;
  for (const StringList* other : {&copy, clone.get(), &assigned}) {
    EXPECT_EQ(texts_of(*other), (Texts{"shared", "own"}));
    EXPECT_EQ(other->head()->value.c_str(), shared.c_str());
    EXPECT_EQ(other->tail()->value.c_str(), list.tail()->value.c_str());
  }
  EXPECT_EQ(StringList::clone(nullptr), nullptr);
  const StringList& same = assigned;
  // Self-assignment must not clear the list before reading it, or both elements would be lost.
  assigned = same;
  EXPECT_EQ(texts_of(assigned), (Texts{"shared", "own"}));
}

TEST(StringListCopying, AppendAll) {
  StringList list = list_of({"a", "b"});
  StringList other = list_of({"c"});
  list.appendAll(&other);
  list.appendAll(nullptr);
  EXPECT_EQ(texts_of(list), (Texts{"a", "b", "c"}));
  // The list grows while it is being read, so the walk has to stop at what was the last element;
  // following next to its end would never finish.
  list.appendAll(&list);
  EXPECT_EQ(texts_of(list), (Texts{"a", "b", "c", "a", "b", "c"}));
}

TEST(StringListCopying, CopiesNoCharacters) {
  StringList list = list_of({"one", "two", "three"});
  // The list is built before recording starts, so its own nodes and texts are not counted. Sorting
  // must relink the existing nodes, as a new node would raise the number.
  ktxtest::AllocRecord record = ktxtest::record_allocations([&] {
    StringList copy(list);
    copy.sort(false, false, StringList::compareText);
    copy.appendAll(&list);
  });
  // One node for each of the six elements and the sort's handle array; no text.
  EXPECT_EQ(record.allocations, 7);
}

TEST(StringListRemoving, EraseAndEnds) {
  StringList empty;
  empty.removeFirst();
  empty.removeLast();
  EXPECT_EQ(empty.count(), 0);

  StringList list = list_of({"a", "b", "c", "d"});
  StringListNode* c = list.head()->next->next;
  // erase returns the node after the erased one, or null for the tail, so a loop can go on from
  // the result.
  EXPECT_EQ(list.erase(list.head()->next), c);
  EXPECT_EQ(list.erase(list.tail()), nullptr);
  EXPECT_EQ(texts_of(list), (Texts{"a", "c"}));
  list.removeFirst();
  EXPECT_EQ(texts_of(list), (Texts{"c"}));
  list.removeLast();
  EXPECT_EQ(texts_of(list), Texts{});
  // Appending to the emptied list shows that head and tail were both reset; a stale tail would
  // link the new node to a freed one.
  list.append("again");
  EXPECT_EQ(texts_of(list), (Texts{"again"}));
}

TEST(StringListRemoving, RemoveAll) {
  StringList list = list_of({"x", "a", "x", "b", "x"});
  list.removeAll("x");
  EXPECT_EQ(texts_of(list), (Texts{"a", "b"}));

  StringList blanks = list_of({"", "a", ""});
  blanks.append(SharedString());
  // A null text matches the empty strings as well as the null string.
  blanks.removeAll(static_cast<const char*>(nullptr));
  EXPECT_EQ(texts_of(blanks), (Texts{"a"}));

  // The text given is the value of a node that goes first.
  StringList own = list_of({"k", "m", "k"});
  // The second "k" is compared after the first node is gone, so removeAll needs its own hold on
  // the text it was given.
  own.removeAll(own.head()->value);
  EXPECT_EQ(texts_of(own), (Texts{"m"}));
  StringList own_text = list_of({"k", "m", "k"});
  // A bare character pointer holds no reference, so here the text must be kept alive or copied
  // before the first node is removed.
  own_text.removeAll(own_text.head()->value.c_str());
  EXPECT_EQ(texts_of(own_text), (Texts{"m"}));
}

TEST(StringListRemoving, RemoveAllIn) {
  StringList list = list_of({"a", "b", "c", "b", "d"});
  StringList drop = list_of({"b", "d", "z"});
  list.removeAllIn(&drop);
  list.removeAllIn(nullptr);
  EXPECT_EQ(texts_of(list), (Texts{"a", "c"}));
  // Both lists are the same, so each removal takes away an element that is also being read. The
  // result must be an empty list, not a walk through freed nodes.
  list.removeAllIn(&list);
  EXPECT_EQ(texts_of(list), Texts{});
}

TEST(StringListSearching, FindAndEquality) {
  StringList empty;
  EXPECT_EQ(empty.find("a"), nullptr);
  StringList list = list_of({"a", "", "b", "a"});
  // Of the two "a" elements the first is found. The null text below finds the empty second
  // element.
  EXPECT_EQ(list.find("a"), list.head());
  EXPECT_EQ(list.find(SharedString("b")), list.tail()->prev);
  EXPECT_EQ(list.find(static_cast<const char*>(nullptr)), list.head()->next);
  EXPECT_EQ(list.find("c"), nullptr);

  EXPECT_TRUE(list_of({"a", "b"}) == list_of({"a", "b"}));
  EXPECT_FALSE(list_of({"a", "b"}) == list_of({"b", "a"}));
  EXPECT_FALSE(list_of({"a", "b"}) == list_of({"a", "b", "c"}));
  EXPECT_TRUE(StringList() == StringList());
}

// Orders by the first character only, so that texts with one initial compare equal.
int compare_initial(void*, const void* a, const void* b) {
  return static_cast<const SharedString*>(a)->c_str()[0] -
         static_cast<const SharedString*>(b)->c_str()[0];
}

// One call of sort. With stable set, texts that compare equal keep their input order: a1, a2, a3
// come out as they went in, though compare_initial cannot tell them apart.
struct SortCase {
  Texts input;
  bool stable;
  bool unique;
  gen_compare_fn compare;
  Texts sorted;
};

TEST(StringListSort, Cases) {
  const SortCase cases[] = {
      {{"b", "a", "b", "a"}, false, true, StringList::compareText, {"a", "b"}},
      {{"b", "a", "b", "a"}, true, false, StringList::compareText, {"a", "a", "b", "b"}},
      {{"b1", "a1", "b2", "a2", "a3"},
       true,
       false,
       compare_initial,
       {"a1", "a2", "a3", "b1", "b2"}},
      // Uniqueness is text equality, whatever the comparator says.
      {{"a1", "a1", "a2"}, true, true, compare_initial, {"a1", "a2"}},
      {{"c", "c", "c"}, false, true, StringList::compareText, {"c"}},
      {{"only"}, false, true, StringList::compareText, {"only"}},
      {{}, true, true, StringList::compareText, {}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    StringList list = list_of(c.input);
    list.sort(c.stable, c.unique, c.compare);
    EXPECT_EQ(texts_of(list), c.sorted);
  }
}

TEST(StringListSort, ManyTextsAgainstTheStandardSort) {
  // The fixed seed gives the same texts on each run. Drawing 500 from 120 values guarantees many
  // duplicates.
  std::mt19937 random(12345);
  Texts input;
  for (int i = 0; i < 500; ++i) input.push_back("t" + std::to_string(random() % 120));
  Texts expected = input;
  std::sort(expected.begin(), expected.end());
  // Equal texts cannot be told apart here, so the stable and the other sort must both match
  // std::sort.
  for (bool stable : {false, true}) {
    StringList list = list_of(input);
    list.sort(stable, false, StringList::compareText);
    EXPECT_EQ(texts_of(list), expected);
  }
  // std::unique drops only adjacent duplicates, which is enough because expected is already
  // sorted.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  StringList list = list_of(input);
  list.sort(false, true, StringList::compareText);
  EXPECT_EQ(texts_of(list), expected);
}

// join adds to the text already in the output. The separator also goes between that text and the
// first element, so "w" becomes "w/x/y/z", but an empty output gets none in front. Empty elements
// keep their separators, and an empty list adds nothing.
struct JoinCase {
  Texts elements;
  const char* separator;
  const char* before;
  const char* after;
};

TEST(StringListJoin, Cases) {
  const JoinCase cases[] = {
      {{"x", "y", "z"}, "/", "", "x/y/z"},
      {{"x", "y", "z"}, "/", "w", "w/x/y/z"},
      {{"x", "y", "z"}, nullptr, "w", "wxyz"},
      {{"x", "", "z"}, ", ", nullptr, "x, , z"},
      {{"x"}, "--", "", "x"},
      {{"x"}, "--", "w", "w--x"},
      {{}, "/", "w", "w"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.elements));
    SharedString out(c.before);
    list_of(c.elements).join(c.separator, &out);
    EXPECT_STREQ(out, c.after);
    EXPECT_EQ(out.length(), static_cast<int32_t>(std::strlen(c.after)));
  }
  // A null output is accepted and nothing is joined.
  list_of({"x"}).join("/", nullptr);
}

TEST(StringListJoin, ReservesTheResultOnce) {
  StringList list = list_of({"alpha", "beta", "gamma", "delta"});
  SharedString out;
  ktxtest::AllocRecord record = ktxtest::record_allocations([&] { list.join(":", &out); });
  // A single allocation means the full length, 19 characters and 3 separators, is known before
  // copying starts.
  EXPECT_EQ(record.allocations, 1);
  EXPECT_STREQ(out, "alpha:beta:gamma:delta");
}

TEST(StringListJoin, IntoOneOfItsElements) {
  StringList list = list_of({"x", "y"});
  // The output is the first element itself. It holds "x", then gets "+x" and "+y", so the
  // element's old text must still be readable while the value grows.
  list.join("+", &list.head()->value);
  EXPECT_EQ(texts_of(list), (Texts{"x+x+y", "y"}));
}

// Each character of delimiters separates on its own, and runs of them give no empty pieces:
// ",a,,b," yields "a" and "b". With null or empty delimiters the whole text is one piece.
struct SplitCase {
  const char* delimiters;
  const char* text;
  Texts pieces;
};

TEST(StringListSplit, Cases) {
  const SplitCase cases[] = {
      {",", ",a,,b,", {"a", "b"}}, {"", "abc", {"abc"}},
      {nullptr, "a,b", {"a,b"}},   {",", "", {}},
      {",", nullptr, {}},          {",;", "a;b,c;;", {"a", "b", "c"}},
      {" ", "one", {"one"}},       {",", ",,,", {}},
  };
  for (const SplitCase& c : cases) {
    // A std::string must not be built from a null pointer, so the null text gets a label of its
    // own.
    SCOPED_TRACE(std::string(c.text == nullptr ? "(null)" : c.text));
    StringList list = list_of({"kept"});
    list.split(c.delimiters, c.text);
    Texts expected = c.pieces;
    // Pieces go behind the existing elements, so "kept" must still come first.
    expected.insert(expected.begin(), "kept");
    EXPECT_EQ(texts_of(list), expected);
  }
}

}  // namespace
