// POSIX back end of descriptor input and output.
#include "platform/plat_io.h"

#include <unistd.h>

namespace plat {

int64_t write(int fd, const void* bytes, size_t n) { return ::write(fd, bytes, n); }

int64_t read(int fd, void* buffer, size_t n) { return ::read(fd, buffer, n); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace plat
