/*
 * Checks how a path is taken apart into its directory, first component and last component, and how
 * names are classed as absolute or bare. Functions that return a pointer into their argument are
 * compared by offset through offset_in, and those that return a new text through take. Variants of
 * a function run over the same rows, with a second expected column where their rules differ.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/indgen.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;
using ktxtest::take;
using ktxtest::text_or_null;

// A real offset is zero or more, so -1 cannot be mistaken for one.
constexpr int none = -1;

// The position of a pointer into text, or none for null.
int offset_in(const char* text, const char* pointer) {
  // The subtraction is defined only because both pointers lie in the same text; callers pass the
  // same c.path to both sides.
  return pointer == nullptr ? none : static_cast<int>(pointer - text);
}

struct DirCase {
  const char* path;
  const char* dir;
};

// The cut is at the last '/', '\' or colon. A separator there is dropped unless it is the root, so
// "C:\a" gives "C:\" but "C:\a\b" gives "C:\a", and a colon is kept, as in "x:y:". With nothing to
// cut at the result is null, not an empty text.
TEST(PathParts, DirnameKeepsRootsAndDrives) {
  const DirCase cases[] = {
      {"a/b", "a"},
      {"/a", "/"},
      {"/", "/"},
      {"C:a", "C:"},
      {"C:\\a", "C:\\"},
      {"C:\\a\\b", "C:\\a"},
      {"a:/", "a:/"},
      {"x:y:z", "x:y:"},
      {"a/b\\c", "a/b"},
      {"a/", "a"},
      {"\\\\srv\\s", "\\\\srv"},
      {"a", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const DirCase& c : cases) {
    EXPECT_EQ(take(gen_dirname(c.path)), text_or_null(c.dir)) << show(c.path);
    EXPECT_EQ(take(gen_dirname2(c.path)), text_or_null(c.dir)) << show(c.path);
  }
}

struct BaseCase {
  const char* path;
  int base;      // offset of gen_basename
  int base_any;  // offset of gen_basename_any
};

// gen_basename takes a colon as a divider only after a single leading letter, the other two after
// anything: "ab:c" gives 0 and 3, "a/b:c" gives 2 and 4.
TEST(PathParts, BasenamePointsIntoThePath) {
  const BaseCase cases[] = {
      {"C:x", 2, 2},  {"x:y", 2, 2}, {"a/b\\c", 4, 4},      {":x", 0, 1},
      {"ab:c", 0, 3}, {"1:x", 0, 2}, {"a/b:c", 2, 4},       {"a/", 2, 2},
      {"abc", 0, 0},  {"", 0, 0},    {nullptr, none, none},
  };
  for (const BaseCase& c : cases) {
    EXPECT_EQ(offset_in(c.path, gen_basename(c.path)), c.base) << show(c.path);
    EXPECT_EQ(offset_in(c.path, gen_basename_any(c.path)), c.base_any) << show(c.path);
    EXPECT_EQ(offset_in(c.path, gen_basename_any2(c.path)), c.base_any) << show(c.path);
  }
}

struct CompCase {
  const char* path;
  int end;  // offset of gen_path_comp_end
  const char* first;
};

// The end is the separator after the first component, or the place just past a colon, as 3 for
// "ab:c/d". When no separator follows the component, the last leading one is reported instead:
// "/abc" gives 0 although its first component is "abc".
TEST(PathParts, FirstComponentAndItsEnd) {
  const CompCase cases[] = {
      {"a/b", 1, "a"},   {"/a/b", 2, "a"},     {"\\\\a\\b", 3, "a"}, {"C:x", 2, "C:"},
      {"C:/x", 2, "C:"}, {"ab:c/d", 3, "ab:"}, {"/abc", 0, "abc"},   {"//abc", 1, "abc"},
      {"//", 1, ""},     {"abc", none, "abc"}, {"", none, ""},       {nullptr, none, nullptr},
  };
  for (const CompCase& c : cases) {
    EXPECT_EQ(offset_in(c.path, gen_path_comp_end(c.path)), c.end) << show(c.path);
    EXPECT_EQ(take(gen_path_firstcomp(c.path)), text_or_null(c.first)) << show(c.path);
  }
}

struct AbsCase {
  const char* path;
  int absolute;
  int loose;
};

// The strict forms want "~" alone or before a separator; the loose one accepts "~x" as well. A
// digit counts as a drive, so "1:x" is absolute.
TEST(PathParts, AbsoluteNames) {
  const AbsCase cases[] = {
      {"/x", 1, 1},  {"\\x", 1, 1},  {"C:x", 1, 1},   {"1:x", 1, 1}, {"~", 1, 1},
      {"~/x", 1, 1}, {"~\\x", 1, 1}, {"~x", 0, 1},    {"x", 0, 0},   {"x/y", 0, 0},
      {"./x", 0, 0}, {"", 0, 0},     {nullptr, 0, 0},
  };
  for (const AbsCase& c : cases) {
    EXPECT_EQ(gen_isabspath(c.path), c.absolute) << show(c.path);
    EXPECT_EQ(gen_isabspath_byte(c.path), c.absolute) << show(c.path);
    EXPECT_EQ(gen_isabspath_alt(c.path), c.absolute) << show(c.path);
    EXPECT_EQ(gen_isabspath_loose(c.path), c.loose) << show(c.path);
  }
}

struct BareCase {
  const char* path;
  int bare;
  int bare_any;
};

// Only the "_any" forms let the colon in "ab:c" spoil a bare name; a drive colon spoils it for all
// three. An empty name is not bare.
TEST(PathParts, BareNamesHaveNoDirectoryPart) {
  const BareCase cases[] = {
      {"a", 1, 1},  {"ab:c", 1, 0}, {"a/b", 0, 0},   {"C:x", 0, 0},
      {"a/", 0, 0}, {"", 0, 0},     {nullptr, 0, 0},
  };
  for (const BareCase& c : cases) {
    EXPECT_EQ(gen_isbarename(c.path), c.bare) << show(c.path);
    EXPECT_EQ(gen_isbarename_any(c.path), c.bare_any) << show(c.path);
    EXPECT_EQ(gen_isbarename_any2(c.path), c.bare_any) << show(c.path);
  }
}

TEST(PathParts, BasenameIsComparesWithCase) {
  EXPECT_EQ(gen_basename_is("a/b", "b"), 1);
  EXPECT_EQ(gen_basename_is("C:x", "x"), 1);
  EXPECT_EQ(gen_basename_is("a/B", "b"), 0);
  EXPECT_EQ(gen_basename_is("a/bc", "b"), 0);
  // An empty last component matches nothing, not even an empty name.
  EXPECT_EQ(gen_basename_is("a/", ""), 0);
  EXPECT_EQ(gen_basename_is("a/b", nullptr), 0);
  EXPECT_EQ(gen_basename_is(nullptr, "b"), 0);
}

}  // namespace
