/*
 * Runs the file layer against real files in a temporary directory and checks both its error
 * numbers and what the system itself then reports. Calls return 0 or an errno value and hand
 * results back through reference arguments, so most tests assert the 0 before they use the result.
 * Descriptors, streams, views and listings are released by the test that opened them. The drive
 * table outlives a single call, so the test that sets an entry also clears it.
 */
#include "platform/plat_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/plat_path.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PlatFs : public ::testing::Test {
 protected:
  ktxtest::TempDir dir;
};

bool close_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST_F(PlatFs, OpensAreCloseOnExecAndStreamModesAreRewritten) {
  std::string path = dir.write("f", "abc");
  int fd = -1;
  ASSERT_EQ(plat::open(path.c_str(), plat::open_read_write | plat::open_binary, 0, fd), 0);
  EXPECT_TRUE(close_on_exec(fd));
  // Inheritance is switched on the open descriptor by clearing its close-on-exec flag, so the file
  // need not be opened again to be passed to a child.
  EXPECT_EQ(plat::set_inherit(fd, true), 0);
  EXPECT_FALSE(close_on_exec(fd));
  plat::close(fd);

  // Text mode and the original platform's commit letters are not understood here.
  for (const char* mode : {"rt", "rbc", "r+n", "at"}) {
    FILE* stream = nullptr;
    ASSERT_EQ(plat::open_stream(path.c_str(), mode, stream), 0) << mode;
    EXPECT_TRUE(close_on_exec(plat::stream_descriptor(stream))) << mode;
    fclose(stream);
  }
}

TEST_F(PlatFs, PlainReadsOpenOnlyRegularFiles) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open of a FIFO for reading waits for a writer, and none ever comes here. The
  // refusal therefore has to be given without such a wait, and the clock covers both the
  // descriptor and the stream call.
  auto start = std::chrono::steady_clock::now();
  int fd = -1;
  EXPECT_EQ(plat::open(fifo.c_str(), plat::open_read_only, 0, fd), EINVAL);
  EXPECT_EQ(fd, -1);
  FILE* stream = nullptr;
  EXPECT_EQ(plat::open_stream(fifo.c_str(), "rb", stream), EINVAL);
  EXPECT_EQ(stream, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  EXPECT_EQ(plat::open_stream(dir.path().c_str(), "r", stream), EISDIR);
  EXPECT_EQ(plat::open(dir.path().c_str(), plat::open_read_only, 0, fd), EISDIR);
  EXPECT_EQ(plat::open_stream(dir.file("none").c_str(), "r", stream), ENOENT);
}

TEST_F(PlatFs, DrivePrefixesMapThroughTheDriveTable) {
  dir.write("sub/f", "12345");
  plat::set_drive_root('Q', dir.path().c_str());
  plat::FileStatus st;
  EXPECT_EQ(plat::stat("q:\\sub\\f", st), 0);
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.mode & plat::mode_type_mask, plat::mode_regular);
  EXPECT_EQ(plat::stat("Q:/sub", st), 0);
  EXPECT_EQ(st.mode & plat::mode_type_mask, plat::mode_directory);
  // A null root takes the mapping away again, so that no later test in this process finds Q
  // pointing at a deleted directory.
  plat::set_drive_root('Q', nullptr);
  EXPECT_EQ(plat::stat("\\\\server\\share\\f", st), ENOENT);
}

TEST_F(PlatFs, PermissionsKeepTheOwnersReadRight) {
  std::string path = dir.write("f", "x");
  // Mode 0044 leaves the owner without any right; the owner's read bit 0400 is added, which gives
  // 0444. With no write bit left the file then counts as read-only.
  ASSERT_EQ(plat::set_permissions(path.c_str(), 0044), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  uint32_t attributes = 0;
  ASSERT_EQ(plat::file_attributes(path.c_str(), attributes), 0);
  EXPECT_EQ(attributes, plat::attribute_read_only);
  ASSERT_EQ(plat::set_permissions(path.c_str(), 0644), 0);
  ASSERT_EQ(plat::file_attributes(path.c_str(), attributes), 0);
  EXPECT_EQ(attributes, plat::attribute_normal);
  ASSERT_EQ(plat::file_attributes(dir.path().c_str(), attributes), 0);
  EXPECT_EQ(attributes, plat::attribute_directory);
}

TEST_F(PlatFs, ViewsPastTheEndGrowWritableFilesOnly) {
  std::string path = dir.write("f", std::string(100, 'a'));
  int fd = -1;
  ASSERT_EQ(plat::open(path.c_str(), plat::open_read_write, 0, fd), 0);
  void* base = nullptr;
  uint64_t mapped = 0;
  // The file has 100 bytes, so a read-only view of 200 would need it to grow and is refused.
  EXPECT_EQ(plat::map_view(fd, 0, 200, true, false, base, mapped), EINVAL);
  EXPECT_EQ(plat::map_view(fd, 100, 0, true, false, base, mapped), EINVAL);
  // A view has to start at an aligned offset, and 1 is not one.
  EXPECT_EQ(plat::map_view(fd, 1, 10, true, false, base, mapped), EINVAL);
  // The end of the view does not fit in 64 bits: 65536 + (2^64 - 11) would wrap round to 65525,
  // which looks like a small and valid end.
  EXPECT_EQ(plat::map_view(fd, 65536, UINT64_MAX - 10, false, false, base, mapped), EOVERFLOW);

  // Size 0 means up to the end of the file, and the length really mapped comes back in mapped,
  // which unmap_view needs later.
  ASSERT_EQ(plat::map_view(fd, 0, 0, true, false, base, mapped), 0);
  EXPECT_EQ(mapped, 100u);
  EXPECT_EQ(static_cast<const char*>(base)[99], 'a');
  EXPECT_EQ(plat::unmap_view(base, mapped), 0);

  // The same 200 bytes on a writable view extend the file from 100 to 200, so offset 150 is inside
  // it, and the new size stays after the view is gone.
  ASSERT_EQ(plat::map_view(fd, 0, 200, false, false, base, mapped), 0);
  static_cast<char*>(base)[150] = 'z';
  EXPECT_EQ(plat::unmap_view(base, mapped), 0);
  EXPECT_EQ(fs::file_size(path), 200u);

  // A copy-on-write view is writable but leaves the file alone.
  ASSERT_EQ(plat::map_view(fd, 0, 10, true, true, base, mapped), 0);
  static_cast<char*>(base)[0] = 'q';
  EXPECT_EQ(plat::unmap_view(base, mapped), 0);
  char first = 0;
  // Reads through the descriptor instead of a view, so it sees the file's own byte and not the
  // private copy that was changed.
  ASSERT_EQ(pread(fd, &first, 1, 0), 1);
  EXPECT_EQ(first, 'a');
  plat::close(fd);
}

TEST_F(PlatFs, ListingsGiveDotEntriesFirstAndFollowLinksForTheirKind) {
  dir.write("file", "");
  fs::create_directory(dir.file("sub"));
  fs::create_directory_symlink(dir.file("sub"), dir.file("link"));
  plat::Directory* listing = nullptr;
  ASSERT_EQ(plat::open_directory(dir.path().c_str(), listing), 0);
  plat::DirEntry entry;
  ASSERT_EQ(plat::read_directory(listing, entry), 0);
  EXPECT_STREQ(entry.name, ".");
  ASSERT_EQ(plat::read_directory(listing, entry), 0);
  EXPECT_STREQ(entry.name, "..");
  // Beyond the two dot entries no order is promised by the system, so the names are gathered in
  // sets. The link lands among the directories because its target decides the kind.
  std::set<std::string> directories;
  std::set<std::string> files;
  while (plat::read_directory(listing, entry) == 0) {
    (entry.is_directory ? directories : files).insert(entry.name);
  }
  plat::close_directory(listing);
  EXPECT_EQ(directories, (std::set<std::string>{"sub", "link"}));
  EXPECT_EQ(files, std::set<std::string>{"file"});
  bool is_link = false;
  EXPECT_EQ(plat::is_symbolic_link(dir.file("link").c_str(), is_link), 0);
  EXPECT_TRUE(is_link);
  EXPECT_EQ(plat::open_directory(dir.file("file").c_str(), listing), ENOTDIR);
}

TEST_F(PlatFs, RenameReplacesAndTimesCanBeSet) {
  std::string from = dir.write("from", "new");
  std::string to = dir.write("to", "old");
  ASSERT_EQ(plat::rename(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(fs::exists(from));
  ASSERT_EQ(plat::set_times(to.c_str(), 1000, 2000, false), 0);
  plat::FileStatus st;
  ASSERT_EQ(plat::stat(to.c_str(), st), 0);
  // The two times differ so that a swap of access and modification time would show.
  EXPECT_EQ(st.access_time, 1000);
  EXPECT_EQ(st.modification_time, 2000);
  EXPECT_EQ(st.size, 3u);
}

}  // namespace
