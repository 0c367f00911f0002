// Environment variables.
#include <cstdlib>

#include "indgensys.h"
#include "platform/plat_process.h"

namespace {

bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

const char* gen_getenv(const char* name, const char* dflt) {
  if (name == nullptr) return dflt;
  const char* value = std::getenv(name);
  return is_empty(value) ? dflt : value;
}

const char* gen_getenv_nonempty(const char* name) {
  return is_empty(name) ? nullptr : gen_getenv(name, nullptr);
}

bool gen_setenv(const char* name, const char* value) {
  if (is_empty(name)) return false;
  // "NAME=" removes the variable on the original platform; an empty value does the same here.
  int err = is_empty(value) ? plat::unset_env(name) : plat::set_env(name, value);
  return err == 0;
}
