// The field writer: padding, sign, prefix and zeros around the body of a conversion, and
// the digit and byte runs that fill it.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cwchar>

#include "shared/gen_printf_internal.h"

namespace {

// "00" to "99", so that decimal digits are made two at a time.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "00" to "ff" in either case, so that hexadecimal digits are made two at a time.
struct HexPairs {
  char lower[512];
  char upper[512];
};

constexpr HexPairs kHexPairs = [] {
  HexPairs pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs.lower[2 * i] = fmt_hex_digits(false)[i >> 4];
    pairs.lower[2 * i + 1] = fmt_hex_digits(false)[i & 0xF];
    pairs.upper[2 * i] = fmt_hex_digits(true)[i >> 4];
    pairs.upper[2 * i + 1] = fmt_hex_digits(true)[i & 0xF];
  }
  return pairs;
}();

constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

void put_pair(char* to, uint32_t pair) { std::memcpy(to, &kDigitPairs[2 * pair], 2); }

// Pairs of digits of value from the last backwards, while two or more digits remain.
char* pairs_backwards(char* p, uint32_t& value) {
  while (value >= 100) {
    const uint32_t pair = value % 100;
    value /= 100;
    p -= 2;
    put_pair(p, pair);
  }
  return p;
}

// Exactly eight digits of a value below 10^8, in two halves whose steps do not wait for
// each other.
void put_eight_digits(char* to, uint32_t value) {
  const uint32_t high = value / 10000;
  const uint32_t low = value % 10000;
  put_pair(to, high / 100);
  put_pair(to + 2, high % 100);
  put_pair(to + 4, low / 100);
  put_pair(to + 6, low % 100);
}

bool has_precision(const fmt_spec& spec) { return spec.precision >= 0; }

// Bytes of one 16-bit character in the current locale, -1 when it has none. The restartable
// form keeps the conversion state on our stack, so calls stay independent.
int wide_char_bytes(char16_t character, char* out) {
  std::mbstate_t state{};
  size_t n = std::wcrtomb(out, static_cast<wchar_t>(character), &state);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(n);
}

// The few bytes of one converted character, one at a time.
void emit_char_bytes(fmt_sink& sink, const char* bytes, int count) {
  for (int i = 0; i < count; ++i) fmt_emit(sink, bytes[i]);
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
    if (emit) emit_char_bytes(*spec.sink, bytes, n);
    total += n;
  }
  return total;
}

// The parts of a field around its body.
struct FieldLayout {
  char sign;
  int prefix_length;
  char prefix[2];
  int64_t zeros;
  int64_t body_length;
};

// Pads and emits a field whose body emit_body writes; returns the field length. The whole
// layout is known before the first byte, so every part goes out as one run.
template <typename EmitBody>
int64_t write_field(const fmt_spec& spec, const FieldLayout& field, EmitBody emit_body) {
  const int64_t length =
      (field.sign != 0 ? 1 : 0) + field.prefix_length + field.zeros + field.body_length;
  const int64_t total = std::max<int64_t>(spec.width, length);
  fmt_sink& sink = *spec.sink;
  if (sink.measuring) return total;
  // The padding goes behind (left adjustment), becomes zeros (zero padding; the engine
  // never sets both) or goes in front.
  const int64_t padding = total - length;
  const int64_t behind = spec.left_adjust ? padding : 0;
  const int64_t zero_fill = spec.zero_pad ? padding : 0;
  fmt_emit_repeat(sink, ' ', padding - behind - zero_fill);
  fmt_emit_optional(sink, field.sign);
  fmt_emit_bytes(sink, field.prefix, static_cast<uint64_t>(field.prefix_length));
  fmt_emit_repeat(sink, '0', field.zeros + zero_fill);
  emit_body();
  fmt_emit_repeat(sink, ' ', behind);
  return total;
}

int64_t put_single_char(const char* text, const fmt_spec& spec) {
  fmt_sink& sink = *spec.sink;
  if (!spec.wide) return write_field(spec, {0, 0, {}, 0, 1}, [&] { fmt_emit(sink, text[0]); });
  char bytes[MB_LEN_MAX];
  int n = wide_char_bytes(*reinterpret_cast<const char16_t*>(text), bytes);
  if (n < 0) return -fmt_error_wide_char;
  return write_field(spec, {0, 0, {}, 0, n},
                     [&] { emit_char_bytes(sink, bytes, n); });
}

int64_t put_string(const char* text, bool wide_text, const fmt_spec& spec) {
  if (wide_text) {
    const auto* wide = reinterpret_cast<const char16_t*>(text);
    int64_t length = wide_text_bytes(spec, wide, false);
    if (length < 0) return length;
    return write_field(spec, {0, 0, {}, 0, length}, [&] { wide_text_bytes(spec, wide, true); });
  }
  int64_t length = has_precision(spec) ? fmt_bounded_length(text, spec.precision)
                                       : static_cast<int64_t>(std::strlen(text));
  return write_field(spec, {0, 0, {}, 0, length},
                     [&] { fmt_emit_bytes(*spec.sink, text, static_cast<uint64_t>(length)); });
}

// The inner zeros of a hexadecimal floating-point number go in front of its exponent mark,
// the conversion letter minus 8; no other text has any.
void emit_number_body(const fmt_spec& spec, const char* text, int64_t length) {
  fmt_sink& sink = *spec.sink;
  const auto size = static_cast<uint64_t>(length);
  const void* mark =
      spec.inner_zeros != 0 ? std::memchr(text, spec.conversion - 8, size) : nullptr;
  if (mark == nullptr) return fmt_emit_bytes(sink, text, size);
  const auto before = static_cast<uint64_t>(static_cast<const char*>(mark) - text);
  fmt_emit_bytes(sink, text, before);
  fmt_emit_repeat(sink, '0', spec.inner_zeros);
  fmt_emit_bytes(sink, text + before, size - before);
}

// The layout of a number field whose body (digits, or the text of a hexadecimal
// floating-point number) is body_length bytes long.
FieldLayout number_layout(fmt_spec& spec, char sign, int64_t body_length) {
  FieldLayout field{sign, 0, {}, 0, body_length};
  if (spec.alternate) {
    field.prefix[field.prefix_length++] = '0';
    if (fmt_ascii_lower(spec.conversion) != 'o') field.prefix[field.prefix_length++] = spec.conversion;
  }
  int64_t minimum = 1;
  if (has_precision(spec)) {
    minimum = spec.precision;
    spec.zero_pad = 0;
  }
  field.zeros = std::max<int64_t>(minimum - body_length, 0);
  return field;
}

// Octal digits from the last one backwards.
char* octal_backwards(char* p, uint64_t magnitude) {
  for (; magnitude != 0; magnitude >>= 3) *--p = static_cast<char>('0' + (magnitude & 7));
  return p;
}

// Hexadecimal digits from the last one backwards, a byte at a time while two remain.
char* hex_backwards(char* p, uint64_t magnitude, bool upper) {
  const char* pairs = upper ? kHexPairs.upper : kHexPairs.lower;
  for (; magnitude > 0xF; magnitude >>= 8) {
    p -= 2;
    std::memcpy(p, &pairs[2 * (magnitude & 0xFF)], 2);
  }
  if (magnitude != 0) *--p = pairs[2 * magnitude + 1];
  return p;
}

// Digits that magnitude has in Base; none for 0.
template <unsigned Base>
int digit_count(uint64_t magnitude) {
  const int bits = std::bit_width(magnitude);
  if constexpr (Base != 10) {
    constexpr int shift_bits = Base == 8 ? 3 : 4;
    return (bits + shift_bits - 1) / shift_bits;
  } else {
    // floor(bits x log10(2)) is the count or one below it.
    const int estimate = (bits * 1233) >> 12;
    return estimate + (magnitude >= kPowersOfTen[static_cast<size_t>(estimate)] ? 1 : 0);
  }
}

// Exactly count digits of magnitude from to on, '0' filling the front.
template <unsigned Base>
void put_digits(char* to, int count, uint64_t magnitude, bool upper) {
  char* end = to + count;
  char* p = Base == 10  ? fmt_decimal_backwards(end, magnitude, 0)
            : Base == 8 ? octal_backwards(end, magnitude)
                        : hex_backwards(end, magnitude, upper);
  while (p > to) *--p = '0';
}

// One copy of the field writer per base, so that the branches of one conversion do not
// share their history with another's in a format that mixes them.
template <unsigned Base>
int64_t put_in_base(fmt_spec& spec, uint64_t magnitude, char sign) {
  const int digits = digit_count<Base>(magnitude);
  const bool upper = spec.conversion == 'X';
  fmt_sink& sink = *spec.sink;
  // The bare conversion of most messages has no field around its sign and digits (of
  // which a value of 0 shows one).
  if (spec.width == 0 && !has_precision(spec) && !spec.alternate) {
    const int shown = std::max(digits, 1);
    if (!sink.measuring) {
      fmt_emit_optional(sink, sign);
      fmt_emit_made(sink, static_cast<uint64_t>(shown),
                    [&](char* to) { put_digits<Base>(to, shown, magnitude, upper); });
    }
    return shown + (sign != 0 ? 1 : 0);
  }
  return write_field(spec, number_layout(spec, sign, digits), [&] {
    fmt_emit_made(sink, static_cast<uint64_t>(digits),
                  [&](char* to) { put_digits<Base>(to, digits, magnitude, upper); });
  });
}

}  // namespace

void fmt_call_each(const fmt_sink& sink, const char* bytes, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    sink.callback(static_cast<signed char>(bytes[i]), sink.user_data);
}

void fmt_call_repeat(const fmt_sink& sink, char byte, int64_t count) {
  for (int64_t i = 0; i < count; ++i) sink.callback(static_cast<signed char>(byte), sink.user_data);
}

char* fmt_decimal_backwards(char* end, uint64_t value, int min_digits) {
  char* p = end;
  // The upper part eight digits at a time in 64-bit arithmetic, the rest in the cheaper
  // 32-bit one.
  while (value > UINT32_MAX) {
    const uint64_t upper = value / 100000000;
    p -= 8;
    put_eight_digits(p, static_cast<uint32_t>(value - upper * 100000000));
    value = upper;
  }
  auto low = static_cast<uint32_t>(value);
  p = pairs_backwards(p, low);
  if (low >= 10) {
    p -= 2;
    put_pair(p, low);
  } else if (low != 0) {
    *--p = static_cast<char>('0' + low);
  }
  while (end - p < min_digits) *--p = '0';
  return p;
}

int64_t fmt_put_number(const char* text, int64_t length, fmt_spec& spec) {
  char sign = 0;
  if (length > 0 && (*text == '-' || *text == '+' || *text == ' ')) {
    sign = *text++;
    --length;
  }
  return write_field(spec, number_layout(spec, sign, length + spec.inner_zeros),
                     [&] { emit_number_body(spec, text, length); });
}

int64_t fmt_put_integer(fmt_spec& spec, uint64_t magnitude, char sign, unsigned base) {
  if (base == 10) return put_in_base<10>(spec, magnitude, sign);
  if (base == 16) return put_in_base<16>(spec, magnitude, sign);
  return put_in_base<8>(spec, magnitude, sign);
}

int64_t fmt_put_field(const char* text, fmt_spec& spec) {
  bool wide_text = spec.is_string && spec.wide;
  if (text == nullptr) {
    text = fmt_null_text;
    wide_text = false;
  }
  if (spec.is_single_char) return put_single_char(text, spec);
  if (spec.is_string) return put_string(text, wide_text, spec);
  return fmt_put_number(text, static_cast<int64_t>(std::strlen(text)), spec);
}
