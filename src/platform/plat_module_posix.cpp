// POSIX back end of shared libraries: dlopen, dlsym and dlclose, and dladdr with
// /proc/self/maps for the file names of loaded modules.
#include "platform/plat_module.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_path.h"

namespace plat {
namespace {

void set_status(ModuleStatus& status, uint32_t code, const char* text) {
  status.code = code;
  std::snprintf(status.text, sizeof status.text, "%s", text != nullptr ? text : "");
}

// The loader names its failures only in its text; errno is what the system adds, and
// EINVAL stands in when it added nothing, so that a failure never reads as code 0.
void fail(ModuleStatus& status, int saved_errno, const char* text) {
  set_status(status, saved_errno != 0 ? static_cast<uint32_t>(saved_errno) : EINVAL, text);
}

void fail_from_loader(ModuleStatus& status, int saved_errno) {
  fail(status, saved_errno, dlerror());
}

// A handle's search scope holds its dependencies too; the original platform's look-up sees
// only the module's own exports.
bool defined_in(void* module, void* address, const char*& module_name) {
  struct link_map* own = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return false;
  module_name = own->l_name;
  Dl_info info;
  struct link_map* holder = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0) {
    return false;
  }
  return holder == own;
}

// The mapping of /proc/self/maps that holds address names its file absolutely, where the
// loader may only know the relative name it was given.
int mapped_file_name(const void* address, std::string& out) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return errno;
  const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
  char* line = nullptr;
  size_t capacity = 0;
  int result = ENOENT;
  while (getline(&line, &capacity, maps) > 0) {
    uintptr_t start = 0, end = 0;
    int path_at = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end,
                    &path_at) < 2 ||
        path_at == 0 || wanted < start || wanted >= end) {
      continue;
    }
    std::string path = line + path_at;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    if (!path.empty() && path[0] == '/') {
      out = path;
      result = 0;
    }
    break;
  }
  std::free(line);
  std::fclose(maps);
  return result;
}

}  // namespace

void* open_module(const char* name, ModuleStatus& status) {
  std::string native;
  if (int err = native_path(name, native)) {
    fail(status, err, std::strerror(err));
    return nullptr;
  }
  dlerror();
  errno = 0;
  void* module = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  int saved_errno = errno;
  if (module == nullptr) {
    fail_from_loader(status, saved_errno);
    return nullptr;
  }
  set_status(status, 0, "");
  return module;
}

void* module_symbol(void* module, const char* name, ModuleStatus& status) {
  if (module == nullptr || name == nullptr) {
    fail(status, EINVAL, "invalid module handle or symbol name");
    return nullptr;
  }
  dlerror();
  errno = 0;
  void* address = dlsym(module, name);
  int saved_errno = errno;
  if (address == nullptr) {
    fail_from_loader(status, saved_errno);
    return nullptr;
  }
  const char* module_name = "";
  if (!defined_in(module, address, module_name)) {
    std::string text = std::string(module_name) + ": undefined symbol: " + name;
    fail(status, ENOENT, text.c_str());
    return nullptr;
  }
  set_status(status, 0, "");
  return address;
}

bool close_module(void* module, ModuleStatus& status) {
  if (module == nullptr) {
    fail(status, EINVAL, "invalid module handle");
    return false;
  }
  dlerror();
  errno = 0;
  int result = dlclose(module);
  int saved_errno = errno;
  if (result != 0) {
    fail_from_loader(status, saved_errno);
    return false;
  }
  set_status(status, 0, "");
  return true;
}

bool module_error_text(const ModuleStatus& status, char* buffer, size_t size) {
  const char* text = status.text;
  if (text[0] == '\0') text = strerrordesc_np(static_cast<int>(status.code));
  if (text == nullptr || buffer == nullptr || size == 0) return false;
  std::snprintf(buffer, size, "%s", text);
  return true;
}

int module_file_name(const void* address, char* buffer, size_t size) {
  Dl_info info;
  if (dladdr(address, &info) == 0) return ENOENT;
  std::string name;
  if (info.dli_fname != nullptr && info.dli_fname[0] == '/') {
    name = info.dli_fname;
  } else if (int err = mapped_file_name(address, name)) {
    return err;
  }
  if (name.size() >= size) return ENAMETOOLONG;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

}  // namespace plat
