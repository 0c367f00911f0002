// SharedString editing in place, searching, comparison, hashing and the quoted form.
#include <algorithm>
#include <cstring>
#include <functional>

#include "shared/zpx_transport/zpx_sharedstring.h"
#include "shared/zpx_transport/zpx_sharedstring_rep.h"

using namespace sstr;

namespace {

// First six bytes plain, then the ELF fold of the top nibble.
constexpr int hash_plain_bytes = 6;

// std::less_equal gives a total order even for pointers into unrelated blocks, which a bare <=
// does not promise. Both ends count as inside, so a pointer to the terminating NUL does too.
bool lies_within(const char* p, const char* begin, const char* end) {
  std::less_equal<const char*> le;
  return le(begin, p) && le(p, end);
}

}  // namespace

int zpx_strcmp(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // Two empty texts return 0 here, so the a + 1 and b + 1 below cannot step past a terminator.
  if (a[0] != b[0] || a[0] == '\0') {
    return static_cast<signed char>(a[0]) - static_cast<signed char>(b[0]);
  }
  return std::strcmp(a + 1, b + 1);
}

// ---- Editing in place ----

void SharedString::setChar(int32_t pos, char c) {
  if (pos < 0 || pos >= length()) return;
  makeBuilder();
  _text[pos] = c;
  // A builder's length is end minus start, so the end pointer has to follow the new NUL:
  // setChar(2, '\0') on "abcde" leaves length 2.
  if (c == '\0') end_ptr(_text) = _text + pos;
}

char SharedString::replaceChar(int32_t pos, char c) {
  if (pos < 0 || pos >= length()) return '\0';
  makeBuilder();
  char previous = _text[pos];
  _text[pos] = c;
  return previous;
}

void SharedString::erase(int32_t pos, int32_t count) {
  int32_t len = length();
  if (count == 0 || pos < 0 || pos >= len) return;
  makeBuilder();
  // A negative count erases to the end. Comparing count with len - pos avoids the overflow that
  // pos + count could reach.
  if (count < 0 || count >= len - pos) {
    _text[pos] = '\0';
    end_ptr(_text) = _text + pos;
    return;
  }
  // The extra byte carries the NUL along: erase(1, 2) on "abcdef" moves the 4 bytes "def" plus NUL
  // to index 1, giving "adef".
  std::memmove(_text + pos, _text + pos + count, static_cast<size_t>(len - pos - count) + 1);
  end_ptr(_text) -= count;
}

void SharedString::replace(int32_t pos, int32_t count, const char* text) {
  int32_t len = length();
  // A pos equal to the length is accepted and appends.
  if (text == nullptr || pos < 0 || pos > len) return;
  if (lies_within(text, _text, _text + len)) {
    // Moving the tail would overwrite a source taken from this very text.
    SharedString copy(text);
    replace(pos, count, copy._text);
    return;
  }
  if (count < 0 || count > len - pos) count = len - pos;
  auto text_len = static_cast<int32_t>(std::strlen(text));
  if (text_len > count) {
    char* old = _text;
    extendBuilder(text_len - count);
    // The tail moves before the new text is written, or it would be overwritten: replace(1, 2,
    // "WXYZ") on "abcdef" shifts "def" from 3 to 5 and yields "aWXYZdef".
    std::memmove(_text + pos + text_len, _text + pos + count,
                 static_cast<size_t>(len - pos - count));
    std::memcpy(_text + pos, text, text_len);
    releaseRep(old);
    return;
  }
  // Needed although erase calls it too: with equal lengths erase gets count 0 and returns early,
  // and the memcpy would then write into a representation that may be shared.
  makeBuilder();
  erase(pos, count - text_len);
  std::memcpy(_text + pos, text, text_len);
}

// ---- Queries ----

int32_t SharedString::length() const { return rep_length(_text); }

// Compares addresses, so an empty text in another representation is not null.
bool SharedString::isNull() const { return _text == null_text(); }

int32_t SharedString::find(char c, int32_t from) const {
  int32_t len = length();
  from = std::max(from, 0);
  if (from >= len) return -1;
  auto* hit = static_cast<const char*>(std::memchr(_text + from, c, len - from));
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - _text);
}

int32_t SharedString::findText(const char* text, int32_t from) const {
  from = std::max(from, 0);
  // Starting exactly at the length is allowed, so an empty text is found there.
  if (text == nullptr || from > length()) return -1;
  const char* hit = std::strstr(_text + from, text);
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - _text);
}

// The match must end at or before from, and -1 means the end of the text: in "abcabc",
// rfind("abc", 5) starts at index 2 and returns 0, while -1 returns 3.
int32_t SharedString::rfind(const char* text, int32_t from) const {
  int32_t len = length();
  if (from == -1) from = len;
  size_t text_len = std::strlen(text);
  // The signed 64-bit cast keeps the difference from wrapping when text is longer than from.
  if (from - static_cast<int64_t>(text_len) < 0 || from > len) return -1;
  for (auto p = static_cast<int32_t>(from - text_len); p >= 0; --p) {
    if (std::strncmp(_text + p, text, text_len) == 0) return p;
  }
  return -1;
}

// The count includes the NUL: "hello" from pos 1 with max -1 copies 5 bytes. A max of 3 copies
// "ell" without a terminator.
int32_t SharedString::copyOut(char* buffer, int32_t max, int32_t pos) const {
  int32_t n = length() - pos + 1;
  if (max != -1 && max < n) n = max;
  if (n <= 0) return 0;
  std::memcpy(buffer, _text + pos, n);
  return n;
}

SharedString SharedString::substr(int32_t pos, int32_t count) const {
  int32_t len = length();
  if (pos < 0 || pos >= len || count == 0) return SharedString();
  if (pos == 0 && (count < 0 || count >= len)) return *this;
  int32_t rest = len - pos;
  return SharedString(_text + pos, count < 0 ? rest : std::min(count, rest));
}

int SharedString::compare(const SharedString& other) const {
  return zpx_strcmp(_text, other._text);
}

int SharedString::compare(const char* text) const { return zpx_strcmp(_text, text); }

uint32_t SharedString::hash(const char* text, uint32_t n) {
  if (text == nullptr || *text == '\0') return 0;
  uint32_t h = 0;
  int index = 0;
  for (const char* p = text; *p != '\0'; ++p, ++index) {
    h = h * 16 + static_cast<unsigned char>(*p);
    if (index < hash_plain_bytes) continue;
    uint32_t g = h & 0xF0000000u;
    // Mixes the top nibble into bits 4 to 7 and clears it, so the next multiplication by 16 loses
    // no bits.
    if (g != 0) h = h ^ (g >> 24) ^ g;
  }
  // A modulus of 0 has no remainder to give; the whole hash stands in for it.
  return n == 0 ? h : h % n;
}

// ---- Comparison and concatenation ----

bool operator<(const SharedString& a, const SharedString& b) { return a.compare(b) < 0; }

bool operator<(const SharedString& a, const char* b) {
  return b != nullptr && a.compare(b) < 0;
}

bool operator==(const SharedString& a, const SharedString& b) {
  return a.c_str() == b.c_str() || a.compare(b) == 0;
}

bool operator==(const SharedString& a, const char* b) {
  if (b == a.c_str()) return true;
  if (b == nullptr) return a.c_str()[0] == '\0';
  return a.compare(b) == 0;
}

SharedString operator+(const SharedString& a, const SharedString& b) {
  SharedString sum;
  sum.assignConcat(a, b);
  return sum;
}

SharedString operator+(const char* a, const SharedString& b) {
  SharedString sum;
  sum.assignConcat(a, b);
  return sum;
}

SharedString operator+(const SharedString& a, const char* b) {
  SharedString sum;
  sum.assignConcat(a, b);
  return sum;
}

// ---- Quoted form ----

bool SharedString::needsQuoting(const char* text, int32_t count) {
  if (text == nullptr) return false;
  for (int32_t i = 0; i < count && text[i] != '\0'; ++i) {
    if (text[i] == ' ' || text[i] == '"' || text[i] == '\'') return true;
  }
  return false;
}

// Must count the same characters that writeQuoted escapes, since this is the exact size it writes:
// a"b takes 3 + 2 + 1 = 6 bytes, with no NUL.
int32_t SharedString::quotedLength(const char* text, int32_t count) {
  int32_t n = count + 2;
  for (int32_t i = 0; i < count; ++i) {
    if (text[i] == '\\' || text[i] == '"') ++n;
  }
  return n;
}

void SharedString::writeQuoted(char* dest, const char* text, int32_t count) {
  *dest++ = '"';
  for (int32_t i = 0; i < count; ++i) {
    // Single quotes make needsQuoting return true but are written unescaped.
    if (text[i] == '\\' || text[i] == '"') *dest++ = '\\';
    *dest++ = text[i];
  }
  *dest = '"';
}
