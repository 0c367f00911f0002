/*
 * Checks the list of root directories: how a text of roots is split and stored, and which root a
 * path lies below. gen_setrootdirs and gen_addrootdirs fill a list that persists between calls,
 * gen_getrootdirs hands out its names and alternate spellings, and gen_rootdir_relpath searches it
 * and returns the rest of the path with the index of the root. The helpers at the top turn these
 * results into values that can be compared. The fixtures reset the list before and after each
 * test, so that no roots carry over.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gen_fileaccess_fixture.h"
#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "shared/indgensys.h"
#include "shared/libvp.h"
#include "shared/libvp_rootdirs_testing.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::take;
using ktxtest::text_or_null;

// A texts array up to its null entry, or up to count entries (null ones shown as "(null)").
std::vector<std::string> texts(char** array, int count) {
  std::vector<std::string> result;
  // With a count of 0 the array is not touched, so an empty list may leave it null.
  for (int i = 0; i < count; ++i) result.push_back(array[i] != nullptr ? array[i] : "(null)");
  return result;
}

std::vector<std::string> root_names() {
  char** names = nullptr;
  int count = gen_getrootdirs(&names, nullptr);
  if (count > 0) {
    // The entry after the last name must be null, so the array can be walked without its count as
    // well.
    EXPECT_EQ(names[count], nullptr);
  }
  return texts(names, count);
}

std::vector<std::string> root_alternates() {
  char** alternates = nullptr;
  int count = gen_getrootdirs(nullptr, &alternates);
  return texts(alternates, count);
}

// A path found nowhere is told as no rest together with index -1.
struct Found {
  std::optional<std::string> rest;
  int index;
  bool operator==(const Found&) const = default;
};

// Found by GoogleTest when a comparison fails, so that the report shows the rest and the index in
// place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << (found.rest ? "'" + *found.rest + "'" : "(null)") << " at " << found.index;
}

Found relpath(const std::string& path) {
  // Starts at a value that no test expects, so that a search that leaves the index alone is
  // noticed.
  int index = 99;
  std::optional<std::string> rest = take(gen_rootdir_relpath(path.c_str(), &index));
  return {rest, index};
}

// Searches the same list, but override_kept tells for this one call whether the roots count as
// kept in their written form.
Found relpath_kept(const std::string& path, int override_kept) {
  char** names = nullptr;
  char** alternates = nullptr;
  int count = gen_getrootdirs(&names, &alternates);
  int index = 99;
  std::optional<std::string> rest = take(
      gen_rootdir_relpath_in(path.c_str(), &index, names, alternates, count, override_kept));
  return {rest, index};
}

class RootDirsTest : public ktxtest::FileTest {
 protected:
  RootDirsTest() { gen_rootdirs_reset_for_testing(); }
  ~RootDirsTest() override { gen_rootdirs_reset_for_testing(); }
};

TEST_F(RootDirsTest, SettingResolvesEachRootAndKeepsItsWrittenSpelling) {
  {
    // While the separator is a backslash the roots are stored as written, so there is no alternate
    // spelling. After the scope the stored names have forward slashes, and the written form moves
    // to the alternates.
    PathSeparatorScope windows('\\');
    EXPECT_EQ(gen_setrootdirs("C:\\src;D:\\lib\\", 0), 2);
    EXPECT_EQ(root_names(), (std::vector<std::string>{"C:\\src", "D:\\lib"}));
    EXPECT_EQ(root_alternates(), (std::vector<std::string>{"(null)", "(null)"}));
  }
  EXPECT_EQ(gen_setrootdirs("C:\\src,D:\\lib\\", 0), 2);
  EXPECT_EQ(root_names(), (std::vector<std::string>{"C:/src", "D:/lib"}));
  EXPECT_EQ(root_alternates(), (std::vector<std::string>{"C:\\src", "D:\\lib"}));
}

TEST_F(RootDirsTest, APathIsToldBelowTheFirstRootThatHoldsIt) {
  // Drive paths are compared without regard to case. The root itself gives ".", further separators
  // after it are skipped, and C:\srcx is not below C:\src, because the match must end at a
  // component.
  const struct {
    const char* path;
    Found found;
  } cases[] = {
      {"c:\\SRC\\a\\b.c", {"a\\b.c", 0}},
      {"D:\\lib", {".", 1}},
      {"d:\\LIB\\\\", {".", 1}},
      {"D:\\lib\\\\x", {"x", 1}},
      {"C:\\srcx\\a", {std::nullopt, -1}},
      {"E:\\src", {std::nullopt, -1}},
  };
  for (char separator : {'\\', '/'}) {
    PathSeparatorScope scope(separator);
    // Set anew under each separator, since the stored spelling depends on it; the answers must
    // not.
    ASSERT_EQ(gen_setrootdirs("C:\\src;D:\\lib\\", 0), 2);
    for (const auto& c : cases) EXPECT_EQ(relpath(c.path), c.found) << c.path << " " << separator;
  }
}

TEST_F(RootDirsTest, ARootThatIsNoDriveIsComparedExactly) {
  ASSERT_EQ(gen_setrootdirs("/usr/src", 0), 1);
  // Without a drive the case counts, so SRC is not src.
  EXPECT_EQ(relpath("/usr/SRC/x"), (Found{std::nullopt, -1}));
  EXPECT_EQ(relpath("/usr/src/x/y"), (Found{"x/y", 0}));
  EXPECT_EQ(relpath("/usr/srcx"), (Found{std::nullopt, -1}));
  EXPECT_EQ(relpath("/usr"), (Found{std::nullopt, -1}));
}

TEST_F(RootDirsTest, NothingIsFoundWithoutAPathOrWithoutRoots) {
  EXPECT_EQ(relpath("/usr/src"), (Found{std::nullopt, -1}));
  ASSERT_EQ(gen_setrootdirs("/usr/src", 0), 1);
  int index = 99;
  EXPECT_EQ(gen_rootdir_relpath(nullptr, &index), nullptr);
  EXPECT_EQ(index, -1);
  // The index may be left out when only the rest is wanted.
  EXPECT_EQ(take(gen_rootdir_relpath("/usr/src/a", nullptr)), "a");
  gen_freerootdirs();
  // After freeing, the list is empty and can still be queried: the count is 0 and a search finds
  // nothing.
  EXPECT_EQ(gen_getrootdirs(nullptr, nullptr), 0);
  EXPECT_EQ(relpath("/usr/src/a"), (Found{std::nullopt, -1}));
}

// Resolved roots are full paths, so a relative path is made absolute before it is compared;
// roots kept as written are compared with relative paths as they are.
TEST_F(RootDirsTest, RelativePathsFollowHowTheRootsWereStored) {
  fs::create_directory(dir.file("top"));
  fs::current_path(dir.path());
  // The current directory is cached, so the cache has to be cleared after the change or "top"
  // would be resolved against the old one.
  gen_clearcwdcache();
  ASSERT_EQ(gen_setrootdirs("top", 0), 1);
  EXPECT_EQ(root_names(), std::vector<std::string>{dir.file("top")});
  EXPECT_EQ(relpath("top/a/b"), (Found{"a/b", 0}));
  // Told that the roots are kept as written, the search compares "top/a/b" unchanged with a full
  // path and finds nothing. The check after it shows that this lasts for the one call only.
  EXPECT_EQ(relpath_kept("top/a/b", 1), (Found{std::nullopt, -1}));
  EXPECT_EQ(relpath("top/a/b"), (Found{"a/b", 0}));

  ASSERT_EQ(gen_addrootdirs("top", 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(root_names(), std::vector<std::string>{"top"});
  EXPECT_EQ(relpath("top/a/b"), (Found{"a/b", 0}));
  // The opposite case: the path is made absolute and then no longer matches the root "top".
  EXPECT_EQ(relpath_kept("top/a/b", 0), (Found{std::nullopt, -1}));
  EXPECT_EQ(relpath("top/a/b"), (Found{"a/b", 0}));
}

TEST_F(RootDirsTest, AddingMapsEveryEntryToANewRootAnEmptyOneOrTheRootItRepeats) {
  int* map = nullptr;
  int count = 0;
  EXPECT_EQ(gen_addrootdirs("a;;a", 0, 1, &map, &count), 1);
  ASSERT_EQ(count, 3);
  // In the map -1 stands for a new root, -2 for an empty entry, and any other number is the index
  // of the root that is repeated. "a;;a" therefore gives -1, -2, 0, and only one root is added.
  EXPECT_EQ(std::vector<int>(map, map + count), (std::vector<int>{-1, -2, 0}));
  // The caller owns the map and frees it.
  gen_free_hook(map);
  EXPECT_EQ(root_names(), std::vector<std::string>{"a"});

  // A repeat takes the slot over with its own spelling.
  EXPECT_EQ(gen_addrootdirs("b,A/,c", 0, 1, &map, &count), 2);
  // A/ repeats a in spite of its case and trailing slash, so it maps to slot 0 and is not counted
  // among the two new roots.
  EXPECT_EQ(std::vector<int>(map, map + count), (std::vector<int>{-1, 0, -1}));
  gen_free_hook(map);
  EXPECT_EQ(root_names(), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(root_alternates(), (std::vector<std::string>{"(null)", "(null)", "(null)"}));

  // Without a map nothing is looked up.
  EXPECT_EQ(gen_addrootdirs("x;X", 0, 0, nullptr, nullptr), 2);
  // The third argument is 0, so the earlier roots are replaced, and x and X both stay.
  EXPECT_EQ(root_names(), (std::vector<std::string>{"x", "X"}));
}

TEST_F(RootDirsTest, AnEmptyTextAddsNothing) {
  ASSERT_EQ(gen_addrootdirs("a;b", 0, 0, nullptr, nullptr), 2);
  // A pointer that must not be followed: the call has to overwrite it with null, and the count
  // with 0.
  int* map = reinterpret_cast<int*>(1);
  int count = 7;
  EXPECT_EQ(gen_addrootdirs("", 0, 1, &map, &count), 0);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_addrootdirs(nullptr, 0, 1, nullptr, nullptr), 0);
  EXPECT_EQ(root_names(), (std::vector<std::string>{"a", "b"}));
  // Setting an empty text clears the list, while adding one leaves it as it was.
  EXPECT_EQ(gen_setrootdirs("", 0), 0);
  EXPECT_TRUE(root_names().empty());
}

std::string entries(int n, const char* gap) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i > 0 ? gap : "") + ("r" + std::to_string(i));
  return text;
}

TEST_F(RootDirsTest, OneCallAddsAtMost128Roots) {
  // The roots r128 to r199 are dropped without an error.
  EXPECT_EQ(gen_addrootdirs(entries(200, ";").c_str(), 0, 0, nullptr, nullptr), 128);
  std::vector<std::string> names = root_names();
  ASSERT_EQ(names.size(), 128u);
  EXPECT_EQ(names.back(), "r127");

  // The map holds 128 entries; the roots of later entries are still added.
  int* map = nullptr;
  int count = 0;
  // Each double separator makes an empty entry after a root, so even map places hold roots and odd
  // ones -2. The 128 places end behind r63, yet the roots up to r127 are added.
  EXPECT_EQ(gen_addrootdirs(entries(150, ";;").c_str(), 0, 0, &map, &count), 128);
  EXPECT_EQ(count, 128);
  EXPECT_EQ(map[1], -2);
  EXPECT_EQ(map[127], -2);
  gen_free_hook(map);
  EXPECT_EQ(root_names().back(), "r127");
}

TEST_F(RootDirsTest, KeepingAppendsAndTheListGrows) {
  ASSERT_EQ(gen_addrootdirs(entries(128, ",").c_str(), 0, 0, nullptr, nullptr), 128);
  // The third argument keeps the 128 roots already there, and without a map repeats are not looked
  // for, so r0 comes in again at index 128.
  EXPECT_EQ(gen_addrootdirs(entries(128, ",").c_str(), 0, 1, nullptr, nullptr), 128);
  EXPECT_EQ(gen_addrootdirs("last", 0, 1, nullptr, nullptr), 1);
  std::vector<std::string> names = root_names();
  ASSERT_EQ(names.size(), 257u);
  EXPECT_EQ(names[128], "r0");
  EXPECT_EQ(names[256], "last");
  EXPECT_EQ(relpath("last/x"), (Found{"x", 256}));
}

TEST_F(RootDirsTest, NormalisingStoresTheNormalForm) {
  // The second argument asks for the normal form: a/./b/../c becomes a/c, and the slashes after d
  // go.
  EXPECT_EQ(gen_addrootdirs("a/./b/../c,d//", 1, 0, nullptr, nullptr), 2);
  EXPECT_EQ(root_names(), (std::vector<std::string>{"a/c", "d"}));
}

TEST_F(RootDirsTest, ParsingNeedsBothArraysAndMayStartWithout) {
  char** names = nullptr;
  char** alternates = nullptr;
  int kept = 0;
  EXPECT_EQ(rootdir_parse("a", 0, nullptr, &alternates, &kept, 0, 0, nullptr, nullptr, nullptr),
            0);
  // Both arrays may start out null; the call provides them, with a null entry after the last name.
  EXPECT_EQ(rootdir_parse("a;/b", 0, &names, &alternates, &kept, 0, 0, nullptr, nullptr, nullptr),
            2);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(texts(names, 3), (std::vector<std::string>{"a", "/b", "(null)"}));
  // Called directly, the parser leaves the result to the test, which frees each name before the
  // array that holds it.
  for (int i = 0; i < 2; ++i) gen_free_hook(names[i]);
  gen_free_hook(names);
  gen_free_hook(alternates);
}

TEST(RootDirBelow, GivesTheRestBelowTheRoot) {
  // The path must go on with a separator or end where the root ends, which is why C: does not hold
  // c:x. Only drive roots ignore case. A null rest means that the path is not below the root.
  const struct {
    const char* root;
    const char* path;
    const char* rest;
  } cases[] = {
      {"/usr/src", "/usr/src/a/b", "a/b"},
      {"/usr/src", "/usr/src", "."},
      {"/usr/src", "/usr/src///", "."},
      {"/usr/src", "/usr/src//a", "a"},
      {"/usr/src/", "/usr/src/a", "a"},
      {"/usr/src//", "/usr/src", "."},
      {"/usr/src", "/usr/srca", nullptr},
      {"/usr/src", "/usr", nullptr},
      {"/usr/src", "/usr/SRC", nullptr},
      {"/usr/src", "\\usr\\src", nullptr},
      // Below a root that ends with its separator lies every longer path.
      {"/", "/usr/x", "usr/x"},
      {"/", "/", "."},
      {"C:\\", "c:\\x", "x"},
      {"C:", "c:\\x", "x"},
      {"C:", "c:x", nullptr},
      {"c:\\Src", "C:\\sRC\\x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(rootdir_below(c.root, c.path)), text_or_null(c.rest))
        << c.root << " " << c.path;
  }
  EXPECT_EQ(rootdir_below(nullptr, "/x"), nullptr);
  EXPECT_EQ(rootdir_below("/x", nullptr), nullptr);
}

TEST(RootDirIsDrive, KnowsDriveNames) {
  // A drive is made of letters and a colon, at the end or before a backslash. More than one letter
  // will do, as in ab:\x, but a digit, a forward slash after the colon or a backslash before it
  // will not.
  const struct {
    const char* text;
    int drive;
  } cases[] = {
      {"C:", 1},     {"c:", 1},      {"C:\\", 1},     {"C:\\src", 1}, {"ab:\\x", 1},
      {"C:/src", 0}, {"C:x", 0},     {"1:", 0},       {"1:\\x", 0},   {"a\\b:\\c", 0},
      {"/usr", 0},   {"", 0},        {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rootdir_isdrive(c.text), c.drive) << ktxtest::show(c.text);
}

class RootDirsViewpathTest : public ktxtest::ViewpathTest {
 protected:
  RootDirsViewpathTest() { gen_rootdirs_reset_for_testing(); }
  ~RootDirsViewpathTest() override { gen_rootdirs_reset_for_testing(); }
};

TEST_F(RootDirsViewpathTest, TheViewpathTakesThePlaceOfTheListWhileItIsOn) {
  // The list holds only the lower node b, so a hit below w can only come from the viewpath.
  ASSERT_EQ(gen_setrootdirs(b.c_str(), 0), 1);
  int* follow = gen_rootdirs_use_viewpath();
  // The flag is already 1 here, but as long as the viewpath is not started the list still answers.
  EXPECT_EQ(*follow, 1);
  EXPECT_EQ(relpath(b + "/x/f"), (Found{"x/f", 0}));
  EXPECT_EQ(relpath(w + "/x/f"), (Found{std::nullopt, -1}));
  start(1);
  // Now node zero, w, is the root that is searched, and its index is 0.
  EXPECT_EQ(relpath(w + "/x/f"), (Found{"x/f", 0}));
}

}  // namespace
