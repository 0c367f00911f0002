// Scanners for blanks, words, identifiers and numbers of the configuration language.
#include <cerrno>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

// Finds where a run of blanks, a word, an identifier or a number ends in NUL-terminated text, and
// copies or converts the piece found. The scanners return a position inside the caller's text, so
// a word or identifier scan that matches nothing returns its argument. The copying functions run
// the matching scanner first, duplicate the piece, and report the stop through an end pointer that
// may be null.
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ident_char(int c) { return ut_is_ident_start(c) || ut_is_digit(c); }

// A word outside quotes may hold path separators, so that a file name is one word.
bool is_bare_word_char(int c) { return is_ident_char(c) || c == '/'; }

char* mutable_at(const char* p) { return const_cast<char*>(p); }

void store_end(char** end, const char* at) {
  if (end != nullptr) *end = mutable_at(at);
}

// A new string of the characters from start up to stop; *end receives piece_end.
char* copy_piece(const char* start, const char* stop, char** end, const char* piece_end) {
  store_end(end, piece_end);
  return gen_strndup(start, stop - start);
}

// Returns the power of two as a shift: K gives 10, so 4K is 4 << 10 = 4096. Zero means no suffix;
// lower-case letters are not suffixes.
int suffix_shift(char c) {
  switch (c) {
    case 'K':
      return 10;
    case 'M':
      return 20;
    case 'G':
      return 30;
    default:
      return 0;
  }
}

}  // namespace

char* ut_skip_blanks(const char* text) {
  while (gen_isblank(*text)) ++text;
  return mutable_at(text);
}

// Remembers the position behind the last non-blank seen, so "ab c  " ends at offset 4 and inner
// blanks stay. Text of blanks alone yields its own start.
char* ut_trim_end(const char* text) {
  const char* last = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!gen_isblank(*p)) last = p + 1;
  }
  return mutable_at(last);
}

bool ut_is_word_char(int c) { return is_ident_char(c) || ut_is_quote(c); }

char* ut_scan_word(const char* text) {
  const char* p = text;
  if (!ut_is_quote(*p)) {
    while (is_bare_word_char(*p)) ++p;
    return mutable_at(p);
  }
  ++p;
  while (*p != '\0' && *p != '\n' && !ut_is_quote(*p)) ++p;
  // At a newline or the NUL the quote is unclosed, and the result stands on that character. A
  // backslash has no special meaning here.
  return mutable_at(ut_is_quote(*p) ? p + 1 : p);
}

char* ut_copy_word(const char* text, char** end) {
  const char* stop = ut_scan_word(text);
  if (!ut_is_quote(*text)) return copy_piece(text, stop, end, stop);
  // The length test keeps a lone opening quote from counting as its own closing quote. Both "ab"
  // in quotes and an unclosed "ab copy as ab.
  bool closed = stop - text >= 2 && ut_is_quote(stop[-1]);
  return copy_piece(text + 1, closed ? stop - 1 : stop, end, stop);
}

bool ut_is_ident_start(int c) { return is_letter(c) || c == '_'; }

char* ut_scan_ident(const char* text) {
  if (!ut_is_ident_start(*text)) return mutable_at(text);
  const char* p = text + 1;
  while (is_ident_char(*p)) ++p;
  return mutable_at(p);
}

char* ut_copy_ident(const char* text, char** end) {
  const char* stop = ut_scan_ident(text);
  return copy_piece(text, stop, end, stop);
}

bool ut_is_digit(int c) { return c >= '0' && c <= '9'; }

char* ut_scan_number(const char* text) {
  char* end = nullptr;
  gen_strtoull(text, &end, 0);
  return end;
}

uint64_t ut_parse_number(const char* text, char** end) { return gen_strtoull(text, end, 0); }

char* ut_scan_hex_number(const char* text) {
  char* end = nullptr;
  gen_strtoull(text, &end, 16);
  return end;
}

uint64_t ut_parse_hex_number(const char* text, char** end) { return gen_strtoull(text, end, 16); }

char* ut_scan_sized_number(const char* text) {
  char* end = nullptr;
  ut_parse_sized_number(text, &end);
  return end;
}

uint64_t ut_parse_sized_number(const char* text, char** end) {
  char* stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 0);
  // Without a number in front, a K, M or G is not a suffix and stays unread.
  int shift = stop != text ? suffix_shift(*stop) : 0;
  if (shift != 0) ++stop;
  // Stored before the range check, so the caller learns the position behind the suffix even when
  // the size does not fit.
  store_end(end, stop);
  // Also keeps a zero shift from the check below, where shifting by 64 bits would be undefined.
  if (shift == 0) return value;
  // A size that does not fit is an error, not a size taken modulo 2^64.
  if ((value >> (64 - shift)) != 0) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  return value << shift;
}
