// Waiting, scheduling and what the host machine offers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

/// Sleeps for milliseconds, resuming after interruptions; 0 only yields the processor.
void sleep_ms(uint32_t milliseconds);
/// Lets other threads and processes run.
void yield_processor();

/// Waits up to milliseconds until one of the descriptors has input, its peer closed or it
/// is invalid; 0 with the number of such descriptors in ready (0 on time-out), or an errno
/// value (EBADF for a negative descriptor).
int wait_readable(const int* fds, size_t count, uint32_t milliseconds, int& ready);

/// The machine's physical memory in bytes; 0 when unknown.
uint64_t physical_memory();
/// The number of processors online; at least 1.
int32_t processor_count();

/// The version record of the original platform's version query.
struct WindowsVersion {
  uint32_t platform_id;
  uint32_t major;
  uint32_t minor;
  const char* service_pack;
};

/// The version record this platform answers with: Windows 8 or later (NT 6.2, no service
/// pack), so that version tests choose the newest behaviour; true when it was filled.
bool windows_version(WindowsVersion& out);

}  // namespace plat
