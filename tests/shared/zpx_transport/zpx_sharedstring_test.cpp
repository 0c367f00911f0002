/*
 * Checks the text a SharedString shows together with how it is stored: the tests read the header
 * word in front of the text to see its reference count and header size. Many of them share one
 * text between two handles, change one and require that the other still reads the same. Comparing
 * addresses shows whether an edit stayed in place or moved, and an allocation counter shows what
 * memory was requested. Null and empty texts compare equal, and isNull tells them apart.
 */
#include "shared/zpx_transport/zpx_sharedstring.h"

#include <gtest/gtest.h>

#include "support/alloc_hooks.h"

#include <cstring>
#include <string>

#include "shared/indgen.h"

namespace {

using ktxtest::AllocationCounter;

// The low five bits of the word hold the header size and the reference count starts above them. So
// 32 + 8 = 40, and three handles on one plain text give 40 + 2 * 32 = 104.
constexpr uint64_t plain_one = 40;    // one reference, header size 8
constexpr uint64_t builder_one = 56;  // one reference, header size 24
constexpr uint64_t ref = 32;

// The word sits directly before the text for both header sizes. memcpy avoids reading character
// storage through a uint64_t pointer.
uint64_t word_of(const SharedString& s) {
  uint64_t word;
  std::memcpy(&word, s.c_str() - sizeof word, sizeof word);
  return word;
}

// Goes by length, so a NUL inside the text does not hide what follows it.
std::string str(const SharedString& s) { return std::string(s.c_str(), s.length()); }

TEST(SharedStringTest, NullAndEmptyAreSharedStaticTexts) {
  AllocationCounter counter;
  SharedString by_default, from_null(nullptr), from_empty(""), bytes_null(nullptr, 4);
  SharedString zero_count("abc", 0), nul_first("\0x", 2);
  // None of these handles may allocate, not even the counted text that begins with NUL.
  EXPECT_EQ(AllocationCounter::calls, 0);

  for (const SharedString* s : {&by_default, &from_null, &from_empty, &zero_count}) {
    EXPECT_EQ(s->length(), 0);
    EXPECT_STREQ(s->c_str(), "");
    EXPECT_TRUE(*s == by_default);
    EXPECT_EQ(word_of(*s) & 31, 8u);
  }
  EXPECT_TRUE(by_default.isNull());
  EXPECT_TRUE(from_null.isNull());
  EXPECT_TRUE(bytes_null.isNull());
  EXPECT_FALSE(from_empty.isNull());
  EXPECT_FALSE(zero_count.isNull());
  EXPECT_FALSE(nul_first.isNull());
  // Null and empty each have one static text: handles of the same kind share an address, and the
  // two addresses differ.
  EXPECT_EQ(by_default.c_str(), from_null.c_str());
  EXPECT_EQ(from_empty.c_str(), zero_count.c_str());
  EXPECT_NE(by_default.c_str(), from_empty.c_str());
}

TEST(SharedStringTest, HeaderWordCountsReferencesAndFreesWithTheLast) {
  SharedString a("abc");
  EXPECT_EQ(word_of(a), plain_one);
  {
    SharedString b(a);
    SharedString c;
    c = b;
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_EQ(word_of(a), plain_one + 2 * ref);
    SharedString& same = c;
    c = same;  // self-assignment keeps the count
    EXPECT_EQ(word_of(a), plain_one + 2 * ref);
  }
  // Leaving the block destroys b and c, which takes the word from 104 back to 40.
  EXPECT_EQ(word_of(a), plain_one);

  SharedString bytes("abcdef", 3);
  EXPECT_EQ(str(bytes), "abc");
  EXPECT_EQ(word_of(bytes), plain_one);
  a = "xyz";
  EXPECT_EQ(str(a), "xyz");
  a = a.c_str();  // the own text: nothing happens
  EXPECT_EQ(str(a), "xyz");
  a.clear();
  EXPECT_TRUE(a.isNull());
}

TEST(SharedStringTest, CopyOnWriteLeavesTheOtherHandleAlone) {
  SharedString original("base");
  SharedString copy(original);
  // Appending to a shared text builds a separate one with the larger header, and the original
  // drops back to one reference.
  copy.appendCString("+more");
  EXPECT_EQ(str(original), "base");
  EXPECT_EQ(str(copy), "base+more");
  EXPECT_EQ(word_of(original), plain_one);
  EXPECT_EQ(word_of(copy), builder_one);

  // A shared builder is copied, never extended in place.
  SharedString second(copy);
  EXPECT_EQ(word_of(copy), builder_one + ref);
  const char* shared_text = copy.c_str();
  second.appendChar('!');
  EXPECT_NE(second.c_str(), shared_text);
  EXPECT_EQ(copy.c_str(), shared_text);
  EXPECT_EQ(word_of(copy), builder_one);
  EXPECT_EQ(str(copy), "base+more");
  EXPECT_EQ(str(second), "base+more!");

  SharedString edited(original);
  edited.setChar(0, 'c');
  EXPECT_EQ(str(original), "base");
  EXPECT_EQ(str(edited), "case");
}

TEST(SharedStringTest, BuilderGrowsInPlaceUpToItsCapacity) {
  SharedString s("0123456789");
  s.appendChar('a');  // a builder for length 11: in place up to 2 * 11 + 8
  ASSERT_EQ(word_of(s), builder_one);
  const char* text = s.c_str();
  while (s.length() < 30) {
    s.appendChar('x');
    ASSERT_EQ(s.c_str(), text) << "moved at length " << s.length();
    ASSERT_EQ(word_of(s), builder_one);
  }
  // The 31st character exceeds the room of 30 and forces a new builder.
  s.appendChar('y');
  EXPECT_EQ(s.length(), 31);
  EXPECT_NE(s.c_str(), text);
  EXPECT_EQ(word_of(s), builder_one);
  EXPECT_EQ(str(s), "0123456789a" + std::string(19, 'x') + "y");
}

TEST(SharedStringTest, AppendingOwnTextWorksInPlaceAndWhenCopying) {
  SharedString plain("abc");
  plain.appendString(plain);  // copies into a new builder
  EXPECT_EQ(str(plain), "abcabc");
  plain.appendString(plain);  // room left: in place
  EXPECT_EQ(str(plain), "abcabcabcabc");
  // The builder made for length 6 has room for 2 * 6 + 8 = 20, so growing to 12 and then 14 reads
  // from the same buffer it writes to.
  plain.append(plain.c_str() + 1, 2);
  EXPECT_EQ(str(plain), "abcabcabcabcbc");

  SharedString quoted("a b");
  // The source is the text being replaced, so it has to be quoted before the old storage is
  // released.
  quoted.appendQuoted(quoted.c_str(), quoted.length());
  EXPECT_EQ(str(quoted), "a b\"a b\"");
}

TEST(SharedStringTest, AppendVariantsSkipNothingToAdd) {
  SharedString s;
  s.append(nullptr, 3);
  s.append("abc", 0);
  s.appendCString(nullptr);
  s.appendChar('\0');
  s.appendQuoted("x", -1);
  s.appendQuotedCString(nullptr);
  s.appendQuotedIfNeeded(nullptr);
  // Calls with nothing to add must leave a null handle null rather than turn it into an empty one.
  EXPECT_TRUE(s.isNull());

  s.appendQuotedIfNeeded("plain");
  s.appendQuotedIfNeeded("two words");
  s.appendQuotedIfNeeded("tab\there", 8);
  EXPECT_EQ(str(s), "plain\"two words\"tab\there");
}

TEST(SharedStringTest, AppendSpaceGivesTerminatedRoom) {
  SharedString s("ab");
  // The length already includes the room on return, 2 + 3 = 5, so the caller has to fill the
  // bytes.
  char* room = s.appendSpace(3);
  EXPECT_EQ(room, s.c_str() + 2);
  EXPECT_EQ(room[3], '\0');
  std::memcpy(room, "cde", 3);
  EXPECT_EQ(str(s), "abcde");
  s.erase(2, -1);
  room = s.appendSpace(2);  // in place over the erased bytes: the room reads as zero
  EXPECT_EQ(room[0], '\0');
  EXPECT_EQ(room[1], '\0');
  EXPECT_EQ(s.length(), 4);

  SharedString fresh;
  char* reset = fresh.resetUninitialized(4);
  EXPECT_EQ(word_of(fresh), plain_one);
  std::memcpy(reset, "wxyz", 4);
  EXPECT_EQ(str(fresh), "wxyz");
}

TEST(SharedStringTest, AssignConcatHandlesNullPartsAndOwnText) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* expected;
    bool null;
  };
  // The result is null just when all parts are null; one empty part is enough to make it empty
  // instead.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "", true},   {"", nullptr, nullptr, "", false},
      {nullptr, "", nullptr, "", false},       {"ab", nullptr, "cd", "abcd", false},
      {"a", "b", "c", "abc", false},           {nullptr, nullptr, "z", "z", false},
  };
  for (const Case& c : cases) {
    SharedString s("old");
    s.assignConcat3(c.a, c.b, c.c);
    EXPECT_EQ(str(s), c.expected);
    EXPECT_EQ(s.isNull(), c.null) << c.expected;
  }
  SharedString two("x");
  two.assignConcat(nullptr, nullptr);
  EXPECT_TRUE(two.isNull());

  SharedString own("hello");
  // Both parts point into the text being replaced, so it must stay alive until they are copied.
  own.assignConcat(own.c_str() + 1, own.c_str());
  EXPECT_EQ(str(own), "ellohello");
  SharedString sum = SharedString("a") + "b";
  EXPECT_EQ(str("x" + sum + SharedString("c")), "xabc");
}

TEST(SharedStringTest, QuotedForm) {
  // A blank and both kinds of quote call for quoting; tab and newline do not.
  EXPECT_TRUE(SharedString::needsQuoting("a b", 3));
  EXPECT_TRUE(SharedString::needsQuoting("it's", 4));
  EXPECT_TRUE(SharedString::needsQuoting("say \"x\"", 7));
  EXPECT_FALSE(SharedString::needsQuoting("tab\tnew\nline", 12));
  EXPECT_FALSE(SharedString::needsQuoting("ab\0 c", 5));  // the scan stops at NUL
  EXPECT_FALSE(SharedString::needsQuoting("ab c", 2));

  const char* text = "a\\b\"c d";
  // Seven characters, two enclosing quotes and a backslash before the inner backslash and the
  // inner quote: 7 + 2 + 2 = 11.
  EXPECT_EQ(SharedString::quotedLength(text, 7), 11);
  SharedString s;
  s.assignQuoted(text);
  EXPECT_EQ(str(s), "\"a\\\\b\\\"c d\"");
  EXPECT_EQ(word_of(s), plain_one);
  s.assignQuoted(nullptr);  // unchanged
  EXPECT_EQ(s.length(), 11);
  s.assignQuoted("", 3);
  EXPECT_FALSE(s.isNull());
  EXPECT_EQ(s.length(), 0);
  // A zero count gives null here, whereas the constructor makes an empty text from "abc" with
  // count 0.
  s.assignQuoted("abc", 0);
  EXPECT_TRUE(s.isNull());
}

struct EraseCase {
  int32_t pos;
  int32_t count;
  const char* expected;
};

TEST(SharedStringTest, EraseCutsMovesOrDoesNothing) {
  // A count of -1 or one past the end cuts to the end. A zero count, a negative position or a
  // position at the end changes nothing.
  const EraseCase cases[] = {
      {2, -1, "ab"},   {2, 99, "ab"},     {1, 2, "adef"}, {0, 6, ""},
      {3, 0, "abcdef"}, {6, 1, "abcdef"}, {-1, 1, "abcdef"},
  };
  for (const EraseCase& c : cases) {
    SharedString s("abcdef");
    // Shares the storage, so an edit made in place without detaching would show up here.
    SharedString witness(s);
    s.erase(c.pos, c.count);
    EXPECT_EQ(str(s), c.expected) << c.pos << "," << c.count;
    EXPECT_EQ(str(witness), "abcdef");
  }
}

TEST(SharedStringTest, SetCharCutsAndReplaceCharKeepsLength) {
  SharedString s("abcdef");
  // Writing NUL cuts the text at that position, which makes 3 the length and puts index 3 out of
  // range for the next call.
  s.setChar(3, '\0');
  EXPECT_EQ(s.length(), 3);
  s.setChar(3, 'x');  // now out of range
  EXPECT_EQ(s.length(), 3);

  SharedString r("abcdef");
  // Unlike setChar, this keeps the length even for NUL and returns the old character. Out of range
  // it returns NUL and changes nothing.
  EXPECT_EQ(r.replaceChar(2, '\0'), 'c');
  EXPECT_EQ(r.length(), 6);
  EXPECT_EQ(r.replaceChar(6, 'x'), '\0');
  EXPECT_EQ(r.replaceChar(-1, 'x'), '\0');
  EXPECT_EQ(std::memcmp(r.c_str(), "ab\0def", 7), 0);
}

struct ReplaceCase {
  int32_t pos;
  int32_t count;
  const char* text;
  const char* expected;
};

TEST(SharedStringTest, ReplaceGrowsShrinksAndAppends) {
  // Position 6 equals the length and appends, while 7 lies past it and is ignored. A count
  // reaching past the end is clipped, so 99 from position 4 removes "ef".
  const ReplaceCase cases[] = {
      {1, 2, "XYZW", "aXYZWdef"}, {1, 3, "X", "aXef"},   {0, 6, "", ""},
      {2, 2, "CD", "abCDef"},     {6, 0, "gh", "abcdefgh"}, {4, 99, "Q", "abcdQ"},
      {7, 1, "no", "abcdef"},     {-1, 1, "no", "abcdef"},
  };
  for (const ReplaceCase& c : cases) {
    SharedString s("abcdef");
    SharedString witness(s);
    s.replace(c.pos, c.count, c.text);
    EXPECT_EQ(str(s), c.expected) << c.pos << "," << c.count << "," << c.text;
    EXPECT_EQ(str(witness), "abcdef");
  }
  SharedString own("abcdef");
  own.appendChar('g');  // a builder with room, so growth would happen in place
  // Putting "defg" in place of "a" moves the tail three places right, over the source itself. The
  // result must use the source as it read before the move.
  own.replace(0, 1, own.c_str() + 3);
  EXPECT_EQ(str(own), "defgbcdefg");
}

TEST(SharedStringTest, SearchesFindFirstAndLast) {
  SharedString s("aabaa");
  EXPECT_EQ(s.rfind("aa", -1), 3);
  // The second argument limits where a match may end, not where it starts: with 4 the search sees
  // "aaba" and finds 0, not 3. A limit past the length finds nothing.
  EXPECT_EQ(s.rfind("aa", 4), 0);
  EXPECT_EQ(s.rfind("aa", 1), -1);
  EXPECT_EQ(s.rfind("aa", 6), -1);
  EXPECT_EQ(s.rfind("zz"), -1);
  EXPECT_EQ(s.find('b'), 2);
  EXPECT_EQ(s.find('a', 2), 3);
  EXPECT_EQ(s.find('z'), -1);
  EXPECT_EQ(s.findText("ba"), 2);
  EXPECT_EQ(s.findText("aa", 1), 3);
  EXPECT_EQ(s.findText("ab", 2), -1);
}

TEST(SharedStringTest, SubstrSharesWholeTextAndCopiesParts) {
  SharedString s("hello");
  SharedString whole = s.substr(0, -1);
  EXPECT_EQ(whole.c_str(), s.c_str());
  EXPECT_EQ(word_of(s), plain_one + ref);
  // The count is clipped first, so this range also covers the whole text and returns a reference
  // instead of a copy.
  EXPECT_EQ(s.substr(0, 9).c_str(), s.c_str());

  struct Case {
    int32_t pos;
    int32_t count;
    const char* expected;
    bool null;
  };
  // An empty part comes back as null, be it from a position at the end, a negative position or a
  // zero count.
  const Case cases[] = {
      {5, 1, "", true}, {-1, 2, "", true},  {1, 0, "", true},  {2, -1, "llo", false},
      {1, 2, "el", false}, {1, 99, "ello", false}, {4, 1, "o", false},
  };
  for (const Case& c : cases) {
    SharedString part = s.substr(c.pos, c.count);
    EXPECT_EQ(str(part), c.expected) << c.pos << "," << c.count;
    EXPECT_EQ(part.isNull(), c.null) << c.pos << "," << c.count;
  }
  EXPECT_NE(s.substr(1, 2).c_str(), s.c_str() + 1);
}

TEST(SharedStringTest, CopyOutIncludesTheNulUnlessCut) {
  SharedString s("abcd");
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // The arguments are count, then position. The result 4 counts "bcd" and its NUL.
  EXPECT_EQ(s.copyOut(buffer, -1, 1), 4);
  EXPECT_STREQ(buffer, "bcd");
  std::memset(buffer, '#', sizeof buffer);
  // A copy cut short gets no NUL; the '#' after it shows that nothing more was written.
  EXPECT_EQ(s.copyOut(buffer, 2, 0), 2);
  EXPECT_EQ(std::string(buffer, 3), "ab#");
}

TEST(SharedStringTest, OrderingComparesFirstByteSigned) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"\x80z", "abc", -1},   // first bytes signed: 0x80 is negative
      {"a\x80", "ab", 1},     // later bytes unsigned, as strcmp
      {"abc", "abd", -1},     {"", "", 0},   {"", "a", -1}, {"\xff", "", -1},
      {"same", "same", 0},
  };
  for (const Case& c : cases) {
    int result = zpx_strcmp(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(SharedString(c.a) < SharedString(c.b), c.sign < 0);
    EXPECT_EQ(SharedString(c.a) < c.b, c.sign < 0);
    EXPECT_EQ(SharedString(c.a) == SharedString(c.b), c.sign == 0);
  }
  EXPECT_FALSE(SharedString("a") < static_cast<const char*>(nullptr));
  // A null pointer compares like an empty text, so the result is the first byte minus zero.
  EXPECT_EQ(SharedString("x").compare(static_cast<const char*>(nullptr)), 'x');
}

TEST(SharedStringTest, EqualityWithTexts) {
  SharedString s("word");
  EXPECT_TRUE(s == s.c_str());
  EXPECT_TRUE(s == "word");
  EXPECT_TRUE("word" == s);
  EXPECT_TRUE(s != "other");
  EXPECT_TRUE("other" != s);
  EXPECT_FALSE(s == static_cast<const char*>(nullptr));
  EXPECT_TRUE(SharedString() == static_cast<const char*>(nullptr));
  EXPECT_TRUE(SharedString("") == static_cast<const char*>(nullptr));
  EXPECT_TRUE(SharedString() == SharedString(""));
  EXPECT_TRUE(s != SharedString("words"));
}

TEST(SharedStringTest, HashIsElfHashModuloN) {
  // Each step multiplies by 16 and adds the next byte: 97, 1650, 26499, and 26499 % 1000 = 499.
  EXPECT_EQ(SharedString::hash("abc", 1000), ((97u * 16 + 98) * 16 + 99) % 1000);
  EXPECT_EQ(SharedString::hash("", 7), 0u);
  EXPECT_EQ(SharedString::hash(nullptr, 7), 0u);
  // The first six bytes are never folded, later ones keep the top nibble clear.
  EXPECT_EQ(SharedString::hash("\xff\xff\xff\xff\xff\xff", 0xFFFFFFFFu), 0x10FFFFEFu);
  // Multiplying 0x10FFFFEF by 16 pushes the leading 1 out of 32 bits, and adding 0xff gives
  // 0x0FFFFFEF. Folding that 1 in at the sixth byte would give another value.
  EXPECT_EQ(SharedString::hash("\xff\xff\xff\xff\xff\xff\xff", 0xFFFFFFFFu), 0x0FFFFFEFu);
  EXPECT_EQ(SharedString::hash("abcdefghijklmnop", 0xFFFFFFFFu), 0x0BB9A310u);
  EXPECT_EQ(SharedString::hash("abcdefghijklmnop", 13), 0x0BB9A310u % 13);
}

TEST(SharedStringTest, FormatAllocatesOnceAndMayReadItsOwnText) {
  SharedString s("n=");
  {
    AllocationCounter counter;
    s.formatAppend("%d/%s", 42, "x");
    EXPECT_EQ(AllocationCounter::calls, 1);
  }
  EXPECT_EQ(str(s), "n=42/x");

  // The arguments point into the text being replaced, so it has to outlive the formatting.
  s.format("[%s|%s]", s.c_str(), s.c_str());
  EXPECT_EQ(str(s), "[n=42/x|n=42/x]");
  s.formatAppend("%s", s.c_str());
  EXPECT_EQ(str(s), "[n=42/x|n=42/x][n=42/x|n=42/x]");

  SharedString empty;
  // Formatting to nothing still turns null into an empty builder, while the append calls above
  // leave null alone.
  empty.formatAppend("%s", "");
  EXPECT_FALSE(empty.isNull());
  EXPECT_EQ(empty.length(), 0);
  EXPECT_EQ(word_of(empty), builder_one);
}

struct WrapCase {
  int32_t width;
  const char* first;
  const char* continuation;
  const char* text;
  const char* expected;
  // Counts the line breaks in the result: 0 for a single line, 3 for four lines.
  int32_t lines;
};

TEST(SharedStringTest, WrapBreaksAtBlanks) {
  // A wrapped line stays shorter than the width: "abc def ghi" is exactly 11 long, so it breaks
  // before "ghi".
  const WrapCase cases[] = {
      {11, "", "", "abc def ghi jkl", "abc def\nghi jkl", 1},
      {11, "", "", "short", "short", 0},
      {11, "> ", "  ", "abc def ghi jkl", "> abc def\n  ghi jkl", 1},
      {11, "", "", "one\ntwo", "one\ntwo", 1},
      {6, "", "", "abcdefghij klm", "abcdefghij\nklm", 1},  // a long word is not split
      {5, "", "", "aa bb cc dd", "aa\nbb\ncc\ndd", 3},
      {11, "", "", "", "", 0},
  };
  for (const WrapCase& c : cases) {
    // Starts at -1 so that an expected 0 proves wrap stored it.
    int32_t lines = -1;
    SharedString wrapped = SharedString(c.text).wrap(c.width, c.first, c.continuation, &lines);
    EXPECT_EQ(str(wrapped), c.expected) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  SharedString in_place("abc def ghi jkl");
  // Null prefixes and a null line counter must be accepted.
  in_place.wrapInPlace(11, nullptr, nullptr, nullptr);
  EXPECT_EQ(str(in_place), "abc def\nghi jkl");
}

}  // namespace
