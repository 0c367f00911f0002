// Extensions and stems of file names.
#include <cstring>

#include "indgen.h"
#include "indgen_strutil.h"
#include "indgensys.h"

namespace {

using indgen_str::length_int;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* without_dot(const char* ext) { return ext != nullptr && *ext == '.' ? ext + 1 : ext; }

// Walks back over digits from at, never below the fourth character of name; returns the
// character before the '.' that must stop the walk, or null when something else stops it.
const char* before_dotted_number(const char* name, const char* at) {
  while (at > name + 3 && is_digit(*at)) --at;
  return *at == '.' ? at - 1 : nullptr;
}

// "so" or "sa" for a versioned shared library such as "libm.so.6" or "libm.so.6.1" whose
// extension ext (a number) was found; null otherwise.
const char* versioned_library_kind(const char* name, const char* ext) {
  size_t length = std::strlen(name);
  if (!is_digit(*ext) || ext - name < 5 || !is_digit(name[length - 1])) return nullptr;
  const char* at = before_dotted_number(name, name + length - 1);
  if (at != nullptr && is_digit(*at)) at = before_dotted_number(name, at);
  if (at == nullptr || at - name < 2 || at[-2] != '.' || at[-1] != 's') return nullptr;
  if (*at == 'o') return "so";
  if (*at == 'a') return "sa";
  return nullptr;
}

// The base name's last '.', or null.
const char* base_extension_dot(const char* name) { return std::strrchr(gen_basename(name), '.'); }

}  // namespace

const char* gen_getext(const char* name) {
  const char* base = gen_basename(name);
  if (base == nullptr) return nullptr;
  const char* dot = std::strrchr(base, '.');
  if (dot == nullptr) return nullptr;
  const char* kind = versioned_library_kind(name, dot + 1);
  return kind != nullptr ? kind : dot + 1;
}

int32_t gen_stemlen(const char* text) {
  if (text == nullptr) return 0;
  const char* dot = std::strrchr(text, '.');
  return length_int(dot != nullptr ? static_cast<uint64_t>(dot - text) : std::strlen(text));
}

int gen_samestem(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  const char* base_a = gen_basename(a);
  const char* base_b = gen_basename(b);
  int32_t length = gen_stemlen(base_a);
  if (length != gen_stemlen(base_b)) return 0;
  return std::strncmp(base_a, base_b, static_cast<size_t>(length)) == 0 ? 1 : 0;
}

int gen_hasext(const char* name, const char* ext) {
  const char* found = gen_getext(name);
  if (found == nullptr) return 0;
  return ext == nullptr || gen_strequal(found, without_dot(ext)) ? 1 : 0;
}

int gen_hasext2(const char* name, const char* ext) { return gen_hasext(name, ext); }

char* gen_addext(const char* name, const char* ext) {
  ext = without_dot(ext);
  if (name == nullptr) return gen_strdup(ext);
  if (ext == nullptr) return gen_strdup(name);
  return gen_strjoin3(name, ".", ext);
}

char* gen_replaceext(const char* name, const char* ext) {
  ext = without_dot(ext);
  if (name == nullptr) return gen_strdup(ext);
  const char* dot = base_extension_dot(name);
  char* stem =
      gen_strndup(name, dot != nullptr ? dot - name : static_cast<int64_t>(std::strlen(name)));
  if (ext == nullptr) return stem;
  return gen_strjoin3_free(stem, ".", ext);
}

char* gen_replaceext_base(const char* name, const char* ext) {
  return gen_replaceext(gen_basename(name), ext);
}

char* gen_symfilename(const char* name) {
  // gen_replaceext drops a second leading '.' of the value.
  return gen_replaceext(name, without_dot(gen_getenv("DIZEVORO", ".sym")));
}
