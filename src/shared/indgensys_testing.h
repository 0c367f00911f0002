// Test-only access to process-lifetime state of the host and system services.
#pragma once

#include "platform/plat_system.h"

// ---- Process and system services --------------------------------------------------------

/// Where the version tests read the version record from.
using GenVersionSource = bool (*)(plat::WindowsVersion& out);
/// Forgets the cached version answers and reads later ones from source (null: the platform).
void gen_version_reset_for_testing(GenVersionSource source);

// ---- Response files ---------------------------------------------------------------------

/// Releases the texts of every response file read so far, which the process otherwise keeps
/// for its whole life; vectors made from them must be gone.
void gen_release_atat_texts_for_testing();
