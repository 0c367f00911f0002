// Quotes and backslash escapes for the system's own text formats.
#include <cstring>

#include "gen_mbchar.h"
#include "indgen.h"

namespace {

// Read in both directions: encoding looks up the byte, decoding the letter.
struct ControlEscape {
  unsigned char byte;
  char letter;
};

// Bytes 1 to 3 are written as one-digit octal escapes, so reading needs no rows for them.
constexpr ControlEscape control_escapes[] = {
    {.byte = 1, .letter = '1'},  {.byte = 2, .letter = '2'},  {.byte = 3, .letter = '3'},
    {.byte = 7, .letter = 'a'},  {.byte = 8, .letter = 'b'},  {.byte = 9, .letter = 't'},
    {.byte = 10, .letter = 'n'}, {.byte = 11, .letter = 'v'}, {.byte = 12, .letter = 'f'},
    {.byte = 13, .letter = 'r'},
};
static_assert(sizeof(control_escapes) / sizeof(control_escapes[0]) == 10);

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The caller has already consumed the first digit, so up to two more are read and p ends behind
// them. "101" gives 65; "777" gives 511, cut to 255.
int decode_octal(const char*& p, int first) {
  int value = first - '0';
  for (int digits = 1; digits < 3 && is_octal(*p); ++digits) value = value * 8 + (*p++ - '0');
  return value & 0xFF;
}

// Takes at most two digits, so "414" gives 65 and leaves the last 4 as text. With no digit the
// value is 0.
int decode_hex(const char*& p) {
  int value = 0;
  for (int digits = 0; digits < 2 && gen_hexvalue(*p) >= 0; ++digits) {
    value = value * 16 + gen_hexvalue(*p++);
  }
  return value;
}

int decode_letter(char letter) {
  for (const ControlEscape& escape : control_escapes) {
    if (escape.letter == letter) return escape.byte;
  }
  // A letter without a row stands for itself, which is how an escaped quote or backslash is read
  // back.
  return static_cast<unsigned char>(letter);
}

// The letter written after the backslash for byte c, or 0 when c is copied as it is.
char escape_letter(unsigned char c, bool controls) {
  // Both kinds of quote are escaped, whichever one surrounds the text.
  if (c == '"' || c == '\'' || c == '\\') return static_cast<char>(c);
  if (!controls) return 0;
  for (const ControlEscape& escape : control_escapes) {
    if (escape.byte == c) return escape.letter;
  }
  return 0;
}

// Writes the quoted form of text to out when out is not null; returns its length either way.
uint64_t encode(const char* text, char quote, bool controls, char* out) {
  uint64_t n = 0;
  // Measuring and writing run through the same code, so the length from the first pass fits the
  // second exactly.
  auto put = [&](char c) {
    if (out != nullptr) out[n] = c;
    ++n;
  };
  if (quote != 0) put(quote);
  for (const char* p = text; *p != '\0';) {
    int length = gen_mblen(p);
    // Multi-byte characters are copied whole, so none of their bytes gains a backslash. Any
    // smaller length is handled as one byte, which keeps the loop moving.
    if (length >= 2) {
      for (int i = 0; i < length; ++i) put(*p++);
      continue;
    }
    char letter = escape_letter(static_cast<unsigned char>(*p++), controls);
    if (letter == 0) {
      put(p[-1]);
      continue;
    }
    put('\\');
    // A digit after a one-digit octal escape would be read back as part of it.
    if (letter >= '1' && letter <= '3' && is_octal(*p)) {
      // Byte 1 before the text "5" is written as \\0015. Without the zeros it would be \\15, which
      // reads back as the single byte 13.
      put('0');
      put('0');
    }
    put(letter);
  }
  if (quote != 0) put(quote);
  return n;
}

// The added byte is for the terminator. The functions here do not write it themselves, so they
// rely on the hook returning zeroed memory.
char* new_text(uint64_t length) { return static_cast<char*>(gen_calloc_hook(1, length + 1)); }

}  // namespace

// Reads one character or escape and moves the cursor behind it. The cursor must not be at the end
// of the text, as the first step would carry it past the terminator.
int gen_unescape_char(const char** cursor) {
  const char* p = *cursor;
  char c = *p++;
  if (c != '\\') {
    *cursor = p;
    return static_cast<unsigned char>(c);
  }
  char letter = *p;
  // A lone backslash at the end gives 0 and leaves the cursor on the terminator, so a caller's
  // loop stops there.
  if (letter == '\0') {
    *cursor = p;
    return 0;
  }
  ++p;
  int value;
  if (is_octal(letter)) {
    value = decode_octal(p, letter);
  } else if (letter == 'x') {
    value = decode_hex(p);
  } else {
    value = decode_letter(letter);
  }
  *cursor = p;
  return value;
}

char* gen_quote_core(const char* text, char quote, unsigned char escape_controls) {
  if (text == nullptr) return nullptr;
  // Both passes need the same arguments, because the block is sized by the first.
  char* quoted = new_text(encode(text, quote, escape_controls != 0, nullptr));
  encode(text, quote, escape_controls != 0, quoted);
  return quoted;
}

char* gen_quote_dq(const char* text) { return gen_quote_core(text, '"', 0); }

char* gen_quote_sq(const char* text) { return gen_quote_core(text, '\'', 0); }

// Adds no surrounding quotes but writes control characters as escapes, which the two functions
// above leave as they are.
char* gen_escape(const char* text) { return gen_quote_core(text, 0, 1); }

char* gen_unquote_core(const char* text, char quote, unsigned char decode) {
  if (text == nullptr) return nullptr;
  // The input length is enough because no step writes more bytes than it reads.
  char* plain = new_text(std::strlen(text));
  uint64_t n = 0;
  for (const char* p = text; *p != '\0';) {
    // A character's later bytes may equal a backslash or a quote; they are not ones here.
    int length = gen_mblen(p);
    if (length >= 2) {
      std::memcpy(plain + n, p, static_cast<size_t>(length));
      n += static_cast<uint64_t>(length);
      p += length;
    } else if (quote != 0 && *p == quote) {
      // Drops the quote wherever it stands, not just at the ends. When decoding, one behind a
      // backslash is kept, since the escape is consumed as a unit.
      ++p;
    } else if (decode != 0) {
      plain[n++] = static_cast<char>(gen_unescape_char(&p));
    } else {
      plain[n++] = *p++;
    }
  }
  return plain;
}

char* gen_unquote_auto(const char* text) {
  if (text == nullptr) return nullptr;
  if (*text == '\'' || *text == '"') return gen_unquote_core(text, *text, 1);
  if (*text == '\0') return new_text(0);
  return gen_unquote_core(text, 0, 1);
}

char* gen_unquote_sq(const char* text) { return gen_unquote_core(text, '\'', 1); }

char* gen_unquote_dq(const char* text) { return gen_unquote_core(text, '"', 1); }

char* gen_unescape(const char* text) { return gen_unquote_core(text, 0, 1); }

// Only a blank or a double quote counts; a tab or a single quote does not.
int gen_needs_quotes(const char* text) {
  return text != nullptr && std::strpbrk(text, " \"") != nullptr ? 1 : 0;
}

char* gen_quote_if_needed(const char* text, int escape) {
  if (!gen_needs_quotes(text)) return gen_strdup(text);
  if (escape != 0) return gen_quote_dq(text);
  uint64_t length = std::strlen(text);
  // Room for the two quotes; the text between them is copied without escapes.
  char* quoted = new_text(length + 2);
  quoted[0] = '\'';
  std::memcpy(quoted + 1, text, length);
  quoted[length + 1] = '\'';
  return quoted;
}

// Text in single quotes is taken literally, with no escapes decoded, and unquoted text is copied
// unchanged. Only the double-quoted form is decoded.
char* gen_unquote(const char* text) {
  if (text == nullptr) return nullptr;
  if (*text == '"') return gen_unquote_auto(text);
  if (*text != '\'') return gen_strdup(text);
  const char* inside = text + 1;
  uint64_t length = std::strlen(inside);
  // The closing quote may be absent, and the length test covers a text that is just one quote.
  if (length > 0 && inside[length - 1] == '\'') --length;
  return gen_strndup(inside, static_cast<int64_t>(length));
}
