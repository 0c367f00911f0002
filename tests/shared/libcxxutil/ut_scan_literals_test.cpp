/*
 * Checks how quoted literals and comments are found, decoded and encoded by the ut_scan functions.
 * Scanners return a pointer into the text they were given, which the tables state as an offset.
 * Decoding is compared byte by byte, including any NUL inside the text, and encoding is checked
 * both directly and by a round trip. The allocation record ties the size of a new block to the
 * length of the literal. The last tests repeat the work in UTF-8, GBK and C locales, where the
 * same bytes may split into different characters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shared/gen_mbchar.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/locale_support.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"

namespace {

using ktxtest::GbkLocaleTest;
using ktxtest::Owned;
using ktxtest::Utf8LocaleTest;

struct ScanCase {
  std::string text;
  long end;  // offset of the result in text
};

// The result must point into the same buffer, since its offset comes from subtracting the start. A
// scanner that finds nothing to skip gives 0.
void expect_scans(char* (*scan)(const char*), const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scan(c.text.c_str()) - c.text.c_str(), c.end) << c.text;
  }
}

// The first expected.size() + 1 bytes that ut_unquote_c_string writes for quoted, so that a
// decoded NUL inside the text and the terminator after it are both seen.
std::string decoded_bytes(const std::string& quoted, size_t size) {
  // The buffer is prefilled with a byte other than NUL, so a missing terminator shows in the
  // comparison. Its size follows from the rule that decoding does not lengthen a literal.
  std::vector<char> out(quoted.size() + 1, '\x7F');
  EXPECT_EQ(ut_unquote_c_string(out.data(), quoted.c_str()), out.data());
  return std::string(out.data(), std::min(size + 1, out.size()));
}

void expect_decodes(const std::string& quoted, const std::string& plain) {
  EXPECT_EQ(decoded_bytes(quoted, plain.size()), plain + '\0') << quoted;
}

std::string quote(const std::string& text) {
  return *ktxtest::take(ut_quote_c_string(text.c_str()));
}

// The quoted form decoded again.
std::string round_trip(const std::string& text) {
  std::string quoted = quote(text);
  // Source and destination are the same buffer. The return below goes through c_str() to drop the
  // leftover bytes after the new terminator.
  ut_unquote_c_string(quoted.data(), quoted.c_str());
  return quoted.c_str();
}

TEST(UtScanLiterals, SkipCString) {
  // The offset lies just past the closing quote. An unclosed literal runs to the end of the text,
  // even after a lone backslash, and a text that does not start with a double quote gives 0.
  expect_scans(ut_skip_c_string, {{"\"ab\"c", 4},
                                  {"\"\"", 2},
                                  {"\"a\\\"b\"x", 6},
                                  {"\"a\\\\\"x", 5},
                                  {"\"a#b\" c", 5},
                                  {"\"ab", 3},
                                  {"\"ab\\", 4},
                                  {"\"a\nb\"", 5},
                                  {"abc", 0},
                                  {"'a'", 0},
                                  {"", 0}});
}

TEST(UtScanLiterals, FindComment) {
  // The result points at the blanks before the #, or at the end of the text when there is no
  // comment. A # inside single or double quotes does not count, and an unclosed quote hides the
  // rest. Outside quotes a backslash protects nothing, so a\#b is cut at 2.
  expect_scans(ut_find_comment, {{"value # c", 5},
                                 {"a#b", 1},
                                 {"a \t #b", 1},
                                 {"  # x", 0},
                                 {"#", 0},
                                 {"no comment", 10},
                                 {"", 0},
                                 {"\"a#b\" # c", 5},
                                 {"'#' x", 5},
                                 {"'\"#' #c", 4},
                                 {"\"it's\" # c", 6},
                                 {"\"a\\\"#\" #c", 6},
                                 {"'a\\'#' #c", 6},
                                 {"a\\#b", 2},
                                 {"\"a#", 3},
                                 {"\"ab\\", 4},
                                 {"'ab\\", 4}});
}

TEST(UtScanLiterals, CommentCutLeavesTheArgument) {
  // Because the result lies before the blanks, writing one NUL there removes the blank, the tab
  // and the comment together, while the quoted # stays.
  char line[] = "NAME \"v # w\"  \t# note";
  *ut_find_comment(line) = '\0';
  EXPECT_STREQ(line, "NAME \"v # w\"");
}

TEST(UtScanLiterals, EscapeLetters) {
  // Maps a byte to the character written after the backslash. Bytes 1, 2 and 3 stand for
  // themselves there, and 0 means that no escape is needed.
  const std::map<int, char> escaped = {
      {7, 'a'},   {8, 'b'},     {9, 't'},     {10, 'n'}, {11, 'v'}, {12, 'f'}, {13, 'r'},
      {'"', '"'}, {'\'', '\''}, {'\\', '\\'}, {1, 1},    {2, 2},    {3, 3},
  };
  for (int c = 0; c < 256; ++c) {
    auto found = escaped.find(c);
    EXPECT_EQ(ut_escape_letter(c), found == escaped.end() ? 0 : found->second) << c;
  }
  // Where char is signed this argument is negative, which the loop over 0 to 255 does not cover.
  EXPECT_EQ(ut_escape_letter(static_cast<char>(0xA9)), 0);
}

TEST(UtScanLiterals, UnquoteEscapes) {
  // The first character is dropped whatever it is. Octal takes up to three digits and starts with
  // 0 to 3, so \3777 is 0xFF and then 7, while \4 is a plain 4. Hex takes at most two digits, so
  // \x414 is A and then 4, and \x without a digit gives a NUL. Plain texts holding a NUL are built
  // with a length, since a bare literal would stop at it.
  const std::pair<std::string, std::string> cases[] = {
      {"\"abc\"", "abc"},
      {"\"abc\"tail", "abc"},
      {"\"abc", "abc"},
      {"\"\"", ""},
      {"\"", ""},
      {"", ""},
      {"xab\"", "ab"},
      {"'ab'", "ab'"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
      {"\"\\\"\\'\\?\\\\\"", "\"'?\\"},
      {"\"\\041\"", "!"},
      {"\"\\101x\"", "Ax"},
      {"\"\\0q\"", std::string("\0q", 2)},
      {"\"\\08\"", std::string("\0"
                               "8",
                               2)},
      {"\"\\377\"", "\xFF"},
      {"\"\\3777\"",
       "\xFF"
       "7"},
      {"\"\\1\"", "\x01"},
      {"\"\\12a\"", "\na"},
      {"\"\\x41\"", "A"},
      {"\"\\x61\"", "a"},
      {"\"\\x4a\\x4A\"", "JJ"},
      {"\"\\x414\"", "A4"},
      {"\"\\xg\"", std::string("\0g", 2)},
      {"\"\\x\"", std::string("\0", 1)},
      {"\"\\4\\7\\q\"", "47q"},
      {"\"a\\\"b\"c\"", "a\"b"},
      {"\"ab\\", "ab\\"},
  };
  for (const auto& [quoted, plain] : cases) expect_decodes(quoted, plain);
}

TEST(UtScanLiterals, UnquoteInPlace) {
  // Decoding onto the source works because an escape takes more bytes than it yields, so writing
  // stays behind reading.
  char text[] = "\"a\\tb\\x41\\\\\\101\"rest";
  EXPECT_EQ(ut_unquote_c_string(text, text), text);
  EXPECT_STREQ(text, "a\tbA\\A");
}

TEST(UtScanLiterals, UnquoteDupFillsABlockOfTheLiteralsLength) {
  struct DupCase {
    const char* quoted;
    const char* plain;
    long end;
  };
  // The block is as long as the scanned literal, without an extra byte for the terminator. The
  // dropped quotes make the room. An unclosed literal is the tight case: three bytes of quote, a
  // and b hold a, b and the NUL.
  const DupCase cases[] = {
      {"\"a\\tb\"x", "a\tb", 6}, {"\"ab", "ab", 3},      {"\"ab\\", "ab\\", 4},
      {"\"\"", "", 2},           {"\"\\\"\"x", "\"", 4},
  };
  for (const DupCase& c : cases) {
    char* end = nullptr;
    Owned plain;
    auto record =
        ktxtest::record_allocations([&] { plain.reset(ut_unquote_c_string_dup(c.quoted, &end)); });
    ASSERT_NE(plain, nullptr) << c.quoted;
    EXPECT_STREQ(plain.get(), c.plain) << c.quoted;
    EXPECT_EQ(end - c.quoted, c.end) << c.quoted;
    EXPECT_EQ(record.allocations, 1);
    EXPECT_EQ(record.last_size, static_cast<uint64_t>(c.end)) << c.quoted;
  }
}

TEST(UtScanLiterals, UnquoteDupOfAnUnquotedText) {
  // Without an opening quote nothing is allocated, the result is null and end is set to the start
  // of the text.
  const char* text = "abc\"";
  char* end = nullptr;
  auto record =
      ktxtest::record_allocations([&] { EXPECT_EQ(ut_unquote_c_string_dup(text, &end), nullptr); });
  EXPECT_EQ(end, text);
  EXPECT_EQ(record.allocations, 0);
}

TEST(UtScanLiterals, QuoteEscapes) {
  EXPECT_EQ(ut_quote_c_string(nullptr), nullptr);
  // Bytes 1 to 3 are written as a backslash and the raw byte, not as digits. Other control bytes
  // without a letter, and bytes from 0x7F up, pass unchanged. A question mark stays bare, though
  // the decoder accepts it escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"a\t\"", "\"a\\t\\\"\""},
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\a\b\n\v\f\r", "\"\\a\\b\\n\\v\\f\\r\""},
      {"'\\", "\"\\'\\\\\""},
      {"\x01"
       "7\x02\x03",
       "\"\\\x01"
       "7\\\x02\\\x03\""},
      {"\x04\x05\x06\x0E\x7F\xC3\xA9", "\"\x04\x05\x06\x0E\x7F\xC3\xA9\""},
      {"?", "\"?\""},
  };
  for (const auto& [plain, quoted] : cases) {
    Owned result;
    const char* text = plain.c_str();
    auto record = ktxtest::record_allocations([&] { result.reset(ut_quote_c_string(text)); });
    EXPECT_EQ(result.get(), quoted) << plain;
    // The block is exactly the quoted text and its terminator. For a, tab and quote that is 2 + 1
    // + 2 + 2 = 7 characters and one byte more.
    EXPECT_EQ(record.last_size, quoted.size() + 1) << plain;
  }
  EXPECT_EQ(quote("a\t\"").size(), 7u);
}

TEST(UtScanLiterals, EveryByteSurvivesARoundTrip) {
  std::string every;
  // Starts at 1 because a NUL would end the C string.
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  EXPECT_EQ(round_trip(every), every);
  EXPECT_EQ(round_trip("a\t\""), "a\t\"");
  // Digits after bytes 1 and 3 are the risky case: byte 1 written as the digit 1 and followed by 1
  // would decode as octal 11, a tab.
  EXPECT_EQ(round_trip("\x01"
                       "1\x03"
                       "77"),
            "\x01"
            "1\x03"
            "77");
}

TEST_F(Utf8LocaleTest, LiteralsKeepCharactersWhole) {
  const std::string text = "\xC3\xA9t\xC3\xA9\t\"\xE2\x82\xAC";
  // Makes sure the locale is in effect. Otherwise the bytes would be taken singly and the test
  // would show nothing about whole characters.
  ASSERT_EQ(gen_mblen(text.c_str()), 2);
  EXPECT_EQ(quote(text), "\"\xC3\xA9t\xC3\xA9\\t\\\"\xE2\x82\xAC\"");
  EXPECT_EQ(round_trip(text), text);
  expect_decodes("\"\xE2\x82\xAC\\x41\xC3\xA9\"",
                 "\xE2\x82\xAC"
                 "A\xC3\xA9");
  expect_scans(ut_skip_c_string, {{"\"\xC3\xA9\"x", 4}});
}

// In GBK the second byte of a character may be a backslash; it is part of the character and
// escapes nothing.
const std::string gbk_backslash = "\x81\x5C";

TEST_F(GbkLocaleTest, SecondByteBackslashEscapesNothing) {
  ASSERT_EQ(gen_mblen(gbk_backslash.c_str()), 2);
  const std::string literal = "\"" + gbk_backslash + "\"";
  EXPECT_EQ(quote(gbk_backslash), literal);
  EXPECT_EQ(round_trip("a" + gbk_backslash + "n\"" + gbk_backslash),
            "a" + gbk_backslash + "n\"" + gbk_backslash);
  expect_decodes(literal + "tail", gbk_backslash);
  expect_scans(ut_skip_c_string, {{literal + "tail", 4}});
  // Opening quote, two-byte character and closing quote make 4 bytes, with single quotes as with
  // double ones.
  expect_scans(ut_find_comment, {{literal + " # c", 4}, {"'" + gbk_backslash + "' # c", 4}});
}

TEST_F(GbkLocaleTest, SkipAndDecodeAgreeOnTheEnd) {
  // The real backslash after the character escapes the quote, so the literal runs on.
  const std::string quoted = "\"" + gbk_backslash + "\\\"abcdefgh";
  char* end = nullptr;
  Owned plain;
  auto record = ktxtest::record_allocations(
      [&] { plain.reset(ut_unquote_c_string_dup(quoted.c_str(), &end)); });
  EXPECT_EQ(plain.get(), gbk_backslash + "\"abcdefgh");
  EXPECT_EQ(end, quoted.c_str() + quoted.size());
  EXPECT_EQ(record.last_size, quoted.size());
}

TEST(UtScanLiterals, SameBytesInASingleByteLocale) {
  ktxtest::LocaleGuard guard;
  ASSERT_TRUE(ktxtest::LocaleGuard::use("C"));
  // In the C locale 0x5C is a character of its own: quoting doubles it, and when skipping it
  // escapes the closing quote, so the literal runs on to the end at 8.
  EXPECT_EQ(quote(gbk_backslash), "\"\x81\\\\\"");
  expect_scans(ut_skip_c_string, {{"\"" + gbk_backslash + "\"tail", 8}});
}

}  // namespace
