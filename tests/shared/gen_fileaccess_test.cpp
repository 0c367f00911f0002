/*
 * Tests a layer over the C and POSIX file calls: opening, status, seeking, mapping, checked
 * transfers and copying. Each test that needs files makes its own in the fixture's temporary
 * directory. Contents and permissions are checked by other means, such as the native stat,
 * std::filesystem and read_text, so that an error in the layer is not hidden by reading back
 * through it. The last test is about closing a stream while the process exits and therefore runs
 * in a child process.
 */
#include "shared/gen_fileaccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "gen_fileaccess_fixture.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using ktxtest::FileTest;
using ktxtest::read_text;

// 5368709120 bytes, more than 32 bits can hold. The low 32 bits are 1073741824, which is what
// size32 shows for such a file.
constexpr uint64_t five_gib = 5ull << 30;

using FileAccess = FileTest;

TEST_F(FileAccess, NullNamesFailWithoutCrashing) {
  gen_statbuf st;
  EXPECT_EQ(gen_access_novp(nullptr, 0), -1);
  EXPECT_EQ(gen_chdir_novp(nullptr), -1);
  EXPECT_EQ(gen_creat_novp(nullptr, 0600), -1);
  EXPECT_EQ(gen_open_novp(nullptr, GEN_O_RDONLY, 0), -1);
  EXPECT_EQ(gen_fopen_novp(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_fopen_novp("x", nullptr), nullptr);
  EXPECT_EQ(gen_freopen_novp(nullptr, "r", stdin), nullptr);
  EXPECT_EQ(gen_unlink_novp(nullptr), -1);
  EXPECT_EQ(gen_stat(nullptr, &st), -1);
  EXPECT_EQ(gen_stat_checked(nullptr, &st), -1);
  EXPECT_EQ(gen_fstat_checked(-1, &st), -1);
  EXPECT_EQ(gen_creat(nullptr, 0600), -1);
  EXPECT_EQ(gen_open(nullptr, GEN_O_RDONLY, 0), -1);
  EXPECT_EQ(gen_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_freopen(nullptr, "r", stdin), nullptr);
  EXPECT_EQ(gen_ftell64(nullptr), -1);
  EXPECT_EQ(gen_fseek64(nullptr, 0, SEEK_SET), -1);
  // Closing no stream counts as success, unlike the other calls here that return a result.
  // gen_setinherit returns nothing to check, so it only has to come back.
  EXPECT_EQ(gen_fclose(nullptr), 0);
  gen_setinherit(nullptr, 1);
}

TEST_F(FileAccess, StatusFillsTheRecordAlsoOnFailure) {
  std::string path = dir.write("f", "hello");
  // The mode of a new file depends on the umask, so it is set explicitly before it is compared.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  gen_statbuf st;
  ASSERT_EQ(gen_stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.size32, 5);
  EXPECT_EQ(st.mode & GEN_S_IFMT, GEN_S_IFREG);
  EXPECT_EQ(st.mode & 0777, 0640u);
  EXPECT_EQ(st.nlink, 1);
  struct stat native;
  ASSERT_EQ(::stat(path.c_str(), &native), 0);
  EXPECT_EQ(st.mtime, native.st_mtime);
  EXPECT_EQ(st.dev, native.st_dev);
  EXPECT_NE(st.ino, 0u);
  EXPECT_EQ(gen_filesize64(path.c_str()), 5);

  ASSERT_EQ(gen_stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.mode & GEN_S_IFMT, GEN_S_IFDIR);

  errno = 0;
  EXPECT_EQ(gen_stat(dir.file("none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // The record still held the directory's status from the call before, so the zeros show that a
  // failed call overwrites it.
  EXPECT_EQ(st.size, 0u);
  EXPECT_EQ(st.mode, 0u);
  EXPECT_EQ(gen_filesize64(dir.file("none").c_str()), -1);

  int fd = gen_open_novp(path.c_str(), GEN_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(gen_fstat(fd, &st), 0);
  EXPECT_EQ(st.size, 5u);
  close(fd);
}

TEST_F(FileAccess, StatusOfAFifoDoesNotWaitForAWriter) {
  std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally blocks until a writer opens it. None does here, so a
  // status call that opened the file that way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  gen_statbuf st;
  EXPECT_EQ(gen_stat(fifo.c_str(), &st), 0);
  EXPECT_EQ(st.mode & GEN_S_IFMT, 0x1000u);
}

TEST_F(FileAccess, SizesBeyond32BitsFailTheCheckedStatusButFillTheRecord) {
  std::string path = dir.write("big", "");
  // Extending the file writes no data, so on a file system that supports holes it takes hardly any
  // space on disk.
  fs::resize_file(path, five_gib);
  gen_statbuf st;
  errno = 0;
  // The call fails because the size does not fit into 32 bits, but it still fills the record, so a
  // caller can read the full size after ERANGE.
  EXPECT_EQ(gen_stat_checked(path.c_str(), &st), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(st.size, 5368709120u);
  EXPECT_EQ(st.size32, 1073741824);

  int fd = gen_open_novp(path.c_str(), GEN_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(gen_fstat_checked(fd, &st), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(st.size, five_gib);
  EXPECT_EQ(gen_lseek64(fd, 0, SEEK_END), static_cast<int64_t>(five_gib));
  close(fd);

  FILE* stream = gen_fopen_novp(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(gen_fseek64(stream, static_cast<int64_t>(five_gib) - 1, SEEK_SET), 0);
  EXPECT_EQ(gen_ftell64(stream), static_cast<int64_t>(five_gib) - 1);
  EXPECT_EQ(gen_fclose(stream), 0);
}

TEST_F(FileAccess, WindowsFormNamesReachTheMappedDrive) {
  // Drive Q stands for the temporary directory while this object lives. The names below reach it
  // with the letter in either case and with either kind of slash.
  ktxtest::DriveRootScope drive('Q', dir.path());
  int fd = gen_creat_novp("q:\\made", 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(read_text(dir.file("made")), "abc");
  EXPECT_EQ(gen_access_novp("Q:\\made", GEN_R_OK), 0);
  FILE* stream = gen_fopen_novp("Q:/made", "rt");
  ASSERT_NE(stream, nullptr);
  // Reopening closes the old stream, so only the returned one is closed below. Append mode puts
  // "d" after "abc" instead of replacing it.
  FILE* reopened = gen_freopen_novp("Q:\\made", "ab", stream);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(fputs("d", reopened), 1);
  EXPECT_EQ(gen_fclose(reopened), 0);
  EXPECT_EQ(read_text(dir.file("made")), "abcd");
  EXPECT_EQ(gen_unlink_novp("Q:\\made"), 0);
  EXPECT_FALSE(fs::exists(dir.file("made")));
  EXPECT_EQ(gen_open_novp("\\\\server\\share\\x", GEN_O_RDONLY, 0), -1);
}

TEST_F(FileAccess, MappedViewsStartAtTheGranularityBelowTheOffset) {
  std::string data(140000, '\0');
  // 251 does not divide 65536, so a view that is off by one granule shows other bytes: offset
  // 70000 holds 222, while 70000 - 65536 = 4464 holds 197.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  std::string path = dir.write("data", data);
  gen_mapping* view = nullptr;
  auto* first = static_cast<char*>(gen_mapfile(path.c_str(), 1000, 70000, 1, 0, &view));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(view, nullptr);
  // The view starts at 65536, the multiple of the granularity below 70000, and the returned
  // pointer lies 4464 bytes into it. The mapped length includes that lead: 1000 + 4464 = 5464.
  EXPECT_EQ(first, static_cast<char*>(view->base) + 4464);
  EXPECT_EQ(view->length, 1000u + 4464u);
  EXPECT_EQ(std::memcmp(first, data.data() + 70000, 1000), 0);
  EXPECT_EQ(gen_unmapfile(view), 0);

  // Length 0 maps the rest of the file; a writable view changes it.
  first = static_cast<char*>(gen_mapfile(path.c_str(), 0, 65536 + 10, 0, 0, &view));
  ASSERT_NE(first, nullptr);
  // The rest of the file is counted from the start of the view, not from the requested offset:
  // 140000 - 65536 = 74464.
  EXPECT_EQ(view->length, data.size() - 65536);
  first[0] = 'X';
  EXPECT_EQ(gen_unmapfile(view), 0);
  // The first byte of the returned range is at file offset 65536 + 10 = 65546.
  EXPECT_EQ(read_text(path)[65546], 'X');

  // The pointer is given a value other than null, so that finding null after the failed call
  // proves that the call has set it.
  view = reinterpret_cast<gen_mapping*>(&data);
  EXPECT_EQ(gen_mapfile(dir.file("none").c_str(), 0, 0, 1, 0, &view), nullptr);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(gen_mapview(-1, 10, 0, 1, 0, &view), nullptr);
  EXPECT_EQ(gen_mapfile(path.c_str(), 10, 0, 1, 0, nullptr), nullptr);
  EXPECT_EQ(gen_unmapfile(nullptr), -1);
}

TEST_F(FileAccess, CheckedTransfersReportFailuresAndTheEndOfTheFile) {
  std::string path = dir.write("f", "ab");
  FILE* stream = gen_fopen_novp(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char buffer[4];
  ktxtest::MessageCapture capture;
  // Two of the four bytes asked for are there, and the short count is returned. The next read
  // finds nothing and returns 0.
  EXPECT_EQ(gen_safe_fread64(path.c_str(), buffer, 1, 4, stream), 2);
  EXPECT_EQ(gen_safe_fread64(path.c_str(), buffer, 1, 4, stream), 0);
  EXPECT_EQ(gen_safe_fread64(nullptr, buffer, 1, 4, stream), 0);
  EXPECT_EQ(gen_safe_fread64(path.c_str(), nullptr, 1, 4, stream), -1);
  // The stream was opened for reading only, so nothing can be written to it.
  EXPECT_EQ(gen_safe_fwrite64(path.c_str(), "xy", 1, 2, stream), 0);
  EXPECT_EQ(gen_safe_fread64(path.c_str(), buffer, 1, 4, nullptr), 0);
  // 8 * (UINT64_MAX / 4) does not fit into 64 bits, so the request has to fail before its size in
  // bytes is used.
  EXPECT_EQ(gen_safe_fread64(path.c_str(), buffer, 8, UINT64_MAX / 4, stream), 0);
  gen_fclose(stream);
  // Seven calls leave six messages. The first two reads account for one between them, and each
  // later call adds its own, so m[1] belongs to the call without a name.
  ASSERT_EQ(capture.messages().size(), 6u);
  const auto& m = capture.messages();
  EXPECT_EQ(m[0].level, GEN_LEVEL_ERRNO + GEN_LEVEL_ERROR);
  EXPECT_EQ(m[0].text, "Error reading from '" + path + "'");
  EXPECT_EQ(m[1].text, "Error reading from file");
  EXPECT_EQ(m[2].level, GEN_LEVEL_ERROR);
  EXPECT_EQ(m[2].text, "internal: null buffer passed to gen_safe_fread64");
  EXPECT_EQ(m[3].text, "Error writing to '" + path + "'");
  EXPECT_EQ(m[4].text, "Error reading from '" + path + "'");
}

TEST_F(FileAccess, CopiesTakeTheContentsAndThePermissionBits) {
  std::string source = dir.write("src", std::string(20000, 'k'));
  ASSERT_EQ(chmod(source.c_str(), 0750), 0);
  std::string destination = dir.file("dst");
  ASSERT_EQ(gen_copyfile(source.c_str(), destination.c_str()), 0);
  EXPECT_EQ(read_text(destination), std::string(20000, 'k'));
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0750));

  EXPECT_EQ(gen_copyfile(dir.file("none").c_str(), dir.file("dst2").c_str()), -1);
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(dir.file("dst2")));
  EXPECT_EQ(gen_copyfile(source.c_str(), dir.file("no/such/dir").c_str()), -1);
}

TEST_F(FileAccess, CloseAfterTheExitHookStartedLeavesTheStreamOpen) {
  // The stream is static because a handler for std::atexit is a plain function and cannot capture
  // a local variable.
  EXPECT_EXIT(
      {
        static FILE* stream = nullptr;
        stream = gen_fopen_novp(dir.write("f", "").c_str(), "w");
        std::atexit([] {
          // Once exit has begun, the close reports 0 but leaves the stream open, so the write and
          // flush after it still succeed. The outcome goes to stderr, where the parent process
          // matches it.
          int result = gen_fclose(stream);
          bool usable = fputs("x", stream) >= 0 && fflush(stream) == 0;
          fprintf(stderr, "close=%d usable=%d\n", result, usable ? 1 : 0);
        });
        gen_exit_hook(0);
      },
      ::testing::ExitedWithCode(0), "close=0 usable=1");
}

}  // namespace
