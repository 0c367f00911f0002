/*
 * Checks the string comparisons that accept null: equality, order, prefix and suffix. Most rows
 * carry an exact and a case-folding result, so one row drives both forms, and rows for unbounded
 * functions are run again through the bounded ones with a limit that cannot cut anything off. Null
 * has a different meaning in each group: it equals only null, it sorts as an empty text, and as a
 * prefix or suffix it matches any text, null included.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shared/indgen.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;

struct EqualCase {
  const char* a;
  const char* b;
  int exact;
  int folded;
};

TEST(StrEqual, NullEqualsOnlyNullAndOnlyAsciiFolds) {
  const EqualCase cases[] = {
      {nullptr, nullptr, 1, 1},
      {nullptr, "", 0, 0},
      {"", nullptr, 0, 0},
      {"", "", 1, 1},
      {"ABC", "abc", 0, 1},
      {"abc", "abc", 1, 1},
      {"abc", "abcd", 0, 0},
      {"abcd", "abc", 0, 0},
      {"[", "{", 0, 0},             // 0x5B and 0x7B differ by 0x20 but are no letters
      {"@", "`", 0, 0},
      {"\xC4", "\xE4", 0, 0},       // a case pair in Latin-1, not in ASCII
      {"a\x80", "A\x80", 0, 1},
  };
  for (const EqualCase& c : cases) {
    EXPECT_EQ(gen_streq(c.a, c.b), c.exact) << show(c.a) << show(c.b);
    EXPECT_EQ(gen_strequal(c.a, c.b), c.folded) << show(c.a) << show(c.b);
    // No text reaches this count, so the bounded forms must agree with the unbounded ones. A count
    // taken as signed would be -1 here and could pass for an empty range.
    EXPECT_EQ(gen_strneq(c.a, c.b, UINT64_MAX), c.exact) << show(c.a) << show(c.b);
    EXPECT_EQ(gen_strncaseequal(c.a, c.b, UINT64_MAX), c.folded) << show(c.a) << show(c.b);
  }
}

struct BoundedEqualCase {
  const char* a;
  const char* b;
  uint64_t n;
  int exact;
  int folded;
};

// The comparison stops after n characters or where both texts end: "abc" and "abd" are equal for 2
// and differ for 3. Null is looked at before the count, so with n of 0 "x" equals "y" but null
// does not.
TEST(StrEqual, BoundedFormsCompareLikeStrncmp) {
  const BoundedEqualCase cases[] = {
      {"abc", "abd", 2, 1, 1},
      {"abc", "abd", 3, 0, 0},
      {"abc", "ABD", 2, 0, 1},
      {"ab", "abc", 3, 0, 0},   // a text that ends inside the n characters
      {"ab", "ab", 5, 1, 1},    // both end at the same place
      {"x", "y", 0, 1, 1},
      {nullptr, "y", 0, 0, 0},  // null still equals only null
      {nullptr, nullptr, 3, 1, 1},
  };
  for (const BoundedEqualCase& c : cases) {
    EXPECT_EQ(gen_strneq(c.a, c.b, c.n), c.exact) << show(c.a) << show(c.b) << c.n;
    EXPECT_EQ(gen_strncaseequal(c.a, c.b, c.n), c.folded) << show(c.a) << show(c.b) << c.n;
  }
}

struct OrderCase {
  const char* a;
  const char* b;
  int64_t n;  // for the bounded forms
  int exact;
  int folded;
};

// The ordering rule: the first differing byte decides, -1 when a's is NUL or smaller as a
// signed byte.
TEST(StrOrder, SignedBytesAndNullAsEmpty) {
  // Exact order puts "B" (0x42) before "a" (0x61), and folding turns that round. As a signed byte
  // 0x80 is -128, below the NUL, so "a\x80" sorts before "a"; the other way round a's NUL decides
  // and gives -1 again, so swapping the arguments does not flip the sign there. A count of zero or
  // less compares nothing.
  const OrderCase cases[] = {
      {nullptr, "", 10, 0, 0},
      {"", nullptr, 10, 0, 0},
      {nullptr, nullptr, 10, 0, 0},
      {nullptr, "a", 10, -1, -1},
      {"a", nullptr, 10, 1, 1},
      {"a", "B", 10, 1, -1},
      {"B", "a", 10, -1, 1},
      {"ab", "a", 10, 1, 1},
      {"a", "ab", 10, -1, -1},
      {"abc", "ABC", 10, 1, 0},
      {"a", "a\x80", 10, -1, -1},  // the shorter text first ...
      {"a\x80", "a", 10, -1, -1},  // ... and second: 0x80 is below NUL
      {"\x7F", "\x80", 10, 1, 1},
      {"\x80", "\xFF", 10, -1, -1},
      {"[", "A", 10, 1, -1},  // folding lowers: 'a' is above '['
      {"abc", "abd", 2, 0, 0},
      {"abc", "abd", 3, -1, -1},
      {"abc", "xyz", 0, 0, 0},
      {"abc", "xyz", -1, 0, 0},
  };
  for (const OrderCase& c : cases) {
    std::string where = show(c.a) + show(c.b) + " n=" + std::to_string(c.n);
    // gen_strncmp takes a 32-bit count, and each n in the table fits, so the cast changes no
    // value.
    EXPECT_EQ(gen_strncmp(c.a, c.b, static_cast<int32_t>(c.n)), c.exact) << where;
    EXPECT_EQ(gen_strncasecmp(c.a, c.b, c.n), c.folded) << where;
    // Rows with a smaller n rely on the limit; the unbounded form would read on to the difference
    // behind it. No text here is as long as 10.
    if (c.n >= 10) {
      EXPECT_EQ(gen_strcasecmp(c.a, c.b), c.folded) << where;
    }
  }
}

// INT64_MAX cut to 32 bits would become -1 and compare nothing, giving 0 instead of the -1 that
// 'x' before 'y' calls for. The smallest values are negative counts and must give 0.
TEST(StrOrder, BoundedFoldingTakesSixtyFourBitCounts) {
  EXPECT_EQ(gen_strncasecmp("abcX", "ABCY", INT64_MAX), -1);
  EXPECT_EQ(gen_strncasecmp("abcX", "ABCY", INT64_MIN), 0);
  EXPECT_EQ(gen_strncmp("abcX", "abcY", INT32_MIN), 0);
}

// The C standard fixes only the sign of a strcmp result, so both sides are reduced to -1, 0 or 1
// before they are compared.
int sign(int v) { return (v > 0) - (v < 0); }

// std::strcmp compares bytes as unsigned, so "a\x80" sorts after "a" here, the opposite of the
// signed rule in the table above.
TEST(StrOrder, StrcmpIsTheSystemOrderWithNullAsEmpty) {
  EXPECT_EQ(gen_strcmp(nullptr, ""), 0);
  EXPECT_EQ(gen_strcmp(nullptr, nullptr), 0);
  EXPECT_LT(gen_strcmp(nullptr, "a"), 0);
  EXPECT_GT(gen_strcmp("b", "a"), 0);
  EXPECT_LT(gen_strcmp("B", "a"), 0);
  EXPECT_EQ(gen_strcmp("abc", "abc"), 0);
  EXPECT_EQ(sign(gen_strcmp("a", "a\x80")), sign(std::strcmp("a", "a\x80")));
  EXPECT_EQ(sign(gen_strcmp("a\x80", "a")), sign(std::strcmp("a\x80", "a")));
}

struct PrefixCase {
  const char* text;
  const char* prefix;
  int exact;
  int folded;
};

// A null prefix matches any text, but a null text has no prefix except null, not even the empty
// one. The bounded forms get -1, which stands for the whole prefix.
TEST(StrPrefix, NullPrefixIsTrue) {
  const PrefixCase cases[] = {
      {nullptr, nullptr, 1, 1},
      {"abc", nullptr, 1, 1},
      {nullptr, "a", 0, 0},
      {nullptr, "", 0, 0},
      {"abc", "", 1, 1},
      {"", "", 1, 1},
      {"", "a", 0, 0},
      {"abc", "ab", 1, 1},
      {"abc", "abc", 1, 1},
      {"abc", "abcd", 0, 0},
      {"ABC", "ab", 0, 1},
      {"abc", "AB", 0, 1},
      {"{x", "[", 0, 0},
  };
  for (const PrefixCase& c : cases) {
    EXPECT_EQ(gen_strprefix(c.text, c.prefix), c.exact) << show(c.text) << show(c.prefix);
    EXPECT_EQ(gen_strcaseprefix(c.text, c.prefix), c.folded) << show(c.text) << show(c.prefix);
    EXPECT_EQ(gen_strnprefix(c.text, c.prefix, -1), c.exact) << show(c.text) << show(c.prefix);
    EXPECT_EQ(gen_strncaseprefix(c.text, c.prefix, -1), c.folded)
        << show(c.text) << show(c.prefix);
  }
}

struct BoundedPrefixCase {
  const char* text;
  const char* prefix;
  int32_t n;
  int exact;
  int folded;
};

// The count limits the prefix, not the text: "abx" cut to 2 matches "abc", and a count of 50 stops
// at the end of "ab". Any negative count uses the whole prefix. With 0 even "xyz" matches, but a
// null text still fails.
TEST(StrPrefix, BoundedFormsLimitThePrefix) {
  const BoundedPrefixCase cases[] = {
      {"abc", "abx", 2, 1, 1},
      {"abc", "abx", 3, 0, 0},
      {"abc", "abx", -1, 0, 0},
      {"abc", "abx", -7, 0, 0},
      {"abc", "xyz", 0, 1, 1},
      {"ab", "abc", 3, 0, 0},
      {"ab", "abc", 2, 1, 1},
      {"abc", "ab", 50, 1, 1},
      {"ABC", "abx", 2, 0, 1},
      {nullptr, "a", 0, 0, 0},
      {nullptr, nullptr, 2, 1, 1},
  };
  for (const BoundedPrefixCase& c : cases) {
    EXPECT_EQ(gen_strnprefix(c.text, c.prefix, c.n), c.exact)
        << show(c.text) << show(c.prefix) << c.n;
    EXPECT_EQ(gen_strncaseprefix(c.text, c.prefix, c.n), c.folded)
        << show(c.text) << show(c.prefix) << c.n;
  }
}

// The comparison is exact, so ".C" does not match "file.c". A suffix longer than the text fails,
// and a text is a suffix of itself. A null suffix matches even a null text, but a null text does
// not have the empty suffix.
TEST(StrSuffix, Table) {
  const struct {
    const char* text;
    const char* suffix;
    int result;
  } cases[] = {
      {"file.c", ".c", 1},   {"file.c", ".C", 0},  {"file.c", "file.c", 1},
      {".c", "file.c", 0},   {"file.c", "", 1},    {"", "", 1},
      {"file.c", ".h", 0},   {nullptr, nullptr, 1}, {"x", nullptr, 1},
      {nullptr, "x", 0},     {nullptr, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gen_strsuffix(c.text, c.suffix), c.result) << show(c.text) << show(c.suffix);
  }
}

}  // namespace
