// Test-only controls of the transport's process-wide limits.
#pragma once

#include <cstdint>

/// Replaces the limit of queued output per connection (ZPXTransport::kMaxQueuedOutput);
/// returns the previous one.
int64_t zpx_set_output_cap_for_testing(int64_t bytes);
