// Waiting, scheduling and what the host machine offers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

/// The name of this host platform, where the original platform's is "win64".
inline constexpr const char* host_platform_name = "linux64";

/// Sleeps for milliseconds, resuming after interruptions; 0 only yields the processor.
void sleep_ms(uint32_t milliseconds);
/// Lets other threads and processes run.
void yield_processor();

/// Waits up to milliseconds until one of the descriptors has input, its peer closed or it
/// is invalid; 0 with the number of such descriptors in ready (0 on time-out), or an errno
/// value (EBADF for a negative descriptor).
int wait_readable(const int* fds, size_t count, uint32_t milliseconds, int& ready);

/// Serves every later allocation of at least bytes from a mapping of its own, which goes back
/// to the system when it is freed; for programs only, since it changes the allocator of the
/// whole process.
void map_large_allocations(size_t bytes);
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

/// The original platform's priority class of the calling process, from its nice value:
/// 0x80 (high) below 0, 0x20 (normal) at 0, 0x4000 (below normal) up to 14, 0x40 (idle)
/// from 15.
uint32_t process_priority_class();

/// 0: this platform has no sockets library to start, so every start succeeds.
int sockets_startup(uint16_t version);
/// Matches a successful sockets_startup; nothing to release here.
void sockets_cleanup();
/// Makes files opened without an explicit mode binary; files here are always binary.
void set_binary_file_mode();
/// Brings the process's window to the foreground; there is no such window here.
void set_foreground_window();
/// Lets every process take the foreground; there is no foreground to give here.
void allow_set_foreground_window();

/// 0 after copying the absolute file name of the running executable into buffer; an errno
/// value (ENAMETOOLONG when buffer is too small) with buffer empty otherwise.
int executable_file_name(char* buffer, size_t size);

}  // namespace plat
