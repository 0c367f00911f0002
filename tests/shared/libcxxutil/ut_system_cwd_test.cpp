/*
 * Checks that UTScopedChdir moves the process into a directory and brings it back when the scope
 * ends. The tests run inside a fresh temporary directory and compare the system's answer with the
 * library's cached one, so both must move together. The current directory belongs to the whole
 * process, so the fixture saves it first and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class ScopedChdirTest : public ::testing::Test {
 protected:
  ScopedChdirTest() : _saved(fs::current_path()) {
    fs::create_directories(dir.file("sub/inner"));
    fs::current_path(dir.path());
    // The standard library call above bypasses the library's cache, which would otherwise still
    // name the old directory.
    gen_clearcwdcache();
  }
  ~ScopedChdirTest() override {
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time dir goes away.
    fs::current_path(_saved);
    gen_clearcwdcache();
  }

  // The process's directory, as the system and as the library's cache see it.
  static std::string cwd() {
    std::string real = fs::current_path().string();
    EXPECT_EQ(gen_getcwd(), real);
    return real;
  }

  ktxtest::TempDir dir;

 private:
  fs::path _saved;
};

TEST_F(ScopedChdirTest, ARelativeDirectoryIsEnteredAndLeftWithTheScope) {
  {
    UTScopedChdir scope("sub", false);
    EXPECT_FALSE(scope.failed());
    EXPECT_EQ(cwd(), dir.file("sub"));
  }
  EXPECT_EQ(cwd(), dir.path());
}

TEST_F(ScopedChdirTest, AMissingDirectoryFailsAndLeavesTheDirectoryAlone) {
  {
    UTScopedChdir scope("absent", false);
    EXPECT_TRUE(scope.failed());
    EXPECT_EQ(cwd(), dir.path());
    EXPECT_FALSE(fs::exists(dir.file("absent")));
  }
  EXPECT_EQ(cwd(), dir.path());
}

TEST_F(ScopedChdirTest, CreateMakesEveryMissingLevel) {
  {
    UTScopedChdir scope((dir.path() + "/new/deeper").c_str(), true);
    EXPECT_FALSE(scope.failed());
    EXPECT_EQ(cwd(), dir.file("new/deeper"));
  }
  EXPECT_EQ(cwd(), dir.path());
}

TEST_F(ScopedChdirTest, NestedScopesRestoreInReverseOrder) {
  {
    UTScopedChdir outer("sub", false);
    {
      // Resolved against "sub", which the outer scope has entered; its end must therefore lead
      // back to "sub", not to the starting directory.
      UTScopedChdir inner("inner", false);
      EXPECT_EQ(cwd(), dir.file("sub/inner"));
    }
    EXPECT_EQ(cwd(), dir.file("sub"));
  }
  EXPECT_EQ(cwd(), dir.path());
}

TEST_F(ScopedChdirTest, LaterChangesKeepTheDirectorySavedFirst) {
  {
    UTScopedChdir scope;
    EXPECT_FALSE(scope.failed());
    scope.changeTo("sub", false);
    scope.changeTo("inner", false);
    EXPECT_EQ(cwd(), dir.file("sub/inner"));
    // failed() follows the latest real attempt: "absent" sets it, null leaves it set, and ".."
    // clears it.
    scope.changeTo("absent", false);
    EXPECT_TRUE(scope.failed());
    scope.changeTo(nullptr, false);
    EXPECT_TRUE(scope.failed()) << "null changes nothing";
    EXPECT_EQ(cwd(), dir.file("sub/inner"));
    // This leads to "sub", yet the end of the scope goes back to the directory saved at
    // construction.
    scope.changeTo("..", false);
    EXPECT_FALSE(scope.failed());
  }
  UTScopedChdir none(nullptr, false);
  EXPECT_FALSE(none.failed());
  EXPECT_EQ(cwd(), dir.path());
}

// Leaves through an early return while the scope is in force.
std::string enter_and_return_early(const char* directory, bool leave_early) {
  UTScopedChdir scope(directory, false);
  // Copied while the scope is in force; its destructor runs on the way out, after the result is
  // made.
  std::string inside = fs::current_path().string();
  if (leave_early) return inside;
  return "";
}

TEST_F(ScopedChdirTest, AnEarlyReturnRestoresTheDirectory) {
  EXPECT_EQ(enter_and_return_early("sub", true), dir.file("sub"));
  EXPECT_EQ(cwd(), dir.path());
}

TEST_F(ScopedChdirTest, TheSavedDirectoryIsRestoredEvenAfterItWasLeftByOtherMeans) {
  {
    UTScopedChdir scope("sub", false);
    // The scope knows nothing of this move, so it must return to the saved directory rather than
    // undo its own step.
    fs::current_path(dir.file("sub/inner"));
    gen_clearcwdcache();
  }
  EXPECT_EQ(cwd(), dir.path());
}

}  // namespace
