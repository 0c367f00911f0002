// The processor's free-running cycle counter.
#pragma once

#include <cstdint>

namespace plat {

/// The processor's 64-bit time-stamp counter.
uint64_t cpu_ticks();

}  // namespace plat
