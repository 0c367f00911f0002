// POSIX back end of waiting, scheduling and host facts: nanosleep, sched_yield, poll and
// sysconf.
#include "platform/plat_system.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

namespace plat {
namespace {

constexpr WindowsVersion answered_version = {
    .platform_id = 2, .major = 6, .minor = 2, .service_pack = ""};

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void sleep_ms(uint32_t milliseconds) {
  if (milliseconds == 0) {
    yield_processor();
    return;
  }
  struct timespec left = {.tv_sec = static_cast<time_t>(milliseconds / 1000),
                          .tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void yield_processor() { ::sched_yield(); }

int wait_readable(const int* fds, size_t count, uint32_t milliseconds, int& ready) {
  ready = 0;
  std::vector<struct pollfd> polled(count);
  for (size_t i = 0; i < count; ++i) {
    // poll() would quietly ignore a negative descriptor and wait the whole time.
    if (fds[i] < 0) return EBADF;
    polled[i] = {.fd = fds[i], .events = POLLIN, .revents = 0};
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  int timeout = static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX));
  for (;;) {
    int n = ::poll(polled.data(), polled.size(), timeout);
    if (n >= 0) {
      ready = n;
      return 0;
    }
    if (errno != EINTR) return errno;
    timeout = remaining_ms(deadline);
  }
}

uint64_t physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

int32_t processor_count() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int32_t>(count) : 1;
}

bool windows_version(WindowsVersion& out) {
  out = answered_version;
  return true;
}

}  // namespace plat
