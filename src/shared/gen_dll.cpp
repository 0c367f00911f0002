// Loading shared libraries, looking up their entry points and describing failures.
#include "gen_dll.h"

#include "gen_printf.h"
#include "gen_switch.h"
#include "genout.h"
#include "platform/plat_module.h"
#include "skeld_log.h"

namespace {

// Each call stores its own step's status at once, so that the text asked for later
// describes the last loader call and not whatever the system did since.
constinit plat::ModuleStatus last_error = {};

constinit char error_text[100] = {};

}  // namespace

void* ktx_open_shared_library(const char* name, uint32_t) {
  SKELD_BeginBlockf(&SKELD_StackLog, "ktx_open_shared_library: %s", name);
  void* module = plat::open_module(name, last_error);
  if (module != nullptr) {
    SKELD_BeginBlock(&SKELD_StackLog, "ktx_open_shared_library: KSwitch_RegisterSharedLibrary");
    KSwitch_RegisterSharedLibrary(name, module);
    SKELD_EndBlock(&SKELD_StackLog);
    SKELD_BeginBlock(&SKELD_StackLog, "ktx_open_shared_library: KTXLog_RegisterSharedLibrary");
    SKELD_EndBlock(&SKELD_StackLog);
  }
  SKELD_EndBlock(&SKELD_StackLog);
  return module;
}

void* ktx_get_shared_library_func_ptr(void* module, const char* name) {
  SKELD_BeginBlockf(&SKELD_StackLog, "ktx_get_shared_library_func_ptr: %s", name);
  void* address = plat::module_symbol(module, name, last_error);
  SKELD_EndBlock(&SKELD_StackLog);
  return address;
}

void* ktx_get_shared_library_func_ptr_checked(void* module, const char* name) {
  void* address = ktx_get_shared_library_func_ptr(module, name);
  if (address == nullptr) gen_error("Could not resolve \"%s\"", name);
  return address;
}

bool ktx_close_shared_library(void* module) { return plat::close_module(module, last_error); }

const char* ktx_shared_library_error() {
  if (!plat::module_error_text(last_error, error_text, sizeof error_text)) {
    gen_snprintf(error_text, sizeof error_text, "Unknown dynamic library error: %d",
                 static_cast<int32_t>(last_error.code));
  }
  last_error = plat::ModuleStatus{};
  return error_text;
}
