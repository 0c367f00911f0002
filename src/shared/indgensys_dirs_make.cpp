// File times, creating directories, and deleting files, trees and groups of files.
#include <cerrno>
#include <cstring>
#include <string>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgensys.h"
#include "indgensys_files_internal.h"
#include "libvp.h"
#include "platform/plat_fs.h"

namespace {

// The plat calls used here return an error code, while callers of this API expect -1 with errno
// set. On success errno is left alone.
int result_of(int err) {
  if (err == 0) return 0;
  errno = err;
  return -1;
}

// A new copy of the directory part of path when it differs from path; else null.
char* parent_of(const char* path) {
  char* parent = gen_dirname(path);
  // Returning null here is what ends the recursion in gen_mkdir_parents and gen_mkdirs: a path
  // that is its own directory part would otherwise be visited forever.
  if (parent != nullptr && std::strcmp(parent, path) == 0) {
    gen_free_and_null(reinterpret_cast<void**>(&parent));
  }
  return parent;
}

// Deletes the files directly in directory for which keep says no.
template <class Keep>
void remove_files_where(const char* directory, const char* extension, Keep keep) {
  gen_dir w;
  if (!gen_dir_open(&w, directory)) return;
  gen_dir_set_filefilter(&w, 0, extension);
  // The first flag skips directories, so keep and gen_remove_file see files only. A null extension
  // lets every file through.
  gen_dir_set_options(&w, 1, 1, 0);
  while (gen_dir_next(&w) != nullptr) {
    if (!keep(w.path)) gen_remove_file(w.path);
  }
  gen_dir_close(&w);
}

void delete_below(const char* directory) {
  gen_dir w;
  if (!gen_dir_open(&w, directory)) return;
  // No options are set, so this walk relies on gen_dir_open's default of skipping "." and "..".
  // Without it the recursion would enter the directory itself and its parent.
  while (gen_dir_next(&w) != nullptr) {
    if (!w.is_directory) {
      gen_remove_file(w.path);
    } else if (gen_islink(w.path)) {
      // The link goes, never what it leads to.
      gen_unlink_novp(w.path);
    } else {
      // gen_rmtree calls back into delete_below, so a subdirectory is emptied before it is
      // removed.
      gen_rmtree(w.path);
    }
  }
  gen_dir_close(&w);
}

}  // namespace

// Equal times count as not newer: 100 against 100 gives 0, 101 against 100 gives 1. A missing a
// gives -1 even when b is missing too, and a missing b makes a the newer one.
int gen_isnewer(const char* a, const char* b) {
  gen_statbuf sa;
  gen_statbuf sb;
  if (gen_stat(a, &sa) != 0) return -1;
  if (gen_stat(b, &sb) != 0) return 1;
  return sa.mtime > sb.mtime ? 1 : 0;
}

int gen_isnewer_than(const char* path, int64_t time) {
  gen_statbuf st;
  if (gen_stat(path, &st) != 0) return -1;
  return st.mtime > time ? 1 : 0;
}

// errno is restored even on failure, so callers learn of one only through the result.
int gen_copytimes(const char* from, const char* to) {
  int saved_errno = errno;
  gen_statbuf st;
  int result = gen_stat(from, &st) != 0 ? -1 : gen_settimes(to, st.atime, st.mtime, false);
  errno = saved_errno;
  return result;
}

bool gen_exists(const char* path) {
  int saved_errno = errno;
  bool found = V_access(path, GEN_F_OK) == 0;
  errno = saved_errno;
  return found;
}

int gen_settimes(const char* path, int64_t access_time, int64_t modification_time, bool now) {
  if (path == nullptr) return -1;
  return result_of(plat::set_times(path, access_time, modification_time, now));
}

int gen_touch(const char* path) {
  // GEN_O_EXCL makes creation fail with EEXIST when the file is already there, so one call both
  // creates a new file and detects an old one. A new file needs no further time change.
  int fd = V_open(path, GEN_O_CREAT | GEN_O_EXCL, 0666);
  if (fd >= 0) {
    plat::close(fd);
    return 0;
  }
  if (errno != EEXIST) return -1;
  errno = 0;
  int result = gen_settimes(path, 0, 0, true);
  if (result != 0 && errno == EACCES) {
    // The mode is read before it is loosened, so that it can be put back whether or not the second
    // attempt succeeds. errno then still describes that attempt.
    int32_t previous = gen_getmode(path, nullptr);
    gen_make_writable(path, 0);
    result = gen_settimes(path, 0, 0, true);
    int saved_errno = errno;
    plat::set_permissions(path, static_cast<uint32_t>(previous));
    errno = saved_errno;
  }
  return result;
}

int gen_mkdir_raw(const char* path, int mode) {
  if (path == nullptr) return -1;
  return result_of(plat::make_directory(path, mode));
}

int gen_mkdir(const char* path, int mode) {
  if (path == nullptr) return -1;
  std::string adjusted = indgensys_files::directory_form(path);
  if (gen_mkdir_raw(adjusted.c_str(), mode) == 0) return 0;
  // An existing directory counts as success, but a file of the same name gives -1 with errno still
  // EEXIST.
  if (errno != EEXIST) return -1;
  int saved_errno = errno;
  bool is_directory = gen_isdir(adjusted.c_str()) == 1;
  errno = saved_errno;
  return is_directory ? 0 : -1;
}

int gen_mkdir_parents(const char* path, int mode) {
  if (path == nullptr) return -1;
  if (char* parent = parent_of(path)) {
    // For /a/b/c with /a present, the recursion stops below /a, creates /a/b, and the outer call
    // then creates /a/b/c. A parent's failure is not checked here because the final gen_mkdir
    // fails as well.
    if (gen_isdir(parent) != 1) gen_mkdir_parents(parent, mode);
    gen_free_hook(parent);
  }
  return gen_mkdir(path, mode);
}

// Unlike gen_mkdir_parents, this treats a null or empty path as success and does not attempt a
// directory whose parent could not be made.
bool gen_mkdirs(const char* path, int mode) {
  if (path == nullptr || *path == '\0' || gen_isdir(path) == 1) return true;
  bool parent_ready = true;
  if (char* parent = parent_of(path)) {
    parent_ready = gen_mkdirs(parent, mode);
    gen_free_hook(parent);
  }
  return parent_ready && gen_mkdir(path, mode) == 0;
}

int gen_remove_file(const char* path) {
  if (path == nullptr || gen_isdir(path) == 1) return -1;
  if (V_unlink(path) == 0) return 0;
  // The old mode is remembered before access is widened for a second try. If the file still cannot
  // be deleted, the mode is restored, except when it was read as 0.
  int32_t previous = gen_getmode(path, nullptr);
  gen_make_readwrite(path, 0);
  if (V_unlink(path) == 0) return 0;
  int saved_errno = errno;
  if (previous != 0) plat::set_permissions(path, static_cast<uint32_t>(previous));
  errno = saved_errno;
  return -1;
}

int gen_rmtree(const char* directory) {
  // Failures inside are not reported by delete_below. They show up when the directory is removed,
  // since one that still has entries cannot be. A null directory passes through harmlessly because
  // gen_dir_open refuses it.
  delete_below(directory);
  if (directory == nullptr) return -1;
  return result_of(plat::remove_directory(directory));
}

// Unlike gen_rmtree, this keeps the directory itself, and it returns 0 whatever happened below.
int gen_emptytree(const char* directory) {
  delete_below(directory);
  return 0;
}

int gen_remove_files(const char* directory) {
  remove_files_where(directory, nullptr, [](const char*) { return false; });
  return 0;
}

int gen_remove_files_ext(const char* directory, const char* extension) {
  remove_files_where(directory, extension, [](const char*) { return false; });
  return 0;
}

int gen_remove_files_except(const char* directory, const char* keep1, const char* keep2,
                            const char* keep3) {
  remove_files_where(directory, nullptr, [=](const char* path) {
    for (const char* keep : {keep1, keep2, keep3}) {
      // The comparison is against the walker's joined path, not the bare name: with directory
      // logs, a keep of a.txt matches nothing. Null keeps are skipped, so fewer than three may be
      // given.
      if (keep != nullptr && std::strcmp(keep, path) == 0) return true;
    }
    return false;
  });
  return 0;
}
