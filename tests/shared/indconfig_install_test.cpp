/*
 * Checks how the installation, configuration and tool directories are derived from the program
 * path C:\prod\bin\svc.exe. The fixture supplies that path and clears the caches; a test then adds
 * marker files, redirect files or directories and asks the getters. Since answers can be cached,
 * files are normally created before the first question. Directory getters return pointers that are
 * compared in place, while functions that return a new text are wrapped in taken(), which frees
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "indconfig_fixture.h"

namespace {

using ktxtest::InstallTest;
using ktxtest::taken;

TEST_F(InstallTest, ProgramDirectoryIsTheInstallation) {
  // With no redirect or marker file, types 2 and 4 give the same directory, and the others are
  // built by appending to it.
  EXPECT_STREQ(gen_getinstalldir(2), "C:\\prod\\bin");
  EXPECT_STREQ(gen_getinstalldir(4), "C:\\prod\\bin");
  EXPECT_STREQ(gen_getinstallconfigdir(4), "C:\\prod\\bin\\config");
  EXPECT_STREQ(gen_getdefaultconfigdir(2), "C:\\prod\\bin\\defaults");
  EXPECT_STREQ(gen_gettargetdir(), "C:\\prod\\bin\\target");
  EXPECT_STREQ(gen_getprogbase(), "C:\\prod\\bin\\svc");
  EXPECT_EQ(taken(gen_progdir_file("a.txt")), "C:\\prod\\bin\\a.txt");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(InstallTest, DevelopmentTreeMapsOntoItsSourceLayout) {
  // A src directory beside bin switches the lookup to the source layout. Only these two
  // directories are created, yet the ktx_internal path is returned as well, so it is not required
  // to exist.
  std::filesystem::create_directories(dir.file("prod/src/target"));
  std::filesystem::create_directories(dir.file("prod/src/configuration/defaults"));
  EXPECT_STREQ(gen_getinstallconfigdir(2), "C:\\prod\\src\\configuration\\ktx_internal");
  EXPECT_STREQ(gen_getsitedefaultconfigdir(4), "C:\\prod\\src\\configuration\\defaults");
  EXPECT_STREQ(gen_gettargetdir(), "C:\\prod\\src\\target");
  EXPECT_STREQ(gen_getideconfigdir(), "C:\\prod\\src\\configuration\\ktx_internal");
}

TEST_F(InstallTest, RedirectFileNamesTheInstallation) {
  // The text is resolved against the directory that holds the file: "..\tools" seen from
  // C:\prod\bin gives C:\prod\tools. The line end is not part of the name.
  make_file("prod/bin/.redirect_host32", "..\\tools\n");
  std::filesystem::create_directories(dir.file("prod/tools"));
  EXPECT_STREQ(gen_getinstalldir(2), "C:\\prod\\tools");
  EXPECT_STREQ(gen_getinstalldir(4), "C:\\prod\\tools");
  EXPECT_STREQ(gen_getinstallconfigdir(2), "C:\\prod\\tools\\config");
}

TEST_F(InstallTest, UnsupportedTypesWarnOnce) {
  // The second pass must again return null but add no message. Each function remembers its own
  // warning, so three remain after six calls.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(gen_getinstalldir(5), nullptr);
    EXPECT_EQ(gen_getinstallconfigdir(1), nullptr);
    EXPECT_EQ(gen_getsitedefaultconfigdir(0), nullptr);
  }
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "gen_getinstalldir(): Unsupported install type",
                            "gen_getinstallconfigdir(): Unsupported install type",
                            "gen_getsitedefaultconfigdir(): Unsupported install type"}));
}

TEST_F(InstallTest, NoProgramPathWarnsOnceWithNull) {
  // This works because the fixture has just cleared the caches and nothing has asked for the
  // directory yet.
  gen_setprogpath(nullptr);
  EXPECT_EQ(gen_getinstalldir(2), nullptr);
  EXPECT_EQ(gen_getinstalldir(2), nullptr);
  const std::vector<std::string> texts = warnings();
  const std::string expected =
      "gen_getinstalldir(): for (null) returns NULL\n\tmost likely gen_init() was not called "
      "with the correct argv[0] value";
  // Counts this one text instead of comparing the whole list, so that other messages do not affect
  // the result.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), expected), 1);
}

TEST_F(InstallTest, TessalineInstallationWaitsForItsToolsDirectory) {
  make_file("prod/bin/.rtos_is_tessaline", "yes\n");
  std::filesystem::create_directories(dir.file("tools"));
  EXPECT_EQ(gen_is_tessaline_install(), 1);
  // Until the tools directory is given, the answer falls back to the program's directory. It
  // changes after the setter succeeds, without clearing the caches.
  EXPECT_STREQ(gen_getinstalldir(2), "C:\\prod\\bin");
  EXPECT_EQ(gen_set_tessaline_toolsdir("C:\\tools"), 1);
  EXPECT_STREQ(gen_getinstalldir(2), "C:\\tools");
  EXPECT_STREQ(gen_getinstallconfigdir(2), "C:\\tools\\config");
  // Repeating the accepted directory succeeds, but it cannot be replaced. C:\prod exists too, so
  // its refusal is not about a directory that cannot be found.
  EXPECT_EQ(gen_set_tessaline_toolsdir("C:\\tools"), 1);
  EXPECT_EQ(gen_set_tessaline_toolsdir("C:\\prod"), 0);
  EXPECT_EQ(gen_set_tessaline_toolsdir(nullptr), 0);
}

TEST_F(InstallTest, NotTessalineRefusesToolsDirectory) {
  // No marker file was made here, so the setter refuses and the installation stays where the
  // program is.
  EXPECT_EQ(gen_is_tessaline_install(), 0);
  EXPECT_EQ(gen_set_tessaline_toolsdir("C:\\tools"), 0);
  EXPECT_STREQ(gen_getinstalldir(2), "C:\\prod\\bin");
}

TEST_F(InstallTest, ToolPathPrefersExecutableHost64) {
  // The fallback path is returned even though no such tool exists. Once an executable appears
  // under host64 the same call finds it, so this answer is not remembered. A last argument of 0
  // leaves host64 out.
  EXPECT_EQ(taken(gen_gettoolpath("tool", nullptr, 1)), "C:\\prod\\bin\\tool");
  make_file("prod/bin/host64/tool", "", true);
  EXPECT_EQ(taken(gen_gettoolpath("tool", nullptr, 1)), "C:\\prod\\bin\\host64\\tool");
  EXPECT_EQ(taken(gen_gettoolpath("tool", nullptr, 0)), "C:\\prod\\bin\\tool");
}

TEST(HostPlatform, NamesThisLinuxHost) {
  // Holds only for a build on 64-bit Linux.
  EXPECT_STREQ(gen_gethostplatform(), "linux64");
  EXPECT_EQ(gen_host_is_64bit(), 1);
}

TEST_F(InstallTest, RedirectToolsFileAndItsVariable) {
  EXPECT_EQ(taken(gen_getredirecttoolsdir("C:\\prod", 0)), std::nullopt);
  make_file("prod/.redirect_tools", "real\n");
  EXPECT_EQ(taken(gen_getredirecttoolsdir("C:\\prod", 0)), "C:\\prod\\real");
  // Both names are relative to the directory passed in, and the variable wins over the file. A
  // second argument of 1 ignores the variable, which brings back "real".
  env.set(gen_redirect_tools_envname(), "other");
  EXPECT_EQ(taken(gen_getredirecttoolsdir("C:\\prod", 0)), "C:\\prod\\other");
  EXPECT_EQ(taken(gen_getredirecttoolsdir("C:\\prod", 1)), "C:\\prod\\real");
}

TEST_F(InstallTest, IdeSequenceMarkerInSiteDefaults) {
  make_file("prod/bin/defaults/.ide_sequence", "");
  EXPECT_EQ(gen_has_ide_sequence(), 1);
  std::filesystem::remove(dir.file("prod/bin/defaults/.ide_sequence"));
  // The marker is gone but the first answer is still remembered; only clearing the caches makes
  // the function look at the disk again.
  EXPECT_EQ(gen_has_ide_sequence(), 1);
  reset_caches();
  EXPECT_EQ(gen_has_ide_sequence(), 0);
}

}  // namespace
