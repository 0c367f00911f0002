// Taking path names apart: directory and base names, first components, absolute tests.
#include <cstring>

#include "indgen.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_separator(char c) { return gen_ispathsep(c) != 0; }

bool is_separator_or_colon(char c) { return is_separator(c) || c == ':'; }

// Compares positions, not text: base must point into path, and equality means that nothing was
// stripped from the front. An empty path is not bare.
bool is_bare(const char* path, const char* base) { return *path != '\0' && base == path; }

// The last character of path for which test holds, or null.
const char* find_last(const char* path, bool (*test)(char)) {
  const char* found = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (test(*p)) found = p;
  }
  return found;
}

}  // namespace

// Returns a new block, or null when path has neither a separator nor a colon.
char* gen_dirname(const char* path) {
  if (path == nullptr) return nullptr;
  const char* last = find_last(path, is_separator_or_colon);
  if (last == nullptr) return nullptr;
  // A root or drive stays in the directory part: "/a" lies in "/", "C:\\a" in "C:\\".
  bool keep = last == path || *last == ':' || last[-1] == ':';
  // "a/b" gives "a", without the separator. last[-1] is read only when last is not the first
  // character, so it stays inside path.
  return gen_strndup(path, last - path + (keep ? 1 : 0));
}

char* gen_dirname2(const char* path) { return gen_dirname(path); }

// The result points into path and lives only as long as it does. A path that ends in a separator
// gives an empty name. A colon counts only as part of a drive and only when there is no separator:
// "C:a" gives "a", "ab:c" stays whole.
char* gen_basename(const char* path) {
  if (path == nullptr) return nullptr;
  const char* last = find_last(path, is_separator);
  if (last != nullptr) return const_cast<char*>(last + 1);
  if (is_ascii_letter(path[0]) && path[1] == ':') return const_cast<char*>(path + 2);
  return const_cast<char*>(path);
}

// Any colon ends the directory part here, so "ab:c" gives "c".
char* gen_basename_any(const char* path) {
  if (path == nullptr) return nullptr;
  const char* last = find_last(path, is_separator_or_colon);
  return const_cast<char*>(last != nullptr ? last + 1 : path);
}

char* gen_basename_any2(const char* path) { return gen_basename_any(path); }

// Skips leading separators, then returns the separator that ends the first component, or the
// position after its colon: in "/usr/lib" the second '/', in "C:\\x" the '\\'.
char* gen_path_comp_end(const char* path) {
  if (path == nullptr) return nullptr;
  const char* p = path;
  while (gen_ispathsep(*p)) ++p;
  for (const char* q = p; *q != '\0'; ++q) {
    if (gen_ispathsep(*q)) return const_cast<char*>(q);
    if (*q == ':') return const_cast<char*>(q + 1);
  }
  // A single component has no end mark. "/usr" then gives its last leading separator, and "usr"
  // gives null.
  return p == path ? nullptr : const_cast<char*>(p - 1);
}

// Returns a new block without the leading separators but with a closing colon: "/usr/lib" gives
// "usr", "C:\\x" gives "C:".
char* gen_path_firstcomp(const char* path) {
  if (path == nullptr) return nullptr;
  while (gen_ispathsep(*path)) ++path;
  const char* end = path;
  while (*end != '\0' && !gen_ispathsep(*end) && *end != ':') ++end;
  if (*end == ':') ++end;
  return gen_strndup(path, end - path);
}

int gen_isabspath(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  // path[1] can be read because path is not empty. Whatever stands before the colon is accepted,
  // not just a letter.
  if (gen_ispathsep(path[0]) || path[1] == ':') return 1;
  return path[0] == '~' && (path[1] == '\0' || gen_ispathsep(path[1])) ? 1 : 0;
}

unsigned char gen_isabspath_byte(const char* path) {
  return static_cast<unsigned char>(gen_isabspath(path));
}

int gen_isabspath_alt(const char* path) { return gen_isabspath(path); }

// Differs from gen_isabspath in taking any text that starts with '~', so "~x" counts here but not
// there.
int gen_isabspath_loose(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  return gen_ispathsep(path[0]) || path[0] == '~' || path[1] == ':' ? 1 : 0;
}

int gen_isbarename(const char* path) {
  return path != nullptr && is_bare(path, gen_basename(path)) ? 1 : 0;
}

int gen_isbarename_any(const char* path) {
  return path != nullptr && is_bare(path, gen_basename_any(path)) ? 1 : 0;
}

int gen_isbarename_any2(const char* path) { return gen_isbarename_any(path); }

int gen_basename_is(const char* path, const char* name) {
  const char* base = gen_basename(path);
  // A path that ends in a separator has no base name and matches nothing, not even an empty name.
  if (base == nullptr || *base == '\0' || name == nullptr) return 0;
  return std::strcmp(base, name) == 0 ? 1 : 0;
}
