// Conversion state, output sink and steps shared by the formatting engine's source files.
#pragma once

#include <cstdint>
#include <cstring>

#include "shared/gen_printf.h"

/// Precision value that stands for "none given".
inline constexpr int32_t fmt_no_precision = -32000;

/// What a null format or a null string prints.
inline constexpr char fmt_null_text[] = "(null)";

/// Error codes of the checked mode; conversion steps return them negated.
inline constexpr int fmt_error_percent_n = 1;
inline constexpr int fmt_error_null_string = 2;
inline constexpr int fmt_error_wide_char = 3;

/// Where the engine's output goes: a caller's character callback, a bounded buffer that
/// takes whole runs of bytes at once, or nowhere (a measuring pass).
struct fmt_sink {
  gen_char_callback callback;
  void* user_data;
  char* cursor;
  uint64_t room;
  bool measuring;
};

/// A sink that hands every byte to callback; a measuring one when callback is null.
inline fmt_sink fmt_callback_sink(gen_char_callback callback, void* user_data) {
  return {callback, user_data, nullptr, 0, callback == nullptr};
}
/// A sink that stores into buffer while room remains and drops the rest.
inline fmt_sink fmt_buffer_sink(char* buffer, uint64_t room) {
  return {nullptr, nullptr, buffer, room, false};
}

/// Hands each byte to the sink's callback, as a signed char widened to int.
void fmt_call_each(const fmt_sink& sink, const char* bytes, uint64_t count);
/// Hands count copies of byte to the sink's callback.
void fmt_call_repeat(const fmt_sink& sink, char byte, int64_t count);

/// Copies count bytes, one to two words of them, as a first and a last word that may
/// overlap.
template <typename Word>
inline void fmt_copy_words(char* to, const char* from, uint64_t count) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + count - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + count - sizeof tail, &tail, sizeof tail);
}

/// Copies count bytes; the short runs that fields are made of go without a call.
inline void fmt_copy(char* to, const char* from, uint64_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    fmt_copy_words<uint64_t>(to, from, count);
  } else if (count >= 4) {
    fmt_copy_words<uint32_t>(to, from, count);
  } else if (count != 0) {
    const char first = from[0];
    const char middle = from[count / 2];
    const char last = from[count - 1];
    to[0] = first;
    to[count / 2] = middle;
    to[count - 1] = last;
  }
}

/// Stores count copies of byte, short runs without a call.
inline void fmt_fill(char* to, char byte, uint64_t count) {
  if (count > 16) {
    std::memset(to, byte, count);
    return;
  }
  const uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(byte);
  if (count >= 8) {
    std::memcpy(to, &pattern, 8);
    std::memcpy(to + count - 8, &pattern, 8);
  } else if (count >= 4) {
    std::memcpy(to, &pattern, 4);
    std::memcpy(to + count - 4, &pattern, 4);
  } else if (count != 0) {
    to[0] = byte;
    to[count / 2] = byte;
    to[count - 1] = byte;
  }
}

/// Emits byte unless it is 0, without a branch on it for a buffer: the byte is stored
/// either way and the cursor moves past it only when it counts, so a 0 left there is
/// overwritten by the next byte or the terminator.
inline void fmt_emit_optional(fmt_sink& sink, char byte) {
  if (sink.callback != nullptr) {
    if (byte != 0) fmt_call_each(sink, &byte, 1);
    return;
  }
  if (sink.room == 0) return;
  *sink.cursor = byte;
  const uint64_t counted = byte != 0 ? 1 : 0;
  sink.cursor += counted;
  sink.room -= counted;
}

/// Room for what fmt_emit_made makes at once: the 22 octal digits of a 64-bit value.
inline constexpr uint64_t fmt_made_max = 32;

/// Emits count bytes: as one copy into a buffer, byte by byte to a callback.
inline void fmt_emit_bytes(fmt_sink& sink, const char* bytes, uint64_t count) {
  if (sink.callback != nullptr) return fmt_call_each(sink, bytes, count);
  const uint64_t stored = count < sink.room ? count : sink.room;
  fmt_copy(sink.cursor, bytes, stored);
  sink.cursor += stored;
  sink.room -= stored;
}

/// Emits the count bytes (at most fmt_made_max) that make(to) writes: straight into the
/// buffer while it has room for all of them, else through a copy on the stack.
template <typename Make>
inline void fmt_emit_made(fmt_sink& sink, uint64_t count, Make make) {
  if (sink.callback == nullptr && count <= sink.room) {
    make(sink.cursor);
    sink.cursor += count;
    sink.room -= count;
    return;
  }
  char staged[fmt_made_max];
  make(staged);
  fmt_emit_bytes(sink, staged, count);
}

/// Emits count copies of byte (nothing for a count of 0 or below).
inline void fmt_emit_repeat(fmt_sink& sink, char byte, int64_t count) {
  if (count <= 0) return;
  if (sink.callback != nullptr) return fmt_call_repeat(sink, byte, count);
  const auto wanted = static_cast<uint64_t>(count);
  const uint64_t stored = wanted < sink.room ? wanted : sink.room;
  fmt_fill(sink.cursor, byte, stored);
  sink.cursor += stored;
  sink.room -= stored;
}

inline void fmt_emit(fmt_sink& sink, char byte) {
  if (sink.callback != nullptr) return fmt_call_each(sink, &byte, 1);
  if (sink.room == 0) return;
  *sink.cursor++ = byte;
  --sink.room;
}

/// State of one conversion, built afresh on the engine's stack for every '%'. The output
/// goes to the engine's sink rather than to a copy of its callback, so that a bounded
/// buffer can take whole runs at once.
struct fmt_spec {
  int32_t width;
  int32_t precision;
  fmt_sink* sink;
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
constexpr const char* fmt_hex_digits(bool upper) {
  return upper ? "0123456789ABCDEF" : "0123456789abcdef";
}

/// Length of text, at most limit, reading no byte past the limit.
inline int64_t fmt_bounded_length(const char* text, int64_t limit) {
  int64_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

/// Writes the decimal digits of value, at least min_digits of them, ending just before end
/// (two at a time from a table); returns the first digit. A value of 0 with min_digits 0
/// makes no digit.
char* fmt_decimal_backwards(char* end, uint64_t value, int min_digits);

/// Writes the prepared text of a conversion as a padded field; returns its length, or
/// -fmt_error_wide_char when a wide character cannot be converted.
int64_t fmt_put_field(const char* text, fmt_spec& spec);
/// The number field of length bytes of text (an optional sign, then the digits).
int64_t fmt_put_number(const char* text, int64_t length, fmt_spec& spec);
/// The number field of magnitude in base 8, 10 or 16 behind sign (0 for none); a magnitude
/// of 0 makes no digit, so that the field writer decides whether "0" shows.
int64_t fmt_put_integer(fmt_spec& spec, uint64_t magnitude, char sign, unsigned base);
/// Takes a double (a long double for "L") and writes a floating-point conversion; returns
/// the field length.
int64_t fmt_put_float(fmt_spec& spec, va_list* args);
/// Makes the decimal digits of |value| into out (NUL-terminated, at most 18 digits) and
/// returns the decimal exponent X, so that |value| = 0.d1d2... x 10^X.
int gen_fmt_digits(char* out, double value, int64_t wanted, bool fixed_point);
/// Formats to sink; the engine behind every front-end.
int fmt_format(fmt_sink& sink, const char* format, va_list* args, int* error_code);
