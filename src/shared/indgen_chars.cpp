// Character classes, the tokenizer's classes, the quote chooser, the wildcard match and the
// key hash. Nothing here consults the locale: a host process may have set one.
#include <cstring>

#include "indgen.h"

const uint32_t gen_keyhash_table[16] = {
    0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0, 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
    0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0, 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF,
};

namespace {

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_tok_blank(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// The C locale's white space, vertical tab included, unlike gen_isspace.
bool is_c_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr const char operator_chars[] = "!&*+-/:<=>|";

struct Bracket {
  char open;
  char close;
  int cls;
};

// Order matters in bracket_class, where the first row that matches either c or previous decides.
constexpr Bracket brackets[] = {{'(', ')', 5}, {'{', '}', 6}, {'[', ']', 7}};
static_assert(sizeof brackets / sizeof brackets[0] == 3);

constexpr int empty_pair_class = 12;
constexpr int other_class = 13;

// The class of a punctuation character other than a bracket; -1 for anything else.
int punctuation_class(int previous, int c, int next, bool comment) {
  switch (c) {
    case '-':
      return 9;
    case '/':
      // A slash counts as part of a comment mark only beside a star or another slash, and only
      // when the caller asks for comments.
      return comment && (previous == '*' || previous == '/' || next == '*' || next == '/')
                 ? 10
                 : other_class;
    case '*':
      return comment && (previous == '/' || next == '/') ? 10 : other_class;
    case '\'':
      // An apostrophe inside a word, as in don't, stays in the word's class; at either edge it
      // does not.
      return gen_isidentchar(previous) && gen_isidentchar(next) ? 1 : other_class;
    case '_':
      return 1;
    case ';':
      return 3;
    case ',':
      return 4;
    default:
      return -1;
  }
}

// Looks one character to each side, so both halves of "()" get 12: the first through next, the
// second through previous. In "(+" both characters get 5, since a character right after an opening
// bracket shares its class. A closing bracket after anything else falls through to 13.
int bracket_class(int previous, int c, int next) {
  for (const Bracket& b : brackets) {
    if (c == b.open) return next == b.close ? empty_pair_class : b.cls;
    if (previous == b.open) return c == b.close ? empty_pair_class : b.cls;
  }
  return other_class;
}

bool byte_matches(char p, char t, bool case_sensitive) {
  if (p == t || p == '?') return true;
  // Setting bit 0x20 folds ASCII case. The letter test on p keeps pairs such as '@' and '`', which
  // also differ only in that bit, from matching; t needs no test of its own.
  return is_letter(p) && !case_sensitive && (p | 0x20) == (t | 0x20);
}

bool wild_match(const char* pattern, const char* text, int32_t left, bool case_sensitive) {
  for (; *pattern != '\0'; ++pattern) {
    // left is checked before text is read, so the text needs no terminator.
    if (left > 0 && byte_matches(*pattern, *text, case_sensitive)) {
      ++text;
      --left;
      continue;
    }
    if (*pattern != '*') return false;
    // Tries each length the star could cover, from nothing to the whole rest. For "a*c" against
    // "abbc", three bytes are left after the 'a'; skips 0 and 1 fail and skip 2 leaves "c", which
    // matches.
    for (int32_t skip = 0; skip <= left; ++skip) {
      if (wild_match(pattern + 1, text + skip, left - skip, case_sensitive)) return true;
    }
    return false;
  }
  // The match is anchored at both ends: text left over after the pattern is a failure.
  return left == 0;
}

class KeyHash {
 public:
  void step(char c) {
    // The low four bits of the running hash pick the table word, so the result depends on byte
    // order. The signed cast gives bytes from 0x80 up the same value whether or not plain char is
    // signed.
    _sum += static_cast<uint32_t>(static_cast<signed char>(c)) ^ gen_keyhash_table[_hash % 16];
    _hash += _sum;
  }
  // Dropping the top bit keeps the value non-negative when held in an int32_t.
  uint32_t value() const { return _hash & 0x7FFFFFFF; }

 private:
  uint32_t _hash = 0;
  uint32_t _sum = 0;
};

constexpr int32_t keyhash_steps = 9;

}  // namespace

int gen_isspace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int gen_isblank(int c) { return c == ' ' || c == '\t'; }

int gen_isalnum(int c) { return is_letter(c) || is_digit(c); }

int gen_isupper(int c) { return c >= 'A' && c <= 'Z'; }

// Bytes of 0x80 and above count as identifier characters both as negative char values and as 128
// to 255.
int gen_isidentchar(int c) { return gen_isalnum(c) || c == '$' || c < 0 || c >= 0x80; }

int gen_ispathsep(int c) { return c == '/' || c == '\\'; }

int gen_isworddelim(int c) { return c == ';' || c <= ' ' || c > '~'; }

int gen_tokclass_blank(int c) { return is_tok_blank(c & 0xFF) ? 2 : 0; }

int gen_tokclass_operator(int c) {
  char low = static_cast<char>(c & 0xFF);
  // strchr also finds the string's own terminator, so NUL has to be excluded first.
  return low != '\0' && std::strchr(operator_chars, low) != nullptr ? 9 : 0;
}

int gen_tokclass_simple(int c) {
  if (gen_isidentchar(c) || c == '_') return 0;
  if (c == '\0') return -1;
  return is_tok_blank(c) ? 2 : 3;
}

int gen_tokclass_context(int previous, int c, int next, unsigned char backslash_flag,
                         unsigned char comment_flag) {
  if (c == '\0') return 0;
  // Comes before the identifier test so that the character after a backslash gets 8 even when it
  // is a letter.
  if (backslash_flag != 0 && (c == '\\' || previous == '\\')) return 8;
  if (gen_isidentchar(c)) return 1;
  if (is_tok_blank(c)) return 2;
  int cls = punctuation_class(previous, c, next, comment_flag != 0);
  // Punctuation goes first, so the '-' in "(-" is 9 rather than the bracket's 5.
  return cls >= 0 ? cls : bracket_class(previous, c, next);
}

int gen_isblankstr(const char* text) {
  if (text == nullptr) return 0;
  while (gen_isblank(*text)) ++text;
  return *text == '\0';
}

int gen_utf8_bom_len(const char* text) {
  if (text == nullptr) return 0;
  // Each test stops at a NUL before the next byte is read.
  bool bom = text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF';
  return bom ? 3 : 0;
}

// Returns 0 for capitals only, 1 for small letters only, 2 for both and 3 for null or text without
// ASCII letters. Other characters are ignored, so "A1" gives 0.
int gen_strcaseclass(const char* text) {
  if (text == nullptr) return 3;
  bool upper = false;
  bool lower = false;
  for (; *text != '\0'; ++text) {
    upper = upper || gen_isupper(*text);
    lower = lower || (*text >= 'a' && *text <= 'z');
    if (upper && lower) return 2;
  }
  if (upper) return 0;
  return lower ? 1 : 3;
}

int gen_quotechar_for(const char* word) {
  size_t length = std::strlen(word);
  // An empty word fails the first comparison, which keeps length - 1 from wrapping round.
  if (word[0] == '`' && word[length - 1] == '`') return 0;
  bool has_double = std::strchr(word, '"') != nullptr;
  bool has_single = std::strchr(word, '\'') != nullptr;
  bool needs_quotes = length == 0;
  for (const char* p = word; *p != '\0' && !needs_quotes; ++p) {
    needs_quotes = is_c_space(*p) || *p == '(' || *p == ')' || *p == ';';
  }
  if (needs_quotes) return '"';
  // With neither kind of quote present none is needed, and with both neither would do. Otherwise
  // the kind the word lacks is chosen: it's gets a double quote.
  if (has_double == has_single) return 0;
  return has_double ? '\'' : '"';
}

int gen_wildmatch(const char* pattern, const char* text, int32_t length, int case_sensitive) {
  return wild_match(pattern, text, length < 0 ? 0 : length, case_sensitive != 0);
}

uint32_t gen_keyhash(const char* text, int32_t length) {
  KeyHash hash;
  if (length <= keyhash_steps) {
    for (int32_t i = 0; i < length; ++i) hash.step(text[i]);
    return hash.value();
  }
  // Long keys: the three bytes at each end and around the middle.
  int32_t m = length / 2;
  // Reached only from length 10 up, where the nine positions are distinct: for 10 they are 0, 1,
  // 2, 4, 5, 6, 7, 8 and 9. Keys that differ only in skipped bytes share a hash, so equal hashes
  // do not prove equal keys.
  const int32_t positions[keyhash_steps] = {0,     1,          2,          m - 1,     m,
                                            m + 1, length - 3, length - 2, length - 1};
  for (int32_t p : positions) hash.step(text[p]);
  return hash.value();
}

// Pads short keys with spaces to nine steps, so "ab" hashes like "ab" followed by seven spaces.
// Longer keys use every byte, so beyond nine bytes the result is not interchangeable with that of
// gen_keyhash.
uint32_t gen_keyhash_padded(const char* text, int32_t length) {
  KeyHash hash;
  int32_t i = 0;
  for (; i < length; ++i) hash.step(text[i]);
  for (; i < keyhash_steps; ++i) hash.step(' ');
  return hash.value();
}
