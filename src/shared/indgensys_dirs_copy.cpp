// Moving, copying and comparing files.
#include <cerrno>
#include <cstring>

#include "gen_fileaccess.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "indgensys_files_internal.h"
#include "libvp.h"
#include "platform/plat_fs.h"

namespace {

constexpr uint64_t copy_block = 8192;

// Where a copy stopped.
enum class CopyFailure { none, source, destination, transfer };

// A file of 20000 bytes passes through as blocks of 8192, 8192 and 3616 when each read fills the
// block, then a read of 0 ends the loop. A short write counts as failure and is not continued.
bool copy_descriptor(int from, int to) {
  char block[copy_block];
  for (;;) {
    int64_t got = gen_read(from, block, sizeof(block));
    if (got == 0) return true;
    if (got < 0 || gen_write(to, block, static_cast<uint64_t>(got)) != got) return false;
  }
}

// Copies the contents of from to to; with replace, a to that cannot be created is deleted
// and created once more.
CopyFailure copy_contents(const char* from, const char* to, bool replace) {
  int source = V_open(from, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (source < 0) return CopyFailure::source;
  int destination = V_creat(to, 0666);
  if (destination < 0 && replace) {
    // The result is ignored because the second V_creat decides: if it fails too, its errno is the
    // one the caller sees.
    gen_remove_file(to);
    destination = V_creat(to, 0666);
  }
  if (destination < 0) {
    // Closing the source may change errno, so the reason V_creat failed is put back afterwards.
    int saved_errno = errno;
    plat::close(source);
    errno = saved_errno;
    return CopyFailure::destination;
  }
  bool copied = copy_descriptor(source, destination);
  plat::close(source);
  // A file system may report a failed write only when the file is closed.
  if (int err = plat::close(destination); err != 0 && copied) {
    // Reached only when the transfer itself went well, so an earlier read or write error is not
    // replaced by the one from closing.
    errno = err;
    copied = false;
  }
  if (copied) return CopyFailure::none;
  int saved_errno = errno;
  // A partly written destination is not left behind. errno is kept across the removal because
  // gen_copyfile_replace hands it on to its caller.
  gen_remove_file(to);
  errno = saved_errno;
  return CopyFailure::transfer;
}

// The null tests come before gen_isdir, so neither path reaches it as null. A directory on either
// side is refused, which limits gen_rename to files.
bool rename_refused(const char* from, const char* to) {
  return from == nullptr || *from == '\0' || to == nullptr || gen_isdir(to) == 1 ||
         gen_isdir(from) == 1;
}

int rename_once(const char* from, const char* to) {
  int err = plat::rename(from, to);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

// Fills st before opening, so gen_filecmp can compare sizes without reading. The caller closes the
// returned descriptor.
int open_for_compare(const char* path, gen_statbuf& st) {
  int fd = gen_stat(path, &st) == 0 ? V_open(path, GEN_O_RDONLY | GEN_O_BINARY, 0) : -1;
  if (fd < 0) gen_error("Could not open file: %s", path);
  return fd;
}

// 0 when the two open files hold equal bytes, 1 at the first differing block, -1 when a
// read fails or b ends first.
int compare_descriptors(int a, int b) {
  char block_a[copy_block];
  char block_b[copy_block];
  for (;;) {
    int64_t got_a = indgensys_files::read_retrying(a, block_a, sizeof(block_a));
    int64_t got_b = indgensys_files::read_retrying(b, block_b, sizeof(block_b));
    if (got_a < 0 || got_b < 0 || got_b < got_a) return -1;
    // The end of a without a difference means equality, since gen_filecmp lets only files of equal
    // size get this far.
    if (got_a == 0) return 0;
    if (std::memcmp(block_a, block_b, static_cast<size_t>(got_a)) != 0) return 1;
  }
}

}  // namespace

int gen_rename(const char* from, const char* to) {
  if (rename_refused(from, to)) return -1;
  if (rename_once(from, to) == 0) return 0;
  // Clears an existing target that may have blocked the first rename. The second attempt alone
  // decides the result and errno.
  gen_remove_file(to);
  return rename_once(from, to);
}

// Falls back to copying when renaming fails, as it does between file systems. The source is
// deleted only after a successful copy, so a failed one leaves it in place.
int gen_move(const char* from, const char* to) {
  if (gen_rename(from, to) == 0) return 0;
  int result = gen_copyfile(from, to);
  if (result == 0) gen_remove_file(from);
  return result;
}

int gen_move_files(const char* directory, const char* target, const char* extension) {
  gen_dir w;
  if (!gen_dir_open(&w, directory)) return 0;
  // Both a null extension and "*" select all files, and the walker expresses that as a null
  // filter.
  bool any_extension = extension == nullptr || std::strcmp(extension, "*") == 0;
  gen_dir_set_filefilter(&w, 0, any_extension ? nullptr : extension);
  gen_dir_set_options(&w, 1, 1, 0);
  while (const char* name = gen_dir_next(&w)) {
    // The entry's bare name is joined to target here, while w.path already holds the full source
    // path. The joined string belongs to this loop and is freed in each round.
    char* destination = gen_joinpath_unless_abs(target, name);
    gen_move(w.path, destination);
    gen_free_hook(destination);
  }
  gen_dir_close(&w);
  return 0;
}

int gen_copydata(const char* from, const char* to) {
  return copy_contents(from, to, false) == CopyFailure::none ? 0 : -1;
}

int gen_copyfile_mode(const char* from, const char* to) {
  if (gen_copydata(from, to) != 0) return -1;
  // The arguments run destination first, the reverse of gen_copydata. The result is not looked at,
  // so 0 means that the contents were copied.
  gen_copymode(to, from);
  return 0;
}

int gen_copyfile_replace(const char* from, const char* to) {
  // Cleared so that a zero after a failure shows that no call recorded a cause. A general one is
  // then chosen: ENOENT if the source did not open, EPERM otherwise.
  errno = 0;
  CopyFailure failure = copy_contents(from, to, true);
  if (failure == CopyFailure::none) {
    gen_copymode(to, from);
    return 0;
  }
  if (errno == 0) errno = failure == CopyFailure::source ? ENOENT : EPERM;
  return -1;
}

int gen_filecmp(const char* a, const char* b) {
  gen_statbuf st_a;
  gen_statbuf st_b;
  int fd_a = open_for_compare(a, st_a);
  if (fd_a < 0) return -1;
  int fd_b = open_for_compare(b, st_b);
  // Sizes of 10 and 12 bytes give 1 at once, with nothing read. A second file that cannot be
  // opened gives -1, and the first is still closed below.
  int result = fd_b < 0 ? -1 : st_a.size != st_b.size ? 1 : compare_descriptors(fd_a, fd_b);
  plat::close(fd_a);
  if (fd_b >= 0) plat::close(fd_b);
  return result;
}
