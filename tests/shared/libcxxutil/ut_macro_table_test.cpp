/*
 * Exercises macro_table through define, lookup, undefine, count and merge, each case starting from
 * fresh tables. Lookups return a C string, so the checks tell a null pointer (name absent) from an
 * empty string (name present without a value). The later cases cover the length and SharedString
 * overloads, merging, and a larger table that grows and then shrinks.
 */
#include "shared/libcxxutil/ut_macro_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MacroTable, LookupOfUndefinedAndValuelessNames) {
  macro_table table;
  EXPECT_EQ(table.lookup("A"), nullptr);
  // A null value is stored as an empty string, so a name without a value still counts as defined.
  table.define("A", nullptr, false);
  const char* value = table.lookup("A");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(table.lookup("B"), nullptr);
}

TEST(MacroTable, RedefinitionReplacesInPlace) {
  macro_table table;
  table.define("A", "1", false);
  table.define("B", "2", false);
  table.define("A", "3", true);
  // Three definitions leave two entries, because the second "A" overwrites the value "1" of the
  // first.
  EXPECT_EQ(table.count(), 2);
  EXPECT_STREQ(table.lookup("A"), "3");
  EXPECT_STREQ(table.lookup("B"), "2");
}

TEST(MacroTable, NamesAreCaseSensitive) {
  macro_table table;
  table.define("FOO", "1", false);
  EXPECT_EQ(table.lookup("foo"), nullptr);
  EXPECT_STREQ(table.lookup("FOO"), "1");
}

TEST(MacroTable, NullAndEmptyNameAreOneName) {
  macro_table table;
  table.define(nullptr, "x", false);
  EXPECT_STREQ(table.lookup(""), "x");
  table.define("", "y", false);
  EXPECT_EQ(table.count(), 1);
  EXPECT_STREQ(table.lookup(static_cast<const char*>(nullptr)), "y");
}

TEST(MacroTable, UndefineRemovesOnlyTheName) {
  macro_table table;
  table.define("A", "1", false);
  table.define("B", "2", false);
  table.undefine("C");
  EXPECT_EQ(table.count(), 2);
  table.undefine("A");
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(table.lookup("A"), nullptr);
  EXPECT_STREQ(table.lookup("B"), "2");
  table.undefine("A");
  EXPECT_EQ(table.count(), 1);
}

TEST(MacroTable, LengthFormsTakeThePrefix) {
  macro_table table;
  // The lengths cut "NAMEX" to "NAME" and "valuex" to "value", so the full "NAMEX" is not found
  // below.
  table.define("NAMEX", 4, "valuex", 5, false);
  EXPECT_STREQ(table.lookup("NAME"), "value");
  EXPECT_STREQ(table.lookup("NAMEY", 4), "value");
  EXPECT_EQ(table.lookup("NAMEX"), nullptr);
  // A value length of 0 stores an empty string whatever the pointer holds.
  table.define("E", 1, "ignored", 0, false);
  EXPECT_STREQ(table.lookup("E"), "");
  table.undefine("NAMEZ", 4);
  EXPECT_EQ(table.lookup("NAME"), nullptr);
}

TEST(MacroTable, SharedStringForms) {
  macro_table table;
  SharedString name("N");
  table.define(name, SharedString("v"), false);
  EXPECT_STREQ(table.lookup(SharedString("N")), "v");
  table.undefine(name);
  EXPECT_EQ(table.lookup(name), nullptr);
}

TEST(MacroTable, MergeKeepsExistingEntries) {
  macro_table own;
  own.define("A", "0", false);
  macro_table other;
  other.define("A", "1", false);
  other.define("B", "2", false);
  own.merge(other);
  EXPECT_EQ(own.count(), 2);
  EXPECT_STREQ(own.lookup("A"), "0");
  EXPECT_STREQ(own.lookup("B"), "2");
  EXPECT_EQ(other.count(), 2);
  EXPECT_STREQ(other.lookup("A"), "1");
}

TEST(MacroTable, MergedValuesAreIndependentCopies) {
  macro_table own;
  {
    macro_table other;
    other.define("B", "2", false);
    own.merge(other);
    // Changing the source after the merge shows that own does not share its entry.
    other.define("B", "3", false);
  }
  EXPECT_STREQ(own.lookup("B"), "2");
}

TEST(MacroTable, ManyNamesSurviveRestructuring) {
  macro_table table;
  for (int i = 0; i < 200; ++i) {
    // 37 and 200 have no common factor, so the 200 names are distinct but arrive unsorted: M0,
    // M37, M74 and so on.
    table.define(SharedString().format("M%d", (i * 37) % 200), SharedString().format("%d", i),
                 false);
  }
  EXPECT_EQ(table.count(), 200);
  for (int i = 0; i < 200; i += 2) table.undefine(SharedString().format("M%d", (i * 37) % 200));
  EXPECT_EQ(table.count(), 100);
  for (int i = 0; i < 200; ++i) {
    const char* value = table.lookup(SharedString().format("M%d", (i * 37) % 200));
    if (i % 2 == 0) {
      EXPECT_EQ(value, nullptr) << i;
    } else {
      ASSERT_NE(value, nullptr) << i;
      EXPECT_EQ(std::stoi(value), i);
    }
  }
}

}  // namespace
