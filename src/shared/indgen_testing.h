// Test-only access to process-lifetime state of the base library.
#pragma once

/// Forgets the cached temporary directory.
void gen_tmpdir_reset_for_testing();
