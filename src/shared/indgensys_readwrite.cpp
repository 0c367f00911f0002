// Reads and writes with 64-bit counts.
#include "genout.h"
#include "indgensys.h"
#include "platform/plat_io.h"

namespace {

// Passes 64-bit counts to the platform's 32-bit read and write calls, reporting a larger count
// through gen_error.
constexpr uint64_t count_limit = 0xFFFFFFFFull;

uint32_t low_count(uint64_t count, const char* message) {
  if (count > count_limit) gen_error("%s", message);
  return static_cast<uint32_t>(count);
}

}  // namespace

int64_t gen_read(int descriptor, void* buffer, uint64_t count) {
  uint32_t n = low_count(count, "gen_read(): count exceeds unsigned 32-bit range");
  // The signed cast comes before widening, so a 32-bit 0xFFFFFFFF reaches the caller as -1, not
  // 4294967295.
  return static_cast<int32_t>(plat::read(descriptor, buffer, n));
}

int64_t gen_write(int descriptor, const void* buffer, uint64_t count) {
  uint32_t n = low_count(count, "gen_write(): count exceeds unsigned 32-bit range");
  return static_cast<int32_t>(plat::write(descriptor, buffer, n));
}
