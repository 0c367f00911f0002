// POSIX back end of process handles: one pidfd per child in a table that owns it, collects
// the child with waitid(P_PIDFD) and keeps its exit code; never a wildcard wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <vector>

#include "platform/plat_handles.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcessEntry {
  int32_t pid = 0;
  // A caller holds the handle; a closed entry only waits to be collected.
  bool open = true;
  bool collected = false;
  // The child was collected by someone else (a host that ignores SIGCHLD); its code is lost.
  bool lost = false;
  bool terminated = false;
  uint32_t terminate_code = 0;
  uint32_t exit_code = still_active;
};

// Keyed by the pidfd, which is the handle value; the table keeps every descriptor open until
// its child is collected, so no number is handed out twice while it names a process.
std::map<int, ProcessEntry>& table() {
  static std::map<int, ProcessEntry> entries;
  return entries;
}

ProcessEntry* open_entry(int32_t handle) {
  auto found = table().find(handle);
  if (found == table().end() || !found->second.open) return nullptr;
  return &found->second;
}

// The glibc headers of this release declare the pidfd calls without C linkage.
int pidfd_open(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_kill(int fd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0));
}

uint32_t exit_code_of(const siginfo_t& info, const ProcessEntry& entry) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  if (entry.terminated && info.si_status == SIGKILL) return entry.terminate_code;
  return 128 + static_cast<uint32_t>(info.si_status);
}

// Collects the child when it has ended; true once its exit code is settled.
bool collect(int fd, ProcessEntry& entry) {
  if (entry.collected) return true;
  siginfo_t info = {};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    entry.collected = entry.lost = true;
    return true;
  }
  if (info.si_pid == 0) return false;
  entry.exit_code = exit_code_of(info, entry);
  entry.collected = true;
  return true;
}

// Closed handles whose children have ended since are released here, on later calls, as no
// signal handler may do it.
void release_orphans() {
  auto& entries = table();
  for (auto it = entries.begin(); it != entries.end();) {
    if (!it->second.open && collect(it->first, it->second)) {
      ::close(it->first);
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

// A handle must not be 0, which names no process, nor take the place of a standard stream.
int raise_above_standard_streams(int& fd) {
  if (fd > 2) return 0;
  int raised = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = raised < 0 ? errno : 0;
  ::close(fd);
  fd = raised;
  return err;
}

// A child that no handle can name is not left behind.
void discard_child(int32_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int poll_once(std::vector<struct pollfd>& fds, int timeout) {
  for (struct pollfd& polled : fds) polled.revents = 0;
  if (::poll(fds.data(), fds.size(), timeout) >= 0) return 0;
  return errno == EINTR ? 0 : errno;
}

// The time left before deadline as a poll time-out; -1 without a deadline.
int poll_timeout(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Marks what has ended; an ended process leaves the poll set, which would otherwise report
// it again at once while a wait for all goes on. The index that ends the wait, or the count
// while it goes on.
size_t take_ended(std::vector<struct pollfd>& fds, std::vector<bool>& ended, bool wait_all) {
  size_t count = fds.size();
  for (size_t i = 0; i < count; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    ended[i] = true;
    fds[i].fd = -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!wait_all && ended[i]) return i;
    if (wait_all && !ended[i]) return count;
  }
  return wait_all ? 0 : count;
}

}  // namespace

int spawn_process(const SpawnRequest& request, int32_t& out) {
  out = no_process;
  release_orphans();
  int pid = 0;
  if (int err = spawn(request, pid)) return err;
  if (request.disowned) return 0;
  int fd = pidfd_open(pid);
  int err = fd < 0 ? errno : raise_above_standard_streams(fd);
  if (err != 0) {
    discard_child(pid);
    return err;
  }
  ProcessEntry entry;
  entry.pid = pid;
  table()[fd] = entry;
  out = fd;
  return 0;
}

int process_id_of(int32_t handle, int32_t& out) {
  ProcessEntry* entry = open_entry(handle);
  if (entry == nullptr) return EBADF;
  out = entry->pid;
  return 0;
}

int process_exit_code(int32_t handle, uint32_t& out) {
  ProcessEntry* entry = open_entry(handle);
  if (entry == nullptr) return EBADF;
  collect(handle, *entry);
  if (entry->lost) return ECHILD;
  out = entry->exit_code;
  return 0;
}

int terminate_process(int32_t handle, uint32_t code) {
  ProcessEntry* entry = open_entry(handle);
  if (entry == nullptr) return EBADF;
  if (entry->collected) return ESRCH;
  if (pidfd_kill(handle) != 0) return errno;
  entry->terminated = true;
  entry->terminate_code = code;
  return 0;
}

int close_process_handle(int32_t handle) {
  ProcessEntry* entry = open_entry(handle);
  if (entry == nullptr) return EBADF;
  entry->open = false;
  release_orphans();
  return 0;
}

int wait_processes(const int32_t* handles, size_t count, bool wait_all, uint32_t timeout_ms,
                   size_t& index) {
  if (handles == nullptr || count == 0) return EINVAL;
  std::vector<struct pollfd> fds;
  fds.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (open_entry(handles[i]) == nullptr) return EBADF;
    fds.push_back({.fd = handles[i], .events = POLLIN, .revents = 0});
  }
  std::vector<bool> ended(count, false);
  bool limited = timeout_ms != process_wait_forever;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int timeout = poll_timeout(limited, deadline);
    if (int err = poll_once(fds, timeout)) return err;
    size_t found = take_ended(fds, ended, wait_all);
    if (found < count) {
      index = found;
      return 0;
    }
    if (timeout == 0) return ETIMEDOUT;
  }
}

}  // namespace plat
