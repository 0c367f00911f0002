// POSIX back end of descriptor waits: ppoll over an array built afresh for every wait, so
// descriptors above FD_SETSIZE work and nothing stays registered between waits.
#include "platform/plat_socketwait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// The revents that select() would count as each condition.
constexpr short readable_events = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short writable_events = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short exception_events = POLLPRI;

short requested_events(uint8_t wanted) {
  short events = 0;
  if (wanted & socket_readable) events |= POLLIN;
  if (wanted & socket_writable) events |= POLLOUT;
  if (wanted & socket_exception) events |= POLLPRI;
  return events;
}

uint8_t reported_conditions(short revents, uint8_t wanted) {
  if (revents & POLLNVAL) return socket_invalid;
  uint8_t seen = 0;
  if (revents & readable_events) seen |= socket_readable;
  if (revents & writable_events) seen |= socket_writable;
  if (revents & exception_events) seen |= socket_exception;
  return seen & wanted;
}

struct timespec as_timespec(int64_t microseconds) {
  return {.tv_sec = static_cast<time_t>(microseconds / 1000000),
          .tv_nsec = static_cast<long>(microseconds % 1000000) * 1000L};
}

// Polls until something happens, the deadline passes or a real error occurs; an interrupted
// poll resumes with the time that is left.
int poll_until(std::vector<struct pollfd>& polled, int64_t timeout_us) {
  const bool limited = timeout_us >= 0;
  const int64_t limit_us = std::min(timeout_us, longest_socket_wait_us);
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(limit_us);
  struct timespec left = as_timespec(limited ? limit_us : 0);
  for (;;) {
    int n = ::ppoll(polled.data(), polled.size(), limited ? &left : nullptr, nullptr);
    if (n >= 0) return 0;
    if (errno != EINTR) return errno;
    auto remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    left = as_timespec(std::max<int64_t>(remaining, 0));
  }
}

}  // namespace

int wait_sockets(SocketWaitEntry* entries, size_t count, int64_t timeout_us, int& ready) {
  ready = 0;
  std::vector<struct pollfd> polled(count);
  for (size_t i = 0; i < count; ++i) {
    // poll() would quietly skip a negative descriptor and could wait the whole time.
    if (entries[i].fd < 0) return EBADF;
    polled[i] = {.fd = entries[i].fd, .events = requested_events(entries[i].wanted), .revents = 0};
  }
  if (int err = poll_until(polled, timeout_us)) return err;
  for (size_t i = 0; i < count; ++i) {
    entries[i].ready = reported_conditions(polled[i].revents, entries[i].wanted);
    if (entries[i].ready != 0) ++ready;
  }
  return 0;
}

}  // namespace plat
