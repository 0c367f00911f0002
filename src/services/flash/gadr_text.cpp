// Reading target addresses from text and writing them as hexadecimal.
#include <algorithm>
#include <cstring>

#include "services/flash/gadr.h"
#include "services/flash/gadr_internal.h"
#include "shared/gen_printf.h"
#include "shared/genout.h"
#include "shared/indgen.h"

using namespace gadr_detail;

namespace {

constexpr int32_t kScratchSlots = 8;
constexpr uint64_t kFormatBufferSize = 56;
constexpr uint64_t kStrBufferSize = 32;
constexpr size_t kParseWorkSize = 32;
constexpr int kLowDigits = 8;

/// The value 0-15 of a hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads up to kLowDigits hexadecimal digits at *cursor into *value; the number read.
int read_hex_word(const char** cursor, uint32_t* value) {
  int count = 0;
  *value = 0;
  for (int digit; count < kLowDigits && (digit = hex_value(**cursor)) >= 0; ++count, ++*cursor) {
    *value = (*value << 4) | static_cast<uint32_t>(digit);
  }
  return count;
}

/// The "0x" number of more than 8 digits after text + 2: the low 8 digits into lo, the rest
/// into hi; returns the end. digits and separators were counted over the whole number.
const char* parse_long_hex(gadr* dst, const char* text, size_t digits, size_t separators) {
  const char* body = text + 2;
  char work[kParseWorkSize] = {};
  strncpy(work, body, kParseWorkSize - 1);
  // The copy holds at most 31 characters: a longer number is cut there, never read past it.
  const size_t copied = strlen(work);
  char high[kParseWorkSize] = {};
  memcpy(high, work, std::min(digits - kLowDigits, copied));
  dst->hi = gen_strtoul(high, nullptr, 16);
  char* end = nullptr;
  dst->lo = gen_strtoul(work + std::min(digits - kLowDigits + separators, copied), &end, 16);
  return body + (end - work);
}

/// Writes the "0x" text of the format with its arguments into buffer (GADR_FORMAT_SIZE).
template <typename... Args>
void put(char* buffer, const char* format, Args... args) {
  gen_snprintf(buffer, GADR_FORMAT_SIZE, format, args...);
}

/// The low 8 * bytes bits of v, bytes 1 to 4.
uint32_t low_bytes(uint32_t v, int bytes) {
  return bytes >= 4 ? v : v & ((1u << (8 * bytes)) - 1);
}

/// Formats by the mode into a scratch buffer of kStrBufferSize bytes; short drops leading zeros.
char* mode_text(const gadr* a, bool short_form) {
  char* buffer = static_cast<char*>(gen_scratchbuf(kScratchSlots, kStrBufferSize));
  const unsigned offset = offset_of(a);
  const unsigned segment = segment_of(a);
  switch (gadr_mode) {
    case GADR_MODE_16BIT_16SEG:
      if (segment != 0) {
        gen_snprintf(buffer, kStrBufferSize, short_form ? "0x%x%04x" : "0x%04x%04x", segment,
                     offset);
        break;
      }
      [[fallthrough]];
    case GADR_MODE_16BIT:
      gen_snprintf(buffer, kStrBufferSize, short_form ? "0x%x" : "0x%04x", offset);
      break;
    case GADR_MODE_32BIT:
      gen_snprintf(buffer, kStrBufferSize, short_form ? "0x%x" : "0x%08x", a->lo);
      break;
    default:
      if (short_form && a->hi == 0) {
        gen_snprintf(buffer, kStrBufferSize, "0x%x", a->lo);
      } else {
        gen_snprintf(buffer, kStrBufferSize, short_form ? "0x%x_%08x" : "0x%08x_%08x", a->hi,
                     a->lo);
      }
      break;
  }
  return buffer;
}

}  // namespace

const char* gadr_parse(gadr* dst, const char* text, char separator) {
  if (text == nullptr) {
    gadr_set_none(dst);
    return nullptr;
  }
  if (text[0] == '0' && text[1] == 'x') {
    const char sep = separator != '\0' ? separator : '_';
    size_t digits = 0;
    size_t separators = 0;
    for (const char* p = text + 2; *p != '\0'; ++p) {
      if (*p == sep) {
        ++separators;
      } else if (hex_value(*p) >= 0) {
        ++digits;
      } else {
        break;
      }
    }
    if (digits > kLowDigits) return parse_long_hex(dst, text, digits, separators);
  }
  char* end = nullptr;
  dst->lo = gen_strtoul(text, &end, 0);
  dst->hi = 0;
  return end;
}

const char* gadr_scan_hex(const char* text, uint32_t* lo, uint32_t* hi) {
  *lo = 0;
  *hi = 0;
  if (text == nullptr) return nullptr;
  const char* p = text;
  while (*p == ' ' || (*p >= 8 && *p <= 13)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t first = 0;
  const int k = read_hex_word(&p, &first);
  *lo = first;
  if (k != kLowDigits) return p;
  if (*p == '_') ++p;
  if (!gen_isalnum(*p)) return p;
  uint32_t second = 0;
  const int j = read_hex_word(&p, &second);
  const uint64_t value = (uint64_t{first} << (4 * j)) | second;
  *lo = static_cast<uint32_t>(value);
  *hi = static_cast<uint32_t>(value >> 32);
  return p;
}

const char* gadr_scan(const char* text, unsigned scale, gadr* dst) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  const char* end = gadr_scan_hex(text, &lo, &hi);
  const bool narrow = gadr_mode == GADR_MODE_16BIT || gadr_mode == GADR_MODE_16BIT_16SEG ||
                      gadr_mode == GADR_MODE_32BIT;
  // A scale of 0 would divide by zero: it is refused like any scale the mode cannot apply.
  if (scale == 0 || (!narrow && scale != 1)) {
    gen_error("[gadr_scan]: illegal scale factor");
    scale = 1;
  }
  if (!narrow) {
    dst->lo = lo;
    dst->hi = hi;
    return end;
  }
  dst->lo = lo / scale;
  if (gadr_mode != GADR_MODE_32BIT) dst->lo &= kOffsetMask;
  dst->hi = 0;
  return end;
}

bool gadr_scan_advance(const char** cursor, unsigned scale, gadr* dst) {
  const char* old = *cursor;
  *cursor = gadr_scan(old, scale, dst);
  return *cursor != old;
}

void gadr_format(const gadr* a, char* buffer, int width, char separator) {
  const uint32_t h = a->hi;
  const uint32_t l = a->lo;
  const bool with_sep = separator != '\0';
  if (width <= 4 && h != 0) width = 0;
  if (width == 0) {
    if (h == 0) {
      put(buffer, "%#x", l);
    } else if (with_sep) {
      put(buffer, "0x%x%c%08x", h, separator, l);
    } else {
      put(buffer, "0x%x%08x", h, l);
    }
  } else if (width >= 1 && width <= 4) {
    put(buffer, "0x%0*x", 2 * width, low_bytes(l, width));
  } else if (width >= 5 && width <= 8) {
    const int high_width = width - 4;
    if (with_sep) {
      put(buffer, "0x%0*x%c%08x", 2 * high_width, low_bytes(h, high_width), separator, l);
    } else {
      put(buffer, "0x%0*x%08x", 2 * high_width, low_bytes(h, high_width), l);
    }
  } else if (with_sep) {
    put(buffer, "0x%08x%c%08x", h, separator, l);
  } else {
    put(buffer, "0x%08x%08x", h, l);
  }
}

char* gadr_format_new(const gadr* a, int width) {
  char* buffer = static_cast<char*>(gen_calloc_hook(1, kFormatBufferSize));
  gadr_format(a, buffer, width, '\0');
  return buffer;
}

char* gadr_format_tmp(const gadr* a, int width, char separator) {
  char* buffer = static_cast<char*>(gen_scratchbuf(kScratchSlots, kFormatBufferSize));
  gadr_format(a, buffer, width, separator);
  return buffer;
}

const char* gadr_hex_str(const gadr* a, int width, char separator) {
  if (width == 0 && a->lo == 0 && a->hi == 0) return "0x0";
  return gadr_format_tmp(a, width, separator);
}

char* gadr_to_str(const gadr* a) { return mode_text(a, false); }

char* gadr_to_short_str(const gadr* a) { return mode_text(a, true); }
