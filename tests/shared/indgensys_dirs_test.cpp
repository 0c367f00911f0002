/*
 * Checks the directory and file helpers against real files in a temporary directory: listing,
 * walking, finding, creating, removing, renaming, copying, comparing and time stamps. Each test
 * builds its tree through dir, calls the helpers, and then looks at the result with
 * std::filesystem or read_text, which do not depend on the code under test. The walk and names_in
 * helpers return sets, because the order of directory entries is not fixed. Failure cases matter
 * as much as success, since the helpers signal errors in different ways: -1, false, null or a zero
 * count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gen_fileaccess_fixture.h"
#include "shared/gen_fileaccess.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::read_text;
using ktxtest::take;

class Directories : public ktxtest::FileTest {
 protected:
  // The names a walker over the directory returns with the options set by configure.
  template <class Configure>
  std::set<std::string> walk(const std::string& path, Configure configure) {
    gen_dir w;
    std::set<std::string> names;
    // A directory that cannot be opened gives an empty set, and nothing is left to close.
    if (!gen_dir_open(&w, path.c_str())) return names;
    // Filters go in after opening and before the first entry is read.
    configure(w);
    while (const char* name = gen_dir_next(&w)) {
      names.insert(name);
      // Names with a leading dot are left out of the path check, since joining folds "." and ".."
      // away.
      if (*name != '.') {
        EXPECT_EQ(std::string(w.path), path + "/" + name);
      }
    }
    gen_dir_close(&w);
    // Closing must clear the handle, so that a closed walker can be recognized.
    EXPECT_EQ(w.directory, nullptr);
    return names;
  }

  std::set<std::string> names_in(const std::string& path) {
    std::set<std::string> names;
    // The standard iterator leaves out "." and "..", so an empty set means an empty directory.
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename());
    return names;
  }
};

using Names = std::set<std::string>;

// Joining folds the dot entries: "." lists as the directory, ".." as its parent.
TEST_F(Directories, ListingsIncludeTheDotEntriesAsFullPaths) {
  dir.write("a", "");
  dir.write("b", "");
  char** entries = nullptr;
  // Two files and the two dot entries.
  ASSERT_EQ(gen_dir_list(dir.path().c_str(), &entries), 4);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(std::string(entries[0]), dir.path());
  EXPECT_EQ(std::string(entries[1]), fs::path(dir.path()).parent_path().string());
  // The dot entries come first, but the files may follow in either order, hence the set.
  Names rest = {entries[2], entries[3]};
  EXPECT_EQ(rest, (Names{dir.file("a"), dir.file("b")}));
  EXPECT_EQ(entries[4], nullptr);
  int32_t count = 4;
  gen_strvec_free(&entries, &count);
  // Without an array to fill, the call only counts.
  EXPECT_EQ(gen_dir_list(dir.path().c_str(), nullptr), 4);
  // A meaningless non-null pointer, never followed. It proves that a failed listing sets the
  // result to null instead of leaving it alone.
  entries = reinterpret_cast<char**>(&count);
  EXPECT_EQ(gen_dir_list(dir.file("none").c_str(), &entries), 0);
  EXPECT_EQ(entries, nullptr);
}

TEST_F(Directories, LongListingsGrowTheirArray) {
  for (int i = 0; i < 40; ++i) dir.write("f" + std::to_string(i), "");
  char** entries = nullptr;
  int32_t count = gen_dir_list(dir.path().c_str(), &entries);
  // 40 files and two dot entries. The terminating null then sits at index 42, so the array holds
  // 43 pointers.
  EXPECT_EQ(count, 42);
  EXPECT_EQ(entries[41] != nullptr && entries[42] == nullptr, true);
  gen_strvec_free(&entries, &count);
}

TEST_F(Directories, WalkersFilter) {
  dir.write("x.txt", "");
  dir.write("y.TXT", "");
  dir.write("z.c", "");
  fs::create_directory(dir.file("CVS"));
  fs::create_directory(dir.file(".svn"));
  fs::create_directory(dir.file("sub"));
  auto none = [](gen_dir&) {};
  // By default the dot entries are hidden, while version control folders are shown.
  EXPECT_EQ(walk(dir.path(), none), (Names{"x.txt", "y.TXT", "z.c", "CVS", ".svn", "sub"}));
  // The extension matches in any case and applies to files only, so the directories still come
  // through.
  EXPECT_EQ(walk(dir.path(), [](gen_dir& w) { gen_dir_set_filefilter(&w, 0, "txt"); }),
            (Names{"x.txt", "y.TXT", "CVS", ".svn", "sub"}));
  // Leaves only directories.
  EXPECT_EQ(walk(dir.path(), [](gen_dir& w) { gen_dir_set_filefilter(&w, 1, nullptr); }),
            (Names{"CVS", ".svn", "sub"}));
  // The three flags in order mean files only, skip the dot entries, and skip version control
  // folders. The next two calls each set a single one, so clearing the middle flag brings "." and
  // ".." back.
  EXPECT_EQ(walk(dir.path(), [](gen_dir& w) { gen_dir_set_options(&w, 0, 1, 1); }),
            (Names{"x.txt", "y.TXT", "z.c", "sub"}));
  EXPECT_EQ(walk(dir.path(), [](gen_dir& w) { gen_dir_set_options(&w, 1, 0, 0); }),
            (Names{"x.txt", "y.TXT", "z.c"}));
  EXPECT_EQ(walk(dir.path(), [](gen_dir& w) { gen_dir_set_options(&w, 0, 0, 1); }),
            (Names{".", "..", "x.txt", "y.TXT", "z.c", "sub"}));

  gen_dir w;
  EXPECT_FALSE(gen_dir_open(&w, dir.file("x.txt").c_str()));
  EXPECT_FALSE(gen_dir_open(&w, nullptr));
  // A walker that failed to open must still be usable for a next call, which reports the end.
  EXPECT_EQ(gen_dir_next(&w), nullptr);
}

TEST_F(Directories, EmptinessCountsVersionControlFolders) {
  fs::create_directory(dir.file("empty"));
  fs::create_directories(dir.file("cvs_only/CVS"));
  EXPECT_TRUE(gen_dir_isempty(dir.file("empty").c_str()));
  EXPECT_TRUE(gen_dir_isempty2(dir.file("empty").c_str()));
  // A directory holding nothing but CVS is not empty, even though gen_isvcname knows that name.
  EXPECT_FALSE(gen_dir_isempty(dir.file("cvs_only").c_str()));
  EXPECT_FALSE(gen_dir_isempty2(dir.file("cvs_only").c_str()));
  // A missing directory does not count as empty.
  EXPECT_FALSE(gen_dir_isempty(dir.file("none").c_str()));
  for (const char* name : {"CVS", "mvc.log", ".svn"}) EXPECT_TRUE(gen_isvcname(name)) << name;
  // The match is exact in case, so "cvs" is no version control name.
  for (const char* name : {"cvs", ".git", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(gen_isvcname(name));
  }
}

TEST_F(Directories, FindSearchesSubdirectoriesDepthFirst) {
  dir.write("a/deep/target", "1");
  // A directory with the wanted name. The entries may be listed in any order, so it must not match
  // even when b is visited before a.
  fs::create_directories(dir.file("b/target"));
  // The link leads back to the root; following it would make the search go round in circles.
  fs::create_directory_symlink(dir.path(), dir.file("a/loop"));
  EXPECT_EQ(take(gen_dir_find(dir.path().c_str(), "target", GEN_F_OK, true)),
            dir.file("a/deep/target"));
  EXPECT_EQ(gen_dir_find(dir.path().c_str(), "target", GEN_F_OK, false), nullptr);
  EXPECT_EQ(take(gen_dir_find(dir.file("a/deep").c_str(), "target", GEN_R_OK, false)),
            dir.file("a/deep/target"));
  // The name must be a single component. The file a/deep/target exists, yet "deep/target" is not
  // found from any level.
  EXPECT_EQ(gen_dir_find(dir.path().c_str(), "deep/target", GEN_F_OK, true), nullptr);
  EXPECT_EQ(gen_dir_find(dir.file("none").c_str(), "target", GEN_F_OK, true), nullptr);
  EXPECT_EQ(gen_dir_find(dir.path().c_str(), "missing", GEN_F_OK, true), nullptr);
}

TEST_F(Directories, CreationToleratesExistingDirectoriesOnly) {
  // Maps drive C: to the test directory, so "C:\new\" below creates "new" inside it.
  ktxtest::DriveRootScope drive('C', dir.path());
  std::string file = dir.write("file", "");
  EXPECT_EQ(gen_mkdir(dir.path().c_str(), 0755), 0);
  // An existing path is accepted only if it is a directory.
  EXPECT_EQ(gen_mkdir(file.c_str(), 0755), -1);
  EXPECT_EQ(gen_mkdir("C:", 0755), 0);
  EXPECT_EQ(gen_mkdir("C:\\new\\", 0755), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("new")));
  // The plain form creates one level and needs an existing parent; the two forms further down
  // create the missing ones.
  EXPECT_EQ(gen_mkdir(dir.file("no/parent").c_str(), 0755), -1);
  // The raw form reports an existing directory as an error, where gen_mkdir returns 0.
  EXPECT_EQ(gen_mkdir_raw(dir.file("new").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(gen_mkdir(nullptr, 0755), -1);

  EXPECT_EQ(gen_mkdir_parents(dir.file("p/q/r").c_str(), 0755), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("p/q/r")));
  EXPECT_TRUE(gen_mkdirs(dir.file("s/t/u").c_str(), 0755));
  EXPECT_TRUE(fs::is_directory(dir.file("s/t/u")));
  // An empty path has nothing to create and counts as done.
  EXPECT_TRUE(gen_mkdirs("", 0755));
  EXPECT_FALSE(gen_mkdirs((file + "/below").c_str(), 0755));
}

TEST_F(Directories, RemovalMakesFilesWritableAndSparesDirectories) {
  std::string read_only = dir.write("ro", "");
  // Asserted, since a file left writable would make the removal below prove nothing.
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  EXPECT_EQ(gen_remove_file(read_only.c_str()), 0);
  EXPECT_FALSE(fs::exists(read_only));
  // Directories are refused here; gen_rmtree is the call that removes them.
  EXPECT_EQ(gen_remove_file(dir.path().c_str()), -1);
  EXPECT_EQ(gen_remove_file(dir.file("none").c_str()), -1);
  EXPECT_EQ(gen_remove_file(nullptr), -1);
}

TEST_F(Directories, TreesGoWithoutFollowingLinks) {
  dir.write("outside/keep", "k");
  dir.write("tree/a/b/f", "");
  dir.write("tree/g", "");
  fs::create_directory(dir.file("tree/CVS"));
  // A link inside the tree to a directory outside it. The link itself has to go, but the file
  // behind it must survive.
  fs::create_directory_symlink(dir.file("outside"), dir.file("tree/a/link"));
  EXPECT_EQ(gen_emptytree(dir.file("tree").c_str()), 0);
  // Also shows that the emptied directory still exists, because the iterator would throw on a
  // missing one.
  EXPECT_TRUE(names_in(dir.file("tree")).empty());
  EXPECT_EQ(read_text(dir.file("outside/keep")), "k");
  dir.write("tree/x/y", "");
  EXPECT_EQ(gen_rmtree(dir.file("tree").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.file("tree")));
  // The tree is already gone, and removing a missing one is an error.
  EXPECT_EQ(gen_rmtree(dir.file("tree").c_str()), -1);
}

TEST_F(Directories, GroupDeletionsWorkDirectlyInTheDirectory) {
  for (const char* name : {"a.o", "b.O", "c.txt", "d", "sub/e.o"}) dir.write(name, "");
  // The extension matches in any case, so b.O goes too, while sub/e.o lies deeper and stays.
  EXPECT_EQ(gen_remove_files_ext(dir.path().c_str(), "o"), 0);
  EXPECT_EQ(names_in(dir.path()), (Names{"c.txt", "d", "sub"}));
  // The argument list ends with a null. The file c.txt, given by its full path, is kept; passing
  // the bare "d" does not keep the file d.
  EXPECT_EQ(gen_remove_files_except(dir.path().c_str(), "d", dir.file("c.txt").c_str(), nullptr),
            0);
  EXPECT_EQ(names_in(dir.path()), (Names{"c.txt", "sub"}));
  EXPECT_EQ(gen_remove_files(dir.path().c_str()), 0);
  EXPECT_EQ(names_in(dir.path()), Names{"sub"});
  EXPECT_EQ(names_in(dir.file("sub")), Names{"e.o"});
}

TEST_F(Directories, RenamesAndMoves) {
  std::string from = dir.write("from", "new");
  std::string to = dir.write("to", "old");
  // An existing file at the target is replaced.
  EXPECT_EQ(gen_rename(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(read_text(to), "new");
  // Neither side may be a directory, as this call and the next one show.
  EXPECT_EQ(gen_rename(to.c_str(), dir.path().c_str()), -1);
  EXPECT_EQ(gen_rename(dir.path().c_str(), dir.file("x").c_str()), -1);
  EXPECT_EQ(gen_rename("", to.c_str()), -1);
  EXPECT_EQ(gen_rename_transacted(to.c_str(), dir.file("moved").c_str()), 0);
  EXPECT_EQ(gen_move(dir.file("moved").c_str(), dir.file("again").c_str()), 0);
  EXPECT_EQ(read_text(dir.file("again")), "new");
  EXPECT_EQ(gen_move(dir.file("none").c_str(), dir.file("x").c_str()), -1);

  // Each file contains its own relative name, so the content shows where a moved file came from.
  for (const char* name : {"src/a.h", "src/b.c", "src/c.h"}) dir.write(name, name);
  fs::create_directory(dir.file("dst"));
  EXPECT_EQ(gen_move_files(dir.file("src").c_str(), dir.file("dst").c_str(), "h"), 0);
  EXPECT_EQ(names_in(dir.file("dst")), (Names{"a.h", "c.h"}));
  // The first call took only the .h files; "*" takes whatever is left, here b.c.
  EXPECT_EQ(gen_move_files(dir.file("src").c_str(), dir.file("dst").c_str(), "*"), 0);
  EXPECT_EQ(names_in(dir.file("dst")), (Names{"a.h", "b.c", "c.h"}));
  EXPECT_EQ(read_text(dir.file("dst/b.c")), "src/b.c");
}

TEST_F(Directories, CopiesOfContentsAndModes) {
  std::string empty = dir.write("empty", "");
  EXPECT_EQ(gen_copydata(empty.c_str(), dir.file("empty2").c_str()), 0);
  EXPECT_EQ(read_text(dir.file("empty2")), "");
  std::string source = dir.write("src", std::string(10000, 'q'));
  // An unusual mode, so the check on the copy cannot pass merely by the default mode of new files.
  ASSERT_EQ(chmod(source.c_str(), 0700), 0);
  EXPECT_EQ(gen_copyfile_mode(source.c_str(), dir.file("copy").c_str()), 0);
  EXPECT_EQ(read_text(dir.file("copy")), std::string(10000, 'q'));
  EXPECT_EQ(fs::status(dir.file("copy")).permissions(), fs::perms(0700));
  // The target exists from the call before, so this covers overwriting.
  EXPECT_EQ(gen_copyfile_replace(source.c_str(), dir.file("copy").c_str()), 0);
  // Cleared first, so the ENOENT below must come from the failing call.
  errno = 0;
  EXPECT_EQ(gen_copyfile_replace(dir.file("none").c_str(), dir.file("c2").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(gen_copydata(source.c_str(), dir.file("no/such").c_str()), -1);
}

TEST_F(Directories, ComparingContents) {
  // 9000 equal bytes before the last one, so a comparison that stops early would miss the
  // difference from the third file.
  std::string a = dir.write("a", std::string(9000, 'a') + "x");
  std::string same = dir.write("same", std::string(9000, 'a') + "x");
  std::string last = dir.write("last", std::string(9000, 'a') + "y");
  std::string shorter = dir.write("short", "a");
  EXPECT_EQ(gen_filecmp(a.c_str(), same.c_str()), 0);
  EXPECT_EQ(gen_filecmp(a.c_str(), last.c_str()), 1);
  // A shorter file whose bytes all agree still counts as different.
  EXPECT_EQ(gen_filecmp(a.c_str(), shorter.c_str()), 1);
  // Starts here because only the file that cannot be opened has to be reported.
  ktxtest::MessageCapture capture;
  EXPECT_EQ(gen_filecmp(a.c_str(), dir.file("none").c_str()), -1);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].text, "Could not open file: " + dir.file("none"));
}

TEST_F(Directories, TimesAndTouches) {
  std::string older = dir.write("older", "");
  std::string newer = dir.write("newer", "");
  ASSERT_EQ(gen_settimes(older.c_str(), 1000, 1000, false), 0);
  // The access time comes before the modification time, and the two differ here so that a mix-up
  // would show in the checks on the copied times.
  ASSERT_EQ(gen_settimes(newer.c_str(), 3000, 2000, false), 0);
  EXPECT_EQ(gen_isnewer(newer.c_str(), older.c_str()), 1);
  EXPECT_EQ(gen_isnewer(older.c_str(), newer.c_str()), 0);
  EXPECT_EQ(gen_isnewer(dir.file("none").c_str(), older.c_str()), -1);
  // A missing second file counts as older, whereas a missing first file is an error.
  EXPECT_EQ(gen_isnewer(older.c_str(), dir.file("none").c_str()), 1);
  EXPECT_EQ(gen_isnewer_than(newer.c_str(), 1999), 1);
  // Equal times are not newer; the comparison is strict.
  EXPECT_EQ(gen_isnewer_than(newer.c_str(), 2000), 0);
  EXPECT_EQ(gen_isnewer_than(dir.file("none").c_str(), 0), -1);

  // An arbitrary marker. Copying times and testing for existence must leave errno alone, even when
  // they fail, as the last check of it shows.
  errno = 77;
  EXPECT_EQ(gen_copytimes(newer.c_str(), older.c_str()), 0);
  EXPECT_EQ(errno, 77);
  gen_statbuf st;
  ASSERT_EQ(gen_stat(older.c_str(), &st), 0);
  EXPECT_EQ(st.mtime, 2000);
  EXPECT_EQ(st.atime, 3000);
  EXPECT_EQ(gen_copytimes(dir.file("none").c_str(), older.c_str()), -1);
  EXPECT_TRUE(gen_exists(older.c_str()));
  EXPECT_FALSE(gen_exists(dir.file("none").c_str()));
  EXPECT_EQ(errno, 77);

  EXPECT_EQ(gen_touch(dir.file("touched").c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(dir.file("touched")));
  EXPECT_EQ(gen_touch(older.c_str()), 0);
  ASSERT_EQ(gen_stat(older.c_str(), &st), 0);
  // The copied time was 2000, so any larger value shows that the touch moved it forward.
  EXPECT_GT(st.mtime, 2000);
  // Touching creates a missing file but not its missing directory.
  EXPECT_EQ(gen_touch(dir.file("no/such").c_str()), -1);
}

}  // namespace
