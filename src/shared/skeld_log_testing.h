// Test-only controls of the SKELD client's process-wide state.
#pragma once

#include <cstdint>

/// Reads the 64-bit tick counter that stamps entries.
using SkeldTickFn = uint64_t (*)();

/// Replaces the tick source (null: the processor's counter); returns the previous one.
SkeldTickFn skeld_set_tick_source(SkeldTickFn tick);
/// Forgets the host, its TLS look-up and the tick source, and sets the "Stack" depth to 0.
void skeld_reset_for_testing();
