// POSIX back end of pipes: stream socket pairs made one-way, so that writes report a gone
// reader as EPIPE instead of raising SIGPIPE in the host's process.
#include "platform/plat_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace plat {

int make_pipe(int& read_end, int& write_end) {
  read_end = -1;
  write_end = -1;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  ::shutdown(ends[0], SHUT_WR);
  ::shutdown(ends[1], SHUT_RD);
  read_end = ends[0];
  write_end = ends[1];
  return 0;
}

// A readable end with nothing in it has reached its end of file.
int pipe_available(int fd, int64_t& out) {
  out = 0;
  struct pollfd entry = {.fd = fd, .events = POLLIN, .revents = 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if ((entry.revents & POLLNVAL) != 0) return EBADF;
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) return errno;
  out = waiting;
  if (ready > 0 && waiting == 0) return EPIPE;
  return 0;
}

int pipe_read(int fd, void* buffer, size_t n, size_t& out) {
  out = 0;
  ssize_t got;
  do {
    got = ::read(fd, buffer, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  if (got == 0) return EPIPE;
  out = static_cast<size_t>(got);
  return 0;
}

// Not every end is a socket (a caller may wrap any descriptor); those are written plainly.
static ssize_t write_once(int fd, const char* bytes, size_t n) {
  ssize_t put = ::send(fd, bytes, n, MSG_NOSIGNAL);
  if (put < 0 && errno == ENOTSOCK) put = ::write(fd, bytes, n);
  return put;
}

int pipe_write(int fd, const void* bytes, size_t n, size_t& out) {
  out = 0;
  const char* next = static_cast<const char*>(bytes);
  while (out < n) {
    ssize_t put = write_once(fd, next + out, n - out);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (put < 0) return errno;
    out += static_cast<size_t>(put);
  }
  return 0;
}

int set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

std::string environment_block() {
  std::string block;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    block += *entry;
    block += '\0';
  }
  return block;
}

}  // namespace plat
