// POSIX back end of waiting, scheduling and host facts: nanosleep, sched_yield, sysconf,
// getpriority, mallopt and /proc/self/exe; descriptor waits go through the socket wait.
#include "platform/plat_system.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/plat_socketwait.h"

namespace plat {
namespace {

constexpr WindowsVersion answered_version = {
    .platform_id = 2, .major = 6, .minor = 2, .service_pack = ""};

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
  std::vector<SocketWaitEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    entries[i] = {.fd = fds[i], .wanted = socket_readable, .ready = 0};
  }
  return wait_sockets(entries.data(), count, int64_t{milliseconds} * 1000, ready);
}

void map_large_allocations(size_t bytes) {
  // A fixed threshold also stops the allocator from raising it after large frees, which
  // would keep later large blocks in the heap once freed.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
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

uint32_t process_priority_class() {
  errno = 0;
  const int nice_value = ::getpriority(PRIO_PROCESS, 0);
  if (nice_value == -1 && errno != 0) return 0x20;
  if (nice_value < 0) return 0x80;
  if (nice_value == 0) return 0x20;
  return nice_value < 15 ? 0x4000 : 0x40;
}

int sockets_startup(uint16_t /*version*/) { return 0; }

void sockets_cleanup() {}

void set_binary_file_mode() {}

void set_foreground_window() {}

void allow_set_foreground_window() {}

int executable_file_name(char* buffer, size_t size) {
  if (size == 0) return ENAMETOOLONG;
  const ssize_t length = ::readlink("/proc/self/exe", buffer, size);
  if (length < 0) {
    const int error = errno;
    buffer[0] = '\0';
    return error;
  }
  if (static_cast<size_t>(length) >= size) {
    buffer[0] = '\0';
    return ENAMETOOLONG;
  }
  buffer[length] = '\0';
  return 0;
}

}  // namespace plat
