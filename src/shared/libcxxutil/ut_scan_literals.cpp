// String literals of the configuration language: finding their end and trailing comments,
// decoding and writing their backslash escapes.

#include "shared/gen_mbchar.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

struct ControlEscape {
  unsigned char byte;
  char letter;
};

constexpr ControlEscape control_escapes[] = {
    {.byte = 7, .letter = 'a'},  {.byte = 8, .letter = 'b'},  {.byte = 9, .letter = 't'},
    {.byte = 10, .letter = 'n'}, {.byte = 11, .letter = 'v'}, {.byte = 12, .letter = 'f'},
    {.byte = 13, .letter = 'r'},
};
static_assert(sizeof(control_escapes) / sizeof(control_escapes[0]) == 7);

constexpr char backslash = '\\';

char* mutable_at(const char* p) { return const_cast<char*>(p); }

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The position after the character at p (not the NUL) inside a quoted part. Skipping a
// character of several bytes whole keeps a later byte equal to a backslash from escaping
// the closing quote, so that this walk and the decoder agree on where a literal ends.
const char* step_in_literal(const char* p) {
  int length = gen_mblen(p);
  if (length >= 2) return p + length;
  if (*p == backslash && p[1] != '\0') return p + 2;
  return p + 1;
}

char decode_octal(const char*& p, char first) {
  unsigned value = static_cast<unsigned>(first - '0');
  for (int taken = 1; taken < 3 && is_octal(*p); ++taken) {
    value = value * 8 + static_cast<unsigned>(*p++ - '0');
  }
  return static_cast<char>(value);
}

char decode_hex(const char*& p) {
  int value = 0;
  for (int taken = 0; taken < 2 && gen_hexvalue(*p) >= 0; ++taken) {
    value = value * 16 + gen_hexvalue(*p++);
  }
  return static_cast<char>(value);
}

// The character that the escape whose letter is at p stands for; p moves past the escape.
char decode_escape(const char*& p) {
  char letter = *p++;
  for (const ControlEscape& escape : control_escapes) {
    if (escape.letter == letter) return static_cast<char>(escape.byte);
  }
  if (letter >= '0' && letter <= '3') return decode_octal(p, letter);
  if (letter == 'x') return decode_hex(p);
  return letter;
}

// Writes the quoted form of text to out when out is not null; returns its size with the NUL.
uint64_t encode(const char* text, char* out) {
  uint64_t n = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[n] = c;
    ++n;
  };
  put('"');
  for (const char* p = text; *p != '\0';) {
    int length = gen_mblen(p);
    if (length >= 2) {
      for (int i = 0; i < length; ++i) put(*p++);
      continue;
    }
    char letter = ut_escape_letter(*p);
    if (letter != 0) put(backslash);
    put(letter != 0 ? letter : *p);
    ++p;
  }
  put('"');
  put('\0');
  return n;
}

}  // namespace

bool ut_is_quote(int c) { return c == '"'; }

char* ut_skip_c_string(const char* text) {
  if (!ut_is_quote(*text)) return mutable_at(text);
  const char* p = text + 1;
  while (*p != '\0' && !ut_is_quote(*p)) p = step_in_literal(p);
  return mutable_at(*p == '\0' ? p : p + 1);
}

char* ut_find_comment(const char* text) {
  bool in_quotes = false;
  bool in_apostrophes = false;
  const char* p = text;
  while (*p != '\0') {
    if (*p == '"' && !in_apostrophes) {
      in_quotes = !in_quotes;
    } else if (*p == '\'' && !in_quotes) {
      in_apostrophes = !in_apostrophes;
    } else if (*p == '#' && !in_quotes && !in_apostrophes) {
      while (p > text && gen_isblank(p[-1])) --p;
      return mutable_at(p);
    }
    p = in_quotes || in_apostrophes ? step_in_literal(p) : p + 1;
  }
  return mutable_at(p);
}

char ut_escape_letter(int c) {
  auto byte = static_cast<unsigned char>(c);
  for (const ControlEscape& escape : control_escapes) {
    if (escape.byte == byte) return escape.letter;
  }
  // Bytes 1 to 3 follow the backslash as they are: written as digits they would read back
  // as the start of an octal escape.
  if (byte == '"' || byte == '\'' || byte == backslash || (byte >= 1 && byte <= 3)) {
    return static_cast<char>(byte);
  }
  return 0;
}

char* ut_unquote_c_string(char* destination, const char* quoted) {
  char* out = destination;
  // Nothing to skip in an empty text: its NUL is all there is.
  const char* p = *quoted != '\0' ? quoted + 1 : quoted;
  // out never passes p, so decoding within one buffer only writes what was already read.
  for (;;) {
    int length = gen_mblen(p);
    if (length >= 2) {
      for (int i = 0; i < length; ++i) *out++ = *p++;
    } else if (*p == backslash && p[1] != '\0') {
      ++p;
      *out++ = decode_escape(p);
    } else if (*p == '\0' || ut_is_quote(*p)) {
      break;
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  return destination;
}

char* ut_unquote_c_string_dup(const char* quoted, char** end) {
  const char* stop = ut_skip_c_string(quoted);
  if (end != nullptr) *end = mutable_at(stop);
  if (stop == quoted) return nullptr;
  // The decoder stops where ut_skip_c_string did and writes at most one byte for every byte
  // it reads, so the literal's own length is room enough.
  auto* decoded = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(stop - quoted)));
  return ut_unquote_c_string(decoded, quoted);
}

char* ut_quote_c_string(const char* text) {
  if (text == nullptr) return nullptr;
  auto* quoted = static_cast<char*>(gen_calloc_hook(1, encode(text, nullptr)));
  encode(text, quoted);
  return quoted;
}
