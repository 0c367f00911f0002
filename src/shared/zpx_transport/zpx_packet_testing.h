// Test-only access to the process-wide conversation stack.
#pragma once

#include <cstdint>

/// Frees every record and restores the state of a freshly loaded process.
void zpx_reset_conversations_for_testing();
/// The number of spare records kept for reuse.
int32_t zpx_spare_conversations_for_testing();
