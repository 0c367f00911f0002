// Waiting for sockets and other descriptors to become ready: the one poll wrapper.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

/// Conditions of a descriptor that a wait watches for and reports.
enum SocketCondition : uint8_t {
  socket_readable = 1,   // input, end of input, a closed peer or a pending error
  socket_writable = 2,   // room for output or a pending error
  socket_exception = 4,  // urgent (out-of-band) data
  socket_invalid = 8,    // not an open descriptor; reported whatever was wanted
};

/// One descriptor of a wait: what to watch for, and after the wait what holds of it.
struct SocketWaitEntry {
  int fd;
  uint8_t wanted;
  uint8_t ready;
};

/// The longest time limit a wait honours; longer ones are shortened to it.
inline constexpr int64_t longest_socket_wait_us = int64_t{1} << 50;

/// Waits up to timeout_us microseconds (negative: without limit) until a wanted condition of
/// an entry holds; 0 with every entry's conditions in its ready field and the number of
/// entries with any in ready, or an errno value (EBADF for a negative descriptor, before any
/// wait).
int wait_sockets(SocketWaitEntry* entries, size_t count, int64_t timeout_us, int& ready);

}  // namespace plat
