/*
 * Checks the ut_scan functions that split text into blanks, words, identifiers and numbers. A
 * scanner returns where its token ends, a copy function returns a new string and the same kind of
 * end, and a parser returns a value, an end and possibly ERANGE in errno. The number tests run
 * scanner and parser on the same text, so that the two cannot drift apart. A token that is not
 * there gives an end equal to the start.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "shared/libcxxutil/ut_scan.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"

namespace {

using ktxtest::Owned;

using Scanner = char* (*)(const char*);

struct ScanCase {
  const char* text;
  long end;  // offset of the result in text
};

// Every scanner result lies in the text it was given.
void expect_scans(Scanner scan, const char* name, std::initializer_list<ScanCase> cases) {
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scan(c.text) - c.text, c.end) << name << " of '" << c.text << "'";
  }
}

TEST(UtScanBlanks, SkipAndTrimSeeOnlyBlanksAndTabs) {
  // Line ends and vertical tabs are not blanks: skipping stops at them, and trimming keeps the
  // newline in a text that ends in newline and space.
  expect_scans(ut_skip_blanks, "skip",
               {{"", 0}, {"x", 0}, {" \t x", 3}, {"  ", 2}, {"\nx", 0}, {"\v x", 0}});
  expect_scans(ut_trim_end, "trim",
               {{"", 0}, {"   \t", 0}, {"ab  \t", 2}, {"a b ", 3}, {" a", 2}, {"a\n ", 2}});
}

TEST(UtScanClasses, CharacterClassesAreAscii) {
  struct ClassCase {
    int c;
    bool word, ident_start, digit, quote;
  };
  // The double quote counts as a word character but cannot start an identifier, and the single
  // quote is in none of the classes. Byte 0xC3 is tried both as 195 and as a char, which is
  // negative where char is signed.
  const ClassCase cases[] = {
      {'a', true, true, false, false},    {'Z', true, true, false, false},
      {'0', true, false, true, false},    {'9', true, false, true, false},
      {'_', true, true, false, false},    {'"', true, false, false, true},
      {'/', false, false, false, false},  {'\'', false, false, false, false},
      {'$', false, false, false, false},  {'-', false, false, false, false},
      {' ', false, false, false, false},  {'\0', false, false, false, false},
      {0xC3, false, false, false, false}, {static_cast<char>(0xC3), false, false, false, false},
      {-1, false, false, false, false},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(ut_is_word_char(c.c), c.word) << c.c;
    EXPECT_EQ(ut_is_ident_start(c.c), c.ident_start) << c.c;
    EXPECT_EQ(ut_is_digit(c.c), c.digit) << c.c;
    EXPECT_EQ(ut_is_quote(c.c), c.quote) << c.c;
  }
}

TEST(UtScanWords, WordEnds) {
  // A slash continues an unquoted word, although ut_is_word_char() rejects it. A quoted word ends
  // after its closing quote, or before a newline if unclosed. A backslash escapes nothing here, so
  // the quote behind it closes the word at 4.
  expect_scans(ut_scan_word, "word",
               {{"abc/def,x", 7},
                {"a_1/b c", 5},
                {"/dir", 4},
                {",x", 0},
                {"", 0},
                {"ab-c", 2},
                {"\xC3\xA9", 0},
                {"\"a b\"x", 5},
                {"\"a,b\"", 5},
                {"\"\"", 2},
                {"\"ab", 3},
                {"\"ab\ncd\"", 3},
                {"\"a\\\"b", 4}});
}

TEST(UtScanWords, CopiesDropTheQuotes) {
  struct CopyCase {
    const char* text;
    const char* word;
    long end;
  };
  // The end still counts the quotes that the copy drops: the quoted a b copies 3 characters and
  // ends at 5. An absent word gives a new empty string, not null.
  const CopyCase cases[] = {
      {"abc/d,e", "abc/d", 5},   {",x", "", 0},   {"\"a b\"", "a b", 5},
      {"\"a b\"rest", "a b", 5}, {"\"\"", "", 2}, {"\"ab", "ab", 3},
      {"\"ab\nx", "ab", 3},      {"\"", "", 1},   {"\"\nx", "", 1},
  };
  for (const CopyCase& c : cases) {
    char* end = nullptr;
    Owned word(ut_copy_word(c.text, &end));
    ASSERT_NE(word, nullptr) << c.text;
    EXPECT_STREQ(word.get(), c.word) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
}

TEST(UtScanIdents, IdentifierEnds) {
  // A digit may follow but not start an identifier. Slash, dash, dollar and quote end it, so it is
  // narrower than a word.
  expect_scans(ut_scan_ident, "ident",
               {{"_a1 b", 3},
                {"name=1", 4},
                {"1abc", 0},
                {"a-b", 1},
                {"ab$", 2},
                {"a/b", 1},
                {"", 0},
                {"\"a\"", 0},
                {"\xC3\xA9", 0}});
}

TEST(UtScanIdents, CopyIsANewStringEvenWhenEmpty) {
  char* end = nullptr;
  const char* text = "define X";
  Owned name;
  auto record = ktxtest::record_allocations([&] { name.reset(ut_copy_ident(text, &end)); });
  EXPECT_STREQ(name.get(), "define");
  EXPECT_EQ(end, text + 6);
  EXPECT_EQ(record.allocations, 1);

  const char* digits = "9x";
  // Even an empty identifier is a new string that the caller must release, with end left at the
  // start.
  Owned none(ut_copy_ident(digits, &end));
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none.get(), "");
  EXPECT_EQ(end, digits);
}

struct NumberCase {
  const char* text;
  long end;
  uint64_t value;
  int error;  // errno afterwards, 0 when untouched
};

using Parser = uint64_t (*)(const char*, char**);

// The parser's value, end and errno, and that the scanner ends where the parser does.
void expect_numbers(Parser parse, Scanner scan, std::initializer_list<NumberCase> cases) {
  for (const NumberCase& c : cases) {
    // A successful parse does not clear errno, so an ERANGE left by an earlier case would
    // otherwise be read as this one's.
    errno = 0;
    char* end = nullptr;
    EXPECT_EQ(parse(c.text, &end), c.value) << c.text;
    EXPECT_EQ(errno, c.error) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
    EXPECT_EQ(scan(c.text) - c.text, c.end) << c.text;
  }
}

TEST(UtScanNumbers, BaseZero) {
  // The prefix picks the base: 017 is octal 15, and 09 stops after the 0 because 9 is no octal
  // digit. A bare 0x is no number at all and ends at 0, not after its zero. One past UINT64_MAX
  // gives UINT64_MAX with ERANGE, and the end still lies after the last digit.
  expect_numbers(ut_parse_number, ut_scan_number,
                 {{"0x1F,", 4, 31, 0},
                  {"017", 3, 15, 0},
                  {"42abc", 2, 42, 0},
                  {"09", 1, 0, 0},
                  {"  7", 3, 7, 0},
                  {"0x", 0, 0, 0},
                  {"x", 0, 0, 0},
                  {"", 0, 0, 0},
                  {"18446744073709551615", 20, UINT64_MAX, 0},
                  {"18446744073709551616", 20, UINT64_MAX, ERANGE}});
}

TEST(UtScanNumbers, BaseSixteen) {
  // The 0x prefix is optional here. A 1 with sixteen zeros is 2^64, the first value that does not
  // fit.
  expect_numbers(ut_parse_hex_number, ut_scan_hex_number,
                 {{"ff/", 2, 255, 0},
                  {"0x10", 4, 16, 0},
                  {"1g", 1, 1, 0},
                  {"g", 0, 0, 0},
                  {"10000000000000000", 17, UINT64_MAX, ERANGE}});
}

TEST(UtScanNumbers, SizeSuffixes) {
  // One capital K, M or G shifts the value by 10, 20 or 30 bits, and a small k is left unread.
  // 0x3FFFFFFFF has 34 bits and just fits after a shift by 30, while 0x400000000 would reach 2^64
  // and gives UINT64_MAX with ERANGE. -1 is first taken as UINT64_MAX, so its K overflows too.
  expect_numbers(ut_parse_sized_number, ut_scan_sized_number,
                 {{"4K", 2, 4096, 0},
                  {"2M", 2, 2097152, 0},
                  {"1G", 2, uint64_t{1} << 30, 0},
                  {"4k", 1, 4, 0},
                  {"4KB", 2, 4096, 0},
                  {"0x10K", 5, 16384, 0},
                  {"017M", 4, uint64_t{15} << 20, 0},
                  {"12", 2, 12, 0},
                  {"K", 0, 0, 0},
                  {"0xK", 0, 0, 0},
                  {"0x3FFFFFFFFG", 12, uint64_t{0x3FFFFFFFF} << 30, 0},
                  {"0x400000000G", 12, UINT64_MAX, ERANGE},
                  {"0x40000000000000K", 17, UINT64_MAX, ERANGE},
                  {"-1K", 3, UINT64_MAX, ERANGE}});
}

TEST(UtScanNumbersDeathTest, NullTextEndsTheProcess) {
  // The exit happens in a child process, so the remaining tests still run.
  EXPECT_EXIT(ut_parse_sized_number(nullptr, nullptr), testing::ExitedWithCode(1),
              "gen_strtoull\\(\\): str is NULL");
}

}  // namespace
