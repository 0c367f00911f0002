/*
 * Checks where user configuration lives and in which order the search functions try their
 * directories. The fixtures build on each other: the first moves the user's configuration home
 * into the temporary directory, the second names a separate user directory on the fake drive and
 * adds a helper that drops the searched file anywhere. Search tests fill the places step by step
 * from the lowest priority upwards, so each new file has to win over those already there. Returned
 * texts belong to the caller and are released through taken().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "indconfig_fixture.h"

namespace {

using ktxtest::InstallTest;
using ktxtest::taken;

// The path with '\\' for every '/', as the normaliser writes it.
std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class UserConfigTest : public InstallTest {
 protected:
  UserConfigTest() {
    std::filesystem::create_directories(dir.file("appdata"));
    // Without this, tests that create directories could write into the real configuration of
    // whoever runs them.
    env.set("XDG_CONFIG_HOME", dir.file("appdata"));
  }
};

TEST_F(UserConfigTest, VariableNamesTheUserDirectory) {
  env.set("KTX_VAL_CFG_DIR", "C:\\cfg");
  EXPECT_STREQ(gen_getuserconfigdir(0, nullptr), "C:\\cfg");
  EXPECT_STREQ(gen_getuserversionconfigdir(0, nullptr), "C:\\cfg\\v6");
}

TEST_F(UserConfigTest, WithoutVariableAppDataHoldsIt) {
  // The user directory is a KTX folder inside the configuration home, and the version directory
  // adds v6 below it.
  const std::string user = backslashed(dir.file("appdata") + "/KTX");
  EXPECT_EQ(gen_getuserconfigdir(0, nullptr), user);
  EXPECT_EQ(gen_getuserversionconfigdir(0, nullptr), user + "\\v6");
}

TEST_F(UserConfigTest, CreatesOnRequestAndReportsFailure) {
  char* error = nullptr;
  // The first argument asks for creation. Neither KTX nor v6 exists yet, so both levels must be
  // made, and the error pointer stays null on success.
  gen_getuserversionconfigdir(1, &error);
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("appdata/KTX/v6")));

  // A directory cannot be created below a regular file, so the failure does not depend on the
  // permissions of the user running the test.
  dir.write("blocker", "");
  gen_setuserconfigdir((dir.file("blocker") + "/sub").c_str());
  // The path is returned even though creating it failed; the failure is visible only through the
  // error text, which the caller must free.
  const char* user = gen_getuserconfigdir(1, &error);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error), std::string("Couldn't create user config directory: ") + user);
  gen_free_hook(error);
}

TEST_F(UserConfigTest, SetAndResetReplaceTheUserDirectory) {
  gen_setuserconfigdir("C:\\mine");
  // Empty and null are ignored and do not clear the earlier setting. Only gen_reset_config_dirs
  // drops it and returns to the configuration home.
  gen_setuserconfigdir("");
  gen_setuserconfigdir(nullptr);
  EXPECT_STREQ(gen_getuserconfigdir(0, nullptr), "C:\\mine");
  EXPECT_STREQ(gen_getuserversionconfigdir(0, nullptr), "C:\\mine\\v6");
  gen_reset_config_dirs();
  EXPECT_EQ(gen_getuserconfigdir(0, nullptr), backslashed(dir.file("appdata") + "/KTX"));
}

// Candidate files in every place a search looks.
class SearchTest : public UserConfigTest {
 protected:
  // Gives the user directory its own place on the fake drive, so a hit there cannot be mistaken
  // for one in another searched directory.
  SearchTest() { env.set("KTX_VAL_CFG_DIR", "C:\\user"); }
  void place(const std::string& where) { make_file(where + "/chip.cfg", "x"); }
};

TEST_F(SearchTest, FindConfigFileOrder) {
  // Both lists end with a null pointer, which marks where the search of them stops.
  const char* before[] = {"C:\\before", nullptr};
  const char* after[] = {"C:\\after", nullptr};
  auto find = [&](unsigned char defaults_only) {
    return taken(gen_findconfigfile("chip.cfg", 0, defaults_only, before, after, nullptr));
  };
  EXPECT_EQ(find(0), std::nullopt);
  place("after");
  EXPECT_EQ(find(0), "C:\\after\\chip.cfg");
  place("prod/bin/defaults");
  EXPECT_EQ(find(0), "C:\\prod\\bin\\defaults\\chip.cfg");
  place("prod/bin/config");
  EXPECT_EQ(find(0), "C:\\prod\\bin\\config\\chip.cfg");
  // With defaults_only set, the installation's config directory is skipped. The user directory is
  // skipped as well, as the later check shows by still finding C:\before.
  EXPECT_EQ(find(1), "C:\\prod\\bin\\defaults\\chip.cfg");
  place("before");
  EXPECT_EQ(find(0), "C:\\before\\chip.cfg");
  place("user");
  EXPECT_EQ(find(0), "C:\\user\\chip.cfg");
  EXPECT_EQ(find(1), "C:\\before\\chip.cfg");
  place("user/v6");
  EXPECT_EQ(find(0), "C:\\user\\v6\\chip.cfg");
}

TEST_F(SearchTest, AbsoluteNamesAndDirectoriesAreNotSearched) {
  place("abs");
  EXPECT_EQ(taken(gen_findconfigfile("C:\\abs\\chip.cfg", 0, 0, nullptr, nullptr, nullptr)),
            "C:\\abs\\chip.cfg");
  EXPECT_EQ(taken(gen_findconfigfile("C:\\abs", 0, 0, nullptr, nullptr, nullptr)), std::nullopt);
  // A directory with the searched name sits in the user directory and must not count as a hit; no
  // chip.cfg file exists in the other searched places.
  std::filesystem::create_directories(dir.file("user/chip.cfg"));
  EXPECT_EQ(taken(gen_findconfigfile("chip.cfg", 0, 0, nullptr, nullptr, nullptr)), std::nullopt);
  EXPECT_EQ(gen_findconfigfile(nullptr, 0, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(SearchTest, TypeListsSkipUnsupportedTypes) {
  // Zero ends the list. The unsupported 9 is passed over, and the search goes on with 4.
  const int32_t types[] = {9, 4, 0};
  place("prod/bin/defaults");
  EXPECT_EQ(taken(gen_findinconfig(types, 0, "chip.cfg", 0)), "C:\\prod\\bin\\defaults\\chip.cfg");
  place("prod/bin/config");
  EXPECT_EQ(taken(gen_findinconfig(types, 0, "chip.cfg", 0)), "C:\\prod\\bin\\config\\chip.cfg");
  EXPECT_EQ(taken(gen_findinconfig(types, 1, "chip.cfg", 0)), "C:\\prod\\bin\\defaults\\chip.cfg");
  EXPECT_EQ(gen_findinconfig(nullptr, 0, "chip.cfg", 0), nullptr);
  place("prod/bin");
  EXPECT_EQ(taken(gen_findininstall(types, "chip.cfg", 0)), "C:\\prod\\bin\\chip.cfg");
  place("given");
  // The given directory comes before the installation, and the user directory, filled next, comes
  // before both.
  EXPECT_EQ(taken(gen_findconfig_in(types, "C:\\given", 0, "chip.cfg", 0)),
            "C:\\given\\chip.cfg");
  place("user");
  EXPECT_EQ(taken(gen_findconfig_in(types, "C:\\given", 0, "chip.cfg", 0)),
            "C:\\user\\chip.cfg");
}

TEST_F(SearchTest, ConfigAccessTakesExecutablesForMode1) {
  make_file("bin/tool", "", true);
  EXPECT_EQ(gen_config_access("C:\\bin\\tool", 1), 1);
  EXPECT_EQ(gen_config_access("C:\\bin\\tool", 4), 1);
  EXPECT_EQ(gen_config_access("C:\\bin\\none", 1), 0);
  // A file that does not exist is refused even with mode 0, which asks for no particular
  // permission.
  EXPECT_EQ(gen_config_access("C:\\bin\\none", 0), 0);
}

TEST_F(SearchTest, CfgFileOverrideThenKtxThenNamed) {
  auto cfg = [](unsigned char allow, unsigned char override_first) {
    return taken(gen_getcfgfile("C:\\d", "name.txt", allow, override_first));
  };
  // No file exists yet, so these are fallback names: with allow set, the extension of name.txt is
  // replaced to give name.cfg; otherwise the answer is ktx.cfg.
  EXPECT_EQ(cfg(1, 1), "C:\\d\\name.cfg");
  EXPECT_EQ(cfg(0, 1), "C:\\d\\ktx.cfg");
  make_file("d/ktx.cfg", "");
  EXPECT_EQ(cfg(1, 1), "C:\\d\\ktx.cfg");
  make_file("d/override/name.cfg", "");
  EXPECT_EQ(cfg(1, 1), "C:\\d\\override\\name.cfg");
  // The override file is still there, but with the last flag at 0 it is not considered first, and
  // ktx.cfg wins again.
  EXPECT_EQ(cfg(1, 0), "C:\\d\\ktx.cfg");
}

}  // namespace
