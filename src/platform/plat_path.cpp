// Path translation; pure string work, shared by every back end.
#include "platform/plat_path.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace {

constexpr int drive_count = 26;

// Function-local so that it is usable while static initialisers run.
std::string* drive_table() {
  // An empty entry marks a letter without a mapping; native_path reads it as "/".
  static std::string roots[drive_count];
  return roots;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Case does not matter: 'c' and 'C' both give 2. The NUL of an empty path gives -1.
int drive_index(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

void append_converted(std::string& out, const char* rest) {
  for (const char* p = rest; *p; ++p) out.push_back(*p == '\\' ? '/' : *p);
}

}  // namespace

int native_path(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr) return ENOENT;
  // Any mix of the two separators counts as UNC, so "//host" is refused too.
  if (is_separator(path[0]) && is_separator(path[1])) return ENOENT;
  int drive = drive_index(path[0]);
  if (drive < 0 || path[1] != ':') {
    append_converted(out, path);
    return 0;
  }
  const std::string& root = drive_table()[drive];
  out = root.empty() ? std::string("/") : root;
  // "C:a" and "C:\a" give the same result, as there is no current directory per drive.
  const char* rest = path + 2;
  while (is_separator(*rest)) ++rest;
  // With root "/srv/c", "C:\a\b" becomes "/srv/c/a/b", while "C:\" stays "/srv/c".
  if (*rest != '\0' && out.back() != '/') out.push_back('/');
  append_converted(out, rest);
  return 0;
}

void set_drive_root(char drive, const char* native_dir) {
  int index = drive_index(drive);
  if (index < 0) return;
  drive_table()[index] = native_dir ? native_dir : "";
}

}  // namespace plat
