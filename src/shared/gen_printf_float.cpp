// Floating-point conversions: special values, hexadecimal form, decimal digits and the
// decimal writer.
#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shared/gen_printf_internal.h"

namespace {

constexpr int kMaxSignificant = 17;
constexpr size_t kMaxPointBytes = 16;
// Room for a sign, the digits (one more for a carry in fixed point) and the terminator.
constexpr size_t kDecimalWorkSize = 1 + kMaxSignificant + 2 + 4;

const char* decimal_point() {
  const std::lconv* conventions = std::localeconv();
  return conventions != nullptr && conventions->decimal_point != nullptr
             ? conventions->decimal_point
             : ".";
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Writes the decimal digits of magnitude (at least min_digits of them); returns the end.
char* write_decimal(char* out, uint32_t magnitude, int min_digits) {
  char digits[12];
  char* const end = digits + sizeof digits;
  const char* first = fmt_decimal_backwards(end, magnitude, min_digits);
  const auto n = static_cast<size_t>(end - first);
  std::memcpy(out, first, n);
  return out + n;
}

// Brings a positive value into [1, 100000000) with double-precision powers of ten; returns
// the decimal shift.
int scale_into_range(double& value) {
  int shift = 0;
  if (value >= 1) {
    while (value >= 1e108 && shift <= 20000) {
      value *= 1e-100;
      shift += 100;
    }
    while (value >= 1e18 && shift <= 20000) {
      value *= 1e-10;
      shift += 10;
    }
    while (value >= 1e8 && shift <= 20000) {
      value *= 0.1;
      shift += 1;
    }
    return shift;
  }
  while (value < 1e-92) {
    value *= 1e100;
    shift -= 100;
  }
  while (value < 0.01) {
    value *= 1e10;
    shift -= 10;
  }
  while (value < 1) {
    value *= 10;
    shift -= 1;
  }
  return shift;
}

// Makes at least kMaxSignificant + 1 raw digits of a positive value into out; returns X.
int raw_digits(char* out, double value) {
  int exponent = scale_into_range(value);
  auto integer = static_cast<uint32_t>(value);
  double fraction = value - integer;
  char* p = write_decimal(out, integer, 0);
  exponent += static_cast<int>(p - out);
  while (p - out <= kMaxSignificant) {
    fraction *= 1e8;
    // Rounding in the product can reach 1e8, which is no longer an 8-digit group.
    auto group = std::min<uint32_t>(static_cast<uint32_t>(fraction), 99999999);
    fraction -= group;
    p = write_decimal(p, group, 8);
  }
  return exponent;
}

// Half up on the digit text of length wanted, whose next digit decides; returns X.
int round_digits(char* text, int64_t wanted, char next, int exponent, bool fixed_point) {
  if (next < '5') return exponent;
  if (wanted == 0) {
    text[0] = '1';
    text[1] = 0;
    return exponent + 1;
  }
  int64_t i = wanted - 1;
  for (; i >= 0 && text[i] == '9'; --i) text[i] = '0';
  if (i >= 0) {
    ++text[i];
    return exponent;
  }
  text[0] = '1';
  if (fixed_point) {
    text[wanted] = '0';
    text[wanted + 1] = 0;
  }
  return exponent + 1;
}

// The decimal writer's parts: digits before the point, zeros and digits after it.
struct DecimalLayout {
  int64_t before;
  int64_t first_after;
  int64_t lead_zeros;
  int64_t after;
};

// Drops trailing '0' digits that come from the digit text.
void drop_trailing_zeros(DecimalLayout& layout, const char* digits, int64_t count) {
  layout.after = std::min(layout.after, std::max<int64_t>(count - layout.first_after, 0));
  while (layout.after > 0 && digits[layout.first_after + layout.after - 1] == '0') --layout.after;
  if (layout.after == 0) layout.lead_zeros = 0;
}

DecimalLayout fixed_layout(int exponent, int64_t precision) {
  if (exponent > 0) return {exponent, exponent, 0, precision};
  int64_t zeros = std::min<int64_t>(-static_cast<int64_t>(exponent), precision);
  return {0, 0, zeros, precision - zeros};
}

// Emits count digits from position first of the text, '0' beyond its end.
void emit_digits(fmt_sink& sink, const char* digits, int64_t count_in_text, int64_t first,
                 int64_t count) {
  const int64_t from_text = std::clamp<int64_t>(count_in_text - first, 0, count);
  if (from_text > 0) fmt_emit_bytes(sink, digits + first, static_cast<uint64_t>(from_text));
  fmt_emit_repeat(sink, '0', count - from_text);
}

// Exponent text: the mark, its sign and at least two digits.
void exponent_text(char* out, char mark, int exponent) {
  *out++ = mark;
  *out++ = exponent < 0 ? '-' : '+';
  *write_decimal(out, static_cast<uint32_t>(std::abs(exponent)), 2) = 0;
}

// Fixed form for f, F and H (the fixed choice of g); exponent form for e, E, g and G.
int64_t put_decimal(fmt_spec& spec, char* work, size_t sign_length, double value,
                    int64_t precision) {
  const char letter = spec.conversion;
  const bool exponent_form = fmt_ascii_lower(letter) == 'e' || fmt_ascii_lower(letter) == 'g';
  char* digits = work + sign_length;
  int exponent = exponent_form ? gen_fmt_digits(digits, value, precision + 1, false)
                               : gen_fmt_digits(digits, value, precision, true);
  const auto count = static_cast<int64_t>(std::strlen(digits));
  DecimalLayout layout =
      exponent_form ? DecimalLayout{1, 1, 0, precision} : fixed_layout(exponent, precision);
  const bool general = letter == 'g' || letter == 'G' || letter == 'H';
  if (general && !spec.alternate) drop_trailing_zeros(layout, digits, count);
  char exponent_mark[16] = "";
  if (exponent_form)
    exponent_text(exponent_mark, is_upper(letter) ? 'E' : 'e', value == 0 ? 0 : exponent - 1);
  const char* point =
      (layout.lead_zeros + layout.after > 0 || spec.alternate) ? decimal_point() : "";
  const size_t point_length = std::strlen(point);
  const size_t mark_length = std::strlen(exponent_mark);
  const int64_t length = static_cast<int64_t>(sign_length) + std::max<int64_t>(layout.before, 1) +
                         static_cast<int64_t>(point_length) + layout.lead_zeros + layout.after +
                         static_cast<int64_t>(mark_length);
  const int64_t total = std::max<int64_t>(spec.width, length);
  fmt_sink& sink = *spec.sink;
  if (sink.measuring) return total;
  const int64_t padding = total - length;
  if (!spec.left_adjust && !spec.zero_pad) fmt_emit_repeat(sink, ' ', padding);
  if (sign_length != 0) fmt_emit(sink, work[0]);
  fmt_emit_repeat(sink, '0', (spec.zero_pad ? padding : 0) + (layout.before == 0 ? 1 : 0));
  emit_digits(sink, digits, count, 0, layout.before);
  fmt_emit_bytes(sink, point, point_length);
  fmt_emit_repeat(sink, '0', layout.lead_zeros);
  emit_digits(sink, digits, count, layout.first_after, layout.after);
  fmt_emit_bytes(sink, exponent_mark, mark_length);
  if (spec.left_adjust) fmt_emit_repeat(sink, ' ', padding);
  return total;
}

// Chooses between the exponent and the fixed form by the decimal exponent after rounding.
int64_t put_general(fmt_spec& spec, char* work, size_t sign_length, double value) {
  int64_t precision = spec.precision >= 0 ? spec.precision : 6;
  if (precision == 0) precision = 1;
  char probe[kDecimalWorkSize];
  int exponent = gen_fmt_digits(probe, value, precision, false);
  if (exponent <= -4 || exponent > precision)
    return put_decimal(spec, work, sign_length, value, precision - 1);
  if (spec.alternate && value == 0) exponent = 1;
  spec.conversion = 'H';
  return put_decimal(spec, work, sign_length, value, precision - exponent);
}

// Half up by adding half a unit of the last digit kept to the 52-bit mantissa.
void round_hex_mantissa(uint32_t& high, uint32_t& low, int64_t digits) {
  if (digits < 5) {
    high += 1u << (19 - 4 * digits);
  } else if (digits < 13) {
    uint64_t sum = low + (uint64_t{1} << (51 - 4 * digits));
    low = static_cast<uint32_t>(sum);
    high += static_cast<uint32_t>(sum >> 32);
  }
}

unsigned hex_digit_at(uint32_t high, uint32_t low, int index) {
  return index < 5 ? (high >> (16 - 4 * index)) & 0xF : (low >> (28 - 4 * (index - 5))) & 0xF;
}

int64_t put_hexfloat(fmt_spec& spec, char* work, char* p, uint64_t bits) {
  const auto field = static_cast<unsigned>((bits >> 52) & 0x7FF);
  auto high = static_cast<uint32_t>((bits >> 32) & 0xFFFFF);
  auto low = static_cast<uint32_t>(bits);
  int exponent = 0;
  if (field != 0) {
    exponent = static_cast<int>(field) - 1023;
    high |= 1u << 20;
  } else if ((high | low) != 0) {
    exponent = -1022;
  }
  const bool precise = spec.precision >= 0;
  const int64_t digits = precise ? spec.precision : 13;
  round_hex_mantissa(high, low, digits);
  const bool upper = spec.conversion == 'A';
  const char* hex = fmt_hex_digits(upper);
  *p++ = hex[(high >> 20) & 0xF];
  char* before_point = p;
  if (digits > 0 || spec.alternate) {
    const char* point = decimal_point();
    auto n = static_cast<size_t>(fmt_bounded_length(point, kMaxPointBytes));
    std::memcpy(p, point, n);
    p += n;
  }
  char* first_digit = p;
  for (int i = 0; i < std::min<int64_t>(digits, 13); ++i) *p++ = hex[hex_digit_at(high, low, i)];
  if (!precise) {
    while (p > first_digit && p[-1] == '0') --p;
    if (p == first_digit && !spec.alternate) p = before_point;
  } else if (digits > 13) {
    spec.inner_zeros = static_cast<int32_t>(digits - 13);
  }
  *p++ = upper ? 'P' : 'p';
  *p++ = exponent < 0 ? '-' : '+';
  *write_decimal(p, static_cast<uint32_t>(std::abs(exponent)), 1) = 0;
  // The field writer then adds the "0x" prefix, zero padding and the inner zeros.
  spec.alternate = 1;
  spec.precision = fmt_no_precision;
  spec.conversion = upper ? 'X' : 'x';
  return fmt_put_field(work, spec);
}

}  // namespace

int gen_fmt_digits(char* out, double value, int64_t wanted, bool fixed_point) {
  char raw[kMaxSignificant + 16];
  value = std::fabs(value);
  int exponent = 0;
  if (value == 0) {
    std::memset(raw, '0', kMaxSignificant + 1);
  } else {
    exponent = raw_digits(raw, value);
  }
  if (fixed_point) wanted += exponent;
  if (wanted < 0) {
    out[0] = 0;
    return exponent;
  }
  if (wanted > kMaxSignificant) {
    std::memcpy(out, raw, kMaxSignificant);
    out[kMaxSignificant] = 0;
    return exponent;
  }
  std::memcpy(out, raw, static_cast<size_t>(wanted));
  out[wanted] = 0;
  return round_digits(out, wanted, raw[wanted], exponent, fixed_point);
}

int64_t fmt_put_float(fmt_spec& spec, va_list* args) {
  // "L" names a long double, which on this platform is wider than a double.
  const double value =
      spec.long_double ? static_cast<double>(va_arg(*args, long double)) : va_arg(*args, double);
  const auto bits = std::bit_cast<uint64_t>(value);
  const bool not_finite = ((bits >> 52) & 0x7FF) == 0x7FF;
  const bool nan = not_finite && (bits & 0xFFFFFFFFFFFFFull) != 0;
  char work[kDecimalWorkSize + kMaxPointBytes + 16];
  char* p = work;
  // A NaN's sign bit is ignored.
  if ((bits >> 63) != 0 && !nan) {
    *p++ = '-';
  } else if (spec.sign_char != 0) {
    *p++ = static_cast<char>(spec.sign_char);
  }
  if (not_finite) {
    const bool upper = is_upper(spec.conversion);
    std::strcpy(p, nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
    spec.precision = 0;
    spec.alternate = 0;
    return fmt_put_field(work, spec);
  }
  const auto sign_length = static_cast<size_t>(p - work);
  switch (fmt_ascii_lower(spec.conversion)) {
    case 'a':
      return put_hexfloat(spec, work, p, bits);
    case 'g':
      return put_general(spec, work, sign_length, value);
    default:
      return put_decimal(spec, work, sign_length, value, spec.precision >= 0 ? spec.precision : 6);
  }
}
