/*
 * Checks how attribute values are read: by kind, with defaults, leniently from text, as truth
 * values, filenames, quoted copies and string arrays. The fixture AttrGetters holds a record with
 * one or more attributes of each kind and captures the messages; a test calls getters and then
 * asks warnings() for what was reported since its last call. The silent getters fall back without
 * a word, while the required ones also warn and set kMissingRequired on the record. The
 * AttrRecordEntries tests need no messages and work on plain records, covering single entries,
 * iteration and removal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/libcxxutil/ut_attr_record.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

using Texts = std::vector<std::string>;
using ktxtest::take;

// Builds the full text of the warning so that tests can compare it exactly. Path top.rec, kind
// int32 and name x give "top.rec": is missing required int32 attribute "x".
std::string missing(const std::string& path, const std::string& kind, const std::string& name) {
  return "\"" + path + "\": is missing required " + kind + " attribute \"" + name + "\"";
}

// A record "top.rec" holding one attribute of each kind, with every message captured.
class AttrGetters : public ::testing::Test {
 protected:
  AttrGetters() : root("top"), rec(root.createChild("rec")) {
    rec->setString("s", "text");
    rec->setInt32("i", 5);
    rec->setInt64("big", int64_t{1} << 32);
    rec->setInt32("neg", -1);
    rec->setStringList("sl", "a");
    rec->setInt32List("il", 3);
  }

  // The texts of the warnings since the last call, after checking that nothing else was
  // reported.
  Texts warnings() {
    Texts texts;
    const auto& messages = capture.messages();
    // seen is a member, so the loop goes on where the last call stopped. A warning that one check
    // does not fetch turns up in the next.
    for (; seen < messages.size(); ++seen) {
      EXPECT_EQ(messages[seen].level, GEN_LEVEL_WARNING) << messages[seen].text;
      texts.push_back(messages[seen].text);
    }
    return texts;
  }

  Texts missing_in_rec(const char* kind, const char* name) const {
    return {missing("top.rec", kind, name)};
  }

  // Declared first, so it is in place before the records are built and goes away after them.
  ktxtest::MessageCapture capture;
  size_t seen = 0;
  // Must stay ahead of rec: members are initialised in the order of declaration, and rec comes
  // from root.createChild().
  attr_record root;
  // Belongs to root, so the fixture does not free it.
  attr_record* rec;
};

// One getter family: what its silent and required forms give as text.
struct Probe {
  // The kind name expected in the warning. The bool getters read an int32, so their probe says
  // "int32".
  const char* kind;
  std::function<std::string(attr_record&, const char*)> silent;
  std::function<std::string(attr_record&, const char*)> required;
  // An attribute not listed here must give the fallback, whether it is absent or of another kind.
  std::map<std::string, std::string> served;  // attribute name -> result
  std::string fallback;
};

// Turns a missing list into "null", so that list getters can be compared as text like the others.
std::string first_text(const AttrStringCell* cell) {
  return cell != nullptr ? attr_value::cellText(cell) : "null";
}

std::string first_value(const AttrInt32Cell* cell) {
  return cell != nullptr ? std::to_string(cell->value) : "null";
}

TEST_F(AttrGetters, EachKindFallsBackAndOnlyRequiredFormsWarn) {
  // An int64 getter also takes an int32, but not the other way round: "big" is not served by the
  // int32 probe. The default -7 differs from the stored values, so a fallback cannot pass for a
  // hit.
  const Probe probes[] = {
      {"str", [](attr_record& r, const char* n) { return std::string(r.getString(n, "D")); },
       [](attr_record& r, const char* n) { return std::string(r.getRequiredString(n, "D")); },
       {{"s", "text"}}, "D"},
      {"int32", [](attr_record& r, const char* n) { return std::to_string(r.getInt32(n, -7)); },
       [](attr_record& r, const char* n) { return std::to_string(r.getRequiredInt32(n, -7)); },
       {{"i", "5"}, {"neg", "-1"}}, "-7"},
      {"int64",
       [](attr_record& r, const char* n) { return std::to_string(r.getInt64(n, -7, false)); },
       [](attr_record& r, const char* n) {
         return std::to_string(r.getRequiredInt64(n, -7, false));
       },
       {{"i", "5"}, {"neg", "-1"}, {"big", "4294967296"}}, "-7"},
      {"int32", [](attr_record& r, const char* n) { return std::to_string(r.getBool(n, false)); },
       [](attr_record& r, const char* n) {
         // The result prints as 0 or 1, so "neg", holding -1, has to come out as 1 and not as -1.
         return std::to_string(r.getRequiredBool(n, false));
       },
       {{"i", "1"}, {"neg", "1"}}, "0"},
      {"str_list", [](attr_record& r, const char* n) { return first_text(r.getStringList(n)); },
       [](attr_record& r, const char* n) { return first_text(r.getRequiredStringList(n)); },
       {{"sl", "a"}}, "null"},
      {"int32_list", [](attr_record& r, const char* n) { return first_value(r.getInt32List(n)); },
       [](attr_record& r, const char* n) { return first_value(r.getRequiredInt32List(n)); },
       {{"il", "3"}}, "null"},
  };
  for (const Probe& probe : probes) {
    // Crossing each getter with each name covers the matching kind, the other kinds and an absent
    // name in one loop.
    for (const char* name : {"s", "i", "big", "neg", "sl", "il", "absent"}) {
      SCOPED_TRACE(std::string(probe.kind) + " getter on " + name);
      auto served = probe.served.find(name);
      const bool found = served != probe.served.end();
      const std::string expected = found ? served->second : probe.fallback;
      // A required getter that failed in an earlier round has left the flag set, and the check
      // after the silent call would trip over it.
      rec->setFlag(attr_record::kMissingRequired, false);
      EXPECT_EQ(probe.silent(*rec, name), expected);
      EXPECT_TRUE(warnings().empty());
      EXPECT_FALSE(rec->hasFlag(attr_record::kMissingRequired));

      EXPECT_EQ(probe.required(*rec, name), expected);
      EXPECT_EQ(warnings(), found ? Texts{} : missing_in_rec(probe.kind, name));
      // The flag has to go with the warning: set when the default was used, clear when the value
      // was found.
      EXPECT_EQ(rec->hasFlag(attr_record::kMissingRequired), !found);
    }
  }
}

TEST_F(AttrGetters, Int32ExtendsAsAskedForInt64) {
  EXPECT_EQ(rec->getRequiredInt64("neg", 0, false), -1);
  // With true the 32 bits are widened without their sign, so -1, or 0xFFFFFFFF, becomes
  // 4294967295. With false it stays -1.
  EXPECT_EQ(rec->getRequiredInt64("neg", 0, true), 4294967295);
  EXPECT_EQ(rec->getInt64("neg", 0, true), 4294967295);
  // No child of that name, so the default comes back and nothing is reported.
  EXPECT_EQ(rec->getChildInt64("missing", "neg", 9), 9);
  EXPECT_EQ(root.getChildInt64("rec", "neg", 0), -1);
  EXPECT_EQ(attr_record::attributeInt64(rec->findAttribute("neg")), -1);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(AttrGetters, FindRequiredWarnsAlikeForAbsentAndOtherKinds) {
  // An int32 entry satisfies a request for an int64 and is returned as it is, still an int32.
  EXPECT_EQ(rec->findRequired("i", attr_value::kInt64), rec->findAttribute("i"));
  EXPECT_EQ(rec->findRequired("s", attr_value::kStr), rec->findAttribute("s"));
  EXPECT_TRUE(warnings().empty());
  // s exists but is a str; the warning does not tell this apart from an absent name.
  EXPECT_EQ(rec->findRequired("s", attr_value::kInt32), nullptr);
  EXPECT_EQ(rec->findRequired("nothing", attr_value::kInt32), nullptr);
  EXPECT_EQ(rec->findRequired(nullptr, attr_value::kStrList), nullptr);
  // 9 is no known kind, so the kind part of the message is empty and two spaces meet there.
  EXPECT_EQ(root.findRequired("x", 9), nullptr);
  EXPECT_EQ(warnings(), (Texts{missing("top.rec", "int32", "s"),
                               missing("top.rec", "int32", "nothing"),
                               missing("top.rec", "str_list", ""), missing("top", "", "x")}));
  EXPECT_TRUE(root.hasFlag(attr_record::kMissingRequired));
}

TEST(AttrValueKinds, KindNames) {
  // Numbers outside 0 to 4 give an empty text and not null. That includes -1, which
  // attributeKind() returns for a null entry.
  const std::pair<int, const char*> cases[] = {
      {0, "str"}, {1, "int32"}, {2, "str_list"}, {3, "int32_list"}, {4, "int64"},
      {5, ""},    {-1, ""},     {255, ""}};
  for (const auto& [kind, name] : cases) EXPECT_STREQ(attr_value::kindName(kind), name) << kind;
}

// One text and whether the lenient getters accept it; value counts only if parses is true.
struct LenientCase {
  const char* text;
  bool parses;
  int64_t value;
};

TEST_F(AttrGetters, LenientInt32ReadsWholeTexts) {
  // Leading spaces are skipped and the prefix picks the base, so "0x10" is 16 and "010" is 8, but
  // one character left over fails the text. An empty text reads as 0 while spaces alone fail. "-1"
  // and "0xFFFFFFFF", the same 32 bits, both give the default, although "-2" is read.
  const LenientCase cases[] = {
      {"12", true, 12},       {"  12", true, 12},     {"12 ", false, 0},
      {"", true, 0},          {"0xFFFFFFFF", false, 0}, {"-1", false, 0},
      {"-2", true, -2},       {"0x10", true, 16},     {"010", true, 8},
      {"4294967296", false, 0}, {"   ", false, 0},    {"12abc", false, 0},
  };
  for (const LenientCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    rec->setString("n", c.text);
    // 77 is the default and none of the values in the table, so it shows that a text was refused.
    const int32_t expected = c.parses ? static_cast<int32_t>(c.value) : 77;
    EXPECT_EQ(rec->getInt32Lenient("n", 77), expected);
    // The required form gives the same result. A text that cannot be read brings the default but
    // no warning, because an attribute of a usable kind is there.
    EXPECT_EQ(rec->getRequiredInt32Lenient("n", 77), expected);
  }
  rec->setString("n", nullptr);
  // A null text is handled like an unreadable one: the default, in silence.
  EXPECT_EQ(rec->getRequiredInt32Lenient("n", 77), 77);
  EXPECT_EQ(rec->getRequiredInt32Lenient("i", 77), 5);
  EXPECT_TRUE(warnings().empty());

  // An int64 is not cut down to 32 bits; it counts as missing and is reported, as an absent name
  // is.
  EXPECT_EQ(rec->getRequiredInt32Lenient("big", 77), 77);
  EXPECT_EQ(rec->getRequiredInt32Lenient("absent", 77), 77);
  EXPECT_EQ(rec->getInt32Lenient("absent", 77), 77);
  EXPECT_EQ(warnings(), (Texts{missing("top.rec", "int32", "big"),
                               missing("top.rec", "int32", "absent")}));
}

TEST_F(AttrGetters, LenientInt64ReadsWholeTexts) {
  // The same rules at 64 bits: 0x100000000 now fits, sixteen F digits are refused just like "-1",
  // and the twenty nines exceed the range.
  const LenientCase cases[] = {
      {"0x100000000", true, int64_t{1} << 32},
      {" 7", true, 7},
      {"", true, 0},
      {"-2", true, -2},
      {"-1", false, 0},
      {"0xFFFFFFFFFFFFFFFF", false, 0},
      {"99999999999999999999", false, 0},
      {"5x", false, 0},
  };
  for (const LenientCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    rec->setString("n", c.text);
    const int64_t expected = c.parses ? c.value : 77;
    EXPECT_EQ(rec->getInt64Lenient("n", 77, false), expected);
    EXPECT_EQ(rec->getRequiredInt64Lenient("n", 77, false), expected);
  }
  rec->setString("n", nullptr);
  EXPECT_EQ(rec->getRequiredInt64Lenient("n", 77, false), 77);
  // An int32 entry is widened as the last argument asks, here without its sign.
  EXPECT_EQ(rec->getRequiredInt64Lenient("neg", 77, true), 4294967295);
  // A stored int64 is already full width, so the last argument makes no difference to it.
  EXPECT_EQ(rec->getInt64Lenient("big", 77, true), int64_t{1} << 32);
  EXPECT_TRUE(warnings().empty());

  // A list cannot be read as a number at all, so unlike a bad text it does warn.
  EXPECT_EQ(rec->getRequiredInt64Lenient("sl", 77, false), 77);
  EXPECT_EQ(warnings(), missing_in_rec("int64", "sl"));
}

TEST_F(AttrGetters, TruthValues) {
  struct Case {
    std::function<void(attr_record&)> set;
    bool truth;
  };
  // Makes a setter for one text. Only the pointer is captured, which is enough because the texts
  // are literals or null.
  const auto str = [](const char* text) {
    return [text](attr_record& r) { r.setString("t", text); };
  };
  // Blanks, tabs and newlines in front are skipped and case is ignored, but the word must then
  // fill the rest: "true " and "truest" are false. Of the other kinds only an int32 other than 0
  // is true; an int64 of 1 and a list holding "yes" are not.
  const Case cases[] = {
      {str("  TRUE"), true},  {str("true "), false}, {str("yes"), true}, {str("On"), true},
      {str("\t\n1"), true},   {str("0"), false},     {str("no"), false}, {str(""), false},
      {str("truest"), false}, {str(nullptr), false},
      {[](attr_record& r) { r.setInt32("t", 0); }, false},
      {[](attr_record& r) { r.setInt32("t", -3); }, true},
      {[](attr_record& r) { r.setInt64("t", 1); }, false},
      {[](attr_record& r) { r.setStringList("t", "yes"); }, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The cases share the name "t", so each one replaces the value and the kind the one before it
    // left.
    cases[i].set(*rec);
    EXPECT_EQ(attr_record::truthValue(rec->findAttribute("t")), cases[i].truth) << i;
  }
  EXPECT_FALSE(attr_record::truthValue(nullptr));

  // A str "yes" is a truth value of the entry, not of the bool getters.
  rec->setString("t", "yes");
  // The bool getters take only an int32, so a str gives the default, and the required form reports
  // it as a missing int32.
  EXPECT_FALSE(rec->getBool("t", false));
  EXPECT_FALSE(rec->getRequiredBool("t", false));
  EXPECT_EQ(warnings(), missing_in_rec("int32", "t"));
}

TEST_F(AttrGetters, FilenamesThatLostTheirBackslashesWarn) {
  struct Case {
    const char* text;
    bool warns;
  };
  // The suspect pattern is a single letter and a colon not followed by a slash or backslash, and
  // "c:" with nothing behind it counts too. A digit or two letters before the colon do not match,
  // and null is passed over.
  const Case cases[] = {{"C:foo", true},  {"c:", true},       {"C:\\foo", false},
                        {"C:/foo", false}, {"1:foo", false},   {"CC:foo", false},
                        {"foo", false},    {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ktxtest::show(c.text));
    attr_record::checkFilename("file", c.text);
    Texts expected;
    if (c.warns) {
      expected.push_back(std::string("filename attribute \"file\" appears to not have been ") +
                         "backslashed \"" + c.text + "\"");
    }
    EXPECT_EQ(warnings(), expected);
  }

  rec->setString("f", "D:dir");
  // The text is returned unchanged; the check only reports, and does so even in the form that is
  // silent about absent attributes.
  EXPECT_STREQ(rec->getFilename("f", nullptr), "D:dir");
  // The default is checked as well, so this one call gives two warnings, the missing attribute
  // first and the filename second.
  EXPECT_STREQ(rec->getRequiredFilename("absent", "E:x"), "E:x");
  EXPECT_EQ(warnings(),
            (Texts{"filename attribute \"f\" appears to not have been backslashed \"D:dir\"",
                   missing("top.rec", "str", "absent"),
                   "filename attribute \"absent\" appears to not have been backslashed \"E:x\""}));
}

TEST_F(AttrGetters, QuotedAndEscapedCopies) {
  // The stored text is a"b\c. Both forms put a backslash before the quote and before the
  // backslash; the quoted one also wraps the result in quotes.
  rec->setString("q", "a\"b\\c");
  EXPECT_EQ(take(rec->getRequiredQuotedString("q", nullptr)), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(take(rec->getRequiredEscapedString("q", nullptr)), "a\\\"b\\\\c");
  // A null default stays null and is not turned into a pair of quotes.
  EXPECT_EQ(take(rec->getRequiredQuotedString("absent", nullptr)), std::nullopt);
  EXPECT_EQ(take(rec->getRequiredEscapedString("absent", "d")), "d");
  EXPECT_EQ(warnings(), (Texts{missing("top.rec", "str", "absent"),
                               missing("top.rec", "str", "absent")}));
}

TEST_F(AttrGetters, ChildAndGrandchildGetters) {
  rec->createChild("leaf")->setInt32("v", 4);
  EXPECT_STREQ(root.getChildString("rec", "s", "D"), "text");
  EXPECT_STREQ(root.getRequiredChildString("rec", "s", "D"), "text");
  EXPECT_EQ(root.getChildInt32("rec", "i", 0), 5);
  EXPECT_EQ(root.getRequiredChildInt32("rec", "i", 0), 5);
  EXPECT_EQ(root.getRequiredChildInt64("rec", "big", 0), int64_t{1} << 32);
  EXPECT_TRUE(root.getChildBool("rec", "i", false));
  // With two record names the getter goes down two levels, from root through rec to leaf.
  EXPECT_EQ(root.getChildInt32("rec", "leaf", "v", 0), 4);
  EXPECT_EQ(root.getRequiredChildInt32("rec", "leaf", "v", 0), 4);
  // v is an int32 here and is widened, as in the getters on the record itself.
  EXPECT_EQ(root.getChildInt64("rec", "leaf", "v", 0), 4);
  EXPECT_EQ(root.getRequiredChildInt64("rec", "leaf", "v", 0), 4);
  // v is no str, so the default comes back, silently because this is not a required form.
  EXPECT_STREQ(root.getChildString("rec", "leaf", "v", "D"), "D");
  EXPECT_TRUE(warnings().empty());

  // A missing record gives the default silently; a missing attribute of a present one
  // warns in the required forms.
  EXPECT_STREQ(root.getRequiredChildString("none", "s", "D"), "D");
  // A gap at the second level is as silent as one at the first.
  EXPECT_EQ(root.getRequiredChildInt32("rec", "none", "v", 3), 3);
  EXPECT_EQ(root.getRequiredChildInt64("none", "v", 3), 3);
  EXPECT_TRUE(root.getChildBool("none", "i", true));
  EXPECT_TRUE(warnings().empty());
  EXPECT_STREQ(root.getRequiredChildString("rec", "leaf", "s", "D"), "D");
  // s is there but is a str, so the int32 form treats it as missing and names rec in the warning.
  EXPECT_EQ(root.getRequiredChildInt32("rec", "s", 3), 3);
  EXPECT_EQ(root.getRequiredChildInt64("rec", "leaf", "s", 3), 3);
  EXPECT_EQ(warnings(), (Texts{missing("top.rec.leaf", "str", "s"),
                               missing("top.rec", "int32", "s"),
                               missing("top.rec.leaf", "int64", "s")}));
}

TEST(AttrRecordEntries, AccessorsByKind) {
  attr_record r("r");
  r.setString("s", "x");
  r.setInt32("i", -5);
  r.setInt64("l", -6);
  r.setInt32List("il", 9);
  // The entries are looked up after the last set call, so no later addition can disturb these
  // pointers.
  const attr_value* s = r.findAttribute("s");
  const attr_value* i = r.findAttribute("i");
  const attr_value* l = r.findAttribute("l");
  const attr_value* il = r.findAttribute("il");
  EXPECT_EQ(attr_record::attributeKind(s), attr_value::kStr);
  EXPECT_EQ(attr_record::attributeKind(il), attr_value::kInt32List);
  EXPECT_EQ(attr_record::attributeKind(nullptr), -1);
  EXPECT_STREQ(attr_record::attributeName(l), "l");
  EXPECT_EQ(attr_record::attributeName(nullptr), nullptr);
  EXPECT_STREQ(attr_record::attributeString(s), "x");
  EXPECT_EQ(attr_record::attributeString(i), nullptr);
  EXPECT_EQ(attr_record::attributeInt32(i), -5);
  // An int64 entry is not narrowed even though -6 would fit. -1 is also what null gives, so a
  // caller cannot tell it from a stored -1.
  EXPECT_EQ(attr_record::attributeInt32(l), -1);
  EXPECT_EQ(attr_record::attributeInt32(nullptr), -1);
  EXPECT_EQ(attr_record::attributeInt64(l), -6);
  // An int32 is accepted here and keeps its sign; a result of -5 cannot be mistaken for the -1
  // that stands for no value.
  EXPECT_EQ(attr_record::attributeInt64(i), -5);
  EXPECT_EQ(attr_record::attributeInt64(s), -1);
  EXPECT_EQ(attr_record::attributeInt32List(il)->value, 9);
  EXPECT_EQ(attr_record::attributeInt32List(i), nullptr);
  EXPECT_EQ(attr_record::attributeInt32List(nullptr), nullptr);
  EXPECT_EQ(attr_value::nextCell(attr_record::attributeInt32List(il)), nullptr);
  // nextCell() exists for both cell types, so the cast is needed to say which one is meant.
  EXPECT_EQ(attr_value::nextCell(static_cast<const AttrStringCell*>(nullptr)), nullptr);
  EXPECT_EQ(attr_value::cellText(nullptr), nullptr);
}

TEST(AttrRecordEntries, IterationAndLookupByName) {
  attr_record r("r");
  EXPECT_EQ(r.firstAttribute(), nullptr);
  r.addInt32("a", 1);
  r.addInt32("b", 2);
  r.addInt32("a", 3);
  Texts seen;
  // Entries come in the order they were added, and both entries named "a" are visited.
  for (const attr_value* e = r.firstAttribute(); e != nullptr; e = r.nextAttribute(e)) {
    seen.push_back(std::string(e->name) + "=" + std::to_string(e->value.int32));
  }
  EXPECT_EQ(seen, (Texts{"a=1", "b=2", "a=3"}));
  EXPECT_EQ(r.attributeCount(), 3u);
  // Of two entries with the same name the lookup gives the first, so 1 and not 3.
  EXPECT_EQ(r.getInt32("a", 0), 1);
  EXPECT_FALSE(r.hasAttribute(""));
  EXPECT_FALSE(r.hasAttribute(nullptr));
  // Names are compared with their case.
  EXPECT_FALSE(r.hasAttribute("A"));

  attr_record other("o");
  other.addInt32("a", 1);
  // The entry belongs to another record, so r has no successor for it and gives null, although
  // both records have an "a".
  EXPECT_EQ(r.nextAttribute(other.firstAttribute()), nullptr);
  EXPECT_EQ(r.nextAttribute(nullptr), nullptr);
}

TEST(AttrRecordEntries, RemovingMovesLaterEntriesUp) {
  attr_record r("r");
  r.addInt32("a", 1);
  r.addString("b", "two");
  r.addInt32("a", 3);
  // Takes out only the first "a"; the one holding 3 stays and is what the next lookup finds.
  EXPECT_TRUE(r.removeAttribute("a"));
  EXPECT_EQ(r.getInt32("a", 0), 3);
  EXPECT_STREQ(r.firstAttribute()->name, "b");
  EXPECT_FALSE(r.removeAttribute("missing"));
  EXPECT_FALSE(r.removeAttribute(nullptr));
  EXPECT_TRUE(r.removeAttribute("b"));
  EXPECT_TRUE(r.removeAttribute("a"));
  EXPECT_EQ(r.attributeCount(), 0u);
  EXPECT_EQ(r.firstAttribute(), nullptr);
  // A record emptied by removals must still accept new attributes.
  r.addString("c", "again");
  EXPECT_STREQ(r.getString("c", nullptr), "again");
  EXPECT_EQ(r.attributeCount(), 1u);
}

TEST(AttrRecordEntries, StringArrays) {
  attr_record r("r");
  r.setString("s", "one");
  r.setStringList("l", "a");
  r.appendToStringList("l", "b");
  r.appendToStringList("l", "c");
  r.setStringList("empty", "x");
  // Leaves an attribute that exists but has no elements, which is not the same case as an absent
  // one.
  r.setStringListFrom("empty", nullptr);
  r.setInt32("i", 1);

  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    // Starts at a value no call should leave, so a count that is never written is noticed.
    int32_t count = -1;
    char** single = attr_record::toStringArray(r.findAttribute("s"), copy, &count);
    // Stops the test here if the count is wrong, since the lines below index the array by it.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(single[0], "one");
    // One slot past the count holds null, so the array can also be walked without the count.
    EXPECT_EQ(single[1], nullptr);
    // Without copy the array points at the record's own text, so the addresses match; with copy
    // the text is a duplicate at another address.
    EXPECT_EQ(single[0] == r.getString("s", nullptr), !copy);
    char** list = attr_record::toStringArray(r.findAttribute("l"), copy, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ((Texts{list[0], list[1], list[2]}), (Texts{"a", "b", "c"}));
    EXPECT_EQ(list[3], nullptr);
    EXPECT_EQ(list[0] == attr_value::cellText(r.getStringList("l")), !copy);
    // The arrays are the caller's to free in both modes, but the texts only when they were copied.
    // Without copy they still belong to the record, so the inner loop must not run.
    for (char** texts : {single, list}) {
      for (char** t = texts; copy && *t != nullptr; ++t) gen_free_hook(*t);
      gen_free_hook(texts);
    }
  }
  for (const char* name : {"empty", "i", "absent"}) {
    int32_t count = -1;
    // An empty list, an entry that holds no text and a null entry alike give no array, and the
    // count is set to 0 rather than left alone.
    EXPECT_EQ(attr_record::toStringArray(r.findAttribute(name), true, &count), nullptr) << name;
    EXPECT_EQ(count, 0) << name;
  }
}

}  // namespace
