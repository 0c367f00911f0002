// POSIX back end of ownership: the owner of a process from its /proc entry, a loopback TCP
// peer's owner from the kernel's socket table (and its process from the descriptors that
// name the socket), and private files opened with O_NOFOLLOW and checked with fstat.
#include "platform/plat_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

std::string hex_address(const sockaddr_in& address) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(address.sin_port)));
  return text;
}

// The owner and inode of the TCP socket from local to remote in /proc/net/tcp.
bool find_tcp_socket(const sockaddr_in& local, const sockaddr_in& remote, int32_t& uid,
                     uint64_t& inode) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return false;
  const std::string want_local = hex_address(local);
  const std::string want_remote = hex_address(remote);
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof(line), table) != nullptr) {
    char from[64];
    char to[64];
    unsigned owner = 0;
    unsigned long long node = 0;
    if (std::sscanf(line, " %*d: %63s %63s %*x %*s %*s %*s %u %*d %llu", from, to, &owner, &node) != 4) {
      continue;
    }
    found = want_local == from && want_remote == to;
    uid = static_cast<int32_t>(owner);
    inode = node;
  }
  std::fclose(table);
  return found;
}

// The process holding the socket inode, or 0 when none of those this process may look
// into holds it.
int32_t process_of_socket(uint64_t inode) {
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  int32_t pid = 0;
  while (pid == 0) {
    const dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    const int32_t candidate = std::atoi(entry->d_name);
    if (candidate <= 0) continue;
    const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = ::readdir(fds)) {
      char link[64] = {};
      const std::string path = fd_dir + "/" + fd->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof(link) - 1);
      if (n > 0 && target == link) {
        pid = candidate;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(processes);
  return pid;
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
  sockaddr_in mine{};
  sockaddr_in peer{};
  socklen_t mine_length = sizeof(mine);
  socklen_t peer_length = sizeof(peer);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&mine), &mine_length) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return errno;
  }
  if (mine.sin_family != AF_INET || peer.sin_family != AF_INET) return EAFNOSUPPORT;
  // The peer's end is the socket whose local address is our remote one and the other way
  // round; the kernel's table tells its owner and inode.
  uint64_t inode = 0;
  if (!find_tcp_socket(peer, mine, uid, inode)) return ENOENT;
  pid = process_of_socket(inode);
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
