// Shared libraries: loading, symbol look-up and the file name of a loaded module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

/// What the last step of a module call left behind: code 0 and an empty text after a
/// success; after a failure a non-zero code and, where the system gave one, its text.
struct ModuleStatus {
  uint32_t code = 0;
  char text[512] = {};
};

/// The handle of the library name (a path or a bare name searched as the system searches),
/// loaded with all its symbols bound and none of them made global; null on failure.
void* open_module(const char* name, ModuleStatus& status);
/// The address of the symbol that the module itself defines (not one of its dependencies),
/// or null.
void* module_symbol(void* module, const char* name, ModuleStatus& status);
/// True when the module's reference was released.
bool close_module(void* module, ModuleStatus& status);
/// True after copying the system's description of status into buffer (cut to size - 1
/// characters); false when the system has none for it.
bool module_error_text(const ModuleStatus& status, char* buffer, size_t size);

/// 0 after copying the absolute file name of the loaded module that holds address into
/// buffer; ENOENT when no module holds it, ENAMETOOLONG when buffer is too small, or
/// another errno value when the name cannot be found.
int module_file_name(const void* address, char* buffer, size_t size);

}  // namespace plat
