/*
 * Runs the low-level file calls against real files in a temporary directory: descriptors,
 * directory and link tests, file identity, permission changes, sizes and checked streams. Each
 * test writes its own files, makes the calls, and then compares return values with the state on
 * disk or with the messages caught by a MessageCapture. Failures come in two kinds here: most
 * calls return a value such as 0, -1 or null, while a failed gen_safe_fopen or seek ends the
 * process and is therefore tested with EXPECT_EXIT.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "gen_fileaccess_fixture.h"
#include "shared/gen_fileaccess.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::FileTest;
using ktxtest::read_text;
using ktxtest::show;

// Gives the permission bits including set-user-ID, set-group-ID and sticky. A failed stat gives 0,
// which looks the same as a file with no permissions.
uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using FilePrimitives = FileTest;

TEST_F(FilePrimitives, CountsBeyond32BitsAreReportedAndCut) {
  std::string path = dir.write("f", "0123456789");
  int fd = gen_open_novp(path.c_str(), GEN_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  char buffer[16];
  ktxtest::MessageCapture capture;
  // Only the low 32 bits of the count survive: 2^32 + 5 becomes 5. That fits the 16-byte buffer
  // and leaves the file position at 5.
  EXPECT_EQ(gen_read(fd, buffer, (1ull << 32) + 5), 5);
  // The count is cut to 2, and the write goes on where the read stopped, so "ab" replaces the
  // bytes "56" and the file ends as 01234ab789.
  EXPECT_EQ(gen_write(fd, "ab", (1ull << 32) + 2), 2);
  close(fd);
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(capture.messages()[0].text, "gen_read(): count exceeds unsigned 32-bit range");
  EXPECT_EQ(capture.messages()[1].text, "gen_write(): count exceeds unsigned 32-bit range");
  EXPECT_EQ(read_text(path), "01234ab789");
}

TEST_F(FilePrimitives, DirectoryTestsAcceptRootsAndTrailingSeparators) {
  // Ties drive C to the temporary directory, so the cases spelled with C: need no real drive.
  ktxtest::DriveRootScope drive('C', dir.path());
  std::string file = dir.write("f", "");
  struct IsdirCase {
    std::string path;
    int result;
  };
  // The result has three values: 1 for a directory, 0 for a plain file or a name that does not
  // exist, and -1 for an empty name. A caller that tests only for nonzero would take -1 for a
  // directory.
  const IsdirCase cases[] = {
      {"C:", 1},    {"C:\\", 1}, {"c:/", 1}, {dir.path() + "/", 1}, {dir.path(), 1},       {"/", 1},
      {"C:\\f", 0}, {file, 0},   {"", -1},   {dir.file("none"), 0}, {"\\\\srv\\share", 0},
  };
  for (const IsdirCase& c : cases) {
    EXPECT_EQ(gen_isdir(c.path.c_str()), c.result) << show(c.path.c_str());
  }
  EXPECT_EQ(gen_isdir(nullptr), -1);
  EXPECT_EQ(gen_isdir_in(dir.path().c_str(), "f"), 0);
  EXPECT_EQ(gen_isdir_in("C:", "."), 1);
  EXPECT_EQ(gen_isdir_int("C:"), 1);
}

TEST_F(FilePrimitives, ProgramsNeedTheExecuteMark) {
  std::string program = dir.write("tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string data = dir.write("data.txt", "");
  EXPECT_EQ(gen_isexecutable(program.c_str()), 1);
  EXPECT_EQ(gen_isexecutable(data.c_str()), 0);
  // Directories normally carry execute bits too, so the mode alone cannot decide; the answer must
  // also depend on the kind of file.
  EXPECT_EQ(gen_isexecutable(dir.path().c_str()), 0);
  EXPECT_EQ(gen_isexecutable(dir.file("none").c_str()), -1);
  EXPECT_EQ(gen_isexecutable(""), -1);
  EXPECT_EQ(gen_isexecutable(nullptr), -1);
}

TEST_F(FilePrimitives, SameFileSeesThroughSpellings) {
  std::string a = dir.write("sub/a", "x");
  std::string b = dir.write("sub/b", "y");
  fs::create_hard_link(a, dir.file("hard"));
  struct SameCase {
    std::string first;
    std::string second;
    bool same;
  };
  // Existing files are matched through dots, trailing separators and hard links. Where neither
  // name exists there is no file to compare, and the names are matched without regard to case:
  // none/X equals none/x, but not none/y.
  const SameCase cases[] = {
      {a, dir.path() + "/sub/./a", true},
      {a, dir.path() + "/sub/../sub/a", true},
      {dir.path() + "/sub", dir.path() + "/sub/", true},
      {a, dir.file("hard"), true},
      {a, b, false},
      {dir.file("none/X"), dir.file("none/x"), true},
      {dir.file("none/x"), dir.file("none/y"), false},
  };
  for (const SameCase& c : cases) {
    EXPECT_EQ(gen_samefile(c.first.c_str(), c.second.c_str()), c.same)
        << c.first << " " << c.second;
  }
  // Names of two existing files differ here even when they differ only in case.
  std::string upper = dir.write("sub/A", "z");
  EXPECT_FALSE(gen_samefile(a.c_str(), upper.c_str()));
  EXPECT_TRUE(gen_samefile(nullptr, nullptr));
  EXPECT_FALSE(gen_samefile(a.c_str(), nullptr));
  EXPECT_EQ(gen_samefile_b(a.c_str(), dir.file("hard").c_str()), 1);
  // The quick form misses the hard link but still sees through "..", so it compares normalised
  // names and not the files behind them.
  EXPECT_FALSE(gen_samefile_quick(a.c_str(), dir.file("hard").c_str()));
  EXPECT_TRUE(gen_samefile_quick(a.c_str(), (dir.path() + "/sub/../sub/a").c_str()));
}

TEST_F(FilePrimitives, LinksAreSeen) {
  std::string target = dir.write("target", "");
  fs::create_symlink(target, dir.file("link"));
  EXPECT_EQ(gen_islink(dir.file("link").c_str()), 1);
  EXPECT_EQ(gen_islink(target.c_str()), 0);
  EXPECT_EQ(gen_islink(nullptr), 0);
  char buffer[8];
  EXPECT_EQ(gen_readlink(target.c_str(), buffer, sizeof(buffer)), -1);
  // For a link the call returns 1 and fills the buffer with the link's own path, not its target.
  // The 8-byte buffer holds the first 7 characters and the terminator.
  EXPECT_EQ(gen_readlink(dir.file("link").c_str(), buffer, sizeof(buffer)), 1);
  EXPECT_EQ(std::string(buffer), dir.file("link").substr(0, 7));
  EXPECT_FALSE(gen_is_mvfs(target.c_str()));
}

TEST_F(FilePrimitives, IdentitiesHashTheFullPath) {
  std::string prefix = "/0123456789abcd";
  // The identity is copied into a local, so the second call cannot change it through the returned
  // pointer.
  gen_file_id first = *gen_file_identity((prefix + "/one").c_str());
  gen_file_id* second = gen_file_identity((prefix + "/two").c_str());
  // Both paths begin with the same 16 characters, "/0123456789abcd/". They agree in h1 and differ
  // in h2 and h3, so equality cannot rest on h1 alone.
  EXPECT_EQ(first.h1, second->h1);
  EXPECT_NE(first.h2, second->h2);
  EXPECT_NE(first.h3, second->h3);
  EXPECT_FALSE(gen_file_identity_equal(&first, second));
  gen_file_id* copy = gen_file_identity_copy(second);
  EXPECT_TRUE(gen_file_identity_equal(copy, second));
  EXPECT_NE(copy, second);
  // The copy belongs to the caller and is released with gen_free_hook; the pointers returned by
  // gen_file_identity are not freed here.
  gen_free_hook(copy);
  EXPECT_EQ(gen_file_identity_copy(nullptr), nullptr);
  // Two null identities are not equal, unlike two null names given to gen_samefile.
  EXPECT_FALSE(gen_file_identity_equal(nullptr, nullptr));
  EXPECT_EQ(gen_file_identity(nullptr), nullptr);

  gen_file_id* h = gen_file_identity("/a");
  // Each step multiplies the running value by a constant and adds the next character. With '/' as
  // 47 and 'a' as 97, h1 is 47 * 47 + 97 = 2306 and h3 is 47 * 97 + 97 = 4656.
  EXPECT_EQ(h->h1, static_cast<uint32_t>('/' * 47 + 'a'));
  EXPECT_EQ(h->h3, static_cast<uint32_t>('/' * 97 + 'a'));
  EXPECT_EQ(gen_file_identity_wrap("/a"), h);
}

TEST_F(FilePrimitives, PermissionChangesDecideWritability) {
  std::string path = dir.write("f", "");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // With 0 as second argument the change starts from the file's present mode: 0444 gains 0220 and
  // becomes 0664. The return value is the new mode, masked here because it may hold further bits.
  EXPECT_EQ(gen_make_writable(path.c_str(), 0) & 0777, 0664);
  EXPECT_EQ(mode_of(path), 0664u);
  EXPECT_EQ(gen_make_readonly(path.c_str(), 0) & 0777, 0444);
  EXPECT_EQ(mode_of(path), 0444u);
  // A nonzero second argument replaces the present mode as the starting point. The file stands at
  // 0444, yet the result is 0600 with the group bits 0060 added, which is 0660.
  EXPECT_EQ(gen_make_readwrite(path.c_str(), 0600) & 0777, 0660);
  EXPECT_EQ(gen_make_readable(path.c_str(), 0200) & 0777, 0640);
  // The owner keeps the right to read: 0644 loses only 0044 and becomes 0600.
  EXPECT_EQ(gen_make_unreadable(path.c_str(), 0644) & 0777, 0600);
  EXPECT_EQ(gen_make_writeonly(path.c_str(), 0755) & 0777, 0755);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(gen_make_executable(path.c_str()) & 0777, 0710);

  int32_t mode = 0;
  EXPECT_EQ(gen_getmode(path.c_str(), &mode) & 0777, 0710);
  EXPECT_EQ(mode & 0777, 0710);
  // Cleared first, so that the 0664 below can only have come from the failing call, which returns
  // 0 but still stores a default mode.
  mode = 0;
  EXPECT_EQ(gen_getmode(dir.file("none").c_str(), &mode), 0);
  EXPECT_EQ(mode, 0664);
  EXPECT_EQ(gen_make_writable(dir.file("none").c_str(), 0), 0);

  std::string other = dir.write("g", "");
  ASSERT_EQ(chmod(other.c_str(), 0640), 0);
  // The first name receives the mode and the second supplies it. When the second does not exist,
  // the call returns 0 and the first keeps its mode.
  EXPECT_EQ(gen_copymode(path.c_str(), other.c_str()) & 0777, 0640);
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(gen_copymode(path.c_str(), dir.file("none").c_str()), 0);
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST_F(FilePrimitives, SizesTruncationAndDiskSpace) {
  std::string path = dir.write("f", "0123456789");
  EXPECT_EQ(gen_filesize(path.c_str()), 10);
  EXPECT_EQ(gen_filesize(dir.file("none").c_str()), -1);
  EXPECT_EQ(gen_truncate(path.c_str(), 4), 0);
  EXPECT_EQ(read_text(path), "0123");
  EXPECT_EQ(gen_truncate(dir.file("none").c_str(), 4), -1);
  EXPECT_EQ(gen_ftruncate(-1, 0), -1);
  EXPECT_GT(gen_diskfree(dir.path().c_str()), 0u);
  EXPECT_EQ(gen_diskfree(dir.file("none").c_str()), 0u);
}

TEST_F(FilePrimitives, SafeStreamsReportInFixedWords) {
  std::string path = dir.write("f", "abc");
  FILE* stream = gen_safe_fopen(path.c_str(), "input", "rb");
  ASSERT_NE(stream, nullptr);
  ktxtest::MessageCapture capture;
  char buffer[8] = {};
  // Eight bytes are asked for and three exist. A short read at the end of the file returns the
  // count and reports nothing, so the first captured message comes from the null buffer below.
  EXPECT_EQ(gen_safe_fread(path.c_str(), buffer, 1, 8, stream), 3);
  EXPECT_EQ(gen_safe_fread(path.c_str(), nullptr, 1, 8, stream), -1);
  // The stream is already at its end, so this read fails and is reported, yet the block is still
  // returned and the caller must free it. Without a file name the message just says "file".
  void* block = gen_safe_fread_alloc(nullptr, stream, nullptr, 4);
  EXPECT_NE(block, nullptr);
  gen_free_hook(block);
  // The stream was opened with "rb", so nothing can be written and the count is 0.
  EXPECT_EQ(gen_safe_fwrite(nullptr, "x", 1, 1, stream), 0);
  EXPECT_EQ(gen_safe_fclose(path.c_str(), "input", stream), 0);
  EXPECT_EQ(gen_safe_fclose(path.c_str(), "input", nullptr), -1);
  EXPECT_EQ(gen_safe_fclose(path.c_str(), nullptr, nullptr), -1);
  const auto& m = capture.messages();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].text, "internal: null buffer passed to gen_safe_fread");
  EXPECT_EQ(m[1].text, "Error reading from file");
  EXPECT_EQ(m[2].text, "Error writing to file");
  EXPECT_EQ(m[3].level, GEN_LEVEL_ERROR);
  EXPECT_EQ(m[3].text, "Attempt to close NULL file input '" + path + "'");
  EXPECT_EQ(m[4].text, "Attempt to close NULL file " + path);

  FILE* appending = gen_safe_fopen(path.c_str(), nullptr, "ab");
  ASSERT_NE(appending, nullptr);
  // The file holds "abc", so appending starts at offset 3.
  EXPECT_EQ(gen_ftell64(appending), 3);
  EXPECT_EQ(gen_safe_fseek(path.c_str(), appending, 1, SEEK_SET), 0);
  EXPECT_EQ(gen_safe_fseek64(path.c_str(), appending, 2, SEEK_SET), 0);
  EXPECT_EQ(gen_safe_fclose(path.c_str(), nullptr, appending), 0);
}

TEST_F(FilePrimitives, SafeStreamFailuresEndTheProcess) {
  std::string path = dir.write("f", "abc");
  // EXPECT_EXIT runs the statement in a child process, which keeps the exit away from the test
  // program. The description "settings" puts the path in quotes; without a description, as in the
  // next check, the path stands bare.
  EXPECT_EXIT(gen_safe_fopen(dir.path().c_str(), "settings", "r"), ::testing::ExitedWithCode(1),
              "Unable to open settings '" + dir.path() + "' for input: Is a directory");
  EXPECT_EXIT(gen_safe_fopen(dir.file("no/f").c_str(), nullptr, "w"), ::testing::ExitedWithCode(1),
              "Unable to open " + dir.file("no/f") + " for output");
  EXPECT_EXIT(
      {
        FILE* stream = fopen(path.c_str(), "rb");
        gen_safe_fseek(path.c_str(), stream, -5, SEEK_SET);
      },
      ::testing::ExitedWithCode(1), "seek failed to -5 in '" + path + "'");
  // The 64-bit seek prints its offset in hexadecimal as an unsigned value, so -0x100000000 appears
  // as 0xffffffff00000000, while the 32-bit seek above prints a signed decimal.
  EXPECT_EXIT(
      {
        FILE* stream = fopen(path.c_str(), "rb");
        gen_safe_fseek64(nullptr, stream, -0x100000000ll, SEEK_SET);
      },
      ::testing::ExitedWithCode(1), "seek failed to 0xffffffff00000000 in file");
}

}  // namespace
