// String copies and joins into new blocks from the allocation hook.
#include <cstring>

#include "indgen.h"

namespace {

char* new_text(uint64_t length) { return static_cast<char*>(gen_calloc_hook(1, length + 1)); }

bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

char* gen_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* copy = new_text(length);
  std::memcpy(copy, text, length);
  return copy;
}

char* gen_strndup(const char* text, int64_t n) {
  if (text == nullptr || n < 0) return nullptr;
  char* copy = new_text(static_cast<uint64_t>(n));
  std::memcpy(copy, text, strnlen(text, static_cast<size_t>(n)));
  return copy;
}

char* gen_strjoin2(const char* a, const char* b) {
  if (is_empty(a)) return gen_strdup(b);
  if (is_empty(b)) return gen_strdup(a);
  size_t la = std::strlen(a);
  size_t lb = std::strlen(b);
  char* joined = new_text(la + lb);
  std::memcpy(joined, a, la);
  std::memcpy(joined + la, b, lb);
  return joined;
}
