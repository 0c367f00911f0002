// Where the program runs: full path forms of names.
#include <cstring>
#include <string>

#include "indgen.h"
#include "indgensys.h"
#include "platform/plat_fs.h"

namespace {

// Callers size their buffers for full paths of at most this many characters.
constexpr size_t max_full_path = 1023;

bool has_drive(const char* name) {
  char c = name[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && name[1] == ':';
}

// Full paths are made without asking the file system about their parts (symbolic links
// stay as named). A process here has no current directory per drive, so a drive-relative
// name is taken from the drive's root.
bool lexical_full_path(const char* name, std::string& out) {
  if (gen_ispathsep(name[0])) {
    out = name;
  } else if (has_drive(name)) {
    out.assign(name, 2);
    if (!gen_ispathsep(name[2])) out += '/';
    out += name + 2;
  } else {
    if (plat::current_directory(out) != 0) return false;
    if (out.empty() || !gen_ispathsep(out.back())) out += '/';
    out += name;
  }
  out.resize(std::strlen(gen_normpath(out.data())));
  return true;
}

}  // namespace

char* gen_fullpath(const char* name) {
  std::string full;
  if (name == nullptr || *name == '\0' || !lexical_full_path(name, full) ||
      full.size() > max_full_path) {
    return gen_strdup(name);
  }
  return gen_strdup(full.c_str());
}
