// Sizes that must fit the 32-bit counts of the class library's containers.
#pragma once

#include <cstdint>

/// n when it fits a 32-bit count; otherwise an out-of-memory exit that never returns.
int32_t ut_checked_count32(int64_t n);
