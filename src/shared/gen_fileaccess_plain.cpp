// The plain wrappers, which never look at the viewpath, and the public entries over them.
#include <cerrno>

#include "gen_fileaccess.h"
#include "libvp.h"

namespace {

// An interrupted open is tried again, ten more times at most.
constexpr int interrupted_retries = 10;

// Runs op (which returns 0 or an errno value) until it is not interrupted; errno holds the
// last failure, or 0.
template <class Op>
int retry_interrupted(Op op) {
  errno = 0;
  int err = op();
  for (int retry = 0; err == EINTR && retry < interrupted_retries; ++retry) err = op();
  errno = err;
  return err;
}

// -1 with errno set for a failure, else 0.
int result_of(int err) {
  if (err == 0) return 0;
  errno = err;
  return -1;
}

}  // namespace

int gen_access_novp(const char* name, int mode) {
  if (name == nullptr) return -1;
  return result_of(plat::check_access(name, mode));
}

int gen_chdir_novp(const char* name) {
  if (name == nullptr) return -1;
  return result_of(plat::change_directory(name));
}

int gen_creat_novp(const char* name, int permission) {
  return gen_open_novp(name, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_TRUNC, permission);
}

int gen_open_novp(const char* name, int flags, int permission) {
  if (name == nullptr) return -1;
  int fd = -1;
  retry_interrupted([&] { return plat::open(name, flags, permission, fd); });
  return fd;
}

FILE* gen_fopen_novp(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  FILE* stream = nullptr;
  retry_interrupted([&] { return plat::open_stream(name, mode, stream); });
  gen_setinherit(stream, 0);
  return stream;
}

FILE* gen_freopen_novp(const char* name, const char* mode, FILE* stream) {
  if (name == nullptr || mode == nullptr || stream == nullptr) return nullptr;
  // The runtime closes the stream before it opens the new file, so a failed reopen cannot
  // be repeated on it: it is tried once.
  FILE* reopened = nullptr;
  errno = 0;
  return result_of(plat::reopen_stream(name, mode, stream, reopened)) == 0 ? reopened : nullptr;
}

int gen_unlink_novp(const char* name) {
  if (name == nullptr) return -1;
  return result_of(plat::unlink(name));
}

int gen_creat_local(const char* name, int permission) { return gen_creat_novp(name, permission); }

int gen_open_local(const char* name, int flags, int permission) {
  return gen_open_novp(name, flags, permission);
}

FILE* gen_fopen_local(const char* name, const char* mode) { return gen_fopen_novp(name, mode); }

FILE* gen_freopen_local(const char* name, const char* mode, FILE* stream) {
  return gen_freopen_novp(name, mode, stream);
}

int gen_creat(const char* name, int permission) { return V_creat(name, permission); }

int gen_open(const char* name, int flags, int permission) {
  return V_open(name, flags, permission);
}

FILE* gen_fopen(const char* name, const char* mode) { return V_fopen(name, mode); }

FILE* gen_freopen(const char* name, const char* mode, FILE* stream) {
  return V_freopen(name, mode, stream);
}
