// Substring searches, the in-place tokenizers, the split of a command word and the parts of
// a URL. Results point into the caller's text.
#include <cstring>

#include "indgen.h"
#include "indgen_strutil.h"

namespace {

using indgen_str::as_is;
using indgen_str::fold;
using indgen_str::Fold;
using indgen_str::is_empty;

char* forward(const char* text, const char* needle, Fold f) {
  for (const char* p = text; *p != '\0'; ++p) {
    size_t i = 0;
    while (needle[i] != '\0' && f(p[i]) == f(needle[i])) ++i;
    if (needle[i] == '\0') return const_cast<char*>(p);
    // The text ended inside a partial match: no later position can hold the needle.
    if (p[i] == '\0') return nullptr;
  }
  return nullptr;
}

using EqualN = int (*)(const char*, const char*, uint64_t);

char* backward(const char* text, const char* needle, EqualN equal) {
  if (text == nullptr || needle == nullptr) return nullptr;
  size_t text_length = std::strlen(text);
  size_t needle_length = std::strlen(needle);
  if (needle_length > text_length) return nullptr;
  for (size_t at = text_length - needle_length + 1; at-- > 0;) {
    if (equal(text + at, needle, needle_length)) return const_cast<char*>(text + at);
  }
  return nullptr;
}

bool is_delimiter(char c, const char* delimiters) {
  return c != '\0' && delimiters != nullptr && std::strchr(delimiters, c) != nullptr;
}

// Ends the field at its first delimiter, which becomes NUL; next gets the byte after it, or
// null when the text ends the field.
char* cut_field(char* field, const char* delimiters, char** next) {
  char* end = field;
  while (*end != '\0' && !is_delimiter(*end, delimiters)) ++end;
  if (*end == '\0') {
    *next = nullptr;
  } else {
    *end = '\0';
    *next = end + 1;
  }
  return field;
}

struct Span {
  const char* start;
  size_t length;
};

// Drops one pair of enclosing double quotes; a lone '"' leaves the empty word.
Span unquoted(Span word) {
  if (word.length == 0 || word.start[0] != '"' || word.start[word.length - 1] != '"') {
    return word;
  }
  if (word.length == 1) return {word.start, 0};
  return {word.start + 1, word.length - 2};
}

// The end of the first word: a space outside double quotes, or the end of the line. A
// backslash before '"' or '\' keeps that character from acting.
const char* word_end(const char* line) {
  bool quoted = false;
  const char* p = line;
  for (; *p != '\0'; ++p) {
    if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) {
      ++p;
    } else if (*p == '"') {
      quoted = !quoted;
    } else if (*p == ' ' && !quoted) {
      break;
    }
  }
  return p;
}

constexpr const char url_mark[] = "://";
constexpr size_t url_mark_length = sizeof url_mark - 1;

}  // namespace

char* gen_strstr(const char* text, const char* needle) {
  if (text == nullptr || is_empty(needle)) return nullptr;
  return forward(text, needle, as_is);
}

char* gen_strcasestr(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr) return nullptr;
  return forward(text, needle, fold);
}

char* gen_strrstr(const char* text, const char* needle) {
  return backward(text, needle, gen_strneq);
}

char* gen_strcaserstr(const char* text, const char* needle) {
  return backward(text, needle, gen_strncaseequal);
}

char* gen_strtok(char* text, const char* delimiters, char** next) {
  if (text == nullptr) return nullptr;
  while (is_delimiter(*text, delimiters)) ++text;
  if (*text == '\0') {
    *next = nullptr;
    return nullptr;
  }
  return cut_field(text, delimiters, next);
}

char* gen_strsep(char* text, const char* delimiters, char** next) {
  if (is_empty(text)) return nullptr;
  if (is_empty(delimiters)) {
    *next = nullptr;
    return nullptr;
  }
  return cut_field(text, delimiters, next);
}

void gen_split_word(const char* line, char** word, const char** rest) {
  const char* end = word_end(line);
  *rest = *end == ' ' ? end + 1 : nullptr;
  // A word quoted twice over loses both pairs.
  Span bare = unquoted(unquoted({line, static_cast<size_t>(end - line)}));
  *word = gen_strndup(bare.start, static_cast<int64_t>(bare.length));
}

int gen_isurl(const char* name) {
  const char* mark = gen_strstr(name, url_mark);
  return mark != nullptr && std::strchr(name, ':') == mark && std::strchr(name, '/') == mark + 1;
}

char* gen_url_host(const char* url, uint64_t* length) {
  const char* mark = gen_strstr(url, url_mark);
  if (mark == nullptr) return nullptr;
  const char* host = mark + url_mark_length;
  *length = std::strcspn(host, "/");
  return const_cast<char*>(host);
}

char* gen_url_hostdup(const char* url) {
  uint64_t length = 0;
  const char* host = gen_url_host(url, &length);
  return host == nullptr ? nullptr : gen_strndup(host, static_cast<int64_t>(length));
}

char* gen_url_path(const char* url) {
  uint64_t length = 0;
  char* host = gen_url_host(url, &length);
  return host == nullptr ? nullptr : host + length;
}

char* gen_url_scheme(const char* url) {
  const char* mark = gen_strstr(url, url_mark);
  return mark == nullptr ? nullptr : gen_strndup(url, mark - url);
}
