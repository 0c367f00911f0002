// Test-only control of the library's entry points.
#pragma once

#include <cstdint>

/// Sets the mark of the library's start-up (0: as if it had not run).
void shared_object_set_init_called_for_testing(int32_t value);
