// Shared-library loader: a traced layer over the system's library calls that keeps the
// error of its last call for the caller's error text.
#pragma once

#include <cstdint>

/// The module handle of the library, loaded and handed this program's switch settings, or
/// null; flags are ignored.
void* ktx_open_shared_library(const char* name, uint32_t flags);
/// The address of the module's entry point name, or null.
void* ktx_get_shared_library_func_ptr(void* module, const char* name);
/// As ktx_get_shared_library_func_ptr, reporting an error when there is none.
void* ktx_get_shared_library_func_ptr_checked(void* module, const char* name);
/// True when the module's reference was released.
bool ktx_close_shared_library(void* module);
/// The text of the last loader call's error (valid until the next call), which it then
/// clears.
const char* ktx_shared_library_error();
