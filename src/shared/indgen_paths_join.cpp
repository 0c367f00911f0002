// Joining directories and names into paths, and making a name from its parts.
#include <cstring>

#include "indgen.h"
#include "indgen_strutil.h"

namespace {

using indgen_str::is_empty;
using indgen_str::release;
using indgen_str::release_after;

// The length test comes first because an empty text has no last character to read.
bool ends_with_separator(const char* text) {
  size_t length = std::strlen(text);
  return length != 0 && gen_ispathsep(text[length - 1]);
}

// A join that folds away completely still names a place: the current directory.
char* normalized_or_dot(char* joined) {
  // Folding happens inside the same buffer, so joined is still the block to release. Joining "a"
  // and ".." leaves nothing, and the result is ".".
  gen_normpath(joined);
  if (*joined != '\0') return joined;
  release(joined);
  return gen_strdup(".");
}

}  // namespace

char* gen_joinpath(const char* dir, const char* name) {
  // A "~" name is joined like a relative one: the home directory is not looked up here.
  if (name != nullptr && name[0] != '~' && gen_isabspath(name)) return gen_strdup(name);
  // Without a directory the name is copied as it stands and is not normalised.
  if (is_empty(dir)) return gen_strdup(name);
  // No separator is added after one that is already there, nor when no name follows.
  if (is_empty(name) || ends_with_separator(dir)) {
    return normalized_or_dot(gen_strjoin2(dir, name));
  }
  return normalized_or_dot(gen_strjoin_sep(dir, gen_getpathsep(), name));
}

char* gen_joinpath1(const char* dir, const char* name, int /*flag*/) {
  return gen_joinpath(dir, name);
}

// Takes over dir. The join is an argument, so it is finished before release_after gets the block
// it read from.
char* gen_joinpath_free(char* dir, const char* name) {
  return release_after(dir, gen_joinpath(dir, name));
}

// Here a "~" or "~/x" name counts as absolute and replaces dir, whereas gen_joinpath appends it.
// An empty name gives a plain copy of dir.
char* gen_joinpath_unless_abs(const char* dir, const char* name) {
  if (is_empty(name)) return gen_strdup(dir);
  if (is_empty(dir) || gen_isabspath(name)) return gen_strdup(name);
  return gen_joinpath(dir, name);
}

char* gen_joinpath_unless_abs_free(char* dir, const char* name) {
  return release_after(dir, gen_joinpath_unless_abs(dir, name));
}

// The middle part may replace dir when absolute, "~" included; the last part follows the rules of
// gen_joinpath.
char* gen_joinpath3(const char* dir, const char* a, const char* b) {
  return gen_joinpath_free(gen_joinpath_unless_abs(dir, a), b);
}

char* gen_joinpath3_unless_abs(const char* dir, const char* a, const char* b) {
  return gen_joinpath_unless_abs_free(gen_joinpath_unless_abs(dir, a), b);
}

char* gen_joinpath4(const char* dir, const char* a, const char* b, const char* c) {
  return gen_joinpath_free(gen_joinpath3_unless_abs(dir, a, b), c);
}

// The name loses its own directory and extension: "out", "src/a.c", "_x" and ".o" make "out/a_x.o"
// when the separator is '/'.
char* gen_makepath(const char* dir, const char* name, const char* suffix, const char* ext) {
  if (name == nullptr) return gen_joinpath(dir, ext);
  const char* base = gen_basename(name);
  char* stem = gen_strndup(base, gen_stemlen(base));
  if (ext != nullptr && *ext == '.') ++ext;
  const char separator[] = {gen_getpathsep(), '\0'};
  bool has_dir = !is_empty(dir);
  char* made = gen_strjoin6(has_dir ? dir : nullptr, has_dir ? separator : nullptr, stem, suffix,
                            ext != nullptr ? "." : nullptr, ext);
  release(stem);
  // An empty dir adds no text but still has the result normalised; only a null dir skips that.
  return dir != nullptr ? gen_normpath(made) : made;
}
