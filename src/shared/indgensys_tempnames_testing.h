// Test-only access to the process-wide counter of temporary names.
#pragma once

#include <cstdint>

/// Makes value the counter that the next temporary name advances from.
void gen_tempname_counter_set_for_testing(int32_t value);
