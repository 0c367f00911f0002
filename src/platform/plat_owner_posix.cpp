// POSIX back end of ownership: the owner of a process from its /proc entry, a socket peer's
// credentials from SO_PEERCRED, and private files opened with O_NOFOLLOW and checked with
// fstat.
#include "platform/plat_owner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/plat_path.h"

namespace plat {

namespace {

int refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_uid != ::geteuid()) return EPERM;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EACCES;
  return 0;
}

int stream_on(int fd, const char* mode, FILE*& out) {
  out = ::fdopen(fd, mode);
  if (out != nullptr) return 0;
  const int err = errno;
  ::close(fd);
  return err;
}

}  // namespace

int32_t current_user_id() { return static_cast<int32_t>(::geteuid()); }

int process_user_id(int32_t pid, int32_t& uid) {
  uid = -1;
  if (pid <= 0) return ESRCH;
  struct stat st;
  const std::string entry = "/proc/" + std::to_string(pid);
  if (::stat(entry.c_str(), &st) != 0) return errno;
  uid = static_cast<int32_t>(st.st_uid);
  return 0;
}

int socket_peer_credentials(int socket, int32_t& pid, int32_t& uid) {
  pid = -1;
  uid = -1;
  struct ucred credentials {};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return errno;
  pid = static_cast<int32_t>(credentials.pid);
  uid = static_cast<int32_t>(credentials.uid);
  return 0;
}

int open_private_for_reading(const char* path, FILE*& out) {
  out = nullptr;
  std::string native;
  if (int err = native_path(path, native); err != 0) return err;
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int err = ::fstat(fd, &st) != 0 ? errno : refusal(st);
  if (err == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  return stream_on(fd, "r", out);
}

int create_private_for_writing(const char* path, FILE*& out) {
  out = nullptr;
  std::string native;
  if (int err = native_path(path, native); err != 0) return err;
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  return stream_on(fd, "w", out);
}

}  // namespace plat
