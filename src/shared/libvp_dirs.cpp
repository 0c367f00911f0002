// Directories along the viewpath: changing into them, their status, the virtual current
// directory, creating them locally, and folding "." and ".." out of paths.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "libvp_internal.h"

namespace {

using libvp::state;

constexpr size_t max_components = 128;

// The components of path after its leading '/', in order.
std::vector<std::string_view> components(const char* path) {
  // The views point into path, so they hold only until it is changed. Doubled slashes give empty
  // parts: "/a//b" gives "a", "" and "b".
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  while (true) {
    size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
  }
}

// The text of parts from index on, as they stood in the path.
std::string tail_from(const std::vector<std::string_view>& parts, size_t index) {
  std::string tail;
  for (size_t i = index; i < parts.size(); ++i) {
    if (i > index) tail += '/';
    tail += parts[i];
  }
  return tail;
}

// Writes the folded result over path (never longer than it); path.
char* store_folded(char* path, bool absolute, const std::vector<std::string_view>& kept,
                   const std::string& tail) {
  // Built apart from path, because kept points into it; writing straight over path could spoil
  // parts not copied yet.
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (!tail.empty()) {
    if (!kept.empty()) out += '/';
    out += tail;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out = ".";
  std::memcpy(path, out.c_str(), out.size() + 1);
  return path;
}

bool is_directory(const gen_statbuf& st) { return (st.mode & GEN_S_IFMT) == GEN_S_IFDIR; }

// The status of the directory below nodes 1, 2, ... whose place below node 0 is full;
// 0 for the first node that has one.
int dirstat_below(const char* full, gen_statbuf* record) {
  const char* node0 = state().nodes[0];
  size_t length = std::strlen(node0);
  // full must be node 0 itself or continue it with a '/': for node 0 "/work", "/work/src" passes
  // and "/workshop" does not.
  if (std::strncmp(node0, full, length) != 0 || (full[length] != '\0' && full[length] != '/')) {
    return -1;
  }
  const char* rest = full + length;
  while (*rest == '/') ++rest;
  if (*rest == '\0') rest = ".";
  // Starts at 1 because the caller has already asked for the local name.
  for (int32_t i = 1; i < state().count; ++i) {
    char* candidate = gen_joinpath(state().nodes[i], rest);
    int result = gen_stat(candidate, record);
    gen_free_hook(candidate);
    if (result == 0) return 0;
  }
  return -1;
}

// Tries the name as it is first. Otherwise it must be a directory somewhere in the viewpath, and
// is created locally before the second attempt. The virtual current directory moves only after a
// real change has succeeded.
int chdir_active(const char* expanded) {
  if (gen_chdir_novp(expanded) == 0) {
    V_setcwd(expanded);
    return 0;
  }
  gen_statbuf st;
  if (V_dirstat(expanded, &st) != 0) {
    errno = ENOENT;
  } else if (!is_directory(st)) {
    errno = ENOTDIR;
  } else if (V_mkdir(expanded) != 0) {
    errno = EPERM;
  } else if (gen_chdir_novp(expanded) == 0) {
    V_setcwd(expanded);
    return 0;
  }
  return -1;
}

}  // namespace

int V_chdir(const char* name) {
  if (name == nullptr) return -1;
  gen_clearcwdcache();
  if (*name == '\0') return -1;
  if (!state().active) return gen_chdir_novp(name);
  char* expanded = libvp::expand_node0(name);
  int result = chdir_active(expanded);
  // Releasing the name could change errno, which the caller is to see as chdir_active left it.
  int saved_errno = errno;
  gen_free_hook(expanded);
  errno = saved_errno;
  return result;
}

int V_dirstat(const char* name, gen_statbuf* record) {
  if (name == nullptr || record == nullptr) return -1;
  if (!state().active) return gen_stat(name, record);
  char* expanded = libvp::expand_node0(name);
  int result = gen_stat(expanded, record);
  int saved_errno = errno;
  // Made absolute from the virtual current directory, since V2_compath ends the process on a
  // relative path.
  std::string full =
      expanded[0] == '/' ? std::string(expanded) : std::string(state().cwd) + "/" + expanded;
  gen_free_hook(expanded);
  // A joined name longer than the original buffer held is not looked up below.
  if (result == 0 || full.size() >= libvp::list_capacity) return result;
  // Folds inside the string's buffer and leaves full.size() as it was, so from here on only the
  // text up to the new terminator counts.
  V2_compath(full.data());
  if (dirstat_below(full.c_str(), record) == 0) return 0;
  // The caller sees the errno of the first lookup, not that of the last lower node tried.
  errno = saved_errno;
  return result;
}

void V_setcwd(const char* name) {
  libvp::State& s = state();
  if (name == nullptr) return;
  // The join reads the old value, so that may be freed only after the new one is built. With
  // "/w/a" as the current directory, "../b" gives "/w/b".
  char* moved = name[0] == '/' || s.cwd == nullptr ? gen_strdup(name) : gen_joinpath(s.cwd, name);
  V_compath(moved);
  gen_free_hook(s.cwd);
  s.cwd = moved;
}

int V_mkdir(const char* directory) {
  gen_statbuf st;
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  int mode = gen_stat(directory, &st) == 0 ? static_cast<int>(st.mode & 07777) : 0777;
  return gen_mkdir_parents(directory, mode);
}

char* V_compath(char* path) {
  if (path == nullptr) return nullptr;
  if (*path == '\0') return std::strcpy(path, ".");
  bool absolute = path[0] == '/';
  std::vector<std::string_view> parts = components(path);
  std::vector<std::string_view> kept;
  std::string tail;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty() || part == ".") continue;
    // ".." removes only an ordinary name before it and is kept when there is none: "a/../../b"
    // becomes "../b", and "/../a" stays.
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    if (kept.size() == max_components) {
      gen_error("[V_compath]: too many directory components for \"%s\"", path);
      tail = tail_from(parts, i);
      break;
    }
    kept.push_back(part);
  }
  return store_folded(path, absolute, kept, tail);
}

char* V2_compath(char* path) {
  if (path == nullptr) return nullptr;
  if (path[0] != '/') {
    gen_fatal_perror(1, "INTERNAL ERROR: libvp: chdir: compath2: (1) [%s] not absolute path", path);
    return path;
  }
  std::vector<std::string_view> parts = components(path);
  std::vector<std::string_view> kept;
  std::string tail;
  // Set by the first "." or "..". In "/a/b/../c/../d" the ".." drops b, and everything from c on
  // is copied as it stood, which gives "/a/c/../d".
  bool folded = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      // At the root there is nothing to remove, so the ".." just disappears: "/../a" gives "/a".
      if (part == ".." && !kept.empty()) kept.pop_back();
      folded = true;
      continue;
    }
    // Once something was folded, the first ordinary component ends the folding.
    if (folded || kept.size() == max_components) {
      if (!folded) gen_error("[V2_compath]: too many directory components for \"%s\"", path);
      tail = tail_from(parts, i);
      break;
    }
    kept.push_back(part);
  }
  return store_folded(path, true, kept, tail);
}

// The texts must end with a null char pointer, and buffer must have room for them all and the
// terminator, which is written last. Passing buffer as the first text appends to it, as memmove
// allows the overlap.
char* vp_concat(char* buffer, ...) {
  va_list args;
  va_start(args, buffer);
  char* end = buffer;
  while (const char* text = va_arg(args, const char*)) {
    size_t length = std::strlen(text);
    std::memmove(end, text, length);
    end += length;
  }
  va_end(args);
  *end = '\0';
  return buffer;
}
