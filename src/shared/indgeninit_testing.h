// Test-only access to the start-up and shutdown state.
#pragma once

/// Forgets that start-up handed its arguments to the switch registry, fetched the thread
/// record and started sockets, and that shutdown ran; the program name and path stay.
void gen_init_reset_for_testing();
