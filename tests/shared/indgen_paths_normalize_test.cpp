/*
 * Checks normalising a path in place, the separator setting it writes, and moving the rest of a
 * text to the left. Each table path is copied into its own block by normalized, rewritten there
 * and compared. The expected texts use the backslash, and with_path_separator converts them for
 * the tests that set the slash.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/plat_path.h"
#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "support/owned_text.h"

namespace {

using ktxtest::take;

// The path normalised in a new block of its exact size, so that a normaliser writing past
// the text is caught by the sanitizers.
std::string normalized(const char* path, char* (*normalize)(char*)) {
  char* copy = gen_strdup(path);
  // The function must return its argument, since the text is rewritten in the caller's block and
  // that block is the one to release.
  EXPECT_EQ(normalize(copy), copy);
  return *take(copy);
}

struct NormCase {
  const char* path;
  const char* windows;  // the result with '\\' as the path separator
};

// A ".." folds the component before it, is dropped at a root and is kept where nothing is left to
// fold: "c:x/../.." folds x and then keeps "C:..", while "C:\a\..\.." stops at "C:\". A leading
// "./" stays unless ".." follows it, and the drive letter is raised to upper case.
constexpr NormCase windows_cases[] = {
    {"a/b/../c", "a\\c"},
    {"a//b", "a\\b"},
    {"./a", ".\\a"},
    {"./", ".\\"},
    {"./../x", "..\\x"},
    {"./a/../b", ".\\b"},
    {"../a/../b", "..\\b"},
    {"../..", "..\\.."},
    {"a/../..", ".."},
    {"/a/../../b", "\\b"},
    {"/..", "\\"},
    {"/../a", "\\a"},
    {"/..a/b", "\\..a\\b"},
    {"c:/x", "C:\\x"},
    {"C:\\a\\..\\..", "C:\\"},
    {"c:x/../..", "C:.."},
    {"C:", "C:"},
    {"\\\\srv\\share\\..\\x", "\\\\srv\\x"},
    {"//srv", "\\\\srv"},
    {"a/b/", "a\\b\\"},
    {"a/b//", "a\\b\\"},
    {"a/b/./", "a\\b\\"},
    {"x/./", "x\\"},
    {"a/./b/.", "a\\b"},
    {"a/b/c/..", "a\\b"},
    {"a/b/c/../../d", "a\\d"},
    {"a/..", ""},
    {"a/../", ""},
    {"", ""},
};

TEST(NormPath, WindowsFormWritesTheBackslashSeparator) {
  PathSeparatorScope separator('\\');
  for (const NormCase& c : windows_cases) {
    EXPECT_EQ(normalized(c.path, gen_normpath), c.windows) << c.path;
  }
}

TEST(NormPath, WindowsFormWritesTheSlashSeparator) {
  PathSeparatorScope separator('/');
  for (const NormCase& c : windows_cases) {
    EXPECT_EQ(normalized(c.path, gen_normpath), *with_path_separator(c.windows, '/')) << c.path;
    EXPECT_EQ(normalized(c.path, gen_normpath_dos), *with_path_separator(c.windows, '/')) << c.path;
  }
}

TEST(NormPath, NullIsLeftAlone) {
  EXPECT_EQ(gen_normpath(nullptr), nullptr);
  EXPECT_EQ(gen_normpath_plain(nullptr), nullptr);
}

TEST(NormPath, PlainFormKnowsNoPrefixAndKeepsBackslashes) {
  PathSeparatorScope separator('\\');
  // The windows field holds the plain result here, which uses '/' although the separator is set to
  // the backslash. Two leading slashes stay, three become one.
  const NormCase cases[] = {
      {"//x", "//x"},
      {"///x", "/x"},
      {"a//b", "a/b"},
      {"a\\b\\..\\c", "a\\b\\..\\c"},
      {"a/../b\\c", "b\\c"},
      {"c:/x", "c:/x"},
      // The drive is an ordinary component here, so ".." may fold it away.
      {"C:/a/../..", ""},
      {"/a/../../b", "/b"},
  };
  for (const NormCase& c : cases) {
    EXPECT_EQ(normalized(c.path, gen_normpath_plain), c.windows) << c.path;
  }
}

// This holds after other tests in the same process only if they have put the setting back.
TEST(PathSeparator, StartsAsThePlatformDefault) {
  EXPECT_EQ(gen_getpathsep(), plat::default_path_separator);
}

// The setter returns its argument even when it refuses it, so only gen_getpathsep tells whether
// the setting changed.
TEST(PathSeparator, AcceptsOnlySlashAndBackslash) {
  PathSeparatorScope scope('/');
  EXPECT_EQ(gen_setpathsep('\\'), '\\');
  EXPECT_EQ(gen_getpathsep(), '\\');
  EXPECT_EQ(gen_setpathsep(':'), ':');
  EXPECT_EQ(gen_getpathsep(), '\\');
  EXPECT_EQ(gen_setpathsep('/'), '/');
  EXPECT_EQ(gen_getpathsep(), '/');
  EXPECT_EQ(gen_setpathsep('\0'), '\0');
  EXPECT_EQ(gen_getpathsep(), '/');
}

TEST(StrMove, ShiftsTheRestOfATextLeft) {
  char text[] = "abcdef";
  // Source and target overlap, and the terminating NUL moves too: "def" goes over "bcdef" and
  // leaves "adef". In the second call text + 4 is that NUL, so the text becomes empty.
  EXPECT_EQ(gen_strmove(text + 1, text + 3), text + 1);
  EXPECT_STREQ(text, "adef");
  EXPECT_EQ(gen_strmove(text, text + 4), text);
  EXPECT_STREQ(text, "");
}

}  // namespace
