/*
 * Checks escaping and quoting of text and the functions that undo them, for single escapes and for
 * whole texts. Tables run through check_texts, which shows a null result as "<null>", and
 * round_trip feeds an encoder's output to the matching decoder. The locale decides where a
 * character ends, so it has to be set before any call: QuoteTest uses "C", where each byte stands
 * alone, and the UTF-8 and GBK fixtures cover characters of several bytes.
 */
#include <gtest/gtest.h>

#include "support/owned_text.h"

#include <memory>
#include <string>

#include "locale_support.h"
#include "shared/gen_mbchar.h"
#include "shared/indgen.h"

namespace {

using ktxtest::Owned;

using ktxtest::GbkLocaleTest;
using ktxtest::LocaleGuard;
using ktxtest::Utf8LocaleTest;

// The result of a function returning a new text, or "<null>".
std::string take(char* text) {
  // The block is released on return, after its characters have been copied into the string.
  Owned owned(text);
  return owned ? std::string(owned.get()) : std::string("<null>");
}

using Transform = char* (*)(const char*);

// decode(encode(text)), releasing both results.
std::string round_trip(Transform decode, Transform encode, const std::string& text) {
  // The encoded text needs a name because it must outlive the decode call that reads it.
  Owned encoded(encode(text.c_str()));
  return take(decode(encoded.get()));
}

struct TextCase {
  const char* input;
  const char* expected;
};

// Expected texts must not be null, since they are compared with a std::string; a null result is
// written as "<null>".
void check_texts(Transform transform, std::initializer_list<TextCase> cases) {
  for (const TextCase& c : cases) {
    EXPECT_EQ(take(transform(c.input)), c.expected)
        << "input \"" << (c.input ? c.input : "<null>") << '"';
  }
}

class QuoteTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the locale is set again each time, whatever
  // the test before it used.
  void SetUp() override { LocaleGuard::use("C"); }
  LocaleGuard _locale;
};

// An octal escape takes up to three digits and a hex escape up to two, and only the low byte is
// kept: "\1234" reads 0123, which is 83, and leaves the 4; "\400" is 256 and gives 0. An unknown
// escape gives the character itself. A lone backslash advances by 1 and stops at the NUL, but a
// text that starts with NUL is stepped over, so a caller must look for the end first.
TEST_F(QuoteTest, UnescapeOneCharacter) {
  struct Case {
    std::string text;
    // Bytes come out unsigned: 0xE9 gives 233, not a negative number.
    int value;
    long advance;
  };
  const Case cases[] = {
      {"\\101", 65, 4},
      {"\\x4G", 4, 3},
      {"\\x", 0, 2},
      {"\\q", 'q', 2},
      {"\\400", 0, 4},
      {"\\1234", 83, 4},
      {"\\08", 0, 2},
      {"\\8", '8', 2},
      {"\\xFFF", 255, 4},
      {"\\xa", 10, 3},
      {"\\n", 10, 2},
      {"\\a", 7, 2},
      {"\\b", 8, 2},
      {"\\t", 9, 2},
      {"\\v", 11, 2},
      {"\\f", 12, 2},
      {"\\r", 13, 2},
      {"\\\"", '"', 2},
      {"\\'", '\'', 2},
      {"\\?", '?', 2},
      {"\\\\", '\\', 2},
      {"\\", 0, 1},
      {"a", 'a', 1},
      {"\xE9", 0xE9, 1},
      {std::string(1, '\0'), 0, 1},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text.c_str();
    EXPECT_EQ(gen_unescape_char(&cursor), c.value) << c.text;
    EXPECT_EQ(cursor - c.text.c_str(), c.advance) << c.text;
  }
}

// The two quoting forms escape both kinds of quote and the backslash but leave a tab raw.
// gen_escape adds no quotes and spells out the control characters that have a letter, and bytes 1
// to 3 in octal; byte 4 stays raw.
TEST_F(QuoteTest, Quoting) {
  check_texts(gen_quote_dq, {
                                {"a\"b", "\"a\\\"b\""},
                                {"a'b", "\"a\\'b\""},
                                {"a\\b", "\"a\\\\b\""},
                                {"", "\"\""},
                                {"tab\there", "\"tab\there\""},
                                {nullptr, "<null>"},
                            });
  check_texts(gen_quote_sq, {
                                {"", "''"},
                                {"it's", "'it\\'s'"},
                                {"say \"hi\"", "'say \\\"hi\\\"'"},
                                {nullptr, "<null>"},
                            });
  check_texts(gen_escape, {
                              {"a\tb", "a\\tb"},
                              {"\x01", "\\1"},
                              {"\x02\x03", "\\2\\3"},
                              {"\x04", "\x04"},
                              {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
                              {"\"'\\", "\\\"\\'\\\\"},
                              {"plain", "plain"},
                              {nullptr, "<null>"},
                          });
  // With 1 as the last argument control characters are spelled out as well, which gen_quote_dq
  // does not do.
  EXPECT_EQ(take(gen_quote_core("x\n", '|', 1)), "|x\\n|");
  EXPECT_EQ(take(gen_quote_core("x|", '|', 0)), "|x||") << "only the two quotes are escaped";
}

// "\1" followed by a digit would read back as a longer octal number.
TEST_F(QuoteTest, ControlByteBeforeAnOctalDigitStaysSeparate) {
  // The literal is in two pieces because a C++ hex escape takes all the hex digits that follow, so
  // "\x015" would be one character. The expected text pads to three octal digits, the most an
  // escape can take, so the 5 stays apart; "\15" would read back as 13. Before an 8, which is no
  // octal digit, the short "\2" is enough.
  EXPECT_EQ(take(gen_escape("\x01"
                            "5")),
            "\\0015");
  EXPECT_EQ(take(gen_escape("\x03"
                            "7x")),
            "\\0037x");
  EXPECT_EQ(take(gen_escape("\x02"
                            "8")),
            "\\28");
  EXPECT_EQ(take(gen_unescape("\\0015")),
            "\x01"
            "5");
}

TEST_F(QuoteTest, EveryByteSurvivesARoundTrip) {
  std::string every;
  for (int c = 1; c < 256; ++c) {
    every += static_cast<char>(c);
    // The digit after each byte puts bytes 1 to 3 in front of an octal digit, where a short octal
    // escape would swallow it. Byte 0 is left out because it would end the text.
    every += static_cast<char>('0' + c % 10);
  }
  EXPECT_EQ(round_trip(gen_unescape, gen_escape, every), every);
  EXPECT_EQ(round_trip(gen_unquote_dq, gen_quote_dq, every), every);
  EXPECT_EQ(round_trip(gen_unquote_sq, gen_quote_sq, every), every);
  EXPECT_EQ(round_trip(gen_unquote, gen_quote_dq, every), every);
}

// gen_unquote takes single-quoted text literally and removes only the outer quotes, so "'a'b'"
// gives "a'b". In double-quoted text it decodes escapes and drops each unescaped quote, and other
// text is returned unchanged. gen_unquote_auto decodes escapes in all three cases, so "ab\n"
// written with a backslash ends in a real newline.
TEST_F(QuoteTest, Unquoting) {
  check_texts(gen_unquote, {
                               {"'abc'", "abc"},
                               {"'abc", "abc"},
                               {"'", ""},
                               {"''", ""},
                               {"'a\\tb'", "a\\tb"},
                               {"'a'b'", "a'b"},
                               {"\"a\\tb\"", "a\tb"},
                               {"\"a\"b\"", "ab"},
                               {"\"a\\\"b\"", "a\"b"},
                               {"a\\tb", "a\\tb"},
                               {"", ""},
                               {nullptr, "<null>"},
                           });
  check_texts(gen_unquote_auto, {
                                    {"", ""},
                                    {"'a\\'b'", "a'b"},
                                    {"\"x\\\"y\"", "x\"y"},
                                    {"ab\\n", "ab\n"},
                                    {"a\"b", "a\"b"},
                                    {nullptr, "<null>"},
                                });
  check_texts(gen_unquote_sq, {{"'a'\"b\"'", "a\"b\""}, {"\\'x\\'", "'x'"}});
  check_texts(gen_unquote_dq, {{"\"a\"'b'\"", "a'b'"}, {"x\\x41", "xA"}});
  check_texts(gen_unescape, {{"\\\"a\\\"", "\"a\""}, {"tail\\", "tail"}, {"\"kept\"", "\"kept\""}});
  // With 0 as the last argument escapes stay as they are, and with 0 as the quote character no
  // quote is dropped.
  EXPECT_EQ(take(gen_unquote_core("a'b'c\\n", '\'', 0)), "abc\\n");
  EXPECT_EQ(take(gen_unquote_core("a'b", 0, 0)), "a'b");
}

// A space or a double quote calls for quotes; a tab or a single quote does not. The second
// argument of gen_quote_if_needed picks the form: 0 gives single quotes and leaves a backslash
// alone, which fits gen_unquote reading such text literally, and 1 gives double quotes with
// escapes.
TEST_F(QuoteTest, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(gen_needs_quotes(nullptr), 0);
  EXPECT_EQ(gen_needs_quotes("plain"), 0);
  EXPECT_EQ(gen_needs_quotes("tab\tonly"), 0);
  EXPECT_EQ(gen_needs_quotes("it's"), 0);
  EXPECT_EQ(gen_needs_quotes("a b"), 1);
  EXPECT_EQ(gen_needs_quotes("a\"b"), 1);

  EXPECT_EQ(take(gen_quote_if_needed(nullptr, 1)), "<null>");
  EXPECT_EQ(take(gen_quote_if_needed("plain\\x", 0)), "plain\\x");
  EXPECT_EQ(take(gen_quote_if_needed("a b", 0)), "'a b'");
  EXPECT_EQ(take(gen_quote_if_needed("a\\ b", 0)), "'a\\ b'");
  EXPECT_EQ(take(gen_quote_if_needed("a b", 1)), "\"a b\"");
  EXPECT_EQ(take(gen_quote_if_needed("a \"b\"", 1)), "\"a \\\"b\\\"\"");
}

TEST_F(Utf8LocaleTest, MultibyteCharactersAreCopiedWhole) {
  EXPECT_EQ(take(gen_quote_dq("\xC3\xA9\"\xE2\x82\xAC")), "\"\xC3\xA9\\\"\xE2\x82\xAC\"");
  EXPECT_EQ(take(gen_unquote_dq("\"\xC3\xA9\\t\"")), "\xC3\xA9\t");
}

// In GBK the second byte of a character may be 0x5C, the backslash.
TEST_F(GbkLocaleTest, SecondByteBackslashIsNoEscape) {
  const std::string character = "\x81\x5C";
  // The checks below mean something only if the locale reads the two bytes as one character, so
  // the test stops here if it does not.
  ASSERT_EQ(gen_mblen(character.c_str()), 2);
  // An 'n' follows the character so that taking its second byte for a backslash would decode a
  // newline and break the round trip.
  const std::string text = "a" + character + "n\"" + character;
  EXPECT_EQ(take(gen_quote_dq(text.c_str())), "\"a" + character + "n\\\"" + character + "\"");
  EXPECT_EQ(take(gen_escape(character.c_str())), character);
  EXPECT_EQ(round_trip(gen_unquote_dq, gen_quote_dq, text), text);
  EXPECT_EQ(round_trip(gen_unescape, gen_escape, text), text);
  EXPECT_EQ(round_trip(gen_unquote, gen_quote_dq, text), text);
}

// In the "C" locale 0x5C is a character of its own, a real backslash, so it is doubled.
TEST_F(QuoteTest, SameBytesInASingleByteLocaleAreEscaped) {
  EXPECT_EQ(take(gen_escape("\x81\x5C")), "\x81\\\\");
}

}  // namespace
