// Test-only access to the process-wide state of the target-address library.
#pragma once

/// Puts the address mode back to its value at load, "32bit".
void gadr_reset_for_testing();
