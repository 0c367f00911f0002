// x86-64 back end of the cycle counter: the time-stamp counter instruction.
#include "platform/plat_tick.h"

#include <x86intrin.h>

namespace plat {

uint64_t cpu_ticks() { return __rdtsc(); }

}  // namespace plat
