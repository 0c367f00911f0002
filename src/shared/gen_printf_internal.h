// Conversion state and steps shared by the formatting engine's source files.
#pragma once

#include <cstdint>

#include "shared/gen_printf.h"

/// Precision value that stands for "none given".
inline constexpr int32_t fmt_no_precision = -32000;

/// Error codes of the checked mode; conversion steps return them negated.
inline constexpr int fmt_error_percent_n = 1;
inline constexpr int fmt_error_null_string = 2;
inline constexpr int fmt_error_wide_char = 3;

/// State of one conversion, built afresh on the engine's stack for every '%'.
struct fmt_spec {
  int32_t width;
  int32_t precision;
  void* user_data;
  gen_char_callback callback;
  int32_t inner_zeros;
  uint8_t zero_pad;
  uint8_t left_adjust;
  uint8_t sign_char;
  uint8_t alternate;
  uint8_t is_string;
  uint8_t is_single_char;
  uint8_t wide;
  uint8_t is_64bit;
  uint8_t long_double;
  uint8_t is_short;
  uint8_t is_char;
  char conversion;
};

/// c in lower case when it is an ASCII capital; the locale plays no part.
inline char fmt_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
/// The sixteen hexadecimal digits in the case asked for.
inline const char* fmt_hex_digits(bool upper) {
  return upper ? "0123456789ABCDEF" : "0123456789abcdef";
}

/// Length of text, at most limit, reading no byte past the limit.
inline int64_t fmt_bounded_length(const char* text, int64_t limit) {
  int64_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

/// Hands one output byte to the callback of spec (nothing when there is none).
void fmt_emit(const fmt_spec& spec, char byte);
/// Emits count copies of byte.
void fmt_emit_repeat(const fmt_spec& spec, char byte, int64_t count);
/// Emits the bytes of a NUL-terminated text.
void fmt_emit_text(const fmt_spec& spec, const char* text);

/// Writes the prepared text of a conversion as a padded field; returns its length, or
/// -fmt_error_wide_char when a wide character cannot be converted.
int64_t fmt_put_field(const char* text, fmt_spec& spec);
/// Takes a double (a long double for "L") and writes a floating-point conversion; returns
/// the field length.
int64_t fmt_put_float(fmt_spec& spec, va_list* args);
/// Makes the decimal digits of |value| into out (NUL-terminated, at most 18 digits) and
/// returns the decimal exponent X, so that |value| = 0.d1d2... x 10^X.
int gen_fmt_digits(char* out, double value, int64_t wanted, bool fixed_point);
