/*
 * Checks substring search, tokenizing, word splitting and URL dissection. Searches and URL parts
 * return pointers into the caller's text, so the tests turn them into offsets or compare
 * addresses. The tokenizers write terminators into the text and pass the rest on through a next
 * pointer, which fields feeds back until a null comes out. Word splitting and some URL helpers
 * return owned strings instead, and those go through take.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/indgen.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;

using ktxtest::record_allocations;
using ktxtest::take;
using ktxtest::text_or_null;

// Negative, so it cannot clash with a real offset, which starts at 0.
constexpr int64_t none = -1;

using SearchFn = char* (*)(const char*, const char*);

// Offset of the result in text, or none for null.
int64_t offset_of(SearchFn search, const char* text, const char* needle) {
  const char* found = search(text, needle);
  // The subtraction is valid only for a pointer into text, so null has to be sorted out first.
  return found == nullptr ? none : found - text;
}

// An empty needle sets the four searches apart. In "abc" the plain forward search finds nothing,
// the folded one gives 0, and both backward ones give 3, the position of the terminator. In an
// empty text the folded forward search finds nothing either.
struct SearchCase {
  const char* text;
  const char* needle;
  int64_t first;         // gen_strstr
  int64_t first_folded;  // gen_strcasestr
  int64_t last;          // gen_strrstr
  int64_t last_folded;   // gen_strcaserstr
};

TEST(StrSearch, ForwardsAndBackwards) {
  // In "abcABC" the needle "BC" is at 4 for the plain search, but the folded one already stops at
  // "bc" at 1. Backward matches may overlap earlier ones: "aa" in "aaa" is last found at 1.
  const SearchCase cases[] = {
      {"abc", "", none, 0, 3, 3},
      {"", "", none, none, 0, 0},
      {"", "a", none, none, none, none},
      {nullptr, "a", none, none, none, none},
      {"abc", nullptr, none, none, none, none},
      {"aab", "ab", 1, 1, 1, 1},
      {"abcabc", "bc", 1, 1, 4, 4},
      {"abcABC", "BC", 4, 1, 4, 4},
      {"xAbC", "abc", none, 1, none, 1},
      {"ab", "abc", none, none, none, none},
      {"abab", "abab", 0, 0, 0, 0},
      {"aaa", "aa", 0, 0, 1, 1},
      {"[x{", "{", 2, 2, 2, 2},  // '[' and '{' are no case pair
      {"a\xC4", "\xE4", none, none, none, none},
  };
  for (const SearchCase& c : cases) {
    std::string where = show(c.text) + show(c.needle);
    EXPECT_EQ(offset_of(gen_strstr, c.text, c.needle), c.first) << where;
    EXPECT_EQ(offset_of(gen_strcasestr, c.text, c.needle), c.first_folded) << where;
    EXPECT_EQ(offset_of(gen_strrstr, c.text, c.needle), c.last) << where;
    EXPECT_EQ(offset_of(gen_strcaserstr, c.text, c.needle), c.last_folded) << where;
  }
}

TEST(StrSearch, AllocatesNothing) {
  auto record = record_allocations([] {
    gen_strstr("haystack", "st");
    gen_strcasestr("haystack", "ST");
    gen_strrstr("haystack", "a");
    gen_strcaserstr("haystack", "A");
  });
  EXPECT_EQ(record.allocations, 0);
}

// The successive results of a tokenizer over one text, up to the first null ("(null)").
template <typename Tokenizer>
std::vector<std::string> fields(Tokenizer tokenize, std::string text, const char* delimiters) {
  std::vector<std::string> out;
  // The text is taken by value because the tokenizers cut it in place.
  char* next = text.data();
  // The bound stops a tokenizer that fails to advance from looping forever.
  for (int i = 0; i < 10; ++i) {
    char* cursor = next;
    char* field = tokenize(cursor, delimiters, &next);
    out.push_back(field == nullptr ? "(null)" : field);
    if (field == nullptr) break;
  }
  return out;
}

using Fields = std::vector<std::string>;

TEST(StrTok, SkipsDelimiterRuns) {
  EXPECT_EQ(fields(gen_strtok, "a,,b", ","), (Fields{"a", "b", "(null)"}));
  EXPECT_EQ(fields(gen_strtok, ",,a, b;", ",; "), (Fields{"a", "b", "(null)"}));
  EXPECT_EQ(fields(gen_strtok, ",,,", ","), (Fields{"(null)"}));
  EXPECT_EQ(fields(gen_strtok, "", ","), (Fields{"(null)"}));
  // With no delimiters the whole text is one field; gen_strsep gives null for the same input.
  EXPECT_EQ(fields(gen_strtok, "a,b", ""), (Fields{"a,b", "(null)"}));
}

TEST(StrTok, CutsInPlaceAndSetsNext) {
  char text[] = "a,,b";
  char* next = nullptr;
  EXPECT_EQ(gen_strtok(text, ",", &next), text);
  // The delimiter at 1 was overwritten and next points just past it, at the second comma. The
  // following call skips that comma and finds "b" at 3.
  EXPECT_EQ(next, text + 2);
  EXPECT_EQ(text[1], '\0');
  EXPECT_EQ(text[2], ',');  // later delimiters stay for the next call
  EXPECT_EQ(gen_strtok(next, ",", &next), text + 3);
  // "b" ran to the end of the text, so no rest is left.
  EXPECT_EQ(next, nullptr);

  // A null text must leave next as it was, unlike a text made only of delimiters, which sets it to
  // null below.
  char* untouched = text;
  EXPECT_EQ(gen_strtok(nullptr, ",", &untouched), nullptr);
  EXPECT_EQ(untouched, text);

  char blank[] = ",,";
  next = blank;
  EXPECT_EQ(gen_strtok(blank, ",", &next), nullptr);
  EXPECT_EQ(next, nullptr);
}

TEST(StrSep, KeepsEmptyFields) {
  EXPECT_EQ(fields(gen_strsep, "a,,b", ","), (Fields{"a", "", "b", "(null)"}));
  EXPECT_EQ(fields(gen_strsep, ",a", ","), (Fields{"", "a", "(null)"}));
  // A trailing delimiter leaves an empty rest, which gives no field.
  EXPECT_EQ(fields(gen_strsep, "a,", ","), (Fields{"a", "(null)"}));
  EXPECT_EQ(fields(gen_strsep, "a;b,c", ",;"), (Fields{"a", "b", "c", "(null)"}));
}

TEST(StrSep, NullOrEmptyTextLeavesNextAloneAndEmptyDelimitersGiveNull) {
  char text[] = "a,b";
  char* next = text;
  EXPECT_EQ(gen_strsep(nullptr, ",", &next), nullptr);
  EXPECT_EQ(next, text);
  char empty[] = "";
  EXPECT_EQ(gen_strsep(empty, ",", &next), nullptr);
  EXPECT_EQ(next, text);
  // Empty delimiters yield no field and drop the rest, but the text itself must stay uncut.
  EXPECT_EQ(gen_strsep(text, "", &next), nullptr);
  EXPECT_EQ(next, nullptr);
  EXPECT_STREQ(text, "a,b");
}

struct SplitCase {
  const char* line;
  const char* word;
  // Lies just past the single space that ended the word. In "a  b" it is 2, so the second space
  // stays in the rest and would yield an empty word next, as " a" does.
  int64_t rest;  // offset in line, or none
};

TEST(SplitWord, Table) {
  // Backslashes pair up before a quote is judged. In a\"b c\" d the quote is escaped, so the space
  // at 4 ends the word and the rest is at 5. In a\\"b c" d the two backslashes cancel out, the
  // quote opens a group, and the word runs to the space at 8.
  const SplitCase cases[] = {
      {"a b", "a", 2},
      {"alone", "alone", none},
      {"", "", none},
      {" a", "", 1},
      {"a  b", "a", 2},
      {"a\tb c", "a\tb", 4},               // only a space ends a word
      {"\"a b\" c", "a b", 6},             // quotes group and come off
      {"\"a b\"", "a b", none},
      {"x\"a b\"y z", "x\"a b\"y", 8},     // inner quotes stay
      {"\"", "", none},                    // a lone quote is the empty word
      {"\"\" x", "", 3},
      {"\"\"a\"\" x", "a", 6},             // quoted twice over: both pairs come off
      {"\"\"\" x", "\"\"\" x", none},       // an open quote swallows the space
      {"\"\"\"\" x", "", 5},
      {"a\\\"b c\\\" d", "a\\\"b", 5},     // backslash pairs stay in the word
      {"\"a\\\" b\" c", "a\\\" b", 8},
      {"a\\\\\"b c\" d", "a\\\\\"b c\"", 9},
      {"a\\b c", "a\\b", 4},
  };
  for (const SplitCase& c : cases) {
    char* word = nullptr;
    // Preset to the line's start, so a call that fails to set it shows up as 0, a value no case
    // expects.
    const char* rest = c.line;
    gen_split_word(c.line, &word, &rest);
    EXPECT_EQ(take(word), c.word) << c.line;
    EXPECT_EQ(rest == nullptr ? none : rest - c.line, c.rest) << c.line;
  }
}

TEST(Urls, Recognition) {
  const struct {
    const char* name;
    int url;
  } cases[] = {
      {"ab://cd/ef", 1}, {"C://x", 1},      {"http://host", 1}, {"a/b://c", 0},
      {"a:b://c", 0},    {"ab:/cd", 0},     {"ab:cd", 0},       {"abcd", 0},
      {"://x", 1},       {"ab://", 1},      {"", 0},            {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gen_isurl(c.name), c.url) << show(c.name);
}

TEST(Urls, Parts) {
  const char* url = "ab://cd/ef";
  uint64_t length = 99;
  // The mark starts at 2 and is three characters long, so the host is at 5. It is two long, which
  // puts the path at 7, with its slash included.
  EXPECT_EQ(gen_url_host(url, &length), url + 5);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(gen_url_path(url), url + 7);
  EXPECT_EQ(take(gen_url_scheme(url)), "ab");
  EXPECT_EQ(take(gen_url_hostdup(url)), "cd");

  const char* bare = "http://host";
  EXPECT_EQ(gen_url_host(bare, &length), bare + 7);
  EXPECT_EQ(length, 4u);
  // Without a path the result points at the terminator, 7 + 4 = 11, and is not null.
  EXPECT_EQ(gen_url_path(bare), bare + 11);
  EXPECT_EQ(take(gen_url_hostdup(bare)), "host");

  // Only the first mark counts; the later one belongs to the path, which starts at 4.
  const char* empty_scheme = "://x/y://z";
  EXPECT_EQ(take(gen_url_scheme(empty_scheme)), "");
  EXPECT_EQ(gen_url_path(empty_scheme), empty_scheme + 4);
}

TEST(Urls, NoMarkGivesNull) {
  uint64_t length = 99;
  // The cast gives the list a single element type; a bare nullptr would not match the strings.
  for (const char* name : {"plain/path", "a:/b", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(gen_url_host(name, &length), nullptr) << show(name);
    // A failing call must leave the caller's length alone.
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(gen_url_path(name), nullptr) << show(name);
    EXPECT_EQ(gen_url_hostdup(name), nullptr) << show(name);
    EXPECT_EQ(gen_url_scheme(name), nullptr) << show(name);
  }
}

}  // namespace
