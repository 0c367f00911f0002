// Environment variables.
#include <cstdlib>

#include "indgensys.h"

const char* gen_getenv(const char* name, const char* dflt) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : dflt;
}
