// The program name recorded at start-up.
#include "indgen.h"
#include "indgeninit.h"

namespace {

constinit char* program_name = nullptr;

}  // namespace

const char* gen_getprogname() { return program_name; }

const char* gen_setprogname(const char* text) {
  char* old = program_name;
  program_name = gen_strdup(text);
  gen_free_hook(old);
  return program_name;
}
