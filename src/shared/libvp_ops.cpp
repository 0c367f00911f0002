// The viewpath-aware file operations: access tests, opens, creation, status and deletion.
#include <cerrno>

#include "indgen.h"
#include "libvp.h"
#include "libvp_internal.h"

namespace {

using libvp::state;

// The access type for a write: copy the lower file down first only in the SLOW mode.
int write_type() { return state().slow ? VP_ACCESS_COPYDOWN : VP_ACCESS_NOLOOKUP; }

// Read-write and append opens need the old contents, so the lower file is copied down first. A
// write-only open follows the SLOW or FAST mode, and a plain read may use the lower file where it
// lies.
int open_type(int flags) {
  int access = flags & GEN_O_ACCMODE;
  if (access == GEN_O_RDWR || (flags & GEN_O_APPEND)) return VP_ACCESS_COPYDOWN;
  return access == GEN_O_WRONLY ? write_type() : VP_ACCESS_READ;
}

// "rb" is a read and "wt" a write. Any other letter, such as the '+' of "r+" or the 'a' of "ab",
// returns at once with the copy-down type, even after a 'w'.
int stream_type(const char* mode) {
  bool writes = false;
  for (const char* p = mode; *p; ++p) {
    switch (*p) {
      case 'b':
      case 'c':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'w':
        writes = true;
        break;
      default:
        return VP_ACCESS_COPYDOWN;
    }
  }
  return writes ? write_type() : VP_ACCESS_READ;
}

// Tries relative below nodes 1, 2, ... until try_node's result satisfies done; the result
// of the last try, or fallback when there is no relative name.
template <class Try, class Done>
int try_lower_nodes(const char* expanded, int fallback, Try try_node, Done done) {
  char* relative = V_relpath(expanded);
  if (relative == nullptr) return fallback;
  int result = fallback;
  for (int32_t i = 1; i < state().count; ++i) {
    char* candidate = gen_joinpath(state().nodes[i], relative);
    result = try_node(candidate);
    // Freeing the candidate may change errno, which done and the callers still need to tell a
    // missing file from a refused one.
    int saved_errno = errno;
    gen_free_hook(candidate);
    errno = saved_errno;
    if (done(result)) break;
  }
  gen_free_hook(relative);
  return result;
}

bool succeeded(int result) { return result == 0; }

int access_active(const char* expanded, int mode) {
  int result = gen_access_novp(expanded, mode);
  // A local file that exists but refuses the access hides the lower ones; only a missing one lets
  // the lookup go on.
  if (result == 0 || !libvp::is_missing(errno)) return result;
  // A write creates the file locally: it is enough that it exists somewhere.
  if (mode & GEN_W_OK) return V_access(expanded, GEN_F_OK);
  // The search ends at the first success or refusal, the same stopping rule as search_lower, so
  // access tests and opens agree on the file.
  return try_lower_nodes(
      expanded, result, [mode](const char* candidate) { return gen_access_novp(candidate, mode); },
      [](int r) { return r == 0 || !libvp::is_missing(errno); });
}

}  // namespace

int V_access(const char* name, int mode) {
  // Execute permission is tested as read permission, with viewpathing on or off.
  if (mode & GEN_X_OK) mode = (mode & ~GEN_X_OK) | GEN_R_OK;
  if (name == nullptr) return -1;
  if (!state().active) return gen_access_novp(name, mode);
  char* expanded = libvp::expand_node0(name);
  int result = access_active(expanded, mode);
  int saved_errno = errno;
  gen_free_hook(expanded);
  errno = saved_errno;
  return result;
}

// Without the write bit, access_active tests the real mode in the lower nodes instead of settling
// for mere existence.
int V_access_ro(const char* name, int mode) { return V_access(name, mode & ~GEN_W_OK); }

int V_open(const char* name, int flags, int permission) {
  if (name == nullptr) return -1;
  if (!state().active) return gen_open_novp(name, flags, permission);
  // The location may copy the file down, and that copy opens the source through V_open again. The
  // nested open is read-only, so it does not ask for another copy.
  char* located = V_locate(name, open_type(flags));
  int fd = gen_open_novp(located, flags, permission);
  int saved_errno = errno;
  gen_free_hook(located);
  errno = saved_errno;
  return fd;
}

int V_creat(const char* name, int permission) {
  // Only the owner's read and write bits survive: 0644 becomes 0600.
  permission &= 0600;
  if (name == nullptr) return -1;
  if (!state().active) return gen_creat_novp(name, permission);
  char* expanded = libvp::expand_node0(name);
  int fd = gen_creat_novp(expanded, permission);
  int saved_errno = errno;
  // Creation is local and never looks for a lower file. If it fails because the directory exists
  // only in a lower node, that directory is made locally and the creation tried once more;
  // otherwise the errno of the first try is reported.
  if (fd < 0) {
    char* dir = libvp::missing_local_dir(expanded);
    if (dir != nullptr && V_access(dir, GEN_F_OK) == 0 && V_mkdir(dir) == 0) {
      fd = gen_creat_novp(expanded, permission);
      saved_errno = errno;
    }
    gen_free_hook(dir);
  }
  gen_free_hook(expanded);
  errno = saved_errno;
  return fd;
}

FILE* V_fopen(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  if (!state().active) return gen_fopen_novp(name, mode);
  char* located = V_locate(name, stream_type(mode));
  FILE* stream = gen_fopen_novp(located, mode);
  int saved_errno = errno;
  gen_free_hook(located);
  errno = saved_errno;
  return stream;
}

// A null argument returns before the stream is touched.
FILE* V_freopen(const char* name, const char* mode, FILE* stream) {
  if (name == nullptr || mode == nullptr || stream == nullptr) return nullptr;
  if (!state().active) return gen_freopen_novp(name, mode, stream);
  char* located = V_locate(name, stream_type(mode));
  FILE* reopened = gen_freopen_novp(located, mode, stream);
  int saved_errno = errno;
  gen_free_hook(located);
  errno = saved_errno;
  return reopened;
}

int V_stat(const char* name, gen_statbuf* record) {
  if (name == nullptr || record == nullptr) return -1;
  if (!state().active) return gen_stat_checked(name, record);
  char* expanded = libvp::expand_node0(name);
  int result = gen_stat_checked(expanded, record);
  // Only a missing local file is looked up below: a local file too large for the record
  // must not be answered by another file's status.
  if (result != 0 && libvp::is_missing(errno)) {
    result = try_lower_nodes(
        expanded, result,
        [record](const char* candidate) { return gen_stat_checked(candidate, record); }, succeeded);
  }
  int saved_errno = errno;
  gen_free_hook(expanded);
  errno = saved_errno;
  return result;
}

int V_unlink(const char* name) {
  if (name == nullptr) return -1;
  if (!state().active) return gen_unlink_novp(name);
  char* expanded = libvp::expand_node0(name);
  int result = gen_unlink_novp(expanded);
  int saved_errno = errno;
  if (result != 0) {
    gen_statbuf st;
    // Only the local file can be deleted. If the status is found through the nodes but not at the
    // local name, the file lives in a lower node, and EPERM says so where ENOENT would claim it
    // does not exist.
    if (V_stat(expanded, &st) == 0 && gen_stat(expanded, &st) != 0) saved_errno = EPERM;
  }
  gen_free_hook(expanded);
  errno = saved_errno;
  return result;
}
