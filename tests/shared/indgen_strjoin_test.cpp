/*
 * Checks the helpers that join two to nine parts, with or without a separator, a decimal number or
 * a length limit. Most tables go through expect_join, which runs the join under the allocation
 * recorder and then compares block size and text. The joins differ chiefly in how they treat null
 * and empty parts: the two- and three-part forms can give null, while the longer ones give at
 * least an empty string. The last test drives the _free variants through one table, looking at
 * which block they release.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shared/indgen.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;

using ktxtest::record_allocations;
using ktxtest::take;
using ktxtest::text_or_null;

// Runs a join and checks the result is a new block (or null) holding the expected text.
void expect_join(const std::function<char*()>& join, const char* expected,
                 const std::string& where) {
  // Starts as null, so a join that gives null and one that never ran look alike; the allocation
  // count below tells how many blocks were made.
  char* joined = nullptr;
  auto record = record_allocations([&] { joined = join(); });
  EXPECT_EQ(record.allocations, expected == nullptr ? 0 : 1) << where;
  if (expected != nullptr) {
    // The block must fit exactly, the text plus its terminator, with one allocation and no
    // intermediate blocks.
    EXPECT_EQ(record.last_size, std::string(expected).size() + 1) << where;
  }
  EXPECT_EQ(take(joined), text_or_null(expected)) << where;
}

// An empty first part hands the result over to the second: "" with null gives null, whereas "a"
// with null gives "a". A null first part does the same, so null with "b" gives "b".
struct Join2Case {
  const char* a;
  const char* b;
  const char* expected;
};

TEST(StrJoin, TwoPartsTestTheFirstPartFirst) {
  const Join2Case cases[] = {
      {nullptr, nullptr, nullptr}, {"", nullptr, nullptr}, {nullptr, "b", "b"},
      {"", "b", "b"},              {"", "", ""},           {"a", "", "a"},
      {"a", nullptr, "a"},         {"a", "b", "ab"},       {"abc", "def", "abcdef"},
  };
  for (const Join2Case& c : cases) {
    expect_join([&] { return gen_strjoin2(c.a, c.b); }, c.expected, show(c.a) + show(c.b));
  }
}

// Null parts are left out, but the result is null when nothing but an empty first part and nulls
// is given. Three empty strings still give an empty string.
struct Join3Case {
  const char* a;
  const char* b;
  const char* c;
  const char* expected;
};

TEST(StrJoin, ThreePartsSkipNulls) {
  const Join3Case cases[] = {
      {"", nullptr, nullptr, nullptr},
      {"", "", "", ""},
      {"a", "b", "c", "abc"},
      {"a", "", "c", "ac"},
      {nullptr, "b", "c", "bc"},
      {"a", nullptr, "c", "ac"},
      {"a", "b", nullptr, "ab"},
      {nullptr, nullptr, "c", "c"},
      {nullptr, "", "c", "c"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Join3Case& c : cases) {
    expect_join([&] { return gen_strjoin3(c.a, c.b, c.c); }, c.expected,
                show(c.a) + show(c.b) + show(c.c));
  }
}

// A '\0' separator means none, and the join then behaves like the two-part one: "" with null gives
// null. With a real separator the same pair gives "". The separator appears only when both parts
// are non-null, so "" and "b" give "/b", but "a" and null give plain "a".
struct SepCase {
  const char* a;
  char separator;
  const char* b;
  const char* expected;
};

TEST(StrJoin, WithSeparator) {
  const SepCase cases[] = {
      {"", '/', "b", "/b"},        {"a", '\0', "b", "ab"},   {"a", '/', "b", "a/b"},
      {"a", '/', "", "a/"},        {"a", '/', nullptr, "a"}, {nullptr, '/', "b", "b"},
      {nullptr, '/', nullptr, nullptr}, {"", '\0', nullptr, nullptr},
      {"", '/', nullptr, ""},
  };
  for (const SepCase& c : cases) {
    expect_join([&] { return gen_strjoin_sep(c.a, c.separator, c.b); }, c.expected,
                show(c.a) + " '" + c.separator + "' " + show(c.b));
  }
}

TEST(StrJoin, WithDecimalNumbers) {
  EXPECT_EQ(take(gen_strjoin_int("port", 8080)), "port8080");
  EXPECT_EQ(take(gen_strjoin_int("n", -42)), "n-42");
  // The smallest value has no positive counterpart in 32 bits, so its digits cannot be made by
  // simply negating it.
  EXPECT_EQ(take(gen_strjoin_int(nullptr, INT32_MIN)), "-2147483648");
  EXPECT_EQ(take(gen_strjoin_int("", INT32_MAX)), "2147483647");
  EXPECT_EQ(take(gen_strjoin_sep_int("id", '=', 0)), "id=0");
  EXPECT_EQ(take(gen_strjoin_sep_int("", ':', 7)), ":7");
  // A null first part drops the separator too, while the empty one above keeps it.
  EXPECT_EQ(take(gen_strjoin_sep_int(nullptr, ':', 7)), "7");
  EXPECT_EQ(take(gen_strjoin_sep_int("x", '\0', -1)), "x-1");
}

TEST(StrJoin, BoundedAppend) {
  const struct {
    const char* a;
    const char* text;
    int64_t n;
    const char* expected;
    // Sized from the limit and not from the copied text: "ab" with "cd" and limit 10 asks for 2 +
    // 10 + 1 = 13 bytes. A negative limit or null text counts as 0, leaving 2 + 1 = 3.
    uint64_t block;
  } cases[] = {
      {"ab", "cdef", 2, "abcd", 5},    {"ab", "cd", 10, "abcd", 13}, {"ab", "cd", 0, "ab", 3},
      {"ab", "cd", -3, "ab", 3},       {"ab", nullptr, 4, "ab", 3},  {"", "cdef", 2, "cd", 3},
      {nullptr, "cdef", 3, "cde", 4},  {nullptr, "cd", -1, nullptr, 0},
      {nullptr, nullptr, 3, nullptr, 0},
  };
  for (const auto& c : cases) {
    char* appended = nullptr;
    // expect_join does not fit here, because the block may be larger than the text plus its
    // terminator.
    auto record = record_allocations([&] { appended = gen_strnappend(c.a, c.text, c.n); });
    std::string where = show(c.a) + show(c.text) + std::to_string(c.n);
    EXPECT_EQ(record.last_size, c.block) << where;
    EXPECT_EQ(take(appended), text_or_null(c.expected)) << where;
  }
}

TEST(StrJoin, FourToNinePartsTakeNullsAsEmptyAndNeverGiveNull) {
  // A typed null, short enough to keep the argument lists readable.
  const char* n = nullptr;
  expect_join([&] { return gen_strjoin4("a", n, "c", "d"); }, "acd", "4");
  // Five nulls still allocate one byte for an empty string, where the two- and three-part forms
  // would return null.
  expect_join([&] { return gen_strjoin5(n, n, n, n, n); }, "", "5 nulls");
  expect_join([&] { return gen_strjoin5("a", "b", "c", "d", "e"); }, "abcde", "5");
  expect_join([&] { return gen_strjoin6("a", "b", "", "d", "e", n); }, "abde", "6");
  expect_join([&] { return gen_strjoin7("1", "2", "3", "4", "5", "6", "7"); }, "1234567", "7");
  expect_join([&] { return gen_strjoin8(n, "b", n, "d", n, "f", n, "hh"); }, "bdfhh", "8");
  expect_join([&] { return gen_strjoin9("1", "2", "3", "4", "5", "6", "7", "8", "9"); },
              "123456789", "9");
  expect_join([&] { return gen_strjoin9(n, n, n, n, n, n, n, n, "z"); }, "z", "9 nulls");
}

// Every _free form: the result as without _free, then exactly the first part released.
TEST(StrJoin, FreeFormsReleaseTheFirstPartAfterJoining) {
  using FreeJoin = std::function<char*(char*)>;
  // The lambdas bring functions with different argument lists to one shape, so that the loop below
  // only has to supply the first part.
  const struct {
    const char* name;
    FreeJoin join;
    const char* expected;
  } cases[] = {
      {"join2", [](char* a) { return gen_strjoin2_free(a, "+b"); }, "a+b"},
      {"nappend", [](char* a) { return gen_strnappend_free(a, "xyz", 2); }, "axy"},
      {"join3", [](char* a) { return gen_strjoin3_free(a, "b", "c"); }, "abc"},
      {"sep", [](char* a) { return gen_strjoin_sep_free(a, '/', "b"); }, "a/b"},
      {"int", [](char* a) { return gen_strjoin_int_free(a, 12); }, "a12"},
      {"sep_int", [](char* a) { return gen_strjoin_sep_int_free(a, '.', -3); }, "a.-3"},
      {"join4", [](char* a) { return gen_strjoin4_free(a, "b", "c", "d"); }, "abcd"},
      {"join5", [](char* a) { return gen_strjoin5_free(a, "b", "c", "d", "e"); }, "abcde"},
      {"join6",
       [](char* a) { return gen_strjoin6_free(a, "b", "c", "d", "e", "f"); }, "abcdef"},
      {"join7", [](char* a) { return gen_strjoin7_free(a, "b", "c", "d", "e", "f", "g"); },
       "abcdefg"},
      {"join8",
       [](char* a) { return gen_strjoin8_free(a, "b", "c", "d", "e", "f", "g", "h"); },
       "abcdefgh"},
      {"join9",
       [](char* a) { return gen_strjoin9_free(a, "b", "c", "d", "e", "f", "g", "h", "i"); },
       "abcdefghi"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since the call under test releases it.
    char* first = gen_strdup("a");
    char* joined = nullptr;
    auto record = record_allocations([&] { joined = c.join(first); });
    EXPECT_EQ(record.releases, 1) << c.name;
    // Compares the address only; first must not be read after the join.
    EXPECT_EQ(record.last_released, first) << c.name;
    EXPECT_EQ(take(joined), c.expected) << c.name;

    // A null first part leaves nothing to release, even though the remaining parts are still
    // joined.
    record = record_allocations([&] { joined = c.join(nullptr); });
    EXPECT_EQ(record.releases, 0) << c.name;
    // The text is not compared here, but the result still has to be taken over from the join.
    take(joined);
  }
}

}  // namespace
