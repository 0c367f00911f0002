// Format scanning and the conversions that take the arguments.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>

#include "shared/gen_printf_internal.h"

namespace {

// Characters that can follow '%' as a flag, a width, a precision or a length modifier (or
// end the format); after any other, the character itself is the conversion.
constexpr std::array<bool, 256> kSpecStart = [] {
  std::array<bool, 256> table{};
  table[0] = true;
  for (char c : std::string_view("-+ #*.0123456789lLjztIh")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The end of the literal text at format: its '%' or its NUL. Short runs, as between two
// conversions, are looked at here; the C library searches a long one faster.
const char* literal_end(const char* format) {
  // Running out of this loop means that none of the eight characters was a NUL, so strcspn starts
  // inside the text.
  for (int i = 0; i < 8; ++i, ++format)
    if (*format == 0 || *format == '%') return format;
  return format + std::strcspn(format, "%");
}

void reset_spec(fmt_spec& spec, fmt_sink& sink) {
  spec = fmt_spec{};
  // 0 is a precision of its own, so an absent one needs a separate marker.
  spec.precision = fmt_no_precision;
  spec.sink = &sink;
}

// Decimal digits, saturating instead of overflowing on absurd counts.
const char* scan_number(const char* format, int32_t& out) {
  int64_t value = 0;
  // value is at most INT32_MAX before each step, so the 64-bit product cannot overflow. Without
  // digits the result is 0, which makes "%.f" ask for precision 0.
  for (; *format >= '0' && *format <= '9'; ++format)
    value = std::min<int64_t>(value * 10 + (*format - '0'), INT32_MAX);
  out = static_cast<int32_t>(value);
  return format;
}

// Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" gives zero_pad and
// then width 8.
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
        // A plus sign wins over a space in either order: '+' overwrites, while the space only
        // fills an empty sign_char.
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
  // A negative width argument means left adjustment with its absolute value: -6 acts like "%-6d".
  // INT_MIN has no positive counterpart in int, so it becomes INT_MAX.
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
  // A negative precision argument counts as no precision given, not as 0.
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
      // One l selects 16-bit text for c and s but leaves integer arguments at the size of int; the
      // second l makes them 64-bit.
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

// Flags, width, precision and length modifier, up to the conversion character.
const char* scan_spec(const char* format, fmt_spec& spec, va_list* args) {
  format = scan_flags(format, spec);
  format = skip_spaces(scan_width(format, spec, args));
  format = skip_spaces(scan_precision(format, spec, args));
  format = scan_length(format, spec);
  // This waits until the width is read, because a negative '*' argument can also set left_adjust.
  if (spec.left_adjust) spec.zero_pad = 0;
  return format;
}

int64_t take_signed(const fmt_spec& spec, va_list* args) {
  if (spec.is_64bit) return va_arg(*args, long long);
  // Variadic calls promote char and short to int, so the argument is fetched as int and then
  // narrowed: 300 under "hh" becomes 44.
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

int64_t put_signed(fmt_spec& spec, va_list* args) {
  int64_t value = take_signed(spec, args);
  spec.alternate = 0;
  // Arithmetic rather than a branch, which the sign of random values would mispredict
  // half of the time: mask is all ones for a negative value.
  const auto bits = static_cast<uint64_t>(value);
  const uint64_t mask = 0 - (bits >> 63);
  // For -5, bits ^ mask is 4, and subtracting all ones adds 1, giving 5. For a mask of 0 both
  // steps change nothing. The smallest int64_t gives 2^63, which fits because the result is
  // unsigned.
  const uint64_t magnitude = (bits ^ mask) - mask;
  const auto sign = static_cast<char>((uint64_t{'-'} & mask) | (spec.sign_char & ~mask));
  return fmt_put_integer(spec, magnitude, sign, 10);
}

int64_t put_unsigned(fmt_spec& spec, uint64_t value) {
  char kind = fmt_ascii_lower(spec.conversion);
  if (kind == 'u') {
    spec.alternate = 0;
    return fmt_put_integer(spec, value, 0, 10);
  }
  // A zero value drops the alternate form, so "%#x" prints no prefix for it. Octal with precision
  // 0 keeps it, since C requires "%#.0o" to print a single 0 there.
  if (value == 0 && !(kind == 'o' && spec.precision == 0)) spec.alternate = 0;
  return fmt_put_integer(spec, value, 0, kind == 'o' ? 8 : 16);
}

int64_t put_pointer(fmt_spec& spec, va_list* args) {
  auto value = reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
  // The conversion is rewritten before put_unsigned reads it, which then picks base 16; P keeps
  // its upper case as X.
  spec.conversion = spec.conversion == 'P' ? 'X' : 'x';
  return put_unsigned(spec, value);
}

int64_t put_char(fmt_spec& spec, va_list* args) {
  int value = va_arg(*args, int);
  spec.is_single_char = 1;
  if (spec.wide) {
    char16_t wide = static_cast<char16_t>(value & 0xFFFF);
    // No terminator follows this one unit, so the field must end after it; is_single_char says so.
    return fmt_put_field(reinterpret_cast<const char*>(&wide), spec);
  }
  const char text[2] = {static_cast<char>(value), 0};
  return fmt_put_field(text, spec);
}

int64_t put_string_arg(fmt_spec& spec, va_list* args, bool checked) {
  const char* text = spec.wide ? reinterpret_cast<const char*>(va_arg(*args, const char16_t*))
                               : va_arg(*args, const char*);
  // Checked mode reports a null string as an error; otherwise the null pointer goes on to
  // fmt_put_field.
  if (text == nullptr && checked) return -fmt_error_null_string;
  spec.is_string = 1;
  // The 0 flag has no effect on strings, so they are not padded with zeros.
  spec.zero_pad = 0;
  return fmt_put_field(text, spec);
}

// "%n" would write through its argument; no caller needs the count, so nothing is stored.
int64_t put_count(va_list* args, bool checked) {
  (void)va_arg(*args, void*);
  return checked ? -fmt_error_percent_n : 0;
}

// Handles "%%" and unknown conversion characters. The character itself is printed, width included,
// and no argument is consumed. wide is cleared because text holds plain chars, even after an l.
int64_t put_literal(fmt_spec& spec) {
  const char text[2] = {spec.conversion, 0};
  spec.is_single_char = 1;
  spec.wide = 0;
  return fmt_put_field(text, spec);
}

// The conversion's length, or a negated error code.
int64_t convert(fmt_spec& spec, va_list* args, bool checked) {
  // Folding the case lets X share the path of x; spec.conversion keeps the original letter for the
  // code that prints it.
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

// Alternates between a literal run and one conversion until the NUL. "ab%d" with 7 emits "ab",
// counts 2, then adds 1 for the digit and returns 3.
int fmt_format(fmt_sink& sink, const char* format, va_list* args, int* error_code) {
  if (format == nullptr) format = fmt_null_text;
  int64_t count = 0;
  for (;;) {
    const char* literal = format;
    format = literal_end(format);
    fmt_emit_bytes(sink, literal, static_cast<uint64_t>(format - literal));
    count += format - literal;
    if (*format == 0) break;
    fmt_spec spec;
    reset_spec(spec, sink);
    ++format;
    // For "%s" or "%%" the scan is skipped and the defaults from reset_spec stand. A '%' at the
    // very end passes through the scan to the NUL and ends the loop without output for it.
    if (kSpecStart[static_cast<unsigned char>(*format)]) {
      format = scan_spec(format, spec, args);
      if (*format == 0) break;
    }
    spec.conversion = *format++;
    int64_t produced = convert(spec, args, error_code != nullptr);
    // Negative results are error codes, so a conversion's length must not be negative. Output sent
    // before the failure stays in the sink.
    if (produced < 0) {
      if (error_code != nullptr) *error_code = static_cast<int>(-produced);
      return -1;
    }
    count += produced;
  }
  return static_cast<int>(count);
}

int gen_printf_engine(void* user_data, gen_char_callback callback, const char* format,
                      va_list* args, int* error_code) {
  fmt_sink sink = fmt_callback_sink(callback, user_data);
  return fmt_format(sink, format, args, error_code);
}

int gen_vprintf_cb(void* user_data, gen_char_callback callback, const char* format, va_list args) {
  va_list local;
  // Where va_list is an array type, the parameter is really a pointer and &args would have the
  // wrong type. The local copy gives a true va_list to point to.
  va_copy(local, args);
  int count = gen_printf_engine(user_data, callback, format, &local, nullptr);
  va_end(local);
  return count;
}

char16_t* fmt_store_wchar(char16_t* slot, unsigned character) {
  // Null is handed back, so a chain of calls that starts without a slot stores nothing.
  if (slot == nullptr) return nullptr;
  *slot = static_cast<char16_t>(character & 0xFFFF);
  return slot + 1;
}
