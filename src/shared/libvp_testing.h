// Test-only access to the process-wide viewpath state.
#pragma once

/// Turns viewpathing off and forgets that the node list was read, so that the next
/// gen_viewpathing reads the environment again.
void V_reset_for_testing();
