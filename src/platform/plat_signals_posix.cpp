// POSIX back end of termination requests: the two signals blocked and read from a signalfd,
// or handled by removing a program's leftovers before it ends.
#include "platform/plat_signals.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/plat_path.h"

namespace plat {

namespace {

// The handler may only touch what is already in place: fixed buffers, filled before the
// count that the handler reads makes them visible.
constexpr size_t max_removals = 4;
char removal_paths[max_removals][PATH_MAX];
volatile sig_atomic_t removal_count = 0;

void remove_and_end(int signal_number) {
  const int saved = errno;
  for (sig_atomic_t i = 0; i < removal_count; ++i) {
    if (::unlink(removal_paths[i]) != 0) ::rmdir(removal_paths[i]);
  }
  errno = saved;
  // SA_RESETHAND restored the default action; the signal stays blocked until we return.
  ::raise(signal_number);
}

int install_removal_handler() {
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  for (int signal_number : {SIGTERM, SIGINT}) {
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) != 0) return errno;
    // A signal the program was started to ignore (a background job's SIGINT) stays ignored.
    if (before.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal_number, &action, nullptr) != 0) return errno;
  }
  return 0;
}

}  // namespace

int catch_termination_signals(Handle& out) {
  out = no_handle;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) return err;
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return errno;
  out = static_cast<Handle>(fd);
  return 0;
}

bool termination_requested(Handle handle) {
  pollfd entry{static_cast<int>(handle), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

int remove_on_termination(const std::vector<std::string>& paths) {
  if (paths.size() > max_removals) return E2BIG;
  removal_count = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string native;
    if (int err = native_path(paths[i].c_str(), native); err != 0) return err;
    if (native.size() >= PATH_MAX) return ENAMETOOLONG;
    std::memcpy(removal_paths[i], native.c_str(), native.size() + 1);
  }
  if (paths.empty()) return 0;
  if (int err = install_removal_handler(); err != 0) return err;
  removal_count = static_cast<sig_atomic_t>(paths.size());
  return 0;
}

}  // namespace plat
