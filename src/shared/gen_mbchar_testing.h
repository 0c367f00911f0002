// Test-only access to the process-wide character-length cache.
#pragma once

/// Puts the cached longest character length back to its start value.
void gen_mbchar_reset_cache();
