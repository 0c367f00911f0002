// POSIX back end of termination requests: the two signals blocked and read from a signalfd.
#include "platform/plat_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace plat {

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

}  // namespace plat
