// The program name and path recorded at start-up.
#include "indgen.h"
#include "indgeninit.h"

namespace {

constinit char* program_name = nullptr;
constinit char* program_path = nullptr;

// The copy is made before the old string is freed, so text may be the held string itself. A null
// text leaves the holder null.
const char* replace(char*& holder, const char* text) {
  char* old = holder;
  holder = gen_strdup(text);
  gen_free_hook(old);
  return holder;
}

}  // namespace

// The pointer goes stale at the next gen_setprogname.
const char* gen_getprogname() { return program_name; }

const char* gen_setprogname(const char* text) { return replace(program_name, text); }

const char* gen_getprogpath() { return program_path; }

const char* gen_setprogpath(const char* text) { return replace(program_path, text); }
