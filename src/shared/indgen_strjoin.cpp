// Joins of two to nine parts, with a separator or a decimal number, and bounded appends.
#include <charconv>
#include <cstddef>
#include <cstring>

#include "indgen.h"
#include "indgen_strutil.h"

namespace {

using indgen_str::is_empty;
using indgen_str::new_text;
using indgen_str::release_after;

// Every part measured once, one allocation, every part copied once; null parts are empty.
template <size_t N>
char* join(const char* const (&parts)[N]) {
  size_t lengths[N];
  uint64_t total = 0;
  for (size_t i = 0; i < N; ++i) {
    lengths[i] = parts[i] == nullptr ? 0 : std::strlen(parts[i]);
    total += lengths[i];
  }
  // total leaves out the terminator, which new_text adds as a zero byte. "ab", null and "cde" give
  // total 5, a block of 6 and copies at offsets 0 and 2.
  char* joined = new_text(total);
  char* at = joined;
  for (size_t i = 0; i < N; ++i) {
    // The test keeps a null part, whose length is 0, away from memcpy.
    if (lengths[i] != 0) std::memcpy(at, parts[i], lengths[i]);
    at += lengths[i];
  }
  return joined;
}

// Holds the digits in the object itself, so text() is valid only while the object lives. A
// temporary lasts to the end of the full expression, by which time the join has copied it.
class Decimal {
 public:
  // to_chars writes no terminator, so one byte is held back and the NUL goes where the digits end.
  explicit Decimal(int32_t value) {
    *std::to_chars(_text, _text + sizeof _text - 1, value).ptr = '\0';
  }
  const char* text() const { return _text; }

 private:
  // The longest value, -2147483648, takes 11 characters and the NUL.
  char _text[12];
};

}  // namespace

// An empty side yields a copy of the other, so two nulls give null, and so does "" with a null b.
char* gen_strjoin2(const char* a, const char* b) {
  if (is_empty(a)) return gen_strdup(b);
  if (is_empty(b)) return gen_strdup(a);
  return join({a, b});
}

// The join is finished before a is released, so b may point into a.
char* gen_strjoin2_free(char* a, const char* b) { return release_after(a, gen_strjoin2(a, b)); }

// With an empty a the result is that of gen_strndup, null for a null text or a negative n;
// otherwise such input gives a copy of a. "ab" with "cdef" and n 3 gives "abcde".
char* gen_strnappend(const char* a, const char* text, int64_t n) {
  if (is_empty(a)) return gen_strndup(text, n);
  if (text == nullptr || n <= 0) return gen_strdup(a);
  size_t length = std::strlen(a);
  char* appended = new_text(length + static_cast<uint64_t>(n));
  std::memcpy(appended, a, length);
  std::memcpy(appended + length, text, strnlen(text, static_cast<size_t>(n)));
  return appended;
}

char* gen_strnappend_free(char* a, const char* text, int32_t n) {
  return release_after(a, gen_strnappend(a, text, n));
}

// Tests for null, not for empty, and hands the other two to gen_strjoin2; three nulls therefore
// give null.
char* gen_strjoin3(const char* a, const char* b, const char* c) {
  if (a == nullptr) return gen_strjoin2(b, c);
  if (b == nullptr) return gen_strjoin2(a, c);
  if (c == nullptr) return gen_strjoin2(a, b);
  return join({a, b, c});
}

char* gen_strjoin3_free(char* a, const char* b, const char* c) {
  return release_after(a, gen_strjoin3(a, b, c));
}

// A null side drops the separator, but an empty one keeps it: "" and "x" with '/' give "/x", while
// null and "x" give "x". A NUL separator makes it a plain gen_strjoin2.
char* gen_strjoin_sep(const char* a, char separator, const char* b) {
  if (a == nullptr) return gen_strdup(b);
  if (separator == '\0') return gen_strjoin2(a, b);
  if (b == nullptr) return gen_strdup(a);
  // join measures its parts with strlen, so the single character needs a terminator.
  const char separator_text[] = {separator, '\0'};
  return join({a, separator_text, b});
}

char* gen_strjoin_sep_free(char* a, char separator, const char* b) {
  return release_after(a, gen_strjoin_sep(a, separator, b));
}

char* gen_strjoin_int(const char* a, int32_t value) {
  return gen_strjoin2(a, Decimal(value).text());
}

char* gen_strjoin_int_free(char* a, int32_t value) {
  return release_after(a, gen_strjoin_int(a, value));
}

// A null a gives the number alone; "item", '_' and -7 give "item_-7".
char* gen_strjoin_sep_int(const char* a, char separator, int32_t value) {
  return gen_strjoin_sep(a, separator, Decimal(value).text());
}

char* gen_strjoin_sep_int_free(char* a, char separator, int32_t value) {
  return release_after(a, gen_strjoin_sep_int(a, separator, value));
}

// From four parts up join is called directly, so all nulls give a new empty string, not null as
// with two or three.
char* gen_strjoin4(const char* a, const char* b, const char* c, const char* d) {
  return join({a, b, c, d});
}

char* gen_strjoin5(const char* a, const char* b, const char* c, const char* d, const char* e) {
  return join({a, b, c, d, e});
}

char* gen_strjoin6(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f) {
  return join({a, b, c, d, e, f});
}

char* gen_strjoin7(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f, const char* g) {
  return join({a, b, c, d, e, f, g});
}

char* gen_strjoin8(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f, const char* g, const char* h) {
  return join({a, b, c, d, e, f, g, h});
}

char* gen_strjoin9(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f, const char* g, const char* h, const char* i) {
  return join({a, b, c, d, e, f, g, h, i});
}

// Only a is released, after the join has copied it; the other parts stay the caller's.
char* gen_strjoin4_free(char* a, const char* b, const char* c, const char* d) {
  return release_after(a, join({a, b, c, d}));
}

char* gen_strjoin5_free(char* a, const char* b, const char* c, const char* d, const char* e) {
  return release_after(a, join({a, b, c, d, e}));
}

char* gen_strjoin6_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f) {
  return release_after(a, join({a, b, c, d, e, f}));
}

char* gen_strjoin7_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f, const char* g) {
  return release_after(a, join({a, b, c, d, e, f, g}));
}

char* gen_strjoin8_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f, const char* g, const char* h) {
  return release_after(a, join({a, b, c, d, e, f, g, h}));
}

char* gen_strjoin9_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f, const char* g, const char* h, const char* i) {
  return release_after(a, join({a, b, c, d, e, f, g, h, i}));
}
