// Test-only access to the switch registry's process-wide state.
#pragma once

/// Returns the registry to its state at load: nothing registered, read, pending or passed
/// on, and the section's records holding their compiled-in values again. Records outside
/// the section are left as they are.
void KSwitch_ResetForTesting();
/// Makes the module file name that names the switch file a copy of name; null returns to
/// the lookup of the module that holds the registry.
void KSwitch_SetModuleFileNameForTesting(const char* name);
