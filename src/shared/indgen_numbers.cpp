// Text-to-integer parsers with fixed prefix rules and exact errno and end-pointer results.
#include <cerrno>
#include <cstdint>

#include "indgen.h"

namespace {

// The two families differ only where the 64-bit parsers keep their historical rules.
struct Dialect {
  // Applied only to the characters before the sign, so in "- 5" the blank after the minus stops
  // the scan and no number is found.
  bool (*is_space)(char c);
  // A "0x" prefix without a hexadecimal digit after it still reads as the number 0.
  bool bare_prefix_is_zero;
};

// The 64-bit parsers skip backspace too.
bool is_space_wide(char c) { return c == ' ' || (c >= '\b' && c <= '\r'); }

bool is_space_standard(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr Dialect standard_dialect{is_space_standard, true};
constexpr Dialect wide_dialect{is_space_wide, false};

struct Scan {
  // The value without its sign, kept modulo 2^64, so it means nothing once overflow is set.
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  bool rejected = false;
  // Just past the last digit used, or the start of the text when no number was found.
  const char* end = nullptr;
};

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 lies above the largest base, 36, so the terminating zero and punctuation end the digit
  // loop.
  return 99;
}

bool has_hex_prefix(const char* p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }

// Leaves errno alone and checks only the 64-bit range; each caller applies its own limits and the
// sign.
Scan scan_number(const char* text, int base, const Dialect& dialect) {
  Scan scan;
  scan.end = text;
  if (base != 0 && (base < 2 || base > 36)) {
    scan.rejected = true;
    return scan;
  }
  const char* p = text;
  while (dialect.is_space(*p)) ++p;
  if (*p == '-' || *p == '+') scan.negative = *p++ == '-';
  const char* prefix = nullptr;
  if ((base == 0 || base == 16) && has_hex_prefix(p)) {
    prefix = p;
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = *p == '0' ? 8 : 10;
  }
  const uint64_t ubase = static_cast<uint64_t>(base);
  const char* digits = p;
  for (int d = digit_value(*p); d < base; d = digit_value(*++p)) {
    uint64_t udigit = static_cast<uint64_t>(d);
    // Tested before the multiplication, which would wrap. In base 10, 1844674407370955161 may
    // still take a 5 but not a 6. The loop runs on after an overflow so that the end still lands
    // behind the last digit.
    if (scan.magnitude > (UINT64_MAX - udigit) / ubase) scan.overflow = true;
    scan.magnitude = scan.magnitude * ubase + udigit;
  }
  if (p != digits) {
    scan.end = p;
  } else if (prefix != nullptr && dialect.bare_prefix_is_zero) {
    // For "0xg" the end is placed after the 0; with the flag off it stays at the start of the
    // text.
    scan.end = prefix + 1;
  }
  return scan;
}

void store_end(char** end, const char* at) {
  if (end != nullptr) *end = const_cast<char*>(at);
}

// errno is written only on failure, so a caller that wants to test it must clear it first.
Scan scan_checked(const char* text, char** end, int base, const Dialect& dialect) {
  Scan scan = scan_number(text, base, dialect);
  store_end(end, scan.end);
  if (scan.rejected) errno = EINVAL;
  return scan;
}

Scan scan_64(const char* text, char** end, int base, const char* null_message) {
  if (text == nullptr) {
    gen_fatal(1, "%s", null_message);
    store_end(end, nullptr);
    return Scan{.rejected = true};
  }
  return scan_checked(text, end, base, wide_dialect);
}

}  // namespace

// The range check looks at the magnitude before the sign is applied: "-1" gives 4294967295 without
// an error, while "-4294967296" is out of range.
uint32_t gen_strtoul(const char* text, char** end, int base) {
  if (text == nullptr) {
    store_end(end, nullptr);
    return 0;
  }
  Scan scan = scan_checked(text, end, base, standard_dialect);
  if (scan.rejected) return 0;
  if (scan.overflow || scan.magnitude > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  uint32_t value = static_cast<uint32_t>(scan.magnitude);
  return scan.negative ? 0u - value : value;
}

// Reinterprets the 32 bits instead of clamping to the signed range: "4294967295" gives -1, and so
// does an overflow, which also sets ERANGE.
int32_t gen_strtoi(const char* text, char** end, int base) {
  return static_cast<int32_t>(gen_strtoul(text, end, base));
}

int64_t gen_strtoll(const char* text, char** end, int base) {
  Scan scan = scan_64(text, end, base, "gen_strtoll(): str is NULL");
  if (scan.rejected) return 0;
  // A negative number may reach 2^63, one more than a positive one.
  const uint64_t limit = scan.negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  if (scan.overflow || scan.magnitude > limit) {
    errno = ERANGE;
    return scan.negative ? INT64_MIN : INT64_MAX;
  }
  return static_cast<int64_t>(scan.negative ? 0 - scan.magnitude : scan.magnitude);
}

uint64_t gen_strtoull(const char* text, char** end, int base) {
  Scan scan = scan_64(text, end, base, "gen_strtoull(): str is NULL");
  if (scan.rejected) return 0;
  if (scan.overflow) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  // "-1" wraps to UINT64_MAX, the same value as an overflow; only errno tells the two apart.
  return scan.negative ? 0 - scan.magnitude : scan.magnitude;
}

int64_t gen_llabs(int64_t value) {
  // Negating in unsigned arithmetic keeps the most negative value as it is, without overflow.
  return value < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}
