// Format scanning, the integer, character and string conversions, and the field writer.
#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>

#include "shared/gen_printf_internal.h"

namespace {

constexpr char kNullText[] = "(null)";

bool has_precision(const fmt_spec& spec) { return spec.precision >= 0; }

// Bytes of one 16-bit character in the current locale, -1 when it has none. The restartable
// form keeps the conversion state on our stack, so calls stay independent.
int wide_char_bytes(char16_t character, char* out) {
  std::mbstate_t state{};
  size_t n = std::wcrtomb(out, static_cast<wchar_t>(character), &state);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(n);
}

// Bytes of a wide text that fit within the precision, converted one character at a time;
// emits them when asked. -fmt_error_wide_char when a character cannot be converted.
int64_t wide_text_bytes(const fmt_spec& spec, const char16_t* text, bool emit) {
  int64_t total = 0;
  for (; *text != 0; ++text) {
    if (has_precision(spec) && total >= spec.precision) break;
    char bytes[MB_LEN_MAX];
    int n = wide_char_bytes(*text, bytes);
    if (n < 0) return -fmt_error_wide_char;
    if (has_precision(spec) && total + n > spec.precision) break;
    if (emit)
      for (int i = 0; i < n; ++i) fmt_emit(spec, bytes[i]);
    total += n;
  }
  return total;
}

// The parts of a field around its body.
struct FieldLayout {
  char sign;
  char prefix[3];
  int64_t zeros;
  int64_t body_length;
};

// Pads and emits a field whose body emit_body writes; returns the field length.
template <typename EmitBody>
int64_t write_field(const fmt_spec& spec, const FieldLayout& field, EmitBody emit_body) {
  int64_t length = (field.sign != 0 ? 1 : 0) + static_cast<int64_t>(std::strlen(field.prefix)) +
                   field.zeros + field.body_length;
  int64_t total = std::max<int64_t>(spec.width, length);
  if (spec.callback == nullptr) return total;
  int64_t padding = total - length;
  if (!spec.left_adjust && !spec.zero_pad) fmt_emit_repeat(spec, ' ', padding);
  if (field.sign != 0) fmt_emit(spec, field.sign);
  fmt_emit_text(spec, field.prefix);
  fmt_emit_repeat(spec, '0', field.zeros + (spec.zero_pad ? padding : 0));
  emit_body();
  if (spec.left_adjust) fmt_emit_repeat(spec, ' ', padding);
  return total;
}

int64_t put_single_char(const char* text, const fmt_spec& spec) {
  if (!spec.wide) return write_field(spec, {0, "", 0, 1}, [&] { fmt_emit(spec, text[0]); });
  char bytes[MB_LEN_MAX];
  int n = wide_char_bytes(*reinterpret_cast<const char16_t*>(text), bytes);
  if (n < 0) return -fmt_error_wide_char;
  return write_field(spec, {0, "", 0, n}, [&] {
    for (int i = 0; i < n; ++i) fmt_emit(spec, bytes[i]);
  });
}

int64_t put_string(const char* text, bool wide_text, const fmt_spec& spec) {
  if (wide_text) {
    const auto* wide = reinterpret_cast<const char16_t*>(text);
    int64_t length = wide_text_bytes(spec, wide, false);
    if (length < 0) return length;
    return write_field(spec, {0, "", 0, length}, [&] { wide_text_bytes(spec, wide, true); });
  }
  int64_t length = has_precision(spec) ? fmt_bounded_length(text, spec.precision)
                                       : static_cast<int64_t>(std::strlen(text));
  return write_field(spec, {0, "", 0, length}, [&] {
    for (int64_t i = 0; i < length; ++i) fmt_emit(spec, text[i]);
  });
}

// text holds an optional sign and the digits; a hexadecimal floating-point number also its
// exponent, in front of whose mark the inner zeros go.
int64_t put_number(const char* text, fmt_spec& spec) {
  FieldLayout field{0, "", 0, 0};
  if (*text == '-' || *text == '+' || *text == ' ') field.sign = *text++;
  if (spec.alternate) {
    field.prefix[0] = '0';
    if (fmt_ascii_lower(spec.conversion) != 'o') field.prefix[1] = spec.conversion;
  }
  int64_t minimum = 1;
  if (has_precision(spec)) {
    minimum = spec.precision;
    spec.zero_pad = 0;
  }
  field.body_length = static_cast<int64_t>(std::strlen(text)) + spec.inner_zeros;
  field.zeros = std::max<int64_t>(minimum - field.body_length, 0);
  const char mark = static_cast<char>(spec.conversion - 8);
  return write_field(spec, field, [&] {
    for (const char* p = text; *p != 0; ++p) {
      if (*p == mark) fmt_emit_repeat(spec, '0', spec.inner_zeros);
      fmt_emit(spec, *p);
    }
  });
}

void reset_spec(fmt_spec& spec, void* user_data, gen_char_callback callback) {
  spec = fmt_spec{};
  spec.precision = fmt_no_precision;
  spec.user_data = user_data;
  spec.callback = callback;
}

// Decimal digits, saturating instead of overflowing on absurd counts.
const char* scan_number(const char* format, int32_t& out) {
  int64_t value = 0;
  for (; *format >= '0' && *format <= '9'; ++format)
    value = std::min<int64_t>(value * 10 + (*format - '0'), INT32_MAX);
  out = static_cast<int32_t>(value);
  return format;
}

const char* scan_flags(const char* format, fmt_spec& spec) {
  for (;; ++format) {
    switch (*format) {
      case '-':
        spec.left_adjust = 1;
        break;
      case '+':
        spec.sign_char = '+';
        break;
      case ' ':
        if (spec.sign_char == 0) spec.sign_char = ' ';
        break;
      case '0':
        spec.zero_pad = 1;
        break;
      case '#':
        spec.alternate = 1;
        break;
      default:
        return format;
    }
  }
}

const char* scan_width(const char* format, fmt_spec& spec, va_list* args) {
  if (*format != '*') return scan_number(format, spec.width);
  int value = va_arg(*args, int);
  if (value < 0) {
    spec.left_adjust = 1;
    value = value == INT_MIN ? INT_MAX : -value;
  }
  spec.width = value;
  return format + 1;
}

const char* scan_precision(const char* format, fmt_spec& spec, va_list* args) {
  if (*format != '.') return format;
  ++format;
  if (*format != '*') return scan_number(format, spec.precision);
  int value = va_arg(*args, int);
  spec.precision = value < 0 ? fmt_no_precision : value;
  return format + 1;
}

const char* skip_spaces(const char* format) {
  while (*format == ' ') ++format;
  return format;
}

const char* scan_length(const char* format, fmt_spec& spec) {
  switch (*format) {
    case 'l':
      spec.wide = 1;
      if (*++format == 'l') {
        spec.is_64bit = 1;
        ++format;
      }
      return format;
    case 'L':
      spec.long_double = 1;
      spec.is_64bit = 1;
      return format + 1;
    case 'j':
    case 'z':
    case 't':
      spec.is_64bit = 1;
      return format + 1;
    case 'I':
      spec.is_64bit = 1;
      return format[1] == '6' && format[2] == '4' ? format + 3 : format + 1;
    case 'h':
      if (format[1] == 'h') {
        spec.is_char = 1;
        return format + 2;
      }
      spec.is_short = 1;
      return format + 1;
    default:
      return format;
  }
}

int64_t take_signed(const fmt_spec& spec, va_list* args) {
  if (spec.is_64bit) return va_arg(*args, long long);
  int value = va_arg(*args, int);
  if (spec.is_char) return static_cast<int8_t>(value);
  if (spec.is_short) return static_cast<int16_t>(value);
  return value;
}

uint64_t take_unsigned(const fmt_spec& spec, va_list* args) {
  if (spec.is_64bit) return va_arg(*args, unsigned long long);
  unsigned value = va_arg(*args, unsigned);
  if (spec.is_char) return value & 0xFFu;
  if (spec.is_short) return value & 0xFFFFu;
  return value;
}

// Digits are made backwards; a value of 0 makes none (the field writer prints the "0").
int64_t put_integer(fmt_spec& spec, uint64_t magnitude, char sign, unsigned base) {
  char text[32];  // a sign and the 22 octal digits of a 64-bit value
  char* p = text + sizeof text;
  *--p = 0;
  const char* digits = fmt_hex_digits(spec.conversion == 'X');
  for (; magnitude != 0; magnitude /= base) *--p = digits[magnitude % base];
  if (sign != 0) *--p = sign;
  return fmt_put_field(p, spec);
}

int64_t put_signed(fmt_spec& spec, va_list* args) {
  int64_t value = take_signed(spec, args);
  spec.alternate = 0;
  if (value < 0) return put_integer(spec, 0 - static_cast<uint64_t>(value), '-', 10);
  return put_integer(spec, static_cast<uint64_t>(value), static_cast<char>(spec.sign_char), 10);
}

int64_t put_unsigned(fmt_spec& spec, uint64_t value) {
  char kind = fmt_ascii_lower(spec.conversion);
  if (kind == 'u') {
    spec.alternate = 0;
    return put_integer(spec, value, 0, 10);
  }
  if (value == 0 && !(kind == 'o' && spec.precision == 0)) spec.alternate = 0;
  return put_integer(spec, value, 0, kind == 'o' ? 8 : 16);
}

int64_t put_pointer(fmt_spec& spec, va_list* args) {
  auto value = reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
  spec.conversion = spec.conversion == 'P' ? 'X' : 'x';
  return put_unsigned(spec, value);
}

int64_t put_char(fmt_spec& spec, va_list* args) {
  int value = va_arg(*args, int);
  spec.is_single_char = 1;
  if (spec.wide) {
    char16_t wide = static_cast<char16_t>(value & 0xFFFF);
    return fmt_put_field(reinterpret_cast<const char*>(&wide), spec);
  }
  const char text[2] = {static_cast<char>(value), 0};
  return fmt_put_field(text, spec);
}

int64_t put_string_arg(fmt_spec& spec, va_list* args, bool checked) {
  const char* text = spec.wide ? reinterpret_cast<const char*>(va_arg(*args, const char16_t*))
                               : va_arg(*args, const char*);
  if (text == nullptr && checked) return -fmt_error_null_string;
  spec.is_string = 1;
  spec.zero_pad = 0;
  return fmt_put_field(text, spec);
}

// "%n" would write through its argument; no caller needs the count, so nothing is stored.
int64_t put_count(va_list* args, bool checked) {
  (void)va_arg(*args, void*);
  return checked ? -fmt_error_percent_n : 0;
}

int64_t put_literal(fmt_spec& spec) {
  const char text[2] = {spec.conversion, 0};
  spec.is_single_char = 1;
  spec.wide = 0;
  return fmt_put_field(text, spec);
}

// The conversion's length, or a negated error code.
int64_t convert(fmt_spec& spec, va_list* args, bool checked) {
  switch (fmt_ascii_lower(spec.conversion)) {
    case 'd':
    case 'i':
      return put_signed(spec, args);
    case 'u':
    case 'o':
    case 'x':
      return put_unsigned(spec, take_unsigned(spec, args));
    case 'p':
      return put_pointer(spec, args);
    case 'c':
      return put_char(spec, args);
    case 's':
      return put_string_arg(spec, args, checked);
    case 'n':
      return put_count(args, checked);
    case 'a':
    case 'e':
    case 'f':
    case 'g':
      return fmt_put_float(spec, args);
    default:
      return put_literal(spec);
  }
}

}  // namespace

void fmt_emit(const fmt_spec& spec, char byte) {
  if (spec.callback != nullptr) spec.callback(static_cast<signed char>(byte), spec.user_data);
}

void fmt_emit_repeat(const fmt_spec& spec, char byte, int64_t count) {
  for (int64_t i = 0; i < count; ++i) fmt_emit(spec, byte);
}

void fmt_emit_text(const fmt_spec& spec, const char* text) {
  for (; *text != 0; ++text) fmt_emit(spec, *text);
}

int64_t fmt_put_field(const char* text, fmt_spec& spec) {
  bool wide_text = spec.is_string && spec.wide;
  if (text == nullptr) {
    text = kNullText;
    wide_text = false;
  }
  if (spec.is_single_char) return put_single_char(text, spec);
  if (spec.is_string) return put_string(text, wide_text, spec);
  return put_number(text, spec);
}

int gen_printf_engine(void* user_data, gen_char_callback callback, const char* format,
                      va_list* args, int* error_code) {
  if (format == nullptr) format = kNullText;
  int64_t count = 0;
  while (*format != 0) {
    if (*format != '%') {
      if (callback != nullptr) callback(static_cast<signed char>(*format), user_data);
      ++format;
      ++count;
      continue;
    }
    fmt_spec spec;
    reset_spec(spec, user_data, callback);
    format = scan_flags(format + 1, spec);
    format = skip_spaces(scan_width(format, spec, args));
    format = skip_spaces(scan_precision(format, spec, args));
    format = scan_length(format, spec);
    if (*format == 0) break;
    if (spec.left_adjust) spec.zero_pad = 0;
    spec.conversion = *format++;
    int64_t produced = convert(spec, args, error_code != nullptr);
    if (produced < 0) {
      if (error_code != nullptr) *error_code = static_cast<int>(-produced);
      return -1;
    }
    count += produced;
  }
  return static_cast<int>(count);
}

int gen_vprintf_cb(void* user_data, gen_char_callback callback, const char* format, va_list args) {
  va_list local;
  va_copy(local, args);
  int count = gen_printf_engine(user_data, callback, format, &local, nullptr);
  va_end(local);
  return count;
}

char16_t* fmt_store_wchar(char16_t* slot, unsigned character) {
  if (slot == nullptr) return nullptr;
  *slot = static_cast<char16_t>(character & 0xFFFF);
  return slot + 1;
}
