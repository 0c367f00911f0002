/*
 * Tests how programs and the running program's own directory are found: the PATH search, the
 * recorded program path, redirect files, the recognition of development trees and the splitting of
 * path lists. Tests lay out small directory trees with executable scripts, point PATH or
 * gen_setprogpath at them and compare the paths that come back. The program directory, the tree
 * answer and the current directory are cached, so the order of setting, asking and clearing
 * matters throughout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gen_fileaccess_fixture.h"
#include "shared/indgeninit.h"
#include "shared/indgensys.h"
#include "shared/indgensys_location_testing.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::take;

// Program location with its caches and the recorded program path reset around each test.
class ProgramLocation : public ktxtest::FileTest {
 protected:
  ProgramLocation() { reset(); }
  ~ProgramLocation() override {
    gen_setprogpath(nullptr);
    reset();
  }

  static void reset() {
    gen_progdir_reset_for_testing();
    gen_hostenv_reset_for_testing();
  }

  // Writes a small script below the temporary directory and returns its full path. The mode is set
  // with chmod, which the umask does not alter; passing 0644 gives a file that exists but cannot
  // be run.
  std::string program(const std::string& name, unsigned mode = 0755) {
    std::string path = dir.write(name, "#!/bin/sh\n");
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(ProgramLocation, BareNamesAreSearchedAlongPathOnly) {
  program("p1/tool", 0644);
  program("p2/tool");
  program("p3/tool");
  // The list mixes entries that must be passed over with two that match: a relative one, p1 whose
  // tool is not executable, and an empty one. Both p2 and p3 qualify, and the earlier one wins.
  env.set("PATH", "relative:" + dir.file("p1") + "::" + dir.file("p2") + ":" + dir.file("p3"));
  EXPECT_EQ(take(gen_findprogram("tool", false, false)), dir.file("p2/tool"));
  EXPECT_EQ(take(gen_findprogramdir("tool", false, true)), dir.file("p2"));
  EXPECT_EQ(gen_findprogram("missing", false, false), nullptr);
  {
    ktxtest::CwdScope cwd_here;
    // The current directory now holds an executable tool, but PATH names only p1, so the search
    // must fail and not fall back to the current directory.
    fs::current_path(dir.file("p3"));
    gen_clearcwdcache();
    env.set("PATH", dir.file("p1"));
    EXPECT_EQ(gen_findprogram("tool", false, false), nullptr);
  }
  env.unset("PATH");
  EXPECT_EQ(gen_findprogram("tool", false, false), nullptr);
}

TEST_F(ProgramLocation, NamesWithADirectoryPartAreNotSearched) {
  program("bin/tool");
  env.set("PATH", dir.file("bin"));
  // PATH does hold a directory with this tool, but a name with a directory part is taken as it
  // stands, so the lookup fails.
  EXPECT_EQ(gen_findprogram(dir.file("other/tool").c_str(), false, false), nullptr);
  EXPECT_EQ(take(gen_findprogram((dir.path() + "/x/../bin/tool").c_str(), false, true)),
            dir.file("bin/tool"));
  fs::current_path(dir.path());
  // A relative name is completed from the cached current directory, so the cache has to be cleared
  // after the move.
  gen_clearcwdcache();
  EXPECT_EQ(take(gen_findprogram("bin/tool", false, false)), dir.file("bin/tool"));
  EXPECT_EQ(gen_findprogram("", false, false), nullptr);
  EXPECT_EQ(gen_findprogram(nullptr, false, false), nullptr);
}

TEST_F(ProgramLocation, TheProgramDirectoryComesFromTheRecordedPath) {
  std::string path = program("install/bin/svc.so");
  program("install/bin/helper");
  gen_setprogpath(path.c_str());
  EXPECT_EQ(std::string(gen_getprogdir()), dir.file("install/bin"));
  // The true argument brings the program's own directory into the search; PATH has not been
  // pointed at install/bin here.
  EXPECT_EQ(take(gen_findprogram("helper", true, false)), dir.file("install/bin/helper"));
  env.set("PATH", "/usr/bin");
  // The directory goes in front of the old PATH, so programs installed beside this one are found
  // before those in /usr/bin.
  ASSERT_TRUE(gen_path_add_progdir());
  EXPECT_EQ(std::string(getenv("PATH")), dir.file("install/bin") + ":/usr/bin");
  // The directory is normalised before it is stored, a/../b becoming b, and it replaces the one
  // worked out from the recorded path. It need not exist.
  EXPECT_EQ(std::string(gen_setprogdir((dir.path() + "/a/../b").c_str())), dir.file("b"));
  EXPECT_EQ(std::string(gen_getprogdir()), dir.file("b"));
}

TEST_F(ProgramLocation, AMissingProgramDirectoryIsReportedOnce) {
  gen_setprogpath(dir.file("none/svc").c_str());
  ktxtest::MessageCapture capture;
  EXPECT_EQ(gen_getprogdir(), nullptr);
  // The second call fails as well but adds no message, which is why exactly one is expected.
  EXPECT_EQ(gen_getprogdir(), nullptr);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].text,
            "gen_getprogdir(): for " + dir.file("none/svc") +
                " returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] "
                "value");
  EXPECT_FALSE(gen_path_add_progdir());
}

TEST_F(ProgramLocation, RedirectFilesNameAnotherDirectory) {
  // Only the first line counts, and its carriage return is dropped. A relative target is resolved
  // against the directory that holds the redirect file, so ../real seen from bin gives real, which
  // need not exist.
  dir.write("bin/.redirect_host32", "../real\r\nignored\n");
  EXPECT_EQ(take(gen_readredirect(dir.file("bin").c_str(), ".redirect_host32")), dir.file("real"));
  dir.write("abs/.redirect_host32", "/elsewhere/x\n");
  EXPECT_EQ(take(gen_readredirect(dir.file("abs").c_str(), ".redirect_host32")), "/elsewhere/x");
  dir.write("empty/.redirect_host32", "");
  EXPECT_EQ(gen_readredirect(dir.file("empty").c_str(), ".redirect_host32"), nullptr);
  EXPECT_EQ(gen_readredirect(dir.file("none").c_str(), ".redirect_host32"), nullptr);
}

TEST_F(ProgramLocation, DevelopmentTreesHaveSourcesBesideTheProgram) {
  // The three trees differ in one point each. The dev tree has src/target and src/configuration
  // beside bin; inst has them too but also bin/target, which rules it out; half lacks
  // src/configuration.
  for (const char* d :
       {"dev/bin", "dev/src/target", "dev/src/configuration", "inst/bin/target", "inst/src/target",
        "inst/src/configuration", "half/bin", "half/src/target"}) {
    fs::create_directories(dir.file(d));
  }
  EXPECT_TRUE(gen_is_devtree(dir.file("dev/bin").c_str()));
  EXPECT_FALSE(gen_is_devtree(dir.file("inst/bin").c_str()));
  EXPECT_FALSE(gen_is_devtree(dir.file("half/bin").c_str()));
  EXPECT_FALSE(gen_is_devtree(nullptr));
  // link/bin has no sources beside it, so the answer can only come from following the redirect to
  // dev/bin.
  dir.write("link/bin/.redirect_host32", dir.file("dev/bin") + "\n");
  EXPECT_TRUE(gen_is_devtree(dir.file("link/bin").c_str()));

  gen_setprogpath(program("dev/bin/svc").c_str());
  EXPECT_EQ(gen_progdir_is_devtree(), 1);
  // The first answer is kept even after the sources are gone. gen_progdir_is_devtree2, first asked
  // after the removal, does not share it and reports 0.
  fs::remove_all(dir.file("dev/src"));
  EXPECT_EQ(gen_progdir_is_devtree(), 1);
  EXPECT_EQ(gen_progdir_is_devtree2(), 0);
}

TEST_F(ProgramLocation, PathListElements) {
  const char* list = ";;a;bcdef;;";
  // The size passed below is 3 and does not count the terminator, so the buffer needs one byte
  // more.
  char out[4];
  // Empty elements are skipped: the two leading separators yield nothing and the first result is
  // "a".
  list = gen_nextpathelem(list, out, 3);
  EXPECT_STREQ(out, "a");
  ASSERT_NE(list, nullptr);
  // An element that is too long is cut to "bcd", and its rest is dropped, not returned as the next
  // element: the list now stands at ";;".
  list = gen_nextpathelem(list, out, 3);
  EXPECT_STREQ(out, "bcd");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, ";;");
  // Only separators remain, so there is no further element: the result is null and the buffer is
  // emptied.
  EXPECT_EQ(gen_nextpathelem(list, out, 3), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(gen_nextpathelem(nullptr, out, 3), nullptr);
}

}  // namespace
