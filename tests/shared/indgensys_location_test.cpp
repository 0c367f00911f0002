#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "shared/indgensys.h"
#include "support/owned_text.h"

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
  if (cwd.back() != '/') cwd += '/';
  return with_separator(cwd + name, separator);
}

TEST(FullPath, RelativeNamesLieBelowTheCurrentDirectory) {
  for (char separator : {'\\', '/'}) {
    PathSeparatorScope scope(separator);
    EXPECT_EQ(take(gen_fullpath("a/./b")), below_cwd("a/b", separator));
    EXPECT_EQ(take(gen_fullpath("a\\b\\..\\c")), below_cwd("a/c", separator));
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
  std::string longest = "/" + std::string(1022, 'a');
  EXPECT_EQ(take(gen_fullpath(longest.c_str())), "\\" + longest.substr(1));
  std::string too_long = longest + "a";
  EXPECT_EQ(take(gen_fullpath(too_long.c_str())), too_long);
}

}  // namespace
