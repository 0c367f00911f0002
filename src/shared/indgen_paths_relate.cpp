// Comparing and relating paths: equality, containment, tails and relative paths.
#include <cstring>
#include <string>

#include "indgen.h"
#include "indgen_strutil.h"
#include "indgensys.h"

namespace {

using indgen_str::fold;
using indgen_str::release;

// Looks for both kinds of slash, whatever the current separator is.
bool has_separator_or_colon(const char* text) { return std::strpbrk(text, "/\\:") != nullptr; }

// Characters as the relative-path walk compares them: 'A' to 'Z' folded, '\\' taken as '/'.
signed char walk_char(char c) { return c == '\\' ? '/' : fold(c); }

// A normalised copy that begins with the path separator.
std::string rooted_copy(const char* path) {
  std::string copy = path;
  // Normalising can shorten the text inside the buffer; the resize drops the stale bytes behind
  // the new end.
  copy.resize(std::strlen(gen_normpath(copy.data())));
  char separator = gen_getpathsep();
  // The leading separator makes a tail match start at a component: "b.c" becomes "/b.c" and so
  // does not match the end of "/ab.c".
  if (copy.empty() || copy[0] != separator) copy.insert(copy.begin(), separator);
  return copy;
}

// Leading "." and ".." components say nothing about where a tail must match.
void drop_leading_dots(std::string& tail) {
  char separator = gen_getpathsep();
  // Each erase stops before the next separator, so the text still begins with one: "/../a" becomes
  // "/a".
  while (tail.size() >= 3 && tail[0] == separator && tail[1] == '.') {
    if (tail[2] == separator) {
      tail.erase(0, 2);
    } else if (tail.size() >= 4 && tail[2] == '.' && tail[3] == separator) {
      tail.erase(0, 3);
    } else {
      return;
    }
  }
}

// to with ".." joined in front once for every level.
char* climb(int32_t levels, const char* to) {
  // Starts with one or two levels, and the loop adds the rest, so three levels make one extra
  // join. levels is at least 1, because gen_relpath handles an empty from before it calls this.
  char* climbed = gen_joinpath(levels == 1 ? ".." : "../..", to);
  for (int32_t level = 2; level < levels; ++level) {
    char* shorter = climbed;
    climbed = gen_joinpath("..", shorter);
    release(shorter);
  }
  return climbed;
}

char* relpath_of_full_paths(const char* from, const char* to, int32_t max_levels) {
  char* full_from = gen_fullpath(from);
  char* full_to = gen_fullpath(to);
  // Passing 0 for full keeps gen_relpath from coming back here.
  char* relative = gen_relpath(full_from, full_to, 0, max_levels);
  release(full_from);
  release(full_to);
  return relative;
}

}  // namespace

int gen_pathequal(const char* a, const char* b) { return gen_strequal(a, b); }

// Skips the common start, then requires that neither rest holds a separator or colon: "d/a.c" and
// "d/b.c" leave "a.c" and "b.c".
int gen_path_samedir(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  while (*a != '\0' && fold(*a) == fold(*b)) {
    ++a;
    ++b;
  }
  return !has_separator_or_colon(a) && !has_separator_or_colon(b) ? 1 : 0;
}

// True only for direct children: for "a", "a/b" matches but "a/b/c" and "ab" do not.
int gen_path_ischild(const char* dir, const char* path) {
  if (dir == nullptr || path == nullptr) return 0;
  size_t length = std::strlen(dir);
  if (!gen_strncaseequal(path, dir, length)) return 0;
  const char* rest = path + length;
  const char* component = rest;
  while (gen_ispathsep(*component)) ++component;
  // The boundary may be a separator in path, one at the end of dir, or an empty dir.
  bool separated = component != rest || length == 0 || gen_ispathsep(dir[length - 1]);
  return separated && *component != '\0' && !has_separator_or_colon(component) ? 1 : 0;
}

// Accepts any depth, and also dir itself when written with a trailing separator: "a/" is below
// "a".
int gen_path_isbelow(const char* dir, const char* path) {
  if (dir == nullptr || path == nullptr) return 0;
  size_t length = std::strlen(dir);
  if (!gen_strncaseequal(path, dir, length)) return 0;
  return gen_ispathsep(path[length]) || (length != 0 && gen_ispathsep(dir[length - 1])) ? 1 : 0;
}

// Only the tail loses its leading dots, so "../b/c.h" matches the end of "x/b/c.h".
int gen_path_endswith(const char* path, const char* tail, unsigned char exact_case) {
  if (path == nullptr || tail == nullptr) return 0;
  std::string whole = rooted_copy(path);
  std::string end = rooted_copy(tail);
  drop_leading_dots(end);
  if (end.size() > whole.size()) return 0;
  const char* last = whole.c_str() + whole.size() - end.size();
  return exact_case ? gen_streq(last, end.c_str()) : gen_strequal(last, end.c_str());
}

// On success moves both pointers past the shared directories, still inside the caller's texts; on
// failure leaves them alone. "/a/b/x" and "/a/c" become "b/x" and "c".
int gen_path_strip_common(const char** from, const char** to) {
  const char* f = *from;
  const char* t = *to;
  if (!gen_isabspath(f) || !gen_isabspath(t)) return 0;
  size_t i = 0;
  size_t common_end = 0;
  for (; f[i] != '\0' && walk_char(f[i]) == walk_char(t[i]); ++i) {
    // A '/' that starts the text or doubles the previous one ends no directory.
    if (walk_char(f[i]) == '/' && common_end != i) common_end = i + 1;
  }
  size_t f_rest = common_end;
  size_t t_rest = common_end;
  // When one text ends where the other has a separator, the shorter one is itself the common
  // directory. "/a" and "/a/b" leave "" and "b"; common_end alone would fall back to the parent.
  if (f[i] == '\0' && t[i] == '\0') {
    f_rest = t_rest = i;
  } else if (f[i] == '\0' && gen_ispathsep(t[i])) {
    f_rest = i;
    t_rest = i + 1;
  } else if (gen_ispathsep(f[i]) && t[i] == '\0') {
    f_rest = i + 1;
    t_rest = i;
  }
  // Paths such as "/x" and "/y", which share no more than the leading separator, count as
  // unrelated.
  if (f_rest == 0 && t_rest == 0) return 0;
  *from = f + f_rest;
  *to = t + t_rest;
  return 1;
}

// Counts components: "a/b" and "a/b/" give 2, "/a" gives 1.
int32_t gen_path_levels(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int32_t levels = gen_ispathsep(text[0]) ? 0 : 1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (gen_ispathsep(*p)) ++levels;
  }
  // The lower bound keeps a lone "/" at one level.
  if (levels >= 2 && gen_ispathsep(text[std::strlen(text) - 1])) --levels;
  return levels;
}

// With full set, the paths are tried as given first, and their full forms only if that fails. The
// result is a new block or null.
char* gen_relpath(const char* from, const char* to, unsigned char full, int32_t max_levels) {
  if (from == nullptr || to == nullptr) return nullptr;
  if (full) {
    char* relative = gen_relpath(from, to, 0, max_levels);
    return relative != nullptr ? relative : relpath_of_full_paths(from, to, max_levels);
  }
  if (!gen_path_strip_common(&from, &to)) return nullptr;
  // Nothing left of from means that to is from itself, written ".", or lies below it and needs no
  // climbing.
  if (*from == '\0') return gen_strdup(*to != '\0' ? to : ".");
  // Comes after the test above, so a limit of 0 still accepts paths at or below from.
  if (max_levels == 0) return nullptr;
  int32_t levels = gen_path_levels(from);
  // From "/a/b/x" to "/a/c", the rest "b/x" has two levels and gives "../../c" when max_levels is
  // at least 2. A rest that still reads as absolute cannot be climbed out of.
  if (levels > max_levels || gen_isabspath(from)) return nullptr;
  return climb(levels, to);
}
