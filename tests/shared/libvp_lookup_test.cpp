/*
 * Checks the file calls that see one directory tree laid over another. A name below the first
 * node, w, is looked up in the lower node b when it is missing locally, and calls that update a
 * file copy it down to w first. The lower file is there from the start, and a test turns the
 * lookup on with start or with NVPATH and gen_viewpathing before it uses the V_ calls. The on or
 * off state outlives a single call, so tests that need a fresh start halfway through call
 * V_reset_for_testing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "gen_fileaccess_fixture.h"
#include "shared/gen_fileaccess.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_testing.h"
#include "shared/indgensys.h"
#include "shared/libvp.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::read_text;
using ktxtest::take;

// A file that exists only below: b/x/f, with the local w/x missing.
class ViewLookup : public ktxtest::ViewpathTest {
 protected:
  ViewLookup() {
    dir.write("b/x/f", "lower");
    local = w + "/x/f";
  }

  // The contents read through V_fopen, or "<none>" with errno set.
  std::string read_through(const std::string& name) {
    // Some callers check errno right after this helper, so a failed open returns without any
    // further call that could change it.
    FILE* stream = V_fopen(name.c_str(), "r");
    if (stream == nullptr) return "<none>";
    char buffer[64] = {};
    size_t n = fread(buffer, 1, sizeof(buffer) - 1, stream);
    fclose(stream);
    return std::string(buffer, n);
  }

  std::string local;
};

TEST_F(ViewLookup, WithoutANodeListEverythingIsPlain) {
  for (const char* value : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (value != nullptr) env.set("NVPATH", value);
    gen_viewpathing(2);
    EXPECT_EQ(gen_viewpathing_on(), 0);
    EXPECT_EQ(gen_getviewpath(), nullptr);
    // Without a node zero the ^ has nothing to stand for, and the name comes back as written.
    EXPECT_EQ(take(V_locate("^/x", VP_ACCESS_READ)), "^/x");
    EXPECT_EQ(read_through(local), "<none>");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(V_access(local.c_str(), GEN_R_OK), -1);
    V_reset_for_testing();
  }
}

TEST_F(ViewLookup, ALowerFileIsReadInPlaceOfTheMissingLocalOne) {
  start(2);
  EXPECT_EQ(gen_getviewpath(), w + ";" + b);
  EXPECT_EQ(read_through(local), "lower");
  EXPECT_EQ(V_access(local.c_str(), GEN_R_OK), 0);
  // Write access is granted although only the lower file exists, which fits the copy that an
  // opening for update makes first.
  EXPECT_EQ(V_access(local.c_str(), GEN_W_OK), 0);
  EXPECT_EQ(V_access(local.c_str(), GEN_X_OK), 0);
  EXPECT_EQ(V_access_ro(local.c_str(), GEN_W_OK | GEN_R_OK), 0);
  gen_statbuf st;
  ASSERT_EQ(V_stat(local.c_str(), &st), 0);
  // The five bytes of "lower" show that the status is that of the lower file.
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(take(V_locate(local.c_str(), VP_ACCESS_READ)), b + "/x/f");
  int fd = V_open(local.c_str(), GEN_O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) plat::close(fd);
  errno = 0;
  // Lower nodes are not changed: removing a name that exists only below fails with EPERM, and the
  // file stays.
  EXPECT_EQ(V_unlink(local.c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(fs::exists(b + "/x/f"));
}

TEST_F(ViewLookup, AFileInNoNodeFailsWithTheLastCandidatesError) {
  start(2);
  std::string missing = w + "/x/none";
  EXPECT_EQ(read_through(missing), "<none>");
  EXPECT_EQ(errno, ENOENT);
  // With no hit, the name in the last node tried is returned, not the local one.
  EXPECT_EQ(take(V_locate(missing.c_str(), VP_ACCESS_READ)), b + "/x/none");
  EXPECT_EQ(V_access(missing.c_str(), GEN_W_OK), -1);
  gen_statbuf st;
  EXPECT_EQ(V_stat(missing.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ViewLookup, UpdatesCopyTheLowerFileDownFirst) {
  struct UpdateCase {
    int mode;
    const char* stream_mode;
    bool copied;
  };
  // The mode matters only for "w". Mode 1 brings the lower file and its directory down even though
  // its contents are thrown away at once; mode 2 saves that step. Modes that keep old contents
  // need the copy either way.
  const UpdateCase cases[] = {
      {.mode = 2, .stream_mode = "a", .copied = true},
      {.mode = 1, .stream_mode = "a", .copied = true},
      {.mode = 1, .stream_mode = "w", .copied = true},
      {.mode = 2, .stream_mode = "r+", .copied = true},
      {.mode = 2, .stream_mode = "w", .copied = false},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(std::string(c.stream_mode) + " in mode " + std::to_string(c.mode));
    // Removes the copy of the previous round, so that each case starts with the local directory
    // missing.
    fs::remove_all(w + "/x");
    start(c.mode);
    errno = 0;
    FILE* stream = V_fopen(local.c_str(), c.stream_mode);
    if (c.copied) {
      ASSERT_NE(stream, nullptr);
      fclose(stream);
      // After "w" the copy is empty because opening truncates it; the other modes must show the
      // lower contents.
      EXPECT_EQ(read_text(local), std::string(c.stream_mode) == "w" ? "" : "lower");
    } else {
      // FAST writes go to the local name directly, and its directory is missing.
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(read_text(b + "/x/f"), "lower");
    V_reset_for_testing();
  }
}

TEST_F(ViewLookup, OpensWithUpdateFlagsCopyDownToo) {
  start(2);
  int fd = V_open(local.c_str(), GEN_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  plat::close(fd);
  EXPECT_EQ(read_text(local), "lower");
  // The copy has to be writable by its owner, as it was made for an update.
  EXPECT_EQ(fs::status(local).permissions() & fs::perms::owner_write, fs::perms::owner_write);
  // Now a local file exists, so removing it succeeds, unlike the EPERM for a file that is only
  // below.
  EXPECT_EQ(V_unlink(local.c_str()), 0);
}

TEST_F(ViewLookup, SlowModeComesFromTheEnvironmentAndModesSwitchWhileActive) {
  // With this variable set, mode 2 acts like mode 1, and "w" succeeds although the local directory
  // is missing.
  env.set("KTX_VP_SLOW", "1");
  start(2);
  FILE* stream = V_fopen(local.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  fclose(stream);
  fs::remove_all(w + "/x");
  env.unset("KTX_VP_SLOW");
  // A second call while the lookup is on switches the mode without a reset. Back in mode 2, the
  // same open fails again.
  gen_viewpathing(2);
  EXPECT_EQ(V_fopen(local.c_str(), "w"), nullptr);
}

TEST_F(ViewLookup, CreatingInADirectoryFoundBelowMakesItLocally) {
  // Gives b a directory y that w lacks; its contents do not matter.
  dir.write("b/y/other", "");
  start(2);
  int fd = V_creat((w + "/y/new").c_str(), 0666);
  ASSERT_GE(fd, 0);
  plat::close(fd);
  EXPECT_TRUE(fs::is_regular_file(w + "/y/new"));
  // The new file ends up with 0600 although 0666 was asked for.
  EXPECT_EQ(fs::status(w + "/y/new").permissions(), fs::perms(0600));
  // The directory is in no node, so nothing is made locally and the call fails.
  EXPECT_EQ(V_creat((w + "/nowhere/new").c_str(), 0666), -1);
  EXPECT_FALSE(fs::exists(w + "/nowhere"));

  // Copying to a new name also has to create w/x, which so far exists only below.
  ASSERT_EQ(gen_copyfile((b + "/x/f").c_str(), (w + "/x/copy").c_str()), 0);
  EXPECT_EQ(read_text(w + "/x/copy"), "lower");
}

TEST_F(ViewLookup, NodeZeroNamesExpand) {
  start(2);
  // NOLOOKUP only replaces the ^ by node zero, whether or not the file exists there; READ goes on
  // to search the nodes.
  EXPECT_EQ(take(V_locate("^/x/f", VP_ACCESS_NOLOOKUP)), w + "/x/f");
  EXPECT_EQ(take(V_locate("^", VP_ACCESS_NOLOOKUP)), w);
  EXPECT_EQ(take(V_locate("^/x/f", VP_ACCESS_READ)), b + "/x/f");
  EXPECT_EQ(V_access("^/x/f", GEN_R_OK), 0);
  // The ^ counts only on its own or before a slash.
  EXPECT_EQ(take(V_locate("^x", VP_ACCESS_NOLOOKUP)), "^x");
}

TEST_F(ViewLookup, ChangingIntoADirectoryFoundBelowMakesItLocally) {
  start(2);
  ASSERT_EQ(V_chdir((w + "/x").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(w + "/x"));
  EXPECT_EQ(fs::current_path(), fs::path(w + "/x"));
  // Relative names are taken from the current directory and told from node zero: inside w/x, g
  // becomes x/g, and after the step up it is g again.
  EXPECT_EQ(take(V_relpath("g")), "x/g");
  EXPECT_EQ(read_through("f"), "lower");
  EXPECT_EQ(V_chdir(".."), 0);
  EXPECT_EQ(take(V_relpath("g")), "g");

  errno = 0;
  // The name is found below but is a file, hence ENOTDIR; a name in no node gives ENOENT.
  EXPECT_EQ(V_chdir((w + "/x/f").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(V_chdir((w + "/none").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(V_chdir(""), -1);
  EXPECT_EQ(V_chdir(nullptr), -1);
}

TEST_F(ViewLookup, DirectoryStatusLooksBelowNodeZero) {
  start(2);
  gen_statbuf st;
  ASSERT_EQ(V_dirstat((w + "/x").c_str(), &st), 0);
  EXPECT_EQ(st.mode & GEN_S_IFMT, GEN_S_IFDIR);
  // Puts the process in w, so that the bare names below are looked up from there.
  ASSERT_EQ(V_chdir(w.c_str()), 0);
  EXPECT_EQ(V_dirstat("x", &st), 0);
  EXPECT_EQ(V_dirstat("none", &st), -1);
}

TEST_F(ViewLookup, NamesMoveBetweenNodes) {
  start(2);
  EXPECT_EQ(take(V_node0path((b + "/x/f").c_str())), w + "/x/f");
  EXPECT_EQ(take(V_node0path((w + "/x/f").c_str())), w + "/x/f");
  // A name outside the nodes has no counterpart in node zero, and the root of node zero itself
  // gives null too.
  EXPECT_EQ(V_node0path(dir.file("elsewhere").c_str()), nullptr);
  EXPECT_EQ(V_node0path(w.c_str()), nullptr);
  EXPECT_EQ(take(V_nextnodepath((w + "/x/f").c_str())), b + "/x/f");
  // The next node must really hold the file: b has no x/none. From b there is no further node to
  // go to.
  EXPECT_EQ(V_nextnodepath((w + "/x/none").c_str()), nullptr);
  EXPECT_EQ(V_nextnodepath((b + "/x/f").c_str()), nullptr);
}

TEST_F(ViewLookup, PairwiseListsMapSourceRootsToTargetRoots) {
  // The list is read as pairs here, with w as the source root and b as its target.
  env.set("NVSRPATH", w + ";" + b);
  gen_viewpathing(2);
  ASSERT_EQ(gen_viewpathing_on(), 1);
  EXPECT_EQ(take(V_locate((w + "/x/f").c_str(), VP_ACCESS_READ)), b + "/x/f");
  // With no hit the name itself comes back, whereas a node list returns the candidate in its last
  // node.
  EXPECT_EQ(take(V_locate((w + "/x/none").c_str(), VP_ACCESS_READ)), w + "/x/none");
  EXPECT_EQ(read_through(local), "lower");
}

TEST_F(ViewLookup, TheTemporaryDirectoryMayLieInALowerNode) {
  // Clears all three first, so that none from the surroundings can win over the TMP set next.
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) env.unset(name);
  env.set("TMP", w + "/x");
  start(2);
  // Reset before, so that the new TMP is taken up, and again at the end, so that later tests do
  // not inherit it.
  gen_tmpdir_reset_for_testing();
  EXPECT_EQ(std::string(gen_tmpdir_hook(nullptr)), w + "/x");
  gen_tmpdir_reset_for_testing();
}

TEST_F(ViewLookup, OffIsForGood) {
  start(2);
  gen_viewpathing(0);
  EXPECT_EQ(gen_viewpathing_on(), 0);
  // After mode 0 a later request is ignored; only V_reset_for_testing allows another start.
  gen_viewpathing(2);
  EXPECT_EQ(gen_viewpathing_on(), 0);
  EXPECT_EQ(read_through(local), "<none>");
}

TEST_F(ViewLookup, OverridesAndIllegalModesTurnItOff) {
  env.set("NVPATH", w + ";" + b);
  env.set("KTX_VP_OFF", "1");
  env.set("KTX_VP_DEBUG", "1");
  {
    // The inner scope ends this capture before the next one begins, so each counts its own
    // messages.
    ktxtest::MessageCapture capture;
    gen_viewpathing(2);
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0].text,
              "Disabling viewpathing mode \n\tbecause environment variable (KTX_VP_OFF) is set.");
    EXPECT_EQ(capture.messages()[1].text, "Viewpathing support is OFF.");
  }
  EXPECT_EQ(gen_viewpathing_on(), 0);
  V_reset_for_testing();
  // Both are cleared so that the illegal mode is the only reason left for a message and for
  // staying off; NVPATH is still a usable list.
  env.unset("KTX_VP_OFF");
  env.unset("KTX_VP_DEBUG");
  ktxtest::MessageCapture capture;
  gen_viewpathing(7);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].level, GEN_LEVEL_ERROR);
  EXPECT_EQ(capture.messages()[0].text, "Illegal viewpath option passed to gen_viewpathing");
  EXPECT_EQ(gen_viewpathing_on(), 0);
}

TEST_F(ViewLookup, TurningOnKeepsErrno) {
  env.set("NVPATH", w + ";" + b);
  // An unlikely value, so that an errno left over from a call made inside would show.
  errno = 12345;
  gen_viewpathing(1);
  EXPECT_EQ(errno, 12345);
  EXPECT_EQ(gen_viewpathing_on(), 1);
}

}  // namespace
