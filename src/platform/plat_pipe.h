// One-way pipes between this process and its children, and the environment block a child
// inherits. A pipe end's OS handle is its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/plat_wait.h"

namespace plat {

/// The handle of a pipe end that does not exist.
inline constexpr Handle invalid_pipe_handle = ~Handle{0};

/// Makes a one-way pipe whose ends are close-on-exec; 0, or an errno value with both ends -1.
int make_pipe(int& read_end, int& write_end);

/// The bytes waiting to be read in out; 0, or EPIPE when nothing is left and the writer
/// has gone, or an errno value.
int pipe_available(int fd, int64_t& out);

/// One read of at most n bytes (n > 0), count in out; 0, or EPIPE at end of file, or an
/// errno value.
int pipe_read(int fd, void* buffer, size_t n, size_t& out);

/// Writes all n bytes, or on a non-blocking end as many as fit now, count written in out; 0,
/// or EPIPE once the reader has gone (never a signal), or an errno value.
int pipe_write(int fd, const void* bytes, size_t n, size_t& out);

/// Makes writes and reads on this end take what is possible now instead of waiting; 0, or
/// an errno value.
int set_nonblocking(int fd);

/// This process's environment as a Windows-style block: entries each ended by NUL, without
/// the NUL that would end the block.
std::string environment_block();

}  // namespace plat
