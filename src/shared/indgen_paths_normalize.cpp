// The path separator and the in-place normaliser of path names.
#include <cstring>

#include "indgen.h"
#include "platform/plat_path.h"

namespace {

// Set once at start-up, before anything joins paths; plain data so static initialisers
// may already use it.
constinit char path_separator = plat::default_path_separator;

enum class Form { windows, plain };

bool is_slash_or_end(char c) { return c == '/' || c == '\0'; }

bool is_dot_or_slash(char c) { return c == '.' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool begins_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void replace_all(char* path, char from, char to) {
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == from) *p = to;
  }
}

// The position after the root prefix: "//server" or a drive "X:", whose letter is raised.
char* after_prefix(char* path) {
  if (path[0] == '/' && path[1] == '/') {
    char* next = std::strchr(path + 2, '/');
    return next != nullptr ? next : path + std::strlen(path);
  }
  if (is_ascii_letter(path[0]) && path[1] == ':') {
    if (path[0] >= 'a') path[0] = static_cast<char>(path[0] - ('a' - 'A'));
    return path + 2;
  }
  return path;
}

// Most paths hold nothing to fold; a leading "./" alone does not count.
bool needs_folding(const char* relative) {
  const char* p = begins_with(relative, "./") ? relative + 1 : relative;
  for (; p[0] != '\0' && p[1] != '\0'; ++p) {
    if (is_dot_or_slash(p[0]) && is_dot_or_slash(p[1])) return true;
  }
  return false;
}

// One folding rule applied to the component at k; returns the component to look at next,
// or null when no separator follows.
char* fold_step(char* relative, char* k) {
  char* t = std::strchr(k, '/');
  if (t == nullptr) return nullptr;
  if (t == k) {
    gen_strmove(t, t + 1);
    return relative;
  }
  if (t[1] == '.' && is_slash_or_end(t[2])) {
    gen_strmove(t, t + 2);
    return k;
  }
  if (begins_with(k, "../")) return t + 1;
  if (begins_with(k, "./..") && is_slash_or_end(k[4])) {
    gen_strmove(k, k + 2);
    return relative;
  }
  if (t[1] == '.' && t[2] == '.' && is_slash_or_end(t[3])) {
    gen_strmove(k, t + 3);
    return relative;
  }
  return t + 1;
}

void fold(char* relative) {
  for (char* k = relative; k != nullptr && *k != '\0';) k = fold_step(relative, k);
}

// ".." above the root names the root itself.
void drop_above_root(char* relative) {
  while (relative[0] == '.' && relative[1] == '.') {
    if (relative[2] == '\0') {
      relative[0] = '\0';
      return;
    }
    if (relative[2] != '/') return;
    gen_strmove(relative, relative + 3);
  }
}

void fold_relative_part(char* relative, bool rooted) {
  size_t length = std::strlen(relative);
  bool keep_trailing = length >= 2 && relative[length - 1] == '/';
  fold(relative);
  if (rooted) drop_above_root(relative);
  length = std::strlen(relative);
  if (!keep_trailing && length > 1 && relative[length - 1] == '/') relative[length - 1] = '\0';
}

char* normalize(char* path, Form form) {
  if (path == nullptr) return path;
  if (form == Form::windows) replace_all(path, '\\', '/');
  char* relative = form == Form::windows ? after_prefix(path) : path;
  bool rooted = *relative == '/';
  if (rooted) ++relative;
  if (needs_folding(relative)) fold_relative_part(relative, rooted);
  if (form == Form::windows && path_separator != '/') replace_all(path, '/', path_separator);
  return path;
}

}  // namespace

char gen_setpathsep(char c) {
  if (c == '/' || c == '\\') path_separator = c;
  return c;
}

char gen_getpathsep() { return path_separator; }

char* gen_strmove(char* dst, const char* src) {
  char* to = dst;
  while ((*to++ = *src++) != '\0') {
  }
  return dst;
}

char* gen_normpath(char* path) { return normalize(path, Form::windows); }

char* gen_normpath_dos(char* path) { return gen_normpath(path); }

char* gen_normpath_plain(char* path) { return normalize(path, Form::plain); }
