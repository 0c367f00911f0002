// POSIX back end of the TCP sockets: options, connecting, send and recv, closing, errno
// translation.
#include "platform/plat_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/plat_socketwait.h"

namespace plat {

namespace {

// Wraps the system's socket calls so that callers see byte counts or socket error numbers instead
// of errno. No state is kept between calls besides the descriptors, which the caller owns once
// they are handed out. A function that makes a TCP socket closes it itself when a later step
// fails, and writes out only on success or while a connect is under way. A client calls
// socket_connect_start and, on wsa_einprogress, socket_connect_finish until it gives another
// result; a server calls socket_listen, then socket_accept for each client.
struct ErrnoMapping {
  int error;
  int wsa;
};

// The one place where errno becomes a socket error number.
constexpr ErrnoMapping kErrnoMappings[] = {
    {.error = EINTR, .wsa = wsa_eintr},
    {.error = EACCES, .wsa = wsa_eacces},
    {.error = EFAULT, .wsa = wsa_efault},
    {.error = EINVAL, .wsa = wsa_einval},
    {.error = EAGAIN, .wsa = wsa_ewouldblock},
    {.error = EINPROGRESS, .wsa = wsa_einprogress},
    {.error = EALREADY, .wsa = wsa_einprogress},
    {.error = ENOTSOCK, .wsa = wsa_enotsock},
    {.error = EBADF, .wsa = wsa_enotsock},
    {.error = EMSGSIZE, .wsa = wsa_emsgsize},
    {.error = EOPNOTSUPP, .wsa = wsa_eopnotsupp},
    {.error = EADDRINUSE, .wsa = wsa_eaddrinuse},
    {.error = ENETDOWN, .wsa = wsa_enetdown},
    {.error = ENETRESET, .wsa = wsa_enetreset},
    {.error = ECONNABORTED, .wsa = wsa_econnaborted},
    {.error = ECONNRESET, .wsa = wsa_econnreset},
    {.error = EPIPE, .wsa = wsa_econnreset},
    {.error = ENOBUFS, .wsa = wsa_enobufs},
    {.error = ENOMEM, .wsa = wsa_enobufs},
    {.error = ENOTCONN, .wsa = wsa_enotconn},
    {.error = ESHUTDOWN, .wsa = wsa_eshutdown},
    {.error = ETIMEDOUT, .wsa = wsa_etimedout},
    {.error = ECONNREFUSED, .wsa = wsa_econnrefused},
    {.error = EHOSTUNREACH, .wsa = wsa_ehostunreach},
    {.error = ENETUNREACH, .wsa = wsa_ehostunreach},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof kErrnoMappings / sizeof kErrnoMappings[0] == 25);

// Must run right after the system call, while errno is still that call's. On success error keeps
// its old value, so callers look at it only after -1.
int64_t counted(ssize_t result, int& error) {
  if (result >= 0) return result;
  error = socket_error_from_errno(errno);
  return -1;
}

int last_error() { return socket_error_from_errno(errno); }

// Captures errno before the close can change it.
int fail_and_close(int fd) {
  const int error = last_error();
  ::close(fd);
  return error;
}

int set_options(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return last_error();
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return last_error();
  return 0;
}

// The address bytes are already in network order and are copied unchanged; only the port is
// swapped. The cast keeps the low 16 bits, so port 65616 would become 80.
sockaddr_in ipv4(const uint8_t address[4], int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&sa.sin_addr, address, 4);
  return sa;
}

bool on_loopback_network(const sockaddr_in& sa) {
  return (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

int socket_error_from_errno(int error) {
  for (const ErrnoMapping& mapping : kErrnoMappings) {
    if (mapping.error == error) return mapping.wsa;
  }
  // An errno without a row, such as EMFILE, ends here as 10000.
  return wsa_unknown;
}

void sockets_start() {}

void sockets_stop() {}

int64_t socket_send(int socket, const void* bytes, size_t n, int& error) {
  ssize_t result;
  do {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process
    // by default; with it the call fails with EPIPE, reported as wsa_econnreset. The count may be
    // less than n, and sending the rest is left to the caller.
    result = ::send(socket, bytes, n, MSG_NOSIGNAL);
  } while (result < 0 && errno == EINTR);
  return counted(result, error);
}

int64_t socket_recv(int socket, void* buffer, size_t n, int& error) {
  ssize_t result;
  do {
    result = ::recv(socket, buffer, n, 0);
  } while (result < 0 && errno == EINTR);
  return counted(result, error);
}

int socket_shutdown(int socket) {
  if (::shutdown(socket, SHUT_RDWR) == 0) return 0;
  return socket_error_from_errno(errno);
}

int socket_close(int socket) {
  // Linux releases the descriptor even when close reports EINTR, so a second try could close a
  // socket another thread has just been given the same number for.
  if (::close(socket) == 0) return 0;
  return socket_error_from_errno(errno);
}

bool resolve_ipv4(const char* host, uint8_t address[4]) {
  in_addr parsed{};
  // A dotted quad is settled here without asking the resolver, which may block on a name lookup.
  if (::inet_pton(AF_INET, host, &parsed) == 1) {
    std::memcpy(address, &parsed, 4);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // The cast holds because the hints admit only AF_INET results.
  std::memcpy(address, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, 4);
  ::freeaddrinfo(found);
  return true;
}

int socket_connect_start(const uint8_t address[4], int port, int& out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return last_error();
  if (const int error = set_options(fd); error != 0) {
    ::close(fd);
    return error;
  }
  const sockaddr_in sa = ipv4(address, port);
  // A non-blocking connect that is interrupted goes on in the background, like one that
  // reports EINPROGRESS; retrying it would only report EALREADY.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    out = fd;
    return 0;
  }
  if (errno != EINPROGRESS && errno != EINTR) return fail_and_close(fd);
  out = fd;
  return wsa_einprogress;
}

int socket_connect_finish(int socket, int64_t timeout_us) {
  // A failed connect also counts as writable, since the wait reports a pending error that way, so
  // both outcomes end it.
  SocketWaitEntry entry{.fd = socket, .wanted = socket_writable, .ready = 0};
  int ready = 0;
  if (const int error = wait_sockets(&entry, 1, timeout_us, ready); error != 0) {
    return socket_error_from_errno(error);
  }
  if (ready == 0) return wsa_einprogress;
  int error = 0;
  socklen_t size = sizeof error;
  // Writability alone does not tell success from failure; SO_ERROR does. Reading it clears it, so
  // a failure is reported once.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return last_error();
  return error == 0 ? 0 : socket_error_from_errno(error);
}

int socket_listen(int port, bool allInterfaces, int& out, ListenStep& failed) {
  // Set ahead of each step, so an early return leaves the right one named; a failure to set the
  // options counts as create.
  failed = ListenStep::create;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return last_error();
  if (const int error = set_options(fd); error != 0) {
    ::close(fd);
    return error;
  }
  constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
  constexpr uint8_t kAny[4] = {0, 0, 0, 0};
  const sockaddr_in sa = ipv4(allInterfaces ? kAny : kLoopback, port);
  failed = ListenStep::bind;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return fail_and_close(fd);
  }
  failed = ListenStep::listen;
  if (::listen(fd, 5) != 0) return fail_and_close(fd);
  out = fd;
  return 0;
}

int socket_set_backlog(int socket, int backlog) {
  // listen on a listening socket only changes its backlog.
  if (::listen(socket, backlog) == 0) return 0;
  return last_error();
}

int socket_local_port(int socket, int& port) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &size) != 0) return last_error();
  port = ntohs(sa.sin_port);
  return 0;
}

int socket_accept(int listenSocket, int& out) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  int fd;
  do {
    // On Linux an accepted socket does not inherit the listening socket's non-blocking mode, so
    // both flags are asked for again.
    fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &size,
                   SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  // The transport serves this machine only; a peer from elsewhere never gets a connection.
  if (peer.sin_family != AF_INET || !on_loopback_network(peer)) {
    ::close(fd);
    return wsa_eacces;
  }
  if (const int error = set_options(fd); error != 0) {
    ::close(fd);
    return error;
  }
  out = fd;
  return 0;
}

bool socket_address(int socket, bool local, char text[ipv4_text_size]) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  auto* address = reinterpret_cast<sockaddr*>(&sa);
  const int result = local ? ::getsockname(socket, address, &size)
                           : ::getpeername(socket, address, &size);
  if (result != 0 || sa.sin_family != AF_INET) return false;
  return ::inet_ntop(AF_INET, &sa.sin_addr, text, ipv4_text_size) != nullptr;
}

int socket_pair(int sockets[2]) {
  // These are AF_UNIX sockets, so the TCP options do not apply and socket_address returns false
  // for them.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) == 0) return 0;
  return socket_error_from_errno(errno);
}

}  // namespace plat
