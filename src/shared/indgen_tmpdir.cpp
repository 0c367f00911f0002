// The default temporary-directory hook and its process-wide cache.
#include <cstring>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgen_testing.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_path.h"

namespace {

// Copies made for a caller's default stay alive for the process: earlier callers may
// still hold the text the hook gave them.
struct OwnedCopy {
  char* text;
  OwnedCopy* next;
};

constinit const char* cached = nullptr;
constinit OwnedCopy* owned_copies = nullptr;

const char* keep_copy(const char* text) {
  for (OwnedCopy* c = owned_copies; c != nullptr; c = c->next) {
    if (std::strcmp(c->text, text) == 0) return c->text;
  }
  auto* copy = static_cast<OwnedCopy*>(gen_calloc_hook(1, sizeof(OwnedCopy)));
  copy->text = gen_strdup(text);
  copy->next = owned_copies;
  owned_copies = copy;
  return copy->text;
}

// The test looks along the viewpath and asks for read access only.
bool usable(const char* dir) { return dir != nullptr && V_access_ro(dir, 3) == 0; }

const char* find_tmpdir(const char* dflt) {
  for (const char* name : plat::tmpdir_variables) {
    const char* value = gen_getenv(name, nullptr);
    if (usable(value)) return value;
  }
  if (dflt != nullptr && usable(dflt)) return keep_copy(dflt);
  // The platform's own temporary directory stands where the root directory stood.
  if (gen_access_novp(plat::system_tmpdir, 0) == 0) return plat::system_tmpdir;
  return ".";
}

}  // namespace

const char* gen_default_tmpdir(const char* dflt) {
  if (cached != nullptr && dflt == nullptr) return cached;
  cached = find_tmpdir(dflt);
  return cached;
}

void gen_tmpdir_reset_for_testing() { cached = nullptr; }
