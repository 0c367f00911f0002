/*
 * Checks the text side of paths: making names full, expanding the tilde, resolving against a base,
 * recognising roots, testing containment and caching the current directory. Most tests walk a
 * table of inputs and expected texts and touch no files. Expected values for relative names are
 * built by below_cwd from the real current directory, so the tests run from wherever they are
 * started. The separator and the home directory are process-wide settings, changed through scope
 * objects that last for one test or block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "shared/indgensys.h"
#include "shared/indgensys_location_testing.h"
#include "support/env_guard.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::show;
using ktxtest::take;

std::string with_separator(std::string text, char separator) {
  std::replace(text.begin(), text.end(), '/', separator);
  return text;
}

// The current directory joined with a relative name, in the given separator.
std::string below_cwd(const std::string& name, char separator) {
  std::string cwd = std::filesystem::current_path().string();
  // In the root directory the text is already "/", and adding another separator would give "//".
  if (cwd.back() != '/') cwd += '/';
  return with_separator(cwd + name, separator);
}

TEST(FullPath, RelativeNamesLieBelowTheCurrentDirectory) {
  for (char separator : {'\\', '/'}) {
    PathSeparatorScope scope(separator);
    EXPECT_EQ(take(gen_fullpath("a/./b")), below_cwd("a/b", separator));
    EXPECT_EQ(take(gen_fullpath("a\\b\\..\\c")), below_cwd("a/c", separator));
    // gen_fullpath treats the tilde as an ordinary name; only gen_abspath and gen_resolvepath
    // replace it with the home directory.
    EXPECT_EQ(take(gen_fullpath("~/x")), below_cwd("~/x", separator));
    EXPECT_EQ(take(gen_fullpath("x/..")),
              with_separator(std::filesystem::current_path().string(), separator));
  }
}

TEST(FullPath, RootedNamesAreOnlyNormalised) {
  PathSeparatorScope scope('\\');
  struct FullCase {
    const char* name;
    const char* full;
  };
  // Going up stops at the root: "/.." stays "\", and on a share the server name survives while the
  // share name can be removed. Drive letters become upper case, c:x is taken from the root of the
  // drive, and a trailing separator is kept.
  const FullCase cases[] = {
      {"/x/../y", "\\y"},    {"/..", "\\"},  {"c:/x", "C:\\x"},
      {"c:x/../y", "C:\\y"}, {"C:", "C:\\"}, {"\\\\srv\\s\\..\\x", "\\\\srv\\x"},
      {"/a/b/", "\\a\\b\\"},
  };
  for (const FullCase& c : cases) {
    EXPECT_EQ(take(gen_fullpath(c.name)), c.full) << show(c.name);
  }
}

TEST(FullPath, NamesWithoutAFullFormAreCopied) {
  PathSeparatorScope scope('\\');
  EXPECT_EQ(gen_fullpath(nullptr), nullptr);
  EXPECT_EQ(take(gen_fullpath("")), "");
  // One slash and 1022 letters make 1023 characters, the longest name still converted. One letter
  // more and the name comes back untouched, with its forward slash.
  std::string longest = "/" + std::string(1022, 'a');
  EXPECT_EQ(take(gen_fullpath(longest.c_str())), "\\" + longest.substr(1));
  std::string too_long = longest + "a";
  EXPECT_EQ(take(gen_fullpath(too_long.c_str())), too_long);
}

// The home directory answer is cached: each case starts from a fresh one.
class HomeScope {
 public:
  explicit HomeScope(const char* home) {
    if (home != nullptr) {
      _env.set("HOME", home);
    } else {
      _env.unset("HOME");
    }
    // The cache is cleared after HOME has been changed, so the next question reads the new value.
    gen_hostenv_reset_for_testing();
  }
  // The body runs before _env is destroyed. The cache is left empty, and the next lookup comes
  // after the guard has gone.
  ~HomeScope() { gen_hostenv_reset_for_testing(); }

 private:
  ktxtest::EnvGuard _env;
};

TEST(AbsPath, TildeNamesLieBelowTheHomeDirectory) {
  {
    HomeScope home("/home/u");
    EXPECT_EQ(take(gen_abspath("~/x/./y")), "/home/u/x/y");
    EXPECT_EQ(take(gen_abspath("~\\x")), "/home/u/x");
    EXPECT_EQ(take(gen_abspath("~")), "/home/u");
    // Only a tilde that stands alone or before a separator means the home directory; ~x is a plain
    // relative name.
    EXPECT_EQ(take(gen_abspath("~x")), below_cwd("~x", '/'));
    EXPECT_EQ(take(gen_resolvepath("/d", "~/x")), "/home/u/x");
  }
  HomeScope no_home(nullptr);
  // With no home directory the tilde stays in place, but the rest is still normalised.
  EXPECT_EQ(take(gen_abspath("~/x/../y")), "~/y");
}

TEST(AbsPath, OtherNames) {
  EXPECT_EQ(gen_abspath(nullptr), nullptr);
  EXPECT_EQ(take(gen_abspath("")), "");
  // A URL is returned unchanged, even its "..", since collapsing it as a file path would also
  // damage the double slash.
  EXPECT_EQ(take(gen_abspath("http://h/a/../b")), "http://h/a/../b");
  EXPECT_EQ(take(gen_abspath("a/../b")), below_cwd("b", '/'));
  EXPECT_EQ(take(gen_abspath("/a/./b")), "/a/b");
  EXPECT_EQ(gen_resolvepath("/d", nullptr), nullptr);
  EXPECT_EQ(take(gen_resolvepath("/d", "")), "");
  EXPECT_EQ(take(gen_resolvepath("/d", "x/../y")), "/d/y");
  // A rooted name ignores the base directory, and a null base, as in the next check, means the
  // current directory.
  EXPECT_EQ(take(gen_resolvepath("/d", "/x/../y")), "/y");
  EXPECT_EQ(take(gen_resolvepath(nullptr, "y")), below_cwd("y", '/'));
}

TEST(Roots, DrivesAndShares) {
  struct RootCase {
    const char* text;
    bool root;
  };
  // A share is a root only when both server and share are named, with at most one separator after
  // them. A lone "/" names neither a drive nor a share, and a drive needs a letter, so "1:" fails.
  const RootCase cases[] = {
      {"C:", true},
      {"c:\\", true},
      {"C:x", true},
      {"C:\\x", false},
      {"\\\\srv\\share", true},
      {"//srv/share/", true},
      {"\\\\srv", false},
      {"\\\\srv\\", false},
      {"//srv/share/dir", false},
      {"//srv/share//", false},
      {"/", false},
      {"1:", false},
  };
  for (const RootCase& c : cases) {
    EXPECT_EQ(gen_isroot(c.text, static_cast<int32_t>(std::strlen(c.text))), c.root)
        << show(c.text);
  }
  EXPECT_FALSE(gen_isroot(nullptr, 0));
}

TEST(PathWithin, ComparesNormalisedPathsByComponent) {
  struct WithinCase {
    const char* path;
    const char* dir;
    bool within;
  };
  // Case and the kind of slash do not matter, and a directory lies within itself. Whole components
  // are compared, so /ab is not within /a although the text begins with it.
  const WithinCase cases[] = {
      {"/a/b", "/a", true},  {"/A/b", "/a", true},  {"/a/./b", "/a/", true},
      {"/ab", "/a", false},  {"/a", "/a", true},    {"/x", "/", true},
      {"/a\\b", "/a", true}, {"/b/a", "/a", false}, {"C:/x", "c:\\", true},
  };
  for (const WithinCase& c : cases) {
    EXPECT_EQ(gen_path_within(c.path, c.dir), c.within) << show(c.path) << " " << show(c.dir);
  }
  EXPECT_FALSE(gen_path_within("/a", nullptr));
}

TEST(CurrentDirectory, IsCachedUntilCleared) {
  ktxtest::TempDir dir;
  std::filesystem::path saved = std::filesystem::current_path();
  gen_clearcwdcache();
  std::string before = gen_getcwd();
  EXPECT_EQ(before, saved.string());
  std::filesystem::current_path(dir.path());
  // The process has moved, but the cached answer still names the old directory until the cache is
  // cleared.
  EXPECT_EQ(std::string(gen_getcwd()), before);
  gen_clearcwdcache();
  EXPECT_EQ(std::string(gen_getcwd()), dir.path());
  // The process moves back before the temporary directory is destroyed at the end of the test, and
  // the cache is then cleared so that later tests do not get the deleted path.
  std::filesystem::current_path(saved);
  gen_clearcwdcache();
  EXPECT_STREQ(gen_curdirname(), ".");
}

}  // namespace
