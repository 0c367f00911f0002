/*
 * Checks multibyte text functions that step through a string one character at a time and report a
 * position, a character count and a length for a byte limit. walk runs gen_mbpos and returns its
 * results together; check_positions compares them with tables of worked cases, and
 * check_forms_agree holds the two-argument forms to the same answers. The fixtures choose the
 * locale, which decides where characters begin and end. The library also caches a maximum
 * character length that gen_setlocale updates, so the order of locale calls matters in the tests
 * that look at it.
 */
#include "shared/gen_mbchar.h"

#include <gtest/gtest.h>

#include "support/owned_text.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "locale_support.h"
#include "shared/gen_mbchar_testing.h"
#include "shared/indgen.h"

namespace {

using ktxtest::Owned;

using ktxtest::GbkLocaleTest;
using ktxtest::LocaleGuard;
using ktxtest::Utf8LocaleTest;

// position is a byte offset and count is the number of characters before it, so the two differ
// once a character takes more than one byte.
struct Found {
  int32_t position;
  int32_t count;
  int32_t length;
};

Found walk(const char* text, int32_t limit, int32_t mode, unsigned char stop = 0) {
  // -1 shows a result that was not written. A position left at -1 also fails the pointer check
  // below, which would then expect an address before the text.
  Found found{-1, -1, -1};
  const char* at = gen_mbpos(text, limit, mode, stop, &found.position, &found.count, &found.length);
  EXPECT_EQ(at, text + found.position);
  return found;
}

// Mode 0 gives the start of the last character that ends at or before limit, mode 1 the last
// boundary at or before it, and mode 2 the first boundary after it. In a run of four-byte
// characters, limit 11 gives 4, 8 and 12. A limit past the end gives the terminator in these
// modes.
struct PositionCase {
  int32_t limit;
  int32_t mode;
  Found expected;
};

void check_positions(const char* text, std::initializer_list<PositionCase> cases) {
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " mode " << c.mode);
    Found found = walk(text, c.limit, c.mode);
    EXPECT_EQ(found.position, c.expected.position);
    EXPECT_EQ(found.count, c.expected.count);
    EXPECT_EQ(found.length, c.expected.length);
  }
}

// The two-argument forms ask for one result each, so they may take paths the full walk does
// not; they must agree with it for every limit.
void check_forms_agree(const char* text) {
  using Pointer = const char* (*)(const char*, int32_t);
  using Number = int32_t (*)(const char*, int32_t);
  struct Forms {
    Pointer pointer;
    Number offset, count, length;
  };
  // Rows are indexed by mode, so they must stay in the order last, fit, over to match modes 0, 1
  // and 2.
  const Forms forms[3] = {
      {gen_mbptr_last, gen_mboff_last, gen_mbcount_last, gen_mbclen_last},
      {gen_mbptr_fit, gen_mboff_fit, gen_mbcount_fit, gen_mbclen_fit},
      {gen_mbptr_over, gen_mboff_over, gen_mbcount_over, gen_mbclen_over},
  };
  const int32_t size = static_cast<int32_t>(std::strlen(text));
  for (int32_t mode = 0; mode < 3; ++mode) {
    // Runs from below zero to two past the terminator, so the clamping at both ends is compared
    // too; for "abcdef" that is -1 to 8.
    for (int32_t limit = -1; limit <= size + 2; ++limit) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << " mode " << mode);
      Found full = walk(text, limit, mode);
      EXPECT_EQ(forms[mode].pointer(text, limit), text + full.position);
      EXPECT_EQ(forms[mode].offset(text, limit), full.position);
      EXPECT_EQ(forms[mode].count(text, limit), full.count);
      EXPECT_EQ(forms[mode].length(text, limit), full.length);
    }
  }
}

// The guard is a member, so it is constructed before SetUp changes the locale and lives until the
// test is over.
class MbcharTest : public testing::Test {
 protected:
  void SetUp() override { LocaleGuard::use("C"); }
  LocaleGuard _locale;
};

TEST_F(MbcharTest, AsciiPositions) {
  // Limit 6 tells the modes apart at the end of the text: the last character ends exactly there,
  // so mode 0 gives its start, 5, and mode 1 the terminator, 6. At limit 0 or below no character
  // fits, and modes 0 and 1 settle on the start.
  check_positions("abcdef", {
                                {3, 0, {2, 2, 1}},
                                {3, 1, {3, 3, 1}},
                                {3, 2, {4, 4, 1}},
                                {10, 0, {6, 6, 1}},
                                {10, 1, {6, 6, 1}},
                                {10, 2, {6, 6, 1}},
                                {6, 0, {5, 5, 1}},
                                {6, 1, {6, 6, 1}},
                                {0, 0, {0, 0, 1}},
                                {0, 2, {1, 1, 1}},
                                {-5, 1, {0, 0, 1}},
                                {-5, 0, {0, 0, 1}},
                            });
  // Empty text is the case where the length is 0; at the terminator of "abcdef" it is still 1.
  check_positions("", {{0, 0, {0, 0, 0}}, {5, 1, {0, 0, 0}}, {5, 2, {0, 0, 0}}});
  check_forms_agree("abcdef");
  check_forms_agree("a");
}

TEST_F(MbcharTest, AnyOtherModeWalksToTheEnd) {
  for (int32_t mode : {3, -1, 99}) {
    Found found = walk("abcdef", 2, mode);
    EXPECT_EQ(found.position, 6);
    EXPECT_EQ(found.count, 6);
  }
}

TEST_F(MbcharTest, NullText) {
  // One variable can serve for all three outputs because null text must leave each of them alone.
  int32_t untouched = 77;
  EXPECT_EQ(gen_mbpos(nullptr, 3, 0, 0, &untouched, &untouched, &untouched), nullptr);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(gen_mbptr_last(nullptr, 3), nullptr);
  EXPECT_EQ(gen_mbptr_fit(nullptr, 3), nullptr);
  EXPECT_EQ(gen_mbptr_over(nullptr, 3), nullptr);
  for (auto number :
       {gen_mboff_last, gen_mboff_fit, gen_mboff_over, gen_mbcount_last, gen_mbcount_fit,
        gen_mbcount_over, gen_mbclen_last, gen_mbclen_fit, gen_mbclen_over}) {
    // The number forms cannot return null, so they give this fixed negative value, which no
    // offset, count or length can equal.
    EXPECT_EQ(number(nullptr, 3), -268435456);
  }
}

TEST_F(MbcharTest, LengthsOfSingleBytes) {
  EXPECT_EQ(gen_mblen(nullptr), -1);
  EXPECT_EQ(gen_mblen(""), 0);
  EXPECT_EQ(gen_mblen("a"), 1);
  // In the C locale each byte is a character, so the two bytes that make one character in UTF-8
  // count as 1 here.
  EXPECT_EQ(gen_mblen("\xC3\xA9"), 1);
  EXPECT_EQ(gen_mb_isleadbyte(0x80), 1);
  EXPECT_EQ(gen_mb_isleadbyte(0xFF), 1);
  EXPECT_EQ(gen_mb_isleadbyte(0x7F), 0);
  EXPECT_EQ(gen_mb_isleadbyte(0), 0);
}

TEST_F(MbcharTest, SetlocaleKeepsTheCache) {
  // 8 is reported while no locale's value is cached: here before the first gen_setlocale, again
  // after the failed one, and after the reset.
  EXPECT_EQ(gen_mb_cur_max(), 8);
  ASSERT_NE(gen_setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), 1);
  const char* current = gen_setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(current, "C");
  EXPECT_EQ(gen_mb_cur_max(), 1) << "a query leaves the cache";
  EXPECT_EQ(gen_setlocale(LC_CTYPE, "xx_NOWHERE.nothing"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), 8);
  // The UTF-8 locale may not be installed, so these checks run only when it could be set.
  if (gen_setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_EQ(gen_mb_cur_max(), MB_CUR_MAX);
    EXPECT_GT(gen_mb_cur_max(), 1);
  }
  gen_mbchar_reset_cache();
  EXPECT_EQ(gen_mb_cur_max(), 8);
}

TEST_F(MbcharTest, WideLength16) {
  EXPECT_EQ(gen_wcslen16(nullptr), 0);
  EXPECT_EQ(gen_wcslen16(u""), 0);
  EXPECT_EQ(gen_wcslen16(u"abc"), 3);
  EXPECT_EQ(gen_wcslen16(u"\U0001F600x"), 3) << "a surrogate pair is two units";
}

TEST_F(MbcharTest, ReverseSingleBytes) {
  EXPECT_EQ(gen_mbreverse(nullptr), nullptr);
  // Empty text gives null just as null text does, so null from gen_mbreverse does not by itself
  // mean that a conversion failed.
  EXPECT_EQ(gen_mbreverse(""), nullptr);
  Owned reversed(gen_mbreverse("abc"));
  ASSERT_NE(reversed.get(), nullptr);
  EXPECT_STREQ(reversed.get(), "cba");
  Owned one(gen_mbreverse("x"));
  EXPECT_STREQ(one.get(), "x");
}

// The text 'a', one two-byte character, 'b', in whichever locale gives that character.
void check_two_byte_character(const std::string& two_byte) {
  // Every row below assumes the two bytes are one character in the current locale, so this stops
  // the helper early if they are not.
  ASSERT_EQ(gen_mblen(two_byte.c_str()), 2);
  const std::string text = "a" + two_byte + "b";
  // Boundaries are at 0, 1, 3 and 4. Limit 2 falls inside the middle character: mode 0 goes back
  // to 'a', the last one that has ended by then, mode 1 gives the middle character's start at 1,
  // and mode 2 goes on to 3.
  check_positions(text.c_str(), {
                                    {2, 1, {1, 1, 2}},
                                    {2, 0, {0, 0, 1}},
                                    {1, 2, {3, 2, 1}},
                                    {4, 0, {3, 2, 1}},
                                    {3, 0, {1, 1, 2}},
                                    {3, 1, {3, 2, 1}},
                                    {2, 2, {3, 2, 1}},
                                    {0, 2, {1, 1, 2}},
                                    {10, 0, {4, 3, 1}},
                                    {10, 1, {4, 3, 1}},
                                });
  check_forms_agree(text.c_str());
  Owned reversed(gen_mbreverse(text.c_str()));
  ASSERT_NE(reversed.get(), nullptr);
  EXPECT_EQ(std::string(reversed.get()), "b" + two_byte + "a");
}

TEST_F(Utf8LocaleTest, TwoByteCharacterPositions) { check_two_byte_character("\xC3\xA9"); }

TEST_F(GbkLocaleTest, TwoByteCharacterPositions) { check_two_byte_character("\xD6\xD0"); }

TEST_F(Utf8LocaleTest, CharacterLengths) {
  EXPECT_EQ(gen_mblen("\xC3\xA9"), 2);
  EXPECT_EQ(gen_mblen("\xE2\x82\xAC"), 3);
  EXPECT_EQ(gen_mblen("\xF0\x9F\x98\x80"), 4);
  // Invalid or cut-off sequences count one byte, so a walk always advances.
  EXPECT_EQ(gen_mblen("\xC3("), 1);
  EXPECT_EQ(gen_mblen("\xFF"), 1);
  EXPECT_EQ(gen_mblen("\xE2\x82"), 1);
  EXPECT_EQ(gen_mblen("\xA9"), 1);
}

TEST_F(Utf8LocaleTest, StopOnInvalidEndsTheWalkThere) {
  // The literal is split because 'c' and 'd' are hex digits and would otherwise be read as part of
  // the escape.
  const char text[] =
      "ab\xFF"
      "cd";
  // Mode 3 ignores the limit, so the last argument decides: with 1 the walk ends at the invalid
  // byte at offset 2, and with 0 it counts that byte as one character and goes on to 5.
  Found stopped = walk(text, 100, 3, 1);
  EXPECT_EQ(stopped.position, 2);
  EXPECT_EQ(stopped.count, 2);
  EXPECT_EQ(stopped.length, 1);
  Found walked = walk(text, 100, 3, 0);
  EXPECT_EQ(walked.position, 5);
  EXPECT_EQ(walked.count, 5);
}

// Four-byte characters: a walk begun the cached maximum (up to date here) before the limit
// would start inside one and hand back a pointer into the character before the limit.
TEST_F(Utf8LocaleTest, PositionsNeverFallInsideACharacter) {
  ASSERT_NE(gen_setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  ASSERT_EQ(gen_mb_cur_max(), MB_CUR_MAX);
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::string text = smile + smile + smile + smile;
  // Boundaries are at 0, 4, 8, 12 and 16. Limit 11 lies inside the character at 8, which ends at
  // 12, so the last form goes back to the one at 4.
  EXPECT_EQ(gen_mboff_last(text.c_str(), 11), 4);
  EXPECT_EQ(gen_mbptr_last(text.c_str(), 11), text.c_str() + 4);
  EXPECT_EQ(gen_mbclen_last(text.c_str(), 11), 4);
  EXPECT_EQ(gen_mboff_fit(text.c_str(), 11), 8);
  EXPECT_EQ(gen_mboff_over(text.c_str(), 11), 12);
  check_forms_agree(text.c_str());
  check_forms_agree("x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y\xE2\x82\xAC\xE2\x82\xAC");
}

// The host switches to a multibyte locale behind the library's back, after the cache was
// set for a single-byte one: lengths and positions must still be whole characters, and a
// cached maximum that is too small must not end the process.
TEST_F(Utf8LocaleTest, StaleCacheAfterTheHostSwitchesLocale) {
  // The order matters: this call caches 1, and the next one changes the locale without touching
  // the cache, which the assertion after it confirms.
  ASSERT_NE(gen_setlocale(LC_CTYPE, "C"), nullptr);
  ASSERT_TRUE(LocaleGuard::use("C.UTF-8"));
  ASSERT_EQ(gen_mb_cur_max(), 1);
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(gen_mblen(euro.c_str()), 3);
  const std::string text = euro + euro + euro + euro;
  // Boundaries are at 0, 3, 6, 9 and 12. Limits 7 and 8 both lie inside the character at 6, so the
  // last form gives 3 for either.
  EXPECT_EQ(gen_mboff_last(text.c_str(), 7), 3);
  EXPECT_EQ(gen_mbptr_last(text.c_str(), 8), text.c_str() + 3);
  EXPECT_EQ(gen_mbclen_last(text.c_str(), 10), 3);
  EXPECT_EQ(gen_mboff_fit(text.c_str(), 7), 6);
  EXPECT_EQ(gen_mboff_over(text.c_str(), 7), 9);
  check_forms_agree(text.c_str());
}

TEST_F(Utf8LocaleTest, ReverseKeepsCharactersWhole) {
  // A plain byte reversal would put trail bytes ahead of their lead bytes. The literals are split
  // because 'b' and 'a' are hex digits that would join the escape before them.
  Owned reversed(
      gen_mbreverse("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                    "b"));
  ASSERT_NE(reversed.get(), nullptr);
  EXPECT_STREQ(reversed.get(),
               "b\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9"
               "a");
  // One invalid byte is enough to give null; the valid "ab" before it is not reversed on its own.
  EXPECT_EQ(gen_mbreverse("ab\xFF"), nullptr) << "nothing converts";
}

// In GBK a trail byte can also be a lead byte, so no position inside the text can be taken
// for a character boundary without walking up to it.
TEST_F(GbkLocaleTest, PositionsNeverFallInsideACharacter) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += "\xD6\xD0";
  // Boundaries are at the even offsets up to 12. Offset 9 is the trail byte of the character at 8,
  // which ends at 10.
  EXPECT_EQ(gen_mboff_last(text.c_str(), 9), 6);
  EXPECT_EQ(gen_mboff_fit(text.c_str(), 9), 8);
  EXPECT_EQ(gen_mboff_over(text.c_str(), 9), 10);
  check_forms_agree(text.c_str());
  // Single bytes now stand between the pairs, and one pair ends in 0x5C, which alone would be a
  // backslash.
  check_forms_agree(("a\xD6\xD0"
                     "b\x81\x5C"
                     "cd" +
                     text)
                        .c_str());
}

TEST_F(GbkLocaleTest, CharacterLengths) {
  EXPECT_EQ(gen_mblen("\xD6\xD0"), 2);
  EXPECT_EQ(gen_mblen("\x81\x5C"), 2) << "a backslash as second byte";
  EXPECT_EQ(gen_mblen("\xD6"), 1) << "cut off by the NUL";
  EXPECT_EQ(gen_mblen("\x80"), 1);
}

}  // namespace
