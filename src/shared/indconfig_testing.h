// Test-only access to the installation and configuration caches.
#pragma once

/// Forgets every cached directory, flag and warning, as at load.
void gen_config_reset_for_testing();
/// Forgets the parsed version numbers and the sequence number.
void vstamp_reset_for_testing();
