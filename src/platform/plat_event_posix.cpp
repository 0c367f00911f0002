// POSIX back end of events: an event is a non-blocking eventfd whose counter is above 0
// while the event is set.
#include "platform/plat_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace plat {
namespace {

bool is_descriptor(Handle event) { return event <= static_cast<Handle>(INT_MAX); }

}  // namespace

int create_event(bool signalled, Handle& out) {
  out = no_handle;
  int fd = ::eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno;
  out = static_cast<Handle>(fd);
  return 0;
}

int set_event(Handle event) {
  if (!is_descriptor(event)) return EBADF;
  const uint64_t one = 1;
  for (;;) {
    if (::write(static_cast<int>(event), &one, sizeof one) == sizeof one) return 0;
    // A full counter is still a set event.
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return errno;
  }
}

int reset_event(Handle event) {
  if (!is_descriptor(event)) return EBADF;
  uint64_t count = 0;
  for (;;) {
    if (::read(static_cast<int>(event), &count, sizeof count) == sizeof count) return 0;
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return errno;
  }
}

bool event_is_set(Handle event) {
  if (!is_descriptor(event)) return false;
  struct pollfd polled = {.fd = static_cast<int>(event), .events = POLLIN, .revents = 0};
  int n;
  do {
    n = ::poll(&polled, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (polled.revents & POLLIN) != 0;
}

int close_event(Handle event) {
  if (!is_descriptor(event)) return EBADF;
  // Never retried: the descriptor is gone even when close reports an interruption.
  return ::close(static_cast<int>(event)) == 0 ? 0 : errno;
}

}  // namespace plat
