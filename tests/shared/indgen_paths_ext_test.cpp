/*
 * Checks the functions that find, compare, add and replace the extension of a file name. Tables
 * pair names with expected results, using null for no extension and an empty string for a name
 * that ends in a dot. Slash, backslash and the drive colon all start a new base name, and dots
 * before them do not count. Versioned shared libraries are the special case: gen_getext looks past
 * the version numbers, but gen_replaceext does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/indgen.h"
#include "support/env_guard.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;
using ktxtest::take;
using ktxtest::text_or_null;

struct ExtCase {
  const char* name;
  const char* ext;
};

TEST(PathExt, GetextFindsTheLastExtensionOfTheBaseName) {
  // These names miss the version rule, so the part after the last dot counts: "libm.so.6.1.2" has
  // three numbers, "6a" is not a number, "so6" is not "so", and "so.6" has nothing before its
  // "so".
  const ExtCase cases[] = {
      {"file.tar.gz", "gz"}, {"dir.d/file", nullptr}, {"file.", ""},        {".profile", "profile"},
      {"a\\b.c", "c"},       {"C:f.x", "x"},          {"libm.so.6a", "6a"}, {"lib.xo.6", "6"},
      {"lib.so6.1", "1"},    {"so.6", "6"},           {"1111.1", "1"},      {"libm.so.6.1.2", "2"},
      {"", nullptr},         {nullptr, nullptr},
  };
  for (const ExtCase& c : cases) {
    const char* ext = gen_getext(c.name);
    EXPECT_EQ(text_or_null(ext), text_or_null(c.ext)) << show(c.name);
    if (ext != nullptr) {
      // The result points into the name itself: for "file.tar.gz" that is offset 11 - 2 = 9.
      EXPECT_EQ(ext, c.name + std::string(c.name).size() - std::string(c.ext).size());
    }
  }
}

TEST(PathExt, VersionedSharedLibrariesGiveTheirKind) {
  // One or two version numbers are passed over. "so" is not the tail of "libm.so.6", so the
  // position check of the test above would not hold here.
  const ExtCase cases[] = {
      {"libm.so.6", "so"}, {"libm.so.6.1", "so"}, {"liba.sa.2", "sa"},   {"libx.so.12", "so"},
      {"a.so.6", "so"},    {"x/libm.so.6", "so"}, {"C:libm.so.6", "so"},
  };
  for (const ExtCase& c : cases) {
    EXPECT_EQ(text_or_null(gen_getext(c.name)), text_or_null(c.ext)) << show(c.name);
  }
}

TEST(PathExt, StemLengthAndSameStem) {
  // Counts from the start of the base name to its last dot, so "a.b.c" gives 3 and "d.x/f" gives
  // 1.
  EXPECT_EQ(gen_stemlen("a.b.c"), 3);
  EXPECT_EQ(gen_stemlen("abc"), 3);
  EXPECT_EQ(gen_stemlen(".x"), 0);
  EXPECT_EQ(gen_stemlen("d.x/f"), 1);
  EXPECT_EQ(gen_stemlen(""), 0);
  EXPECT_EQ(gen_stemlen(nullptr), 0);

  EXPECT_EQ(gen_samestem("a/f.c", "b\\f.h"), 1);
  EXPECT_EQ(gen_samestem("f", "f.c"), 1);
  EXPECT_EQ(gen_samestem("d.x/f", "f"), 1);
  EXPECT_EQ(gen_samestem("f.c", "F.c"), 0);
  // Tried in both orders, so a comparison that stops at the end of the shorter stem would be
  // noticed.
  EXPECT_EQ(gen_samestem("fo.c", "f.c"), 0);
  EXPECT_EQ(gen_samestem("f.c", "fo.c"), 0);
  EXPECT_EQ(gen_samestem(nullptr, "f"), 0);
  EXPECT_EQ(gen_samestem("f", nullptr), 0);
}

struct HasExtCase {
  const char* name;
  const char* ext;
  int has;
};

TEST(PathExt, HasextIgnoresCaseAndALeadingDot) {
  // A null extension asks whether the name has one at all. "libm.so.6" answers to "so" and not to
  // "6", in line with gen_getext.
  const HasExtCase cases[] = {
      {"X.C", ".c", 1},       {"x", nullptr, 0},     {"x.y", nullptr, 1}, {"x.y", "z", 0},
      {"libm.so.6", "so", 1}, {"libm.so.6", "6", 0}, {"file.", "", 1},    {"file.", ".", 1},
      {"d.x/f", "x", 0},      {nullptr, nullptr, 0},
  };
  for (const HasExtCase& c : cases) {
    EXPECT_EQ(gen_hasext(c.name, c.ext), c.has) << show(c.name) << show(c.ext);
    EXPECT_EQ(gen_hasext2(c.name, c.ext), c.has) << show(c.name) << show(c.ext);
  }
}

struct ChangeCase {
  const char* name;
  const char* ext;
  const char* result;
};

TEST(PathExt, AddextAppendsTheExtension) {
  // A null name gives the extension without its dot, while an empty name keeps the dot: "c"
  // against ".c". An existing extension stays, so "f.a" with "b" gives "f.a.b".
  const ChangeCase cases[] = {
      {nullptr, nullptr, nullptr}, {nullptr, ".c", "c"},  {"f", nullptr, "f"},
      {"f", ".c", "f.c"},          {"f.a", "b", "f.a.b"}, {"", "c", ".c"},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(take(gen_addext(c.name, c.ext)), text_or_null(c.result))
        << show(c.name) << show(c.ext);
  }
}

TEST(PathExt, ReplaceextChangesOnlyTheBaseNamesExtension) {
  // Only what follows the last dot is replaced, so "libm.so.6" becomes "libm.so.x". A null
  // extension removes the old one with its dot.
  const ChangeCase cases[] = {
      {"d.x/f.txt", "obj", "d.x/f.obj"},
      {"f", ".o", "f.o"},
      {"f.c", nullptr, "f"},
      {"d.x/f", "o", "d.x/f.o"},
      {"libm.so.6", "x", "libm.so.x"},
      {".profile", "x", ".x"},
      {"C:f.c", "o", "C:f.o"},
      {nullptr, ".o", "o"},
      {nullptr, nullptr, nullptr},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(take(gen_replaceext(c.name, c.ext)), text_or_null(c.result))
        << show(c.name) << show(c.ext);
  }
  // This variant also drops the directory and the drive.
  EXPECT_EQ(take(gen_replaceext_base("d.x/f.txt", "obj")), "f.obj");
  EXPECT_EQ(take(gen_replaceext_base("C:f", ".o")), "f.o");
  EXPECT_EQ(take(gen_replaceext_base(nullptr, "o")), "o");
}

TEST(PathExt, SymfilenameTakesItsExtensionFromTheEnvironment) {
  struct SymCase {
    const char* value;  // null: unset
    const char* result;
  };
  // Unset and empty both fall back to "sym". At most two leading dots are dropped before one is
  // put in: "..dbg" gives ".dbg", but "...dbg" keeps its third dot and gives "..dbg".
  const SymCase cases[] = {
      {nullptr, "d/f.sym"}, {"", "d/f.sym"},      {".dbg", "d/f.dbg"},
      {"dbg", "d/f.dbg"},   {"..dbg", "d/f.dbg"}, {"...dbg", "d/f..dbg"},
  };
  for (const SymCase& c : cases) {
    ktxtest::EnvGuard env;
    if (c.value == nullptr) {
      env.unset("DIZEVORO");
    } else {
      env.set("DIZEVORO", c.value);
    }
    EXPECT_EQ(take(gen_symfilename("d/f.c")), c.result) << show(c.value);
  }
}

}  // namespace
