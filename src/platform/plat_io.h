// Descriptor-level input and output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

/// One write(2) of at most n bytes; the byte count, or -1 with errno set.
int64_t write(int fd, const void* bytes, size_t n);
/// One read(2) of at most n bytes; the byte count, 0 at end of file, or -1 with errno set.
int64_t read(int fd, void* buffer, size_t n);
/// True when fd is open on a terminal.
bool is_terminal(int fd);

}  // namespace plat
