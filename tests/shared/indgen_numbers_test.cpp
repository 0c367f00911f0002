/*
 * Checks the gen_ number parsers against tables of text, base, value, end offset and errno.
 * check_table runs each row with and without an end pointer and plants a known errno first, so a
 * parser that changes errno on success is caught. The 64-bit and 32-bit parsers have separate
 * tables because they differ on purpose-built edge cases: a bare "0x", a leading backspace and
 * null text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "shared/indgen.h"

namespace {

// errno before each call; success must leave it as it was.
constexpr int untouched = EDOM;

// T is the parser's result type; an error of 0 means that errno must not change.
template <typename T>
struct ParseCase {
  const char* text;
  int base;
  T value;
  long end;  // offset of the end pointer from the text
  int error;
};

// T cannot be deduced from nested braces, so callers have to name it.
template <typename T, typename Parse>
void check_table(const std::initializer_list<ParseCase<T>>& cases, Parse parse) {
  for (const ParseCase<T>& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
    char* end = nullptr;
    // Set again for every row, since an earlier row may have left ERANGE or EINVAL behind.
    errno = untouched;
    EXPECT_EQ(parse(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(errno, c.error == 0 ? untouched : c.error);
    EXPECT_EQ(parse(c.text, nullptr, c.base), c.value) << "without an end pointer";
  }
}

TEST(NumberParsing, Unsigned64) {
  // A minus sign negates modulo 2^64, so "-0x10" gives 2^64 - 16. An overflow gives UINT64_MAX
  // whatever the sign, and the end still lies behind the last digit. A prefix without digits
  // consumes nothing: "0x" ends at offset 0. A backspace is skipped like white space. In base 36,
  // "ZZ" is 35 * 36 + 35 = 1295.
  check_table<uint64_t>(
      {
          {"0x1F", 0, 31, 4, 0},
          {"0X1f", 0, 31, 4, 0},
          {"0x", 0, 0, 0, 0},
          {"0xg", 16, 0, 0, 0},
          {"0x10", 16, 16, 4, 0},
          {"0x10", 10, 0, 1, 0},
          {"  -1", 10, UINT64_MAX, 4, 0},
          {"-0x10", 0, 0 - uint64_t{16}, 5, 0},
          {"+7", 10, 7, 2, 0},
          {"18446744073709551615", 10, UINT64_MAX, 20, 0},
          {"18446744073709551616", 10, UINT64_MAX, 20, ERANGE},
          {"-18446744073709551616", 10, UINT64_MAX, 21, ERANGE},
          {"\b12", 10, 12, 3, 0},
          {"\r\n\t\v\f 12", 10, 12, 8, 0},
          {"017", 0, 15, 3, 0},
          {"08", 0, 0, 1, 0},
          {"z", 36, 35, 1, 0},
          {"ZZ", 36, 1295, 2, 0},
          {"1z", 10, 1, 1, 0},
          {"101", 2, 5, 3, 0},
          {"", 10, 0, 0, 0},
          {"   ", 0, 0, 0, 0},
          {"-", 10, 0, 0, 0},
          {"12", 1, 0, 0, EINVAL},
          {"12", 37, 0, 0, EINVAL},
          {"12", -1, 0, 0, EINVAL},
      },
      gen_strtoull);
}

TEST(NumberParsing, Signed64) {
  // The limit depends on the sign: a magnitude of 2^63 is exact with a minus and gives ERANGE
  // without one. Values out of range stop at the nearest limit, and all their digits are consumed.
  check_table<int64_t>(
      {
          {"-9223372036854775808", 10, INT64_MIN, 20, 0},
          {"9223372036854775807", 10, INT64_MAX, 19, 0},
          {"9223372036854775808", 10, INT64_MAX, 19, ERANGE},
          {"-9223372036854775809", 10, INT64_MIN, 20, ERANGE},
          {"99999999999999999999999", 10, INT64_MAX, 23, ERANGE},
          {"-0x8000000000000000", 0, INT64_MIN, 19, 0},
          {"-5", 10, -5, 2, 0},
          {"017", 0, 15, 3, 0},
          {"z", 36, 35, 1, 0},
          {"12", 1, 0, 0, EINVAL},
          {"0x10", 16, 16, 4, 0},
          {"0x10", 10, 0, 1, 0},
          {"0x", 0, 0, 0, 0},
      },
      gen_strtoll);
}

TEST(NumberParsing, Unsigned32) {
  // The range is checked on the magnitude before negation: "-4294967295" becomes 2^32 - 4294967295
  // = 1, while "-4294967296" is out of range. Here "0x" parses as the digit 0 and ends at offset
  // 1, and a backspace is not skipped.
  check_table<uint32_t>(
      {
          {"4294967295", 10, UINT32_MAX, 10, 0},
          {"4294967296", 10, UINT32_MAX, 10, ERANGE},
          {"99999999999999999999999", 10, UINT32_MAX, 23, ERANGE},
          {"-1", 10, UINT32_MAX, 2, 0},
          {"-4294967295", 10, 1, 11, 0},
          {"-4294967296", 10, UINT32_MAX, 11, ERANGE},
          {"0x1F", 0, 31, 4, 0},
          {"0x", 0, 0, 1, 0},
          {"0xg", 16, 0, 1, 0},
          {"017", 0, 15, 3, 0},
          {"\v\t 12", 10, 12, 5, 0},
          {"\b12", 10, 0, 0, 0},
          {"x", 10, 0, 0, 0},
          {"12", 1, 0, 0, EINVAL},
      },
      gen_strtoul);
}

// Where the platform's 64-bit strtoul stays within 32 bits, both must stop at the same place.
TEST(NumberParsing, Unsigned32EndsWhereTheStandardParserEnds) {
  // No text holds a negative number, as -1 would wrap to different values in 32 and 64 bits. The
  // largest value, "12abc" in base 36, stays below 36^5 = 60466176.
  const char* texts[] = {"0x", "0xg", "0x1F", " +12abc", "0", "00", "09", "\v7", "\b7", "", "-"};
  for (const char* text : texts) {
    for (int base : {0, 8, 10, 16, 36}) {
      char* ours = nullptr;
      char* theirs = nullptr;
      uint32_t value = gen_strtoul(text, &ours, base);
      unsigned long expected = std::strtoul(text, &theirs, base);
      EXPECT_EQ(value, expected) << '"' << text << "\" base " << base;
      EXPECT_EQ(ours, theirs) << '"' << text << "\" base " << base;
    }
  }
}

TEST(NumberParsing, Signed32ReinterpretsTheUnsignedValue) {
  // The bits are kept and only the type changes: 2^31 becomes INT32_MIN.
  EXPECT_EQ(gen_strtoi("0x80000000", nullptr, 0), INT32_MIN);
  EXPECT_EQ(gen_strtoi("0xFFFFFFFF", nullptr, 16), -1);
  EXPECT_EQ(gen_strtoi("-1", nullptr, 10), -1);
  EXPECT_EQ(gen_strtoi("2147483647", nullptr, 10), INT32_MAX);
  errno = untouched;
  // The overflow result UINT32_MAX reads as -1, so only errno tells it from a real "-1".
  EXPECT_EQ(gen_strtoi("4294967296", nullptr, 10), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST(NumberParsing, NullTextIsZeroFor32BitsAndFatalFor64Bits) {
  char dummy = 0;
  // A non-null start makes it visible that the parser stores null.
  char* end = &dummy;
  EXPECT_EQ(gen_strtoul(nullptr, &end, 0), 0u);
  EXPECT_EQ(end, nullptr);
  end = &dummy;
  EXPECT_EQ(gen_strtoi(nullptr, &end, 10), 0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(gen_strtoul(nullptr, nullptr, 0), 0u);
  EXPECT_EXIT(gen_strtoll(nullptr, nullptr, 10), testing::ExitedWithCode(1),
              "gen_strtoll\\(\\): str is NULL");
  EXPECT_EXIT(gen_strtoull(nullptr, nullptr, 10), testing::ExitedWithCode(1),
              "gen_strtoull\\(\\): str is NULL");
}

TEST(NumberParsing, AbsoluteValue) {
  EXPECT_EQ(gen_llabs(0), 0);
  EXPECT_EQ(gen_llabs(-5), 5);
  EXPECT_EQ(gen_llabs(5), 5);
  EXPECT_EQ(gen_llabs(-INT64_MAX), INT64_MAX);
  // 2^63 does not fit in int64_t, so the smallest value comes back unchanged and still negative;
  // callers cannot count on a result of 0 or more.
  EXPECT_EQ(gen_llabs(INT64_MIN), INT64_MIN);
}

}  // namespace
