// String comparisons with fixed rules for null pointers and ASCII-only case folding.
#include <cstring>

#include "indgen.h"

namespace {

int fold(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

int gen_streq(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

int gen_strequal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; fold(*a) == fold(*b); ++a, ++b) {
    if (*a == '\0') return 1;
  }
  return 0;
}
