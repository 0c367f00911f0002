// Host environment, files, processes and system services of the base library.
#pragma once

#include <cstdint>

// ---- Process and system services --------------------------------------------------------

/// The variable's value when it is set and not empty, else dflt.
const char* gen_getenv(const char* name, const char* dflt);

// ---- File primitives ---------------------------------------------------------------------

/// The runtime's read of the count's low 32 bits (a larger count is reported first).
int64_t gen_read(int descriptor, void* buffer, uint64_t count);
/// The runtime's write of the count's low 32 bits (a larger count is reported first).
int64_t gen_write(int descriptor, const void* buffer, uint64_t count);

// ---- Program location and host environment ----

/// A new full, normalised form of name (drive letter raised), or a copy of name when it
/// has none (null, empty, no current directory, or longer than 1023 characters).
char* gen_fullpath(const char* name);
