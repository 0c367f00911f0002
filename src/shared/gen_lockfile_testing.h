// Test-only access to process-lifetime state of the lock files.
#pragma once

/// Forgets the cached lock identity, so that the next lock computes it again.
void gen_lockfile_reset_identity_for_testing();
