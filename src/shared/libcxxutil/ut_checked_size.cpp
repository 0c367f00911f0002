// The one place where a size too large for a 32-bit count ends the process.
#include "shared/libcxxutil/ut_checked_size.h"

#include "platform/plat_process.h"
#include "shared/indgen.h"

int32_t ut_checked_count32(int64_t n) {
  if (n > INT32_MAX) {
    gen_out_of_memory(static_cast<uint64_t>(n));
    // A replaced exit hook must not return into a size that cannot be held.
    plat::exit_immediately(3);
  }
  return static_cast<int32_t>(n);
}
