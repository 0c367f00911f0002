// Character lengths, boundaries and reversal in the current locale's multibyte encoding.
#include "gen_mbchar.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "gen_mbchar_testing.h"
#include "indgen.h"

namespace {

constexpr uint8_t start_max = 8;
constinit uint8_t cached_max = start_max;

constexpr size_t conversion_failed = static_cast<size_t>(-1);
constexpr size_t conversion_incomplete = static_cast<size_t>(-2);

uint8_t current_locale_max() {
  size_t max = MB_CUR_MAX;
  return static_cast<uint8_t>(std::clamp<size_t>(max, 1, UINT8_MAX));
}

// Length of the character at a byte that is not the NUL; -1 when no valid character starts
// there.
int raw_length(const char* p) {
  if (!gen_mb_isleadbyte(static_cast<unsigned char>(*p))) return 1;
  // The host may switch locales without telling us; the current locale's own maximum keeps
  // a stale cache from cutting a character short.
  size_t bound = std::max<size_t>(2u * cached_max, MB_CUR_MAX);
  std::mbstate_t state{};
  size_t n = std::mbrlen(p, bound, &state);
  if (n == 0 || n == conversion_failed || n == conversion_incomplete) return -1;
  return static_cast<int>(n);
}

// Where the walk may begin instead of the start of the text. Only where every byte starts a
// character is a position known to be a boundary without walking up to it: in a multibyte
// encoding limit - max can fall inside a character, and a walk from there would hand back
// a pointer into the middle of one.
int64_t walk_start(const char* text, int64_t limit, bool count_wanted) {
  if (count_wanted || MB_CUR_MAX != 1 || limit <= 1) return 0;
  if (strnlen(text, static_cast<size_t>(limit) + 1) <= static_cast<size_t>(limit)) return 0;
  return limit - 1;
}

struct Stop {
  int64_t position = 0;
  int64_t count = 0;
  int length = 0;
};

bool ends_walk(int32_t mode, int64_t position, int length, int64_t limit) {
  if (mode == 0 || mode == 1) return position + length > limit;
  if (mode == 2) return position > limit;
  return false;
}

enum class Field { position, count, length };

int32_t mb_number(const char* text, int32_t limit, int32_t mode, Field field) {
  if (text == nullptr) return gen_mb_null_text;
  int32_t value = 0;
  gen_mbpos(text, limit, mode, 0, field == Field::position ? &value : nullptr,
            field == Field::count ? &value : nullptr, field == Field::length ? &value : nullptr);
  return value;
}

}  // namespace

void gen_mbchar_reset_cache() { cached_max = start_max; }

uint8_t gen_mb_cur_max() { return cached_max; }

char* gen_setlocale(int category, const char* locale) {
  // Only a caller's explicit request changes the locale; the library never does on its own.
  char* result = std::setlocale(category, locale);
  if (locale != nullptr) cached_max = result != nullptr ? current_locale_max() : start_max;
  return result;
}

int gen_mb_isleadbyte(unsigned char byte) { return (byte & 0x80u) != 0 ? 1 : 0; }

int gen_mblen(const char* p) {
  if (p == nullptr) return -1;
  if (*p == '\0') return 0;
  int n = raw_length(p);
  return n < 0 ? 1 : n;
}

const char* gen_mbpos(const char* text, int32_t limit, int32_t mode, unsigned char stop_on_invalid,
                      int32_t* position, int32_t* count, int32_t* length) {
  if (text == nullptr) return nullptr;
  const int64_t max_bytes = limit < 0 ? 0 : limit;
  Stop at{.position = walk_start(text, max_bytes, count != nullptr)};
  Stop last_fit;
  bool fitted = false;
  while (text[at.position] != '\0') {
    int raw = raw_length(text + at.position);
    at.length = raw < 1 ? 1 : raw;
    if (raw < 1 && stop_on_invalid) break;
    if (ends_walk(mode, at.position, at.length, max_bytes)) break;
    if (mode == 0) {
      last_fit = at;
      fitted = true;
    }
    at.position += at.length;
    ++at.count;
  }
  if (mode == 0 && fitted) {
    int here = text[at.position] == '\0' ? 1 : at.length;
    if (at.position + here > max_bytes) at = last_fit;
  }
  if (position != nullptr) *position = static_cast<int32_t>(at.position);
  if (count != nullptr) *count = static_cast<int32_t>(at.count);
  if (length != nullptr) *length = at.length;
  return text + at.position;
}

const char* gen_mbptr_last(const char* text, int32_t limit) {
  return gen_mbpos(text, limit, 0, 0, nullptr, nullptr, nullptr);
}

const char* gen_mbptr_fit(const char* text, int32_t limit) {
  return gen_mbpos(text, limit, 1, 0, nullptr, nullptr, nullptr);
}

const char* gen_mbptr_over(const char* text, int32_t limit) {
  return gen_mbpos(text, limit, 2, 0, nullptr, nullptr, nullptr);
}

int32_t gen_mboff_last(const char* text, int32_t limit) {
  return mb_number(text, limit, 0, Field::position);
}

int32_t gen_mboff_fit(const char* text, int32_t limit) {
  return mb_number(text, limit, 1, Field::position);
}

int32_t gen_mboff_over(const char* text, int32_t limit) {
  return mb_number(text, limit, 2, Field::position);
}

int32_t gen_mbcount_last(const char* text, int32_t limit) {
  return mb_number(text, limit, 0, Field::count);
}

int32_t gen_mbcount_fit(const char* text, int32_t limit) {
  return mb_number(text, limit, 1, Field::count);
}

int32_t gen_mbcount_over(const char* text, int32_t limit) {
  return mb_number(text, limit, 2, Field::count);
}

int32_t gen_mbclen_last(const char* text, int32_t limit) {
  return mb_number(text, limit, 0, Field::length);
}

int32_t gen_mbclen_fit(const char* text, int32_t limit) {
  return mb_number(text, limit, 1, Field::length);
}

int32_t gen_mbclen_over(const char* text, int32_t limit) {
  return mb_number(text, limit, 2, Field::length);
}

int32_t gen_wcslen16(const char16_t* text) {
  if (text == nullptr) return 0;
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* gen_mbreverse(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  const uint64_t bytes = std::strlen(text);
  auto* wide = static_cast<wchar_t*>(gen_calloc_hook(bytes + 1, sizeof(wchar_t)));
  std::mbstate_t state{};
  const char* source = text;
  size_t characters = std::mbsrtowcs(wide, &source, bytes + 1, &state);
  char* reversed = nullptr;
  if (characters != 0 && characters != conversion_failed) {
    std::reverse(wide, wide + characters);
    // The last byte stays 0 even when the characters fill every byte before it.
    reversed = static_cast<char*>(gen_calloc_hook(1, bytes + 1));
    const wchar_t* back = wide;
    state = std::mbstate_t{};
    size_t written = std::wcsrtombs(reversed, &back, bytes, &state);
    if (written == 0 || written == conversion_failed) {
      gen_free_hook(reversed);
      reversed = nullptr;
    }
  }
  gen_free_hook(wide);
  return reversed;
}
