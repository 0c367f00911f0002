// String comparisons with fixed rules for null pointers and ASCII-only case folding; bytes
// order as signed 8-bit values.
#include <cstring>

#include "indgen.h"
#include "indgen_strutil.h"

namespace {

using indgen_str::as_is;
using indgen_str::fold;
using indgen_str::Fold;

constexpr uint64_t unlimited = UINT64_MAX;

// At most n bytes of a and b equal after folding; both ending together counts as equal.
bool same(const char* a, const char* b, uint64_t n, Fold f) {
  for (uint64_t i = 0; i < n; ++i) {
    if (f(a[i]) != f(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// -1 when the first differing byte of a is NUL or smaller than b's; so a text that ends
// where the other holds a byte from 0x80 up sorts first whichever side it is on.
int ordered(const char* a, const char* b, uint64_t n, Fold f) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (uint64_t i = 0; i < n; ++i) {
    signed char ca = f(a[i]);
    signed char cb = f(b[i]);
    if (ca != cb) return ca == '\0' || ca < cb ? -1 : 1;
    if (ca == '\0') return 0;
  }
  return 0;
}

// Null prefix: true; null text with a prefix: false. A negative limit sets none.
int has_prefix(const char* text, const char* prefix, int64_t limit, Fold f) {
  if (text == nullptr || prefix == nullptr) return prefix == nullptr;
  for (int64_t i = 0; limit < 0 || i < limit; ++i) {
    if (prefix[i] == '\0') return 1;
    if (f(text[i]) != f(prefix[i])) return 0;
  }
  return 1;
}

int equal_or_both_null(const char* a, const char* b, uint64_t n, Fold f) {
  if (a == nullptr || b == nullptr) return a == b;
  return same(a, b, n, f);
}

uint64_t positive_or_zero(int64_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

}  // namespace

int gen_streq(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

int gen_strequal(const char* a, const char* b) { return equal_or_both_null(a, b, unlimited, fold); }

int gen_strneq(const char* a, const char* b, uint64_t n) {
  return equal_or_both_null(a, b, n, as_is);
}

int gen_strncaseequal(const char* a, const char* b, uint64_t n) {
  return equal_or_both_null(a, b, n, fold);
}

int gen_strcmp(const char* a, const char* b) {
  return std::strcmp(a == nullptr ? "" : a, b == nullptr ? "" : b);
}

int gen_strcasecmp(const char* a, const char* b) { return ordered(a, b, unlimited, fold); }

int gen_strncmp(const char* a, const char* b, int32_t n) {
  return ordered(a, b, positive_or_zero(n), as_is);
}

int gen_strncasecmp(const char* a, const char* b, int64_t n) {
  return ordered(a, b, positive_or_zero(n), fold);
}

int gen_strprefix(const char* text, const char* prefix) {
  return has_prefix(text, prefix, -1, as_is);
}

int gen_strnprefix(const char* text, const char* prefix, int32_t n) {
  return has_prefix(text, prefix, n, as_is);
}

int gen_strcaseprefix(const char* text, const char* prefix) {
  return has_prefix(text, prefix, -1, fold);
}

int gen_strncaseprefix(const char* text, const char* prefix, int32_t n) {
  return has_prefix(text, prefix, n, fold);
}

int gen_strsuffix(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return suffix == nullptr;
  size_t text_length = std::strlen(text);
  size_t suffix_length = std::strlen(suffix);
  if (suffix_length > text_length) return 0;
  return std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0;
}
