// Helpers shared by the string functions of the base library; not part of its interface.
#pragma once

#include <cstdint>

#include "indgen.h"

namespace indgen_str {

/// c as a signed byte with 'A' to 'Z' lowered; no other byte changes, whatever the locale.
inline signed char fold(char c) {
  signed char b = static_cast<signed char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<signed char>(b + ('a' - 'A')) : b;
}

/// c as a signed byte, unchanged.
inline signed char as_is(char c) { return static_cast<signed char>(c); }

/// fold or as_is: how a comparison treats case.
using Fold = signed char (*)(char);

/// A zero-filled block of length + 1 bytes from the allocation hook.
inline char* new_text(uint64_t length) {
  return static_cast<char*>(gen_calloc_hook(1, length + 1));
}

/// Releases a new string of this library; null is left alone.
inline void release(char* text) {
  if (text != nullptr) gen_free_hook(text);
}

/// result, after old has been released (the tail of every _free form).
inline char* release_after(char* old, char* result) {
  release(old);
  return result;
}

/// length in 32 bits; a length above INT32_MAX is reported and cut to its low 32 bits.
int32_t length_int(uint64_t length);

/// true for a null or empty text.
inline bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace indgen_str
