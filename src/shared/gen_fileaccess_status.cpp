// File status in the library's record, positions and sizes, and closing streams.
#include <cerrno>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "libvp.h"

namespace {

constexpr uint64_t size32_limit = 0xFFFFFFFFull;

void fill_record(const plat::FileStatus& st, gen_statbuf* record) {
  *record = gen_statbuf{};
  record->dev = st.device;
  record->mode = st.mode;
  record->nlink = st.links;
  record->uid = st.user_id;
  record->gid = st.group_id;
  record->rdev = st.special_device;
  // Keeps just the low 32 bits, so a size of 3 GiB reads as a negative number and 5 GiB as 1 GiB;
  // the full value is in size.
  record->size32 = static_cast<int32_t>(static_cast<uint32_t>(st.size));
  record->atime = st.access_time;
  record->mtime = st.modification_time;
  record->ctime = st.change_time;
  record->ino = st.inode;
  record->size = st.size;
}

// The end of an open file is where its data ends even while the directory entry still
// reports an older size.
void take_size_from_end(const char* name, plat::FileStatus& st) {
  // Other kinds keep the size reported for them: opening a FIFO, for instance, could block until a
  // writer appears.
  if ((st.mode & GEN_S_IFMT) != GEN_S_IFREG) return;
  // The status call has already succeeded, so a failed open or seek must not leave its errno
  // behind.
  int saved_errno = errno;
  FILE* stream = V_fopen(name, "rb");
  if (stream != nullptr) {
    if (gen_fseek64(stream, 0, SEEK_END) == 0) {
      int64_t end = gen_ftell64(stream);
      if (end >= 0 && static_cast<uint64_t>(end) != st.size) st.size = static_cast<uint64_t>(end);
    }
    gen_fclose(stream);
  }
  errno = saved_errno;
}

// Turns a success into a failure with ERANGE when the size needs more than 32 bits: 4294967295
// passes, 4294967296 does not. The record stays filled in either way. Testing result first keeps a
// null record, which comes with -1, from being read.
int checked_size(int result, const gen_statbuf* record) {
  if (result == 0 && record->size > size32_limit) {
    errno = ERANGE;
    return -1;
  }
  return result;
}

int fail_with(int err) {
  errno = err;
  return -1;
}

}  // namespace

int gen_stat(const char* name, gen_statbuf* record) {
  if (record == nullptr) return -1;
  if (name == nullptr) {
    *record = gen_statbuf{};
    return -1;
  }
  plat::FileStatus st;
  int err = plat::stat(name, st);
  if (err == 0) take_size_from_end(name, st);
  fill_record(st, record);
  return err == 0 ? 0 : fail_with(err);
}

// Takes the size from the descriptor's status, without the correction from the end of the data
// that gen_stat makes, so the two can differ for a file still being written.
int gen_fstat(int descriptor, gen_statbuf* record) {
  if (record == nullptr) return -1;
  plat::FileStatus st;
  int err = descriptor < 0 ? EBADF : plat::fstat(descriptor, st);
  fill_record(st, record);
  return err == 0 ? 0 : fail_with(err);
}

int gen_stat_checked(const char* name, gen_statbuf* record) {
  return checked_size(gen_stat(name, record), record);
}

int gen_fstat_checked(int descriptor, gen_statbuf* record) {
  // Returns before gen_fstat would overwrite the record, so a negative descriptor leaves it as it
  // was.
  if (descriptor < 0) return fail_with(EBADF);
  return checked_size(gen_fstat(descriptor, record), record);
}

int64_t gen_filesize64(const char* name) {
  gen_statbuf record;
  if (gen_stat(name, &record) != 0) return -1;
  return static_cast<int64_t>(record.size);
}

int64_t gen_ftell64(FILE* stream) {
  if (stream == nullptr) return fail_with(EBADF);
  int64_t position;
  int err = plat::stream_tell(stream, position);
  return err == 0 ? position : fail_with(err);
}

int gen_fseek64(FILE* stream, int64_t offset, int origin) {
  if (stream == nullptr) return fail_with(EBADF);
  int err = plat::stream_seek(stream, offset, origin);
  return err == 0 ? 0 : fail_with(err);
}

int64_t gen_lseek64(int descriptor, int64_t offset, int origin) {
  int64_t position;
  int err = plat::seek(descriptor, offset, origin, position);
  return err == 0 ? position : fail_with(err);
}

int gen_fclose(FILE* stream) {
  // The default exit hook makes releases no-ops before it runs the exit handlers: from
  // then on the runtime closes what is still open.
  if (stream == nullptr || gen_free_hook == gen_exit_free_noop) return 0;
  return std::fclose(stream);
}

void gen_setinherit(FILE* stream, int inherit) {
  // gen_fopen_novp passes its result here unchecked, so null must be accepted without touching
  // errno, which still holds the reason the open failed.
  if (stream == nullptr) return;
  int fd = plat::stream_descriptor(stream);
  if (fd < 0) return;
  plat::set_inherit(fd, inherit != 0);
}
