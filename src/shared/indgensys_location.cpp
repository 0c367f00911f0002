// Where the program runs: full, absolute and resolved path forms of names, roots,
// containment and the current directory.
#include <cstring>
#include <string>

#include "indgen.h"
#include "indgensys.h"
#include "platform/plat_fs.h"

namespace {

// Callers size their buffers for full paths of at most this many characters.
constexpr size_t max_full_path = 1023;
constexpr size_t cwd_capacity = 4096;

constinit char cwd_cache[cwd_capacity + 1] = {};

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

// "~" alone, or "~" followed by a separator.
bool is_tilde_name(const char* name) {
  return name[0] == '~' && (name[1] == '\0' || gen_ispathsep(name[1]));
}

char* normalised_copy(const char* name) { return gen_normpath(gen_strdup(name)); }

char* expand_tilde(const char* name, const char* home) {
  const char* rest = name + 1;
  while (gen_ispathsep(*rest)) ++rest;
  return *rest == '\0' ? normalised_copy(home) : gen_joinpath(home, rest);
}

bool copy_to_cwd_cache(const char* text) {
  if (text == nullptr || std::strlen(text) > cwd_capacity) return false;
  std::strcpy(cwd_cache, text);
  return true;
}

// Server and share after two leading separators, with at most one separator after them.
bool is_unc_root(const char* text, int32_t length) {
  if (length < 2 || !gen_ispathsep(text[0]) || !gen_ispathsep(text[1])) return false;
  int32_t separators = 0;
  int32_t first = -1;
  for (int32_t i = 2; i < length; ++i) {
    if (!gen_ispathsep(text[i])) continue;
    if (++separators == 1) first = i;
    if (separators == 2 && i != length - 1) return false;
    if (separators > 2) return false;
  }
  return separators >= 1 && first != length - 1;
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

char* gen_abspath(const char* name) {
  if (name == nullptr) return nullptr;
  if (*name == '\0' || gen_isurl(name)) return gen_strdup(name);
  if (is_tilde_name(name)) {
    if (const char* home = gen_gethome()) return expand_tilde(name, home);
  }
  if (!gen_isabspath(name)) return gen_joinpath(gen_getcwd(), name);
  return normalised_copy(name);
}

char* gen_resolvepath(const char* directory, const char* name) {
  if (name == nullptr) return nullptr;
  if (*name == '\0') return gen_strdup(name);
  if (directory == nullptr || is_tilde_name(name)) return gen_abspath(name);
  if (!gen_isabspath(name)) return gen_joinpath(directory, name);
  return normalised_copy(name);
}

bool gen_isroot(const char* text, int32_t length) {
  if (text == nullptr) return false;
  bool letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
  if (letter && length >= 2 && text[1] == ':') return length == 2 || length == 3;
  return is_unc_root(text, length);
}

bool gen_path_within(const char* path, const char* directory) {
  if (path == nullptr || directory == nullptr) return path == directory;
  if (std::strcmp(path, directory) == 0) return true;
  char* p = normalised_copy(path);
  char* d = normalised_copy(directory);
  size_t length = std::strlen(d);
  // A directory that keeps its trailing separator ("C:\\") ends at that separator.
  bool boundary = length == 1 || p[length] == '\0' || gen_ispathsep(p[length]) ||
                  (length > 0 && gen_ispathsep(d[length - 1]));
  bool within = gen_strcaseprefix(p, d) && boundary;
  gen_free_hook(p);
  gen_free_hook(d);
  return within;
}

const char* gen_getcwd() {
  if (cwd_cache[0] != '\0') return cwd_cache;
  std::string cwd;
  if (plat::current_directory(cwd) == 0 && copy_to_cwd_cache(cwd.c_str())) return cwd_cache;
  if (copy_to_cwd_cache(gen_getappdatadir())) return cwd_cache;
  gen_fatal(1, "Could not get current working directory.");
  return cwd_cache;
}

void gen_clearcwdcache() { cwd_cache[0] = '\0'; }

const char* gen_curdirname() { return "."; }
