/*
 * Covers what is learned about the host and user (home and application data directories, user,
 * host and system names) and two pure text functions, the string hash and the short names built on
 * it. The directory answers are cached for the whole process, so the fixture clears those caches
 * around each test, and a test that changes the environment midway must call reset() before the
 * change is seen. The hash and short name tests need no fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "gen_fileaccess_fixture.h"
#include "shared/indgeninit.h"
#include "shared/indgensys.h"
#include "shared/indgensys_location_testing.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::take;

class HostEnvironment : public ktxtest::FileTest {
 protected:
  HostEnvironment() { reset(); }
  ~HostEnvironment() override {
    // The recorded program path outlives the test, so it is cleared along with the caches;
    // otherwise a later test could start from a path in a deleted directory.
    gen_setprogpath(nullptr);
    reset();
  }
  static void reset() {
    gen_progdir_reset_for_testing();
    gen_hostenv_reset_for_testing();
  }
};

TEST_F(HostEnvironment, HomeIsTakenFromTheEnvironmentOnce) {
  env.set("HOME", dir.path());
  EXPECT_EQ(std::string(gen_gethome()), dir.path());
  // The first answer is kept, so this change has no effect until reset().
  env.set("HOME", "/elsewhere");
  EXPECT_EQ(std::string(gen_gethome()), dir.path());
  reset();
  // An empty HOME counts as no home at all, and the answer is null, not "".
  env.set("HOME", "");
  EXPECT_EQ(gen_gethome(), nullptr);
}

TEST_F(HostEnvironment, ApplicationDataFollowsTheDesktopConventions) {
  fs::create_directory(dir.file("xdg"));
  env.set("XDG_CONFIG_HOME", dir.file("xdg"));
  env.set("HOME", dir.file("home"));
  EXPECT_EQ(std::string(gen_getappdatadir()), dir.file("xdg"));
  reset();
  // A configured directory that does not exist is passed over. The answer falls back to .config
  // below HOME, and that directory is created on the way.
  env.set("XDG_CONFIG_HOME", dir.file("missing"));
  fs::create_directory(dir.file("home"));
  EXPECT_EQ(std::string(gen_getappdatadir()), dir.file("home/.config"));
  EXPECT_TRUE(fs::is_directory(dir.file("home/.config")));
}

TEST_F(HostEnvironment, WithoutAHomeApplicationDataLiesBesideTheProgram) {
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  std::string program = dir.write("inst/bin/svc", "");
  fs::permissions(program, fs::perms(0755));
  gen_setprogpath(program.c_str());
  char* user = gen_getusername();
  // The data directory lies one level above the program's own: inst/bin/svc leads to inst/Users/
  // and the user name, or "default" when no user name is known.
  std::string expected = dir.file("inst/Users/") + (user != nullptr ? user : "default");
  gen_free_hook(user);
  EXPECT_EQ(std::string(gen_getappdatadir()), expected);
  EXPECT_TRUE(fs::is_directory(expected));
}

// Asks for the current directory after it was removed, with nothing else to fall back on.
void current_directory_of_removed(ktxtest::EnvGuard& env, const std::string& gone,
                                  const char* program_path) {
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  gen_setprogpath(program_path);
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  // Without this, gen_getcwd could answer from its cache and never notice that the directory is
  // gone.
  gen_clearcwdcache();
  gen_getcwd();
}

TEST_F(HostEnvironment, NoCurrentDirectoryAndNoApplicationDataEndTheProcess) {
  // A relative program path needs the current directory to find the program's directory.
  for (const char* program_path : {static_cast<const char*>(nullptr), "bin/svc"}) {
    // The child process takes the changes to the environment, program path and current directory
    // with it, so the second round starts from the same state as the first.
    EXPECT_EXIT(current_directory_of_removed(env, dir.file("gone"), program_path),
                ::testing::ExitedWithCode(1), "Could not get current working directory.");
  }
}

TEST_F(HostEnvironment, NamesOfTheUserTheHostAndTheSystem) {
  char* user = gen_getusername();
  ASSERT_NE(user, nullptr);
  EXPECT_GT(std::strlen(user), 0u);
  gen_free_hook(user);
  EXPECT_GT(std::strlen(gen_gethostname()), 0u);
  const char* fqdn = gen_gethostfqdn();
  ASSERT_NE(fqdn, nullptr);
  EXPECT_GT(std::strlen(fqdn), 0u);
  EXPECT_EQ(gen_gethostfqdn(true), fqdn);
  // Only indexes 0 and 1 are answered. They give equal text at different addresses, so one result
  // does not overwrite the other.
  EXPECT_EQ(gen_getosname(2), nullptr);
  EXPECT_EQ(gen_getosname(-1), nullptr);
  ASSERT_NE(gen_getosname(0), nullptr);
  EXPECT_STREQ(gen_getosname(0), gen_getosname(1));
  EXPECT_NE(gen_getosname(0), gen_getosname(1));
  EXPECT_EQ(std::string(gen_getosname(0)).rfind("Linux", 0), 0u);
}

TEST(StringHash, RotatesAndMixesEveryByte) {
  EXPECT_EQ(gen_strhash(nullptr), 0u);
  EXPECT_EQ(gen_strhash(""), 0u);
  EXPECT_EQ(gen_strhash("a"), 0x61u);
  // For each byte the value is rotated left by 7 bits and the byte is mixed in with exclusive or:
  // 0x61 << 7 is 0x3080, and with 0x62 that gives 0x30e2.
  EXPECT_EQ(gen_strhash("ab"), (0x61u << 7) ^ 0x62u);
  // Bytes count as unsigned. A sign-extended 0xff would give 0xffffffff instead.
  EXPECT_EQ(gen_strhash("\xff"), 0xffu);
  // From the fifth character on, bits pushed out at the top must come back at the bottom. Ten
  // characters therefore tell a rotation from a plain shift.
  std::string long_text(10, 'z');
  uint32_t h = 0;
  for (char c : long_text) h = ((h << 7) | (h >> 25)) ^ static_cast<unsigned char>(c);
  EXPECT_EQ(gen_strhash(long_text.c_str()), h);
}

TEST(ShortNames, StandForTheirTails) {
  // A short name is eight hex digits, at least one character of the tail and the terminator, so 10
  // is the smallest size that works and 9 gives null.
  EXPECT_EQ(gen_shortname_n("abc", 9, true), nullptr);
  EXPECT_EQ(gen_shortname_n(nullptr, 20, true), nullptr);
  char expected[32];
  // With true the hash covers just the kept tail, "c"; with false it covers the whole name, "abc".
  snprintf(expected, sizeof(expected), "%08xc", gen_strhash("c"));
  EXPECT_EQ(take(gen_shortname_n("abc", 10, true)), expected);
  snprintf(expected, sizeof(expected), "%08xc", gen_strhash("abc"));
  EXPECT_EQ(take(gen_shortname_n("abc", 10, false)), expected);
  std::string separators = take(gen_shortname_n("C:/d\\x", 20, true)).value();
  // The colon and both kinds of slash become @, so the result can serve as a single file name.
  EXPECT_EQ(separators.substr(8), "C@@d@x");
  std::string long_name = "/a/very/long/path/" + std::string(100, 'q');
  std::string shortened = take(gen_shortname(long_name.c_str())).value();
  // 63 characters are 8 hex digits and the last 55 characters of the name.
  EXPECT_EQ(shortened.size(), 63u);
  EXPECT_EQ(shortened.substr(8), std::string(55, 'q'));
}

}  // namespace
