// The files flashhost writes for the user: replaced whole or left as they were.
#include "host/host_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/host_files_testing.h"
#include "support/temp_dir.h"

namespace {

using flashhost::write_file_atomically;

// Used to find temporaries left behind. The order of a directory listing is unspecified, which
// does not matter here because the callers expect exactly one name.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function that returns void.
// After a failed read the test goes on with whatever text holds.
std::string content(const std::string& path) {
  std::string text;
  EXPECT_EQ(flashhost::read_regular_file(path, 1024, "a test file", text), "");
  return text;
}

TEST(HostFilesTest, AWriteReplacesTheFileWhole) {
  ktxtest::TempDir dir;
  const std::string path = dir.write("state", "old contents");
  const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // Narrows the permissions before the write, so that the check below shows the replacement takes
  // over the old file's mode.
  std::filesystem::permissions(path, owner_only);
  ASSERT_EQ(write_file_atomically(path, "new"), "");
  EXPECT_EQ(content(path), "new");
  EXPECT_EQ(std::filesystem::status(path).permissions(), owner_only);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(HostFilesTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  ktxtest::TempDir dir;
  const std::string path = dir.write("state", "old contents");
  // Makes writes fail with ENOSPC from here until the call with 0. The old file is written before
  // this, and the failure is switched off before the checks, so that it does not reach later
  // writes.
  flashhost::testing::fail_file_writes(ENOSPC);
  const std::string error = write_file_atomically(path, "new");
  flashhost::testing::fail_file_writes(0);
  EXPECT_EQ(error, path + ": cannot write the file (No space left on device)");
  EXPECT_EQ(content(path), "old contents");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(HostFilesTest, OnlyRegularFilesAreReplaced) {
  ktxtest::TempDir dir;
  // A directory and a device exist but are not regular files, so they are refused by kind. The
  // last path does not exist at all; it fails with the system's own error because its parent
  // directory is missing.
  EXPECT_EQ(write_file_atomically(dir.path(), "x"), dir.path() + ": not a regular file, not replaced");
  EXPECT_EQ(write_file_atomically("/dev/null", "x"), "/dev/null: not a regular file, not replaced");
  EXPECT_EQ(write_file_atomically(dir.file("no/such/dir"), "x"),
            dir.file("no/such/dir") + ": cannot write the file (No such file or directory)");
}

TEST(HostFilesTest, AReadStopsAtTheLimit) {
  ktxtest::TempDir dir;
  const std::string path = dir.write("f", "12345");
  std::string text;
  // The limit is inclusive: five bytes pass a limit of 5 and are refused at 4.
  EXPECT_EQ(flashhost::read_regular_file(path, 5, "a test file", text), "");
  EXPECT_EQ(text, "12345");
  EXPECT_EQ(flashhost::read_regular_file(path, 4, "a test file", text),
            path + ": larger than the 4 bytes a test file can have");
}

}  // namespace
