/*
 * Checks how names for temporary files and directories are built, how taken names are passed over,
 * and which functions also create what they name. Most names join the process id with a counter,
 * so the fixture sets the counter to 0 and uses a fresh temporary directory to make them
 * predictable. pid32 and short_names work out the expected texts independently, and touch occupies
 * names to force the next choice. Results allocated for the caller go through take or
 * gen_free_hook, while names in a caller's buffer do not.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat_fs.h"
#include "shared/indgen.h"
#include "shared/indgen_testing.h"
#include "shared/indgensys.h"
#include "shared/indgensys_tempnames_testing.h"
#include "support/env_guard.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::take;

// The process id in base 32, seven digits.
std::string pid32() {
  // Zeroed because to_chars writes no terminator.
  char digits[16] = {};
  std::to_chars(digits, digits + sizeof(digits), static_cast<uint32_t>(gen_getpid()), 32);
  std::string text = digits;
  // Seven digits of five bits hold any 32-bit id, so the padding length cannot go below zero. Id
  // 1000 is 31 * 32 + 8, written v8, and becomes 00000v8.
  return std::string(7 - text.size(), '0') + text;
}

// The directory must already exist, because the result of fopen goes straight to fclose.
void touch(const std::string& path) { fclose(fopen(path.c_str(), "wb")); }

// The temporary directory is a fresh one, no name override is set, and the counter starts
// from 0.
class TempNames : public ::testing::Test {
 protected:
  TempNames() {
    env.set("TMP", tmp.path());
    env.unset("BUILDER_TEMPORARY_NAME");
    // Follows the changes to the environment, so that the next lookup of the directory sees them.
    gen_tmpdir_reset_for_testing();
    gen_tempname_counter_set_for_testing(0);
  }
  ~TempNames() override { gen_tmpdir_reset_for_testing(); }

  // The name that counter gives in the temporary directory with suffix.
  std::string expected(const std::string& counter, const std::string& suffix) const {
    return tmp.path() + "/kt_" + pid32() + counter + "." + suffix;
  }

  ktxtest::EnvGuard env;
  ktxtest::TempDir tmp;
};

TEST_F(TempNames, CarryTheProcessIdAndAnAdvancingCounter) {
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), expected("1", "tmp"));
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), expected("2", "tmp"));
  // The counter advances before it is used: 31 becomes 32, which is 10 in base 32.
  gen_tempname_counter_set_for_testing(31);
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), expected("10", "tmp"));
  // The next value is 0xfffff, the highest that fits four base 32 digits. After it the counter
  // starts over at 1 and not at 0.
  gen_tempname_counter_set_for_testing(0xffffe);
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), expected("vvvv", "tmp"));
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), expected("1", "tmp"));
}

TEST_F(TempNames, SuffixesWithAndWithoutADotAreTheSame) {
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, ".c")), expected("1", "c"));
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "c")), expected("2", "c"));
  // A null suffix still leaves the dot, so the name ends in "3.".
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, nullptr)), expected("3", ""));
}

TEST_F(TempNames, PassOverNamesThatExistAndFillTheCallersBuffer) {
  touch(expected("1", "tmp"));
  char buffer[4096];
  // The caller's buffer is returned itself, so there is nothing to release. The name is only
  // chosen; no file is made.
  EXPECT_EQ(gen_tempname_simple(nullptr, buffer, "tmp"), buffer);
  EXPECT_EQ(std::string(buffer), expected("2", "tmp"));
  EXPECT_FALSE(fs::exists(buffer));
}

// Number 1 is taken for .obj only and number 2 for .lst only, yet both are passed over for all
// three names. Number 3 is the first one free with every suffix.
TEST_F(TempNames, AllNamesOfAStemAreFreeTogether) {
  ktxtest::TempDir dir;
  std::string stem = dir.path() + "/kt_" + pid32();
  touch(stem + "1.obj");
  touch(stem + "2.lst");
  char name2[4096];
  char name3[4096];
  char* name1 = gen_maketempname(dir.path().c_str(), nullptr, "c", name2, ".obj", name3, "lst");
  EXPECT_EQ(take(name1), stem + "3.c");
  EXPECT_EQ(std::string(name2), stem + "3.obj");
  EXPECT_EQ(std::string(name3), stem + "3.lst");
}

// Just the name in the first directory is returned, but the number must be free in both. The
// second call gives 3 although no file with number 2 was made, because the counter moves on with
// each call.
TEST_F(TempNames, PairFailsOverWhenTheStemIsTakenInTheSecondDirectory) {
  ktxtest::TempDir second;
  touch(second.path() + "/kt_" + pid32() + "1.o");
  EXPECT_EQ(take(gen_tempname_pair(nullptr, nullptr, "c", second.path().c_str(), "o")),
            expected("2", "c"));
  EXPECT_EQ(take(gen_tempname_pair(nullptr, nullptr, "c", second.path().c_str(), "o")),
            expected("3", "c"));
}

TEST_F(TempNames, OverrideNameIsUsedUntilItIsTaken) {
  env.set("BUILDER_TEMPORARY_NAME", "W");
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), tmp.path() + "/W.tmp");
  touch(tmp.path() + "/W.tmp");
  // Once the override is taken, the counter's number replaces it, without the kt_ prefix and
  // process id. The override names themselves do not advance the counter, which is why this gives
  // 1 and the pair below gives 2.
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, "tmp")), tmp.path() + "/1.tmp");
  env.set("BUILDER_TEMPORARY_NAME", "V.");
  EXPECT_EQ(take(gen_tempname_simple(nullptr, nullptr, ".tmp")), tmp.path() + "/V.tmp");

  ktxtest::TempDir second;
  touch(second.path() + "/V.o");
  EXPECT_EQ(take(gen_tempname_pair(nullptr, nullptr, "c", second.path().c_str(), "o")),
            tmp.path() + "/2.c");
}

// The directory sub does not exist, so a name can be made beside a path without looking for its
// directory first.
TEST_F(TempNames, BesideAPathOrInTheTemporaryDirectory) {
  ktxtest::TempDir dir;
  std::string path = dir.path() + "/sub/file.c";
  EXPECT_EQ(take(gen_tempname_beside(path.c_str(), "cmd")),
            dir.path() + "/sub/kt_" + pid32() + "1.cmd");
  EXPECT_EQ(take(gen_tempname_beside(nullptr, "cmd")), expected("2", "cmd"));
}

// The short names in the order they are tried.
std::vector<std::string> short_names() {
  const std::string symbols = "abcdefghijklmnopqrstuvwxyz0123456789";
  char head[16];
  // Uses the low 16 bits of the process id: 70000 is 0x11170 and gives kt1170. With two symbols
  // added the name has eight characters.
  std::snprintf(head, sizeof(head), "kt%04X", static_cast<unsigned>(gen_getpid()) & 0xFFFFu);
  std::vector<std::string> names;
  for (char a : symbols) {
    // The second symbol changes fastest: aa, ab and so on to a9, then ba.
    for (char b : symbols) names.push_back(std::string(head) + a + b);
  }
  return names;
}

TEST_F(TempNames, ShortNamesRunThroughAllSymbolPairs) {
  std::vector<std::string> names = short_names();
  ASSERT_EQ(names.size(), 1296u);
  size_t made = 0;
  // The positions lie at turning points: 26 is a0, the first digit, 36 is ba, where the first
  // symbol moves on, 936 is 0a and 1295 is 99, the last pair.
  for (size_t next : {0u, 1u, 26u, 36u, 37u, 936u, 1295u}) {
    // The count made carries over between rounds, so each file is created once. The name found in
    // one round is occupied in the next.
    for (; made < next; ++made) touch(tmp.path() + "/" + names[made]);
    EXPECT_EQ(take(gen_tmpnam(nullptr)), tmp.path() + "/" + names[next]);
  }
  touch(tmp.path() + "/" + names.back());
  // With all 1296 names taken the search ends with null instead of starting again.
  EXPECT_EQ(gen_tmpnam(nullptr), nullptr);
}

TEST_F(TempNames, TemporaryDirectoriesAreCreated) {
  char* first = gen_mktempdir(nullptr, 0700);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_EQ(std::string(first), tmp.path() + "/" + short_names()[0]);
  // The first call has created its directory, so the same search now arrives at the second name
  // without a touch.
  char* second = gen_mktempdir(nullptr, 0700);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second), tmp.path() + "/" + short_names()[1]);
  EXPECT_TRUE(fs::is_directory(second));
  gen_free_hook(first);
  gen_free_hook(second);
}

TEST_F(TempNames, ExclusiveFilesAreCreatedUnderTheTemplate) {
  std::string pattern = tmp.path() + "/fooXXXXXX";
  std::string a = pattern;
  std::string b = pattern;
  // The places marked X are overwritten in the string itself, so each call needs its own writable
  // copy of the pattern.
  int fd_a = gen_mkstemp(a.data());
  int fd_b = gen_mkstemp(b.data());
  ASSERT_GE(fd_a, 0);
  ASSERT_GE(fd_b, 0);
  plat::close(fd_a);
  plat::close(fd_b);
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.rfind(tmp.path() + "/foo", 0), 0u);
    // Starts behind the directory's path, which may contain an X of its own.
    EXPECT_EQ(name.find('X', tmp.path().size()), std::string::npos) << name;
    EXPECT_TRUE(fs::is_regular_file(name));
    EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(TempNames, ExclusiveFilesNeedSixPlacesAndADirectory) {
  // Five places are too few, and six at the front do not count because they must end the name. A
  // refused pattern keeps its text.
  for (std::string name : {std::string("fooXXXXX"), std::string("XXXXXXfoo"), std::string("")}) {
    std::string before = name;
    EXPECT_EQ(gen_mkstemp(name.data()), -1) << before;
    EXPECT_EQ(name, before);
  }
  // The pattern is valid here but its directory is missing. The six places must read as before
  // afterwards, so that the caller can use the pattern again.
  std::string missing = tmp.path() + "/none/fooXXXXXX";
  std::string before = missing;
  EXPECT_EQ(gen_mkstemp(missing.data()), -1);
  EXPECT_EQ(missing, before);
  EXPECT_EQ(gen_mkstemp(nullptr), -1);
}

TEST_F(TempNames, StreamsOnExclusiveFiles) {
  std::string name = tmp.path() + "/sXXXXXX";
  FILE* stream = gen_mkstemp_fopen(name.data(), "w+");
  ASSERT_NE(stream, nullptr);
  fputs("hello", stream);
  fclose(stream);
  FILE* check = fopen(name.c_str(), "rb");
  char text[8] = {};
  ASSERT_NE(check, nullptr);
  // Asks for eight bytes and gets the five that were written, so nothing was added to the text.
  EXPECT_EQ(fread(text, 1, sizeof(text), check), 5u);
  fclose(check);

  // A mode no stream takes leaves no file behind.
  ktxtest::TempDir empty;
  // Uses a directory of its own, since tmp already holds the file made above and could not be
  // checked for emptiness.
  std::string refused = empty.path() + "/rXXXXXX";
  EXPECT_EQ(gen_mkstemp_fopen(refused.data(), "q"), nullptr);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
