// Scans of the text body syntax. They advance only over characters they have seen to be not
// NUL, so a body ends at the first NUL whatever its bytes are.
#include <array>
#include <cstdint>
#include <cstring>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

// Character classes of the scans, one bit each, so that every loop tests one table entry per
// character instead of a chain of comparisons.
enum CharClass : uint8_t {
  kEndsWord = 1,      // NUL, '}', ']' and the blank end a word
  kMarksRecord = 2,   // NUL, '}' and the starts of nested values inside a record
  kMarksString = 4,   // NUL, the backslash and the double quote inside a string
  kOpensValue = 8,    // the first characters of every value that is not a word
};

constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> table{};
  const auto mark = [&table](const char* characters, uint8_t bit) {
    for (const char* c = characters; *c != '\0'; ++c) table[static_cast<uint8_t>(*c)] |= bit;
  };
  // Every scan stops at the NUL that ends the body, whatever it looks for.
  table[0] = kEndsWord | kMarksRecord | kMarksString;
  mark("}] ", kEndsWord);
  mark("}\"{[", kMarksRecord);
  mark("\\\"", kMarksString);
  mark("(\"{[", kOpensValue);
  return table;
}();

bool is(char c, CharClass bit) { return (kClasses[static_cast<uint8_t>(c)] & bit) != 0; }

const char* skip_to(const char* p, CharClass bit) {
  while (!is(*p, bit)) ++p;
  return p;
}

// A word: its first character, then up to a NUL, '}', ']' or blank.
const char* skip_word(const char* p) {
  if (*p == '\0') return p;
  return zpx_skip_spaces(skip_to(p + 1, kEndsWord));
}

// A string, record or array, optionally led by "(count)".
const char* skip_nested(const char* p);

// Most values are words (numbers, above all array elements): they are told apart first.
const char* skip_value(const char* p) {
  return is(*p, kOpensValue) ? skip_nested(p) : skip_word(p);
}

// Only a backslash before a backslash, a double quote or n escapes the character after it.
const char* skip_string(const char* p) {
  for (p = skip_to(p + 1, kMarksString); *p != '\0'; p = skip_to(p + 1, kMarksString)) {
    if (*p == '"') return zpx_skip_spaces(p + 1);
    if (p[1] == '\\' || p[1] == '"' || p[1] == 'n') ++p;
  }
  return p;
}

const char* skip_record(const char* p) {
  for (p = skip_to(zpx_skip_spaces(p + 1), kMarksRecord); *p != '\0';
       p = skip_to(p, kMarksRecord)) {
    if (*p == '}') return zpx_skip_spaces(p + 1);
    p = skip_nested(p);
  }
  return p;
}

const char* skip_array(const char* p) {
  for (p = zpx_skip_spaces(p + 1); *p != '\0';) {
    if (*p == ']') return zpx_skip_spaces(p + 1);
    p = skip_value(p);
  }
  return p;
}

const char* skip_nested(const char* p) {
  if (*p == '(') {
    const char* close = std::strchr(p + 1, ')');
    if (close == nullptr) return skip_word(p);
    p = zpx_skip_spaces(close + 1);
  }
  switch (*p) {
    case '"':
      return skip_string(p);
    case '{':
      return skip_record(p);
    case '[':
      return skip_array(p);
    default:
      return skip_word(p);
  }
}

}  // namespace

const char* zpx_skip_past_colon(const char* text) {
  const char* colon = std::strchr(text, ':');
  return colon == nullptr ? text + std::strlen(text) : zpx_skip_spaces(colon + 1);
}

const char* zpx_skip_text_value(const char* p) { return skip_value(p); }

char* zpx_decode_text_string(const char* quote, const char** end) {
  const char* start = quote + 1;
  const char* p = start;
  bool escaped = false;
  for (; *p != '\0' && *p != '"'; ++p) {
    if (*p != '\\') continue;
    if (p[1] == '\0') {
      // A backslash that ends the body escapes nothing; the text up to it is taken as it is.
      ++p;
      escaped = false;
      break;
    }
    escaped = true;
    ++p;
  }
  *end = *p == '"' ? p + 1 : p;
  const int64_t length = p - start;
  if (!escaped) return gen_strndup(start, length);
  // Every escape shortens the text, so length bytes hold the decoded text and its NUL.
  auto* text = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(length)));
  char* out = text;
  for (const char* q = start; q < p; ++q) {
    if (*q == '\\') {
      ++q;
      *out++ = *q == 'n' ? '\n' : *q;
    } else {
      *out++ = *q;
    }
  }
  return text;
}
