/*
 * Runs tables of path parts through the joining functions and through the one that builds a file
 * name from directory, stem, suffix and extension. Each function returns a new text, so results
 * pass through take and are compared with text_or_null, which lets a null entry stand for a null
 * result. The path separator is shared state: each test sets it with a PathSeparatorScope before
 * its first call, because the expected texts spell it out. Two tests also count releases, to pin
 * down that the "_free" forms consume the directory argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"

namespace {

using ktxtest::record_allocations;
using ktxtest::show;
using ktxtest::take;
using ktxtest::text_or_null;

struct JoinCase {
  const char* dir;
  const char* name;
  const char* joined;  // with '\\' as the path separator
  bool copied;         // a plain copy of an argument, not normalised
};

// A copied row comes back byte for byte: a rooted or drive name drops the dir, and a null or empty
// dir gives the name as it stands, so "b/./c" keeps its dot. A "~" is an ordinary component here,
// and "a" with "~/x" gives "a\~\x".
constexpr JoinCase join_cases[] = {
    {"a", "b", "a\\b", false},         {"a/", "b", "a\\b", false},
    {"a\\", "b", "a\\b", false},       {"C:/x", "y", "C:\\x\\y", false},
    {"a/./b", nullptr, "a\\b", false}, {"a", "", "a", false},
    {"a", "~/x", "a\\~\\x", false},    {"a", "~", "a\\~", false},
    {"a", "..", ".", false},           {"a/b", "../../..", "..", false},
    {"a", "/b", "/b", true},           {"a", "\\\\srv\\s", "\\\\srv\\s", true},
    {"a", "C:x", "C:x", true},         {"", "b/./c", "b/./c", true},
    {nullptr, "b/./c", "b/./c", true}, {"", nullptr, nullptr, true},
    {nullptr, nullptr, nullptr, true},
};

TEST(JoinPath, JoinsWithTheBackslashSeparator) {
  PathSeparatorScope separator('\\');
  for (const JoinCase& c : join_cases) {
    EXPECT_EQ(take(gen_joinpath(c.dir, c.name)), text_or_null(c.joined))
        << show(c.dir) << show(c.name);
    EXPECT_EQ(take(gen_joinpath1(c.dir, c.name, 1)), text_or_null(c.joined));
  }
}

TEST(JoinPath, JoinsWithTheSlashSeparator) {
  PathSeparatorScope separator('/');
  for (const JoinCase& c : join_cases) {
    // Copied rows keep their own separators under either setting, so "\\srv\s" is expected
    // unchanged while "a\b" is expected as "a/b".
    auto expected = c.copied ? text_or_null(c.joined) : with_path_separator(c.joined, '/');
    EXPECT_EQ(take(gen_joinpath(c.dir, c.name)), expected) << show(c.dir) << show(c.name);
  }
}

TEST(JoinPath, FreeFormReleasesTheDirAfterJoining) {
  PathSeparatorScope separator('\\');
  char* dir = gen_strdup("a/b");
  char* joined = nullptr;
  // Only the join runs inside the lambda, so neither the gen_strdup before it nor the later
  // release of the result enters the count.
  auto record = record_allocations([&] { joined = gen_joinpath_free(dir, "c"); });
  EXPECT_EQ(record.releases, 1);
  // The addresses are compared, not the texts: dir has been released by now and must not be read.
  EXPECT_EQ(record.last_released, dir);
  EXPECT_EQ(take(joined), "a\\b\\c");
  EXPECT_EQ(gen_joinpath_free(nullptr, nullptr), nullptr);
}

// Unlike gen_joinpath, a name of "~" or "~/x" wins over the dir, and a null or empty name returns
// the dir without normalising it, so "a/./b" stays. "~x" is no home name and is joined.
TEST(JoinPath, UnlessAbsKeepsAbsoluteAndHomeNames) {
  PathSeparatorScope separator('\\');
  const JoinCase cases[] = {
      {"a", "~/x", "~/x", true},         {"a", "~", "~", true},
      {"a", "/b", "/b", true},           {"a/b", "", "a/b", true},
      {"a/./b", nullptr, "a/./b", true}, {nullptr, "", nullptr, true},
      {"", "x/./y", "x/./y", true},      {"a/./", "b", "a\\b", false},
      {"a", "~x", "a\\~x", false},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(take(gen_joinpath_unless_abs(c.dir, c.name)), text_or_null(c.joined))
        << show(c.dir) << show(c.name);
  }
  char* dir = gen_strdup("a");
  char* joined = nullptr;
  // The dir is released once even though "~" wins and nothing of the dir reaches the result.
  auto record = record_allocations([&] { joined = gen_joinpath_unless_abs_free(dir, "~"); });
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(record.last_released, dir);
  EXPECT_EQ(take(joined), "~");
}

struct Join3Case {
  const char* dir;
  const char* a;
  const char* b;
  const char* c;
  const char* unless_abs;  // gen_joinpath3_unless_abs(dir, a, b)
  const char* join3;       // gen_joinpath3(dir, a, b)
  const char* join4;       // gen_joinpath4(dir, a, b, c)
};

// The third row separates the functions: for "d", "a", "~/x" the first keeps "~/x", gen_joinpath3
// joins it as an ordinary name, and gen_joinpath4 starts over at "~" once "y" follows. A last part
// that is absolute is copied, as "/y" shows, while "/abs" is normalised because "x" is joined to
// it.
TEST(JoinPath, ThreeAndFourPartsLetAbsolutePartsStartOver) {
  PathSeparatorScope separator('\\');
  const Join3Case cases[] = {
      {"d", "a", "b", "c", "d\\a\\b", "d\\a\\b", "d\\a\\b\\c"},
      {"d", "/abs", "x", "y", "\\abs\\x", "\\abs\\x", "\\abs\\x\\y"},
      {"d", "a", "~/x", "y", "~/x", "d\\a\\~\\x", "~\\x\\y"},
      {"d", "", "x", "/y", "d\\x", "d\\x", "/y"},
      {"d", "a", "", "", "d\\a", "d\\a", "d\\a"},
      {nullptr, "a", "b", nullptr, "a\\b", "a\\b", "a\\b"},
  };
  for (const Join3Case& c : cases) {
    std::string where = show(c.dir) + show(c.a) + show(c.b) + show(c.c);
    EXPECT_EQ(take(gen_joinpath3_unless_abs(c.dir, c.a, c.b)), text_or_null(c.unless_abs)) << where;
    EXPECT_EQ(take(gen_joinpath3(c.dir, c.a, c.b)), text_or_null(c.join3)) << where;
    EXPECT_EQ(take(gen_joinpath4(c.dir, c.a, c.b, c.c)), text_or_null(c.join4)) << where;
  }
}

struct MakeCase {
  const char* dir;
  const char* name;
  const char* suffix;
  const char* ext;
  const char* made;
};

// The name loses its directory and its last extension: "f.tar.gz" leaves "f.tar". An ext gets a
// dot unless it brings one, an empty ext still adds the dot, and a null ext adds nothing. With a
// null name the suffix and the dot go too, so "d", "s" and "o" make "d\o".
TEST(MakePath, BuildsDirStemSuffixAndExtension) {
  PathSeparatorScope separator('\\');
  const MakeCase cases[] = {
      {"d/x", "src/f.c", "_1", ".o", "d\\x\\f_1.o"},
      {"d/", "f", nullptr, nullptr, "d\\f"},
      {"", "a/./f", nullptr, "h", "f.h"},
      {"d", ".profile", nullptr, "x", "d\\.x"},
      {"d", "f.tar.gz", nullptr, "", "d\\f.tar."},
      {nullptr, "src/f.c", nullptr, "o", "f.o"},
      {nullptr, "a/b.c", "_x", nullptr, "b_x"},
      {nullptr, "C:f.c", nullptr, "h", "f.h"},
      {nullptr, "x/../f", nullptr, nullptr, "f"},
      {"d", nullptr, "s", "o", "d\\o"},
      {nullptr, nullptr, "s", "o", "o"},
  };
  for (const MakeCase& c : cases) {
    EXPECT_EQ(take(gen_makepath(c.dir, c.name, c.suffix, c.ext)), text_or_null(c.made))
        << show(c.dir) << show(c.name) << show(c.suffix) << show(c.ext);
  }
}

// The suffix takes part in the normalising when there is a dir: "f" with "//" ends in one
// separator. Without a dir, "/x/../y" is appended untouched.
TEST(MakePath, NormalisesOnlyWithADir) {
  PathSeparatorScope separator('\\');
  EXPECT_EQ(take(gen_makepath("a/b/../c", "f", "//", nullptr)), "a\\c\\f\\");
  EXPECT_EQ(take(gen_makepath(nullptr, "f", "/x/../y", nullptr)), "f/x/../y");
}

}  // namespace
