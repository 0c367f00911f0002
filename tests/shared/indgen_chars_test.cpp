/*
 * Runs tables of inputs through the byte classifiers, the token classifiers, the string checks,
 * the quote chooser, the wildcard matcher and the key hashes. Bytes from 0x80 up get special care,
 * because a caller may pass them as negative or positive integers. The hash tests rebuild the
 * expected value with a local reference function that reads the library's own table, so a separate
 * test pins the words of that table.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shared/indgen.h"

namespace {

using ClassFn = int (*)(int);

// Both lists end at their NUL, so byte 0 cannot appear in either.
struct ClassCase {
  const char* name;
  ClassFn test;
  const char* members;  // every byte here is in the class
  const char* others;   // no byte here is
};

// Bytes 0x80 and up appear in both signed and unsigned spellings below.
const ClassCase class_cases[] = {
    {"isspace", gen_isspace, " \t\n\f\r", "\v\x01x_\x80\xA0"},
    {"isblank", gen_isblank, " \t", "\n\r\fx"},
    {"isalnum", gen_isalnum, "azAZ09", "_$@[`{/:\x80\xC1\xE1"},
    {"isupper", gen_isupper, "AMZ", "az@[\xC1"},
    {"isidentchar", gen_isidentchar, "azAZ09$\x80\xFF", "_-.@ \t'"},
    {"ispathsep", gen_ispathsep, "/\\", ":.|"},
    {"isworddelim", gen_isworddelim, "; \t\n\x01\x7F\x80\xFF", "az!~:_"},
};

TEST(CharClasses, MembersAndNonMembers) {
  for (const ClassCase& c : class_cases) {
    for (const char* p = c.members; *p != '\0'; ++p) {
      // The cast makes high bytes negative on every platform, whatever the sign of plain char. The
      // result must be exactly 1, not just nonzero.
      EXPECT_EQ(c.test(static_cast<signed char>(*p)), 1) << c.name << " of " << int(*p);
    }
    for (const char* p = c.others; *p != '\0'; ++p) {
      EXPECT_EQ(c.test(static_cast<signed char>(*p)), 0) << c.name << " of " << int(*p);
    }
  }
}

TEST(CharClasses, HighBytesCountTheSameWhetherNegativeOrPositive) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    // This is the value the same byte has as a signed char: 0x80 becomes -128 and 0xFF becomes -1.
    int negative = byte - 256;
    EXPECT_EQ(gen_isidentchar(byte), 1) << byte;
    EXPECT_EQ(gen_isidentchar(negative), 1) << byte;
    EXPECT_EQ(gen_isworddelim(byte), 1) << byte;
    EXPECT_EQ(gen_isworddelim(negative), 1) << byte;
    EXPECT_EQ(gen_isalnum(byte), 0) << byte;
    EXPECT_EQ(gen_isalnum(negative), 0) << byte;
  }
  EXPECT_EQ(gen_isworddelim(0), 1);
  // Byte 11 is the vertical tab, which the standard isspace accepts and this one does not.
  EXPECT_EQ(gen_isspace(11), 0);
}

TEST(TokenClasses, BlankAndOperatorLookOnlyAtTheLowByte) {
  for (int c = 0; c < 256; ++c) {
    bool blank = c == ' ' || c == '\t' || c == '\n';
    // Zero needs its own test because strchr finds the terminator when asked for NUL and would
    // report it as an operator.
    bool op = c != 0 && std::strchr("!&*+-/:<=>|", c) != nullptr;
    EXPECT_EQ(gen_tokclass_blank(c), blank ? 2 : 0) << c;
    EXPECT_EQ(gen_tokclass_blank(c + 0x100), blank ? 2 : 0) << c;
    EXPECT_EQ(gen_tokclass_operator(c), op ? 9 : 0) << c;
    // Adding 0x100 or taking away 0x200 leaves the low eight bits as they were. For '*', 0x2A, the
    // arguments are 0x12A and -470, and both must still class as 0x2A does.
    EXPECT_EQ(gen_tokclass_operator(c - 0x200), op ? 9 : 0) << c;
  }
}

// NUL has a class of its own, -1. Carriage return falls in class 3 with the punctuation, not in
// class 2 with the other white space, while '$', '_' and high bytes share class 0 with letters and
// digits.
TEST(TokenClasses, Simple) {
  const struct {
    int c;
    int cls;
  } cases[] = {{'a', 0}, {'Z', 0}, {'7', 0}, {'$', 0}, {'_', 0}, {0x80, 0}, {-1, 0},
               {0, -1},  {' ', 2}, {'\t', 2}, {'\n', 2}, {'\r', 3}, {'-', 3}, {';', 3}};
  for (const auto& c : cases) EXPECT_EQ(gen_tokclass_simple(c.c), c.cls) << c.c;
}

// A character is classed together with its two neighbours. The two flags switch on the backslash
// and comment rules, so the same three characters can get different classes.
struct ContextCase {
  int previous;
  int c;
  int next;
  bool backslash;
  bool comment;
  int cls;
};

TEST(TokenClasses, ContextRulesInOrder) {
  // Earlier rules win, so the order of tests in the classifier matters. An empty pair is
  // recognised before a lone bracket: '(' then ')' gives 12, but '(' then '.' gives 5. An
  // apostrophe counts as part of an identifier only with identifier characters on both sides, as
  // in a'b.
  const ContextCase cases[] = {
      {'\\', 0, 'a', true, true, 0},      // NUL before everything
      {'a', '\\', 'b', true, false, 8},   // backslash itself
      {'\\', 'n', 'b', true, false, 8},   // character after a backslash
      {'\\', 'n', 'b', false, false, 1},  // flag off: plain identifier
      {'\\', '\\', 'b', false, false, 13},
      {' ', 'x', ' ', false, false, 1},
      {' ', '\x80', ' ', false, false, 1},
      {'a', ' ', 'b', false, false, 2},
      {'a', '\n', 'b', false, false, 2},
      {'a', '\r', 'b', false, false, 13},
      {'a', '-', 'b', false, false, 9},
      {'a', '/', '/', true, true, 10},
      {'*', '/', 'a', false, true, 10},
      {'a', '/', '*', false, true, 10},
      {'a', '/', '/', false, false, 13},
      {'a', '/', 'b', false, true, 13},
      {'/', '*', 'a', false, true, 10},
      {'a', '*', '/', false, true, 10},
      {'*', '*', '*', false, true, 13},  // '*' needs a '/' beside it
      {'/', '*', 'a', false, false, 13},
      {'a', '\'', 'b', false, false, 1},
      {'a', '\'', ' ', false, false, 13},
      {' ', '\'', 'b', false, false, 13},
      {' ', '_', ' ', false, false, 1},
      {' ', ';', ' ', false, false, 3},
      {' ', ',', ' ', false, false, 4},
      {' ', '(', ')', false, false, 12},
      {' ', '(', 'a', false, false, 5},
      {'(', ')', ' ', false, false, 12},
      {'(', '.', ' ', false, false, 5},   // anything after '('
      {'(', '{', '}', false, false, 5},   // '(' before it wins over '{'
      {' ', '{', '}', false, false, 12},
      {' ', '{', 'a', false, false, 6},
      {'{', '}', ' ', false, false, 12},
      {'{', '.', ' ', false, false, 6},
      {' ', '[', ']', false, false, 12},
      {' ', '[', 'a', false, false, 7},
      {'[', ']', ' ', false, false, 12},
      {'[', '.', ' ', false, false, 7},
      {' ', ')', ' ', false, false, 13},
      {' ', '.', ' ', false, false, 13},
      {'a', '!', 'b', false, false, 13},
  };
  for (const ContextCase& c : cases) {
    EXPECT_EQ(gen_tokclass_context(c.previous, c.c, c.next, c.backslash, c.comment), c.cls)
        << "'" << char(c.previous) << char(c.c) << char(c.next) << "' backslash " << c.backslash
        << " comment " << c.comment;
  }
}

// An empty string counts as blank, but a null pointer does not. Newline is not blank here,
// although gen_tokclass_blank accepts it.
TEST(StringClasses, BlankStrings) {
  EXPECT_EQ(gen_isblankstr(""), 1);
  EXPECT_EQ(gen_isblankstr(" \t "), 1);
  EXPECT_EQ(gen_isblankstr(" \n"), 0);
  EXPECT_EQ(gen_isblankstr(" x"), 0);
  EXPECT_EQ(gen_isblankstr(nullptr), 0);
}

TEST(StringClasses, ByteOrderMark) {
  EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB\xBFtext"), 3);
  EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB\xBF"), 3);
  // A string that ends inside the mark gives 0: the terminator fails the comparison, so no byte
  // after it is needed.
  EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB"), 0);
  EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB\x00\xBF"), 0);
  EXPECT_EQ(gen_utf8_bom_len("\xBB\xBF"), 0);
  EXPECT_EQ(gen_utf8_bom_len(""), 0);
  EXPECT_EQ(gen_utf8_bom_len(nullptr), 0);
}

// Class 0 means upper case letters only, 1 lower case only, 2 both and 3 no letters. Other bytes
// do not count, so "A\xE1" is still 0 although 0xE1 follows the letter.
TEST(StringClasses, CaseClass) {
  const struct {
    const char* text;
    int cls;
  } cases[] = {{"ABC_1", 0}, {"abc-2", 1}, {"aBc", 2}, {"Ab\x80", 2}, {"12_-", 3},
               {"", 3},      {nullptr, 3}, {"\xC1\xE1", 3}, {"A\xE1", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(gen_strcaseclass(c.text), c.cls) << (c.text ? c.text : "(null)");
  }
}

// The result is the quote to put round the word, or 0 for none. A word already inside double
// quotes gets single ones, yet one that merely ends with a double quote gets double ones.
// Backquotes at both ends of "`a b`" exempt it despite the blank; one at a single end does not.
TEST(QuoteChar, ChoosesTheQuoteThatProtectsTheWord) {
  const struct {
    const char* word;
    int quote;
  } cases[] = {
      {"", '"'},        {"it's", '"'},        {"say \"hi\"", '"'}, {"a\"(b", '"'},
      {"a;b", '"'},     {"a)", '"'},          {"a\vb", '"'},       {"a\tb", '"'},
      {"\"hi\"", '\''}, {"plain", 0},         {"a\"b'c", 0},       {"`a b`", 0},
      {"`", 0},         {"`a b", '"'},        {"a b`", '"'},
  };
  for (const auto& c : cases) EXPECT_EQ(gen_quotechar_for(c.word), c.quote) << c.word;
}

// The pattern ends at its NUL, but the text is measured by length: "abc" matches "abcd" when
// length is 3. A negative length never matches in this table, even for equal text.
struct WildCase {
  const char* pattern;
  const char* text;
  int32_t length;
  int case_sensitive;
  int match;
};

TEST(WildMatch, Table) {
  // A text byte equal to the pattern byte is consumed first, even when that byte is '*'. So "*"
  // against "*x" uses up its star on the literal star and fails on the remaining 'x', while "**"
  // still has a wildcard left for it. '[' and '{' differ by 0x20 just as 'A' and 'a' do, which is
  // why they check that folding is limited to letters.
  const WildCase cases[] = {
      {"a*c", "abbbc", 5, 1, 1},
      {"a*c", "abbbd", 5, 1, 0},
      {"*", "*x", 2, 1, 0},  // the '*' is taken as the literal text '*'
      {"*", "x*", 2, 1, 1},
      {"*x", "*x", 2, 1, 1},
      {"**", "*x", 2, 1, 1},
      {"*", "", 0, 1, 1},
      {"a*", "a", 1, 1, 1},
      {"*", "abc", 3, 1, 1},
      {"A?C", "abc", 3, 0, 1},
      {"A?C", "abc", 3, 1, 0},
      {"a?c", "a?c", 3, 1, 1},
      {"abc", "abcd", 3, 1, 1},
      {"abc", "abcd", 4, 1, 0},
      {"abc", "ab", 2, 1, 0},
      {"", "", 0, 1, 1},
      {"", "a", 1, 1, 0},
      {"?", "", 0, 1, 0},
      {"a", "a", -1, 1, 0},
      {"[", "{", 1, 0, 0},  // only letters fold
      {"a", "\xC1", 1, 0, 0},
      {"a*b*c", "axxbyyc", 7, 1, 1},
      {"a*b*c", "axxbyy", 6, 1, 0},
      {"*.C", "main.c", 6, 0, 1},
  };
  for (const WildCase& c : cases) {
    // The message clamps the length because a negative one would turn into a huge size in the
    // string constructor.
    EXPECT_EQ(gen_wildmatch(c.pattern, c.text, c.length, c.case_sensitive), c.match)
        << c.pattern << " / " << std::string(c.text, c.length > 0 ? c.length : 0);
  }
}

TEST(WildMatch, ReadsNoMoreThanLengthBytes) {
  const char text[] = {'a', 'b', 'c'};  // not terminated
  EXPECT_EQ(gen_wildmatch("a*", text, 3, 1), 1);
  EXPECT_EQ(gen_wildmatch("*c", text, 3, 1), 1);
  // With length 2 the last byte seen is 'b'. Looking at the 'c' behind it would make the match
  // fail.
  EXPECT_EQ(gen_wildmatch("a*b", text, 2, 1), 1);
}

// The hash spelled out from its definition, over the bytes in the given order.
uint32_t reference_hash(const std::string& bytes) {
  uint32_t h = 0;
  uint32_t s = 0;
  for (char c : bytes) {
    // The table index uses h from before this step, so each byte's effect depends on those before
    // it and order matters. The cast through signed char fixes the widening of high bytes whatever
    // the platform's char.
    s += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) ^
         gen_keyhash_table[h % 16];
    h += s;
  }
  // Clearing the top bit keeps the result non-negative when it is held as a signed 32-bit number.
  return h & 0x7FFFFFFF;
}

TEST(KeyHash, TableWordsInOrder) {
  // Words are picked by h % 16, so exchanging two of them would change hashes even though the set
  // of words stays the same.
  const uint32_t expected[16] = {0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0,
                                 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
                                 0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0,
                                 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(gen_keyhash_table[i], expected[i]) << i;
}

TEST(KeyHash, ShortKeysHashEveryByte) {
  EXPECT_EQ(gen_keyhash("", 0), 0u);
  // First step: s = 'a' ^ table[0], h = s.
  EXPECT_EQ(gen_keyhash("a", 1), (0x61u ^ 0x96696996u) & 0x7FFFFFFF);
  // Second step: the table index comes from h (0x966969F7 % 16 = 7).
  EXPECT_EQ(gen_keyhash("ab", 2), 0x2DD2D350u);
  // 0x80 widens as -128 (0xFFFFFF80), not as 128.
  EXPECT_EQ(gen_keyhash("\x80", 1), 0x69969616u);
  EXPECT_EQ(gen_keyhash("abc", 3), reference_hash("abc"));
  EXPECT_EQ(gen_keyhash("\x80\xFF", 2), reference_hash("\x80\xFF"));
}

TEST(KeyHash, LongKeysHashNineChosenBytes) {
  const std::string key = "0123456789abcdefghij";  // 20 bytes, middle at 10
  // Beyond nine bytes the hash takes the first three, the last three, and three centred on length
  // / 2 rounded down. For 20 bytes these are indexes 0 to 2, 9 to 11 and 17 to 19.
  EXPECT_EQ(gen_keyhash(key.data(), 20), reference_hash("012" "9ab" "hij"));
  std::string odd = "0123456789abcdefghijk";  // 21 bytes, middle still at 10
  EXPECT_EQ(gen_keyhash(odd.data(), 21), reference_hash("012" "9ab" "ijk"));
  EXPECT_EQ(gen_keyhash("0123456789", 10), reference_hash("012" "456" "789"));
}

TEST(KeyHash, CollisionsOfBytesThatAreNotLookedAt) {
  std::string a = "AAAAAAAAAAAAAAAAAAAA";
  std::string b = a;
  // Index 8 lies just before the middle group and index 9 is its first byte. Equal hashes
  // therefore do not prove equal keys, and a lookup has to compare the keys themselves.
  b[8] = 'z';
  EXPECT_EQ(gen_keyhash(a.data(), 20), gen_keyhash(b.data(), 20));
  b = a;
  b[9] = 'z';
  EXPECT_NE(gen_keyhash(a.data(), 20), gen_keyhash(b.data(), 20));
}

TEST(KeyHash, PaddedPadsWithSpacesToNineSteps) {
  // Nine bytes is where the two functions agree: no padding is needed and no byte is skipped.
  // Above that the padded form still hashes every byte, as the 20-byte key below shows.
  EXPECT_EQ(gen_keyhash_padded("123456789", 9), gen_keyhash("123456789", 9));
  EXPECT_EQ(gen_keyhash_padded("ab", 2), reference_hash("ab       "));
  EXPECT_EQ(gen_keyhash_padded("ab", 2), gen_keyhash("ab       ", 9));
  EXPECT_EQ(gen_keyhash_padded("", 0), reference_hash("         "));
  const std::string key = "0123456789abcdefghij";
  EXPECT_EQ(gen_keyhash_padded(key.data(), 20), reference_hash(key));
}

TEST(KeyHash, PaddedOverHighBytesOfEveryLength) {
  std::string key;
  for (int i = 0; i < 20; ++i) {
    key.push_back(static_cast<char>(0x80 + i));
    // The key grows by one byte per round and so crosses the limit of nine. At length 3 the
    // reference gets six spaces, from length 9 on it gets none.
    EXPECT_EQ(gen_keyhash_padded(key.data(), static_cast<int32_t>(key.size())),
              reference_hash(key.size() >= 9 ? key : key + std::string(9 - key.size(), ' ')));
  }
}

}  // namespace
