// The process's current directory changed for a scope and restored when the scope ends.
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libvp.h"

namespace {

constexpr int new_directory_mode = 0777;

}  // namespace

UTScopedChdir::UTScopedChdir() : _saved_dir(gen_strdup(gen_getcwd())), _failed(false) {}

UTScopedChdir::UTScopedChdir(const char* directory, bool create) : UTScopedChdir() {
  changeTo(directory, create);
}

UTScopedChdir::~UTScopedChdir() {
  V_chdir(_saved_dir);
  gen_free_hook(_saved_dir);
}

void UTScopedChdir::changeTo(const char* directory, bool create) {
  if (directory == nullptr) return;
  char* path = gen_abspath(directory);
  // A directory that cannot be made shows in the change that follows.
  if (create) gen_mkdir_parents(path, new_directory_mode);
  _failed = V_chdir(path) == -1;
  gen_free_hook(path);
}
