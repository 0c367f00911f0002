/*
 * Checks how the setters, adders, appenders and merges of attr_record change its ordered list of
 * attributes. A table case runs its calls on an empty record and hands back their bool results;
 * the test compares these first and then the text that dump() makes of the record. dump() walks
 * the attributes in order and renders each value through value_text(), which passes lists on to
 * chain_text(). The merge tests compare the same text to show order, duplicates and that a copy
 * keeps its values when its source changes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_attr_record.h"

namespace {

// The text starts as "{", so a size above 1 means something has been written and a comma is due. A
// null cell skips the loop and gives "{}"; cells 1 and -2 give "{1,-2}".
template <typename Cell>
std::string chain_text(const Cell* cell) {
  std::string text = "{";
  for (; cell != nullptr; cell = attr_value::nextCell(cell)) {
    if (text.size() > 1) text += ",";
    // The branch is picked at compile time, so the one that does not suit the cell type need not
    // compile for it.
    if constexpr (std::is_same_v<Cell, AttrStringCell>) {
      text += attr_value::cellText(cell);
    } else {
      text += std::to_string(cell->value);
    }
  }
  return text + "}";
}

std::string value_text(const attr_value& e) {
  switch (e.kind) {
    case attr_value::kStr:
      // A null text prints without quotes, which keeps it apart from an empty text, printed as '',
      // and from the text 'null'.
      return e.value.text != nullptr ? "'" + std::string(e.value.text) + "'" : "null";
    case attr_value::kInt32:
      return std::to_string(e.value.int32);
    case attr_value::kInt64:
      return std::to_string(e.value.int64);
    case attr_value::kStrList:
      return chain_text(e.value.strings);
    case attr_value::kInt32List:
      return chain_text(e.value.ints);
    // An unknown kind still gives a text, so the comparison fails visibly instead of reading a
    // value member that does not match the kind.
    default:
      return "?";
  }
}

// Every attribute in order as name:kind=value, after checking that each list's tail is its
// last cell.
std::string dump(const attr_record& record) {
  std::string text;
  for (const attr_value* e = record.firstAttribute(); e != nullptr;
       e = record.nextAttribute(e)) {
    if (e->kind == attr_value::kStrList) {
      const AttrStringCell* last = e->value.strings;
      while (last != nullptr && last->next != nullptr) last = last->next;
      // For an empty list last stays null, so the tail has to be null too. A tail left on an old
      // cell fails here even when the printed list looks right.
      EXPECT_EQ(e->tail.strings, last) << e->name;
    }
    if (e->kind == attr_value::kInt32List) {
      const AttrInt32Cell* last = e->value.ints;
      while (last != nullptr && last->next != nullptr) last = last->next;
      EXPECT_EQ(e->tail.ints, last) << e->name;
    }
    if (!text.empty()) text += " ";
    // The name must not be null here. An attribute added with a null name is expected to carry "",
    // which prints as ":int32=1".
    text += std::string(e->name) + ":" + attr_value::kindName(e->kind) + "=" + value_text(*e);
  }
  return text;
}

// One row of the table: what labels a failure, run makes the calls, and after is the dump() text
// expected once they are done.
struct SetterCase {
  const char* what;
  std::function<std::vector<bool>(attr_record&)> run;
  // In call order: true where an attribute of that name was found and changed, false where none
  // was found.
  std::vector<bool> returns;
  const char* after;
};

using Results = std::vector<bool>;

TEST(AttrRecordSetters, AddSetAndAppend) {
  const SetterCase cases[] = {
      {"add keeps duplicates, set changes the first",
       [](attr_record& r) {
         r.addInt32("x", 1);
         r.addInt32("x", 2);
         // The set reaches the first x only, so 1 becomes 3 while the later x keeps 2.
         return Results{r.setInt32("x", 3)};
       },
       {true}, "x:int32=3 x:int32=2"},
      {"set adds when absent, then changes the kind",
       [](attr_record& r) {
         // Braced initialisers are evaluated left to right, so the calls run as written: the first
         // adds s, the next two replace both its value and its kind.
         return Results{r.setString("s", "a"), r.setInt64("s", -(int64_t{1} << 32)),
                        r.setInt32List("s", 4)};
       },
       {false, true, true}, "s:int32_list={4}"},
      {"int64 and str adds",
       [](attr_record& r) {
         // 1 << 40 is 1099511627776, too large for 32 bits, so a value cut short on the way would
         // show.
         r.addInt64("x", int64_t{1} << 40);
         r.addString("x", "t");
         return Results{};
       },
       {}, "x:int64=1099511627776 x:str='t'"},
      {"appendString concatenates a str",
       [](attr_record& r) { return Results{r.appendString("s", "a"), r.appendString("s", "b")}; },
       {false, true}, "s:str='ab'"},
      {"appendString replaces another kind",
       [](attr_record& r) {
         r.setStringList("s", "x");
         // s holds a list here, so nothing is joined: the list goes and 'c' is the whole text. The
         // result is still true because the name was found.
         return Results{r.appendString("s", "c")};
       },
       {true}, "s:str='c'"},
      {"a null text",
       [](attr_record& r) {
         r.setString("n", nullptr);
         r.addString("m", nullptr);
         // Appending to a str whose text is null starts from nothing and gives just 'b'.
         return Results{r.appendString("m", "b")};
       },
       {true}, "n:str=null m:str='b'"},
      {"appendToStringList grows a list",
       [](attr_record& r) {
         return Results{r.appendToStringList("l", "a"), r.appendToStringList("l", "b"),
                        r.appendToStringList("l", "c")};
       },
       {false, true, true}, "l:str_list={a,b,c}"},
      {"appendToStringList replaces another kind",
       [](attr_record& r) {
         r.setString("l", "x");
         return Results{r.appendToStringList("l", "y")};
       },
       {true}, "l:str_list={y}"},
      {"setStringList leaves one element, addStringList adds a list",
       [](attr_record& r) {
         r.appendToStringList("l", "a");
         r.appendToStringList("l", "b");
         // Both elements a and b must go, leaving {z}. The add that follows makes a second
         // attribute named l instead of growing this one.
         Results results{r.setStringList("l", "z")};
         r.addStringList("l", "w");
         return results;
       },
       {true}, "l:str_list={z} l:str_list={w}"},
      {"setStringListFrom an empty chain",
       [](attr_record& r) {
         r.setString("s", "x");
         // A null chain empties an attribute that is there and turns it into a str_list, but adds
         // nothing for a name that is absent, hence true and then false.
         return Results{r.setStringListFrom("s", nullptr), r.setStringListFrom("absent", nullptr)};
       },
       {true, false}, "s:str_list={}"},
      {"setStringListFrom another list",
       [](attr_record& r) {
         r.appendToStringList("src", "a");
         r.appendToStringList("src", "b");
         r.setInt32("dst", 1);
         // The call for "new" adds at the end, while dst is changed where it stands, so dst stays
         // ahead of new although it is set later.
         return Results{r.setStringListFrom("new", r.getStringList("src")),
                        r.setStringListFrom("dst", r.getStringList("src"))};
       },
       {false, true}, "src:str_list={a,b} dst:str_list={a,b} new:str_list={a,b}"},
      {"int32 lists",
       [](attr_record& r) {
         Results results{r.appendToInt32List("n", 1), r.appendToInt32List("n", -2),
                         r.setInt32List("m", 7)};
         r.addInt32List("m", 8);
         results.push_back(r.setInt32ListFrom("o", r.getInt32List("n")));
         // m is there twice by now, as {7} and {8}. The null chain empties the first and leaves
         // the second alone.
         results.push_back(r.setInt32ListFrom("m", nullptr));
         results.push_back(r.setInt32ListFrom("absent", nullptr));
         r.setString("p", "x");
         results.push_back(r.appendToInt32List("p", 5));
         return results;
       },
       {false, true, false, false, true, false, true},
       "n:int32_list={1,-2} m:int32_list={} m:int32_list={8} o:int32_list={1,-2} "
       "p:int32_list={5}"},
      {"values set from the attribute they replace",
       [](attr_record& r) {
         r.setString("s", "ab");
         r.appendToStringList("l", "a");
         r.appendToStringList("l", "b");
         // Each argument points into the attribute being changed, so its content has to be read
         // before the old value is released. In turn s stays "ab" and becomes "abab", then l grows
         // to {a,b,a} and is set from its own chain without change.
         return Results{r.setString("s", r.getString("s", nullptr)),
                        r.appendString("s", r.getString("s", nullptr)),
                        r.appendToStringList("l", attr_value::cellText(r.getStringList("l"))),
                        r.setStringListFrom("l", r.getStringList("l"))};
       },
       {true, true, true, true}, "s:str='abab' l:str_list={a,b,a}"},
      {"null and empty names are never found",
       [](attr_record& r) {
         r.addInt32(nullptr, 1);
         // The null name was stored as "", yet looking up "" finds nothing, so this set adds a
         // second unnamed attribute and returns false.
         return Results{r.setInt32("", 2), r.hasAttribute("")};
       },
       {false, false}, ":int32=1 :int32=2"},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    attr_record record("r");
    EXPECT_EQ(c.run(record), c.returns);
    EXPECT_EQ(dump(record), c.after);
  }
}

TEST(AttrRecordMerges, OverrideOrKeepAndCopiesDeeply) {
  attr_record source("source");
  source.setInt32("a", 2);
  source.appendToStringList("c", "x");
  source.appendToStringList("c", "y");
  source.setInt64("d", -9);
  source.setInt32List("e", 3);
  source.setString("f", "new");

  // a and f are in both records, b only here, and c, d and e only in the source. f also differs in
  // kind, int32 here and str there.
  attr_record target("target");
  target.setInt32("a", 1);
  target.setString("b", "t");
  target.setInt32("f", 0);
  // Without override a and f keep their values, and the names not yet here are added at the end in
  // source order.
  target.mergeAttributes(&source, false);
  EXPECT_EQ(dump(target), "a:int32=1 b:str='t' f:int32=0 c:str_list={x,y} d:int64=-9 "
                          "e:int32_list={3}");
  // With override a and f change in place, f from int32 to str, and no attribute moves.
  target.mergeAttributes(&source, true);
  EXPECT_EQ(dump(target), "a:int32=2 b:str='t' f:str='new' c:str_list={x,y} d:int64=-9 "
                          "e:int32_list={3}");

  // The source grows and changes after the merge; the target must not follow, which it would if
  // list cells or texts were shared.
  source.appendToStringList("c", "z");
  source.appendToInt32List("e", 4);
  source.setString("f", "changed");
  EXPECT_EQ(dump(target), "a:int32=2 b:str='t' f:str='new' c:str_list={x,y} d:int64=-9 "
                          "e:int32_list={3}");
  // A null source changes nothing, so the six attributes a, b, f, c, d and e remain.
  target.mergeAttributes(nullptr, true);
  EXPECT_EQ(target.attributeCount(), 6u);
}

TEST(AttrRecordMerges, IntoItself) {
  attr_record record("r");
  record.setString("s", "ab");
  record.appendToStringList("l", "a");
  record.appendToStringList("l", "b");
  // Each value is replaced from itself here, so it must be copied before the old one is dropped.
  record.mergeAttributes(&record, true);
  EXPECT_EQ(dump(record), "s:str='ab' l:str_list={a,b}");

  // An unnamed attribute is never found, so each merge adds it once more.
  record.addInt32(nullptr, 1);
  // The walk has to end with the entries present at the start; if it also reached the one it adds,
  // it would never finish.
  record.mergeAttributes(&record, false);
  EXPECT_EQ(dump(record), "s:str='ab' l:str_list={a,b} :int32=1 :int32=1");
}

TEST(AttrRecordMerges, CloneMergesDuplicatesCopyChildKeepsThem) {
  attr_record root("root");
  attr_record* source = root.createChild("src");
  source->addInt32("x", 1);
  source->addInt32("x", 2);
  source->addStringList("l", "a");
  source->addStringList("l", "b");

  // Cloning merges by name and the later value wins: x ends as 2 and l as {b}, not {a,b}. The
  // caller owns the clone.
  std::unique_ptr<attr_record> clone(source->clone());
  EXPECT_EQ(dump(*clone), "x:int32=2 l:str_list={b}");

  attr_record* copy = root.copyChild(source, false, "copy");
  EXPECT_EQ(dump(*copy), "x:int32=1 x:int32=2 l:str_list={a} l:str_list={b}");
  // The append reaches the first l of the copy. Neither this one nor the one on the clone may show
  // up in the source.
  copy->appendToStringList("l", "c");
  clone->appendToStringList("l", "d");
  EXPECT_EQ(dump(*source), "x:int32=1 x:int32=2 l:str_list={a} l:str_list={b}");
}

}  // namespace
