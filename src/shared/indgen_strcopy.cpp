// String lengths, copies, case-changed copies and replacement of a held copy.
#include <cstring>

#include "genout.h"
#include "indgen.h"
#include "indgen_strutil.h"

namespace {

using indgen_str::new_text;
using indgen_str::release;
using indgen_str::release_after;

// Changes the bytes in place on a fresh copy, so the caller's text stays untouched; null gives
// null.
char* changed_copy(const char* text, char (*change)(char)) {
  char* copy = gen_strdup(text);
  if (copy == nullptr) return nullptr;
  for (char* p = copy; *p != '\0'; ++p) *p = change(*p);
  return copy;
}

char lower(char c) { return static_cast<char>(indgen_str::fold(c)); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

int32_t indgen_str::length_int(uint64_t length) {
  // A length of 4294967301 (2^32 + 5) is reported and then comes back as 5.
  if (length > INT32_MAX) gen_error("result of strlen() call truncated");
  return static_cast<int32_t>(static_cast<uint32_t>(length));
}

int32_t gen_strlen_int(const char* text) { return indgen_str::length_int(std::strlen(text)); }

char* gen_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* copy = new_text(length);
  // The terminator is not copied: the zero-filled block of length + 1 bytes already holds it.
  std::memcpy(copy, text, length);
  return copy;
}

char* gen_strndup(const char* text, int64_t n) {
  if (text == nullptr || n < 0) return nullptr;
  // The block has n + 1 bytes even for a shorter text: "abc" with n 10 takes 11 bytes, 3 of them
  // copied. strnlen stops at n, so text needs no terminator within n bytes.
  char* copy = new_text(static_cast<uint64_t>(n));
  std::memcpy(copy, text, strnlen(text, static_cast<size_t>(n)));
  return copy;
}

char* gen_strlowerdup(const char* text) { return changed_copy(text, lower); }

char* gen_strupperdup(const char* text) { return changed_copy(text, upper); }

char* gen_strdup_free(char* old, const char* text) { return release_after(old, gen_strdup(text)); }

char* gen_strndup_free(char* old, const char* text, int32_t n) {
  return release_after(old, gen_strndup(text, n));
}

void gen_strset(char** holder, const char* text) {
  if (text == *holder) return;
  // The copy comes first: text may lie inside the string being replaced.
  char* old = *holder;
  *holder = gen_strdup(text);
  release(old);
}

// The same pointer gets no shortcut, since the held string may be cut to its own prefix: "abcdef"
// with n 3 becomes a new "abc". A negative n leaves null.
void gen_strnset(char** holder, const char* text, int32_t n) {
  char* old = *holder;
  *holder = gen_strndup(text, n);
  release(old);
}
