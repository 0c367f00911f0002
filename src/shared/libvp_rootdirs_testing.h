// Test-only access to the process-wide root-directory list.
#pragma once

/// Empties the list and clears its flags, following the viewpath included.
void gen_rootdirs_reset_for_testing();
