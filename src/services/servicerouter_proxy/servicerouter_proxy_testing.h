// Test-only control of the service host's process-wide state.
#pragma once

/// Forgets every registered factory (their objects stay as they are) and the flag of a
/// created service, as at load.
void service_factories_reset_for_testing();
