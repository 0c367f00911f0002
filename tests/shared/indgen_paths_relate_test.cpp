/*
 * Checks the functions that relate two paths: equality, same directory, child or below, matching
 * tail, shared leading directories, and the relative path from one to the other. Rows hold both
 * paths and the expected result, with null arguments among them in most tables. The separator
 * setting matters in two places: tail matching must give the same answer under both settings, and
 * gen_relpath writes the current separator whenever it has to climb.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;
using ktxtest::take;
using ktxtest::text_or_null;

// In the child and below tests a is the directory and b the path looked for under it.
struct PairCase {
  const char* a;
  const char* b;
  int result;
};

TEST(PathRelate, PathequalFoldsAsciiCaseOnly) {
  EXPECT_EQ(gen_pathequal("C:/Dir", "c:/dIR"), 1);
  EXPECT_EQ(gen_pathequal("a/b", "a\\b"), 0);
  EXPECT_EQ(gen_pathequal(nullptr, nullptr), 1);
  EXPECT_EQ(gen_pathequal("", nullptr), 0);
}

// The first difference must lie after the last divider, so "x/a" and "x/ab" pass and "xa/b" and
// "xb/b" fail. Case is folded, but '/' and '\' count as different, and a drive is part of the
// directory.
TEST(PathRelate, SamedirAllowsADifferentLastComponent) {
  const PairCase cases[] = {
      {"a/b", "a/c", 1},   {"a/b", "a/B", 1},   {"A/b", "a/c", 1},  {"x/a", "x/ab", 1},
      {"ab", "ac", 1},     {"a/b", "a/b", 1},   {"C:a", "C:b", 1},  {"a/b", "a/c/d", 0},
      {"a/b/c", "a/b", 0}, {"xa/b", "xb/b", 0}, {"a/b", "a\\b", 0}, {"C:a", "D:a", 0},
      {nullptr, "a", 0},   {"a", nullptr, 0},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(gen_path_samedir(c.a, c.b), c.result) << show(c.a) << show(c.b);
  }
}

// A doubled separator counts as one, so "a//b" is a child of "a". "a/" is not, because no
// component follows, and the empty dir has both "b" and "/b" as children.
TEST(PathRelate, IschildWantsExactlyOneMoreComponent) {
  const PairCase cases[] = {
      {"a", "a/b", 1},  {"A", "a\\b", 1}, {"a", "a//b", 1},  {"a/", "a/b", 1},  {"", "b", 1},
      {"", "/b", 1},    {"a", "ab", 0},   {"a", "a/b/c", 0}, {"a", "a/", 0},    {"a", "a", 0},
      {"a", "a/C:", 0}, {"a/b", "a", 0},  {nullptr, "a", 0}, {"a", nullptr, 0},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(gen_path_ischild(c.a, c.b), c.result) << show(c.a) << show(c.b);
  }
}

// Depth does not matter here and the separator alone is enough: "a/" is below "a". The empty dir
// needs it too, so "/x" is below "" but "x" is not, unlike in gen_path_ischild.
TEST(PathRelate, IsbelowWantsASeparatorAfterTheDir) {
  const PairCase cases[] = {
      {"a", "a/b/c", 1}, {"a", "a/", 1},    {"a/", "a/x", 1},  {"A", "a\\b", 1},
      {"", "/x", 1},     {"a", "ab", 0},    {"a", "a", 0},     {"", "x", 0},
      {"a/b", "a", 0},   {nullptr, "a", 0}, {"a", nullptr, 0},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(gen_path_isbelow(c.a, c.b), c.result) << show(c.a) << show(c.b);
  }
}

struct TailCase {
  const char* path;
  const char* tail;
  // A nonzero value turns case folding off: "Y.C" matches "y.c" with 0 but not with 1.
  unsigned char exact_case;
  int result;
};

// Leading "./" and "../" parts of the tail are skipped, but ".a" is a name and must match. Folding
// comes before matching, so "x/a/../b" ends with "x/b". A match must begin at a component, which
// is why "yy/z.c" does not end with "y/z.c".
TEST(PathRelate, EndswithMatchesWholeComponentsInBothSeparators) {
  const TailCase cases[] = {
      {"C:/x/y/z.c", "y/z.c", 0, 1},
      {"C:/x/yy/z.c", "y/z.c", 0, 0},
      {"z.c", "x/z.c", 0, 0},
      {"C:/X/Y.C", "y.c", 0, 1},
      {"C:/X/Y.C", "y.c", 1, 0},
      {"x/a/b.c", "a/b.c", 1, 1},
      {"x/a/b.c", "./a/b.c", 0, 1},
      {"x/a/b.c", "../a/b.c", 0, 1},
      {"x/a/b.c", "./../a/b.c", 0, 1},
      {"x/a/b.c", ".a/b.c", 0, 0},
      {"a/b.c", "a\\b.c", 0, 1},
      {"a/b", "/a/b", 0, 1},
      {"a", "a", 0, 1},
      {"x/a/../b", "x/b", 0, 1},
      {nullptr, "a", 0, 0},
      {"a", nullptr, 0, 0},
  };
  for (char separator : {'\\', '/'}) {
    PathSeparatorScope scope(separator);
    for (const TailCase& c : cases) {
      EXPECT_EQ(gen_path_endswith(c.path, c.tail, c.exact_case), c.result)
          << show(c.path) << show(c.tail) << " separator " << separator;
    }
  }
}

// A leading or trailing separator adds no level, but a doubled one inside counts an empty level:
// "a//b" gives 3.
TEST(PathRelate, LevelsCountDirectories) {
  struct LevelCase {
    const char* text;
    int32_t levels;
  };
  const LevelCase cases[] = {
      {"a", 1}, {"a/b", 2}, {"a/b/", 2}, {"a//b", 3}, {"/a", 1},
      {"/", 1}, {"a/", 1},  {"a\\b", 2}, {"", 0},     {nullptr, 0},
  };
  for (const LevelCase& c : cases) {
    EXPECT_EQ(gen_path_levels(c.text), c.levels) << show(c.text);
  }
}

struct StripCase {
  const char* from;
  const char* to;
  int stripped;
  int from_rest;  // offsets of the remainders when stripped
  int to_rest;
};

// "C:/a/b" and "C:/a/c/d" both stop at 5, just past "C:/a/". A path that ends at the shared
// directory stops at its NUL, so "C:/a" gives 4 while "C:/a/b" gives 5. Sharing only "/" is not
// enough for "/x" and "/y", but sharing "X:/" is.
TEST(PathRelate, StripCommonMovesPastSharedDirectories) {
  const StripCase cases[] = {
      {"C:/a/b", "C:/a/c/d", 1, 5, 5}, {"C:/a", "C:/a/b", 1, 4, 5}, {"C:/a/", "C:/a", 1, 5, 4},
      {"C:/A\\b", "c:/a/c", 1, 5, 5},  {"/", "/", 1, 1, 1},         {"C:/a//b", "C:/a//c", 1, 5, 5},
      {"X:/", "X:/b", 1, 3, 3},        {"/x", "/y", 0, 0, 0},       {"/", "/x", 0, 0, 0},
      {"a/b", "a/c", 0, 0, 0},         {"/a/b", "a/b", 0, 0, 0},
  };
  for (const StripCase& c : cases) {
    // The function moves the pointers it is given, so it gets copies and the originals stay as the
    // base for the offsets. Where nothing is stripped, both must still be at offset 0.
    const char* from = c.from;
    const char* to = c.to;
    EXPECT_EQ(gen_path_strip_common(&from, &to), c.stripped) << show(c.from) << show(c.to);
    EXPECT_EQ(from - c.from, c.from_rest) << show(c.from) << show(c.to);
    EXPECT_EQ(to - c.to, c.to_rest) << show(c.from) << show(c.to);
  }
}

struct RelCase {
  const char* from;
  const char* to;
  int32_t max_levels;
  const char* relative;  // with '\\' as the path separator
  bool copied;           // the to remainder as it stands
};

// Each level left in from costs one "..", up to max_levels: from "C:/a/b/c/d" to "C:/a/x" leaves
// "b/c/d", so 3 is enough and 2 gives null. With no level left the rest of to is copied, or "."
// when nothing remains. The pair with "a//" gives null even with 5 levels allowed.
constexpr RelCase rel_cases[] = {
    {"C:/a/b", "C:/a/c/d", 3, "..\\c\\d", false},
    {"C:/a/b/", "C:/a/c", 3, "..\\c", false},
    {"C:/a/b/c", "C:/a", 2, "..\\..", false},
    {"C:/a/b/c/d", "C:/a/x", 3, "..\\..\\..\\x", false},
    {"C:/a/b/c/d/e", "C:/a/x", 4, "..\\..\\..\\..\\x", false},
    {"C:/a", "C:/a/b", 0, "b", true},
    {"C:/a/b", "C:/a/b/c\\d", 0, "c\\d", true},
    {"C:/a", "c:\\A", 0, ".", true},
    {"C:/a/b", "C:/a/c", 0, nullptr, true},
    {"C:/a/b", "C:/a/c", -1, nullptr, true},
    {"C:/a/b/c/d", "C:/a/x", 2, nullptr, true},
    {"C:/a//b", "C:/a//c", 5, nullptr, true},
    {"/x", "/y", 5, nullptr, true},
    {"a/b", "a/c", 5, nullptr, true},
    {"C:/a", "a/c", 5, nullptr, true},
    {nullptr, "C:/a", 5, nullptr, true},
    {"C:/a", nullptr, 5, nullptr, true},
};

TEST(PathRelate, RelpathClimbsWithTheBackslashSeparator) {
  PathSeparatorScope separator('\\');
  for (const RelCase& c : rel_cases) {
    EXPECT_EQ(take(gen_relpath(c.from, c.to, 0, c.max_levels)), text_or_null(c.relative))
        << show(c.from) << show(c.to) << " max " << c.max_levels;
  }
}

TEST(PathRelate, RelpathClimbsWithTheSlashSeparator) {
  PathSeparatorScope separator('/');
  for (const RelCase& c : rel_cases) {
    // A copied rest keeps its own separators, so "c\d" stays as it is under the slash setting too.
    auto expected = c.copied ? text_or_null(c.relative) : with_path_separator(c.relative, '/');
    EXPECT_EQ(take(gen_relpath(c.from, c.to, 0, c.max_levels)), expected)
        << show(c.from) << show(c.to) << " max " << c.max_levels;
  }
}

// With 1 as the third argument "a/b" and "a/c" get a relative path, where 0 gives null. The result
// then carries the current separator even without climbing, as "b/c" shows. Rooted names without a
// drive and null still give null, and the level limit still applies.
TEST(PathRelate, RelpathRetriesRelativeNamesAsFullPaths) {
  for (char separator : {'\\', '/'}) {
    PathSeparatorScope scope(separator);
    std::string up = std::string("..") + separator;
    EXPECT_EQ(take(gen_relpath("a/b", "a/c", 1, 5)), up + "c");
    EXPECT_EQ(take(gen_relpath("a", "a/b/c", 1, 0)), std::string("b") + separator + "c");
    EXPECT_EQ(take(gen_relpath("C:/a/b", "C:/a/c/d", 1, 3)), up + "c" + separator + "d");
    EXPECT_EQ(gen_relpath("/x", "/y", 1, 5), nullptr);
    EXPECT_EQ(gen_relpath("a/b/c/d", "a/x", 1, 2), nullptr);
    EXPECT_EQ(gen_relpath(nullptr, "a", 1, 5), nullptr);
  }
}

}  // namespace
