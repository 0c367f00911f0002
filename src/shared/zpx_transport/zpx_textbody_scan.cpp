// Scans of the text body syntax. They advance only over characters they have seen to be not
// NUL, so a body ends at the first NUL whatever its bytes are.
#include <cstdint>
#include <cstring>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Value>
Value parse_number(const char** at) {
  const char* p = zpx_skip_spaces(*at);
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  Value value = 0;
  if (p[0] == '0' && p[1] == 'x') {
    p += 2;
    for (int digit; (digit = hex_digit(*p)) >= 0; ++p) value = value * 16 + digit;
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  }
  *at = p;
  return negative ? Value{0} - value : value;
}

// A word: its first character, then up to a NUL, '}', ']' or blank.
const char* skip_word(const char* p) {
  if (*p == '\0') return p;
  ++p;
  while (*p != '\0' && *p != '}' && *p != ']' && *p != ' ') ++p;
  return zpx_skip_spaces(p);
}

const char* skip_string(const char* p) {
  for (++p; *p != '\0'; ++p) {
    if (*p == '\\' && (p[1] == '\\' || p[1] == '"' || p[1] == 'n')) {
      ++p;
    } else if (*p == '"') {
      return zpx_skip_spaces(p + 1);
    }
  }
  return p;
}

const char* skip_record(const char* p) {
  for (p = zpx_skip_spaces(p + 1); *p != '\0';) {
    if (*p == '}') return zpx_skip_spaces(p + 1);
    p = *p == '"' || *p == '{' || *p == '[' ? zpx_skip_text_value(p) : p + 1;
  }
  return p;
}

const char* skip_array(const char* p) {
  for (p = zpx_skip_spaces(p + 1); *p != '\0';) {
    if (*p == ']') return zpx_skip_spaces(p + 1);
    p = zpx_skip_text_value(p);
  }
  return p;
}

}  // namespace

const char* zpx_skip_spaces(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

const char* zpx_skip_past_colon(const char* text) {
  const char* colon = std::strchr(text, ':');
  return colon == nullptr ? text + std::strlen(text) : zpx_skip_spaces(colon + 1);
}

const char* zpx_skip_text_value(const char* p) {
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

uint32_t zpx_parse_text_num(const char** p) { return parse_number<uint32_t>(p); }

uint64_t zpx_parse_text_lnum(const char** p) { return parse_number<uint64_t>(p); }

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
