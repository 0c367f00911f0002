// The field writer: padding, sign, prefix and zeros around the body of a conversion, and
// the digit and byte runs that fill it.
#include <algorithm>
#include <climits>
#include <cwchar>

#include "shared/gen_printf_internal.h"

namespace {

// "00" to "99", so that decimal digits are made two at a time.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

template <typename Unsigned>
char* pairs_backwards(char* p, Unsigned& value) {
  while (value >= 100) {
    const auto pair = static_cast<unsigned>(value % 100);
    value /= 100;
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * pair], 2);
  }
  return p;
}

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
    if (emit) fmt_emit_bytes(*spec.sink, bytes, static_cast<uint64_t>(n));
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
  const int64_t padding = total - length;
  if (!spec.left_adjust && !spec.zero_pad) fmt_emit_repeat(sink, ' ', padding);
  if (field.sign != 0) fmt_emit(sink, field.sign);
  fmt_emit_bytes(sink, field.prefix, static_cast<uint64_t>(field.prefix_length));
  fmt_emit_repeat(sink, '0', field.zeros + (spec.zero_pad ? padding : 0));
  emit_body();
  if (spec.left_adjust) fmt_emit_repeat(sink, ' ', padding);
  return total;
}

int64_t put_single_char(const char* text, const fmt_spec& spec) {
  fmt_sink& sink = *spec.sink;
  if (!spec.wide) return write_field(spec, {0, 0, {}, 0, 1}, [&] { fmt_emit(sink, text[0]); });
  char bytes[MB_LEN_MAX];
  int n = wide_char_bytes(*reinterpret_cast<const char16_t*>(text), bytes);
  if (n < 0) return -fmt_error_wide_char;
  return write_field(spec, {0, 0, {}, 0, n},
                     [&] { fmt_emit_bytes(sink, bytes, static_cast<uint64_t>(n)); });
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
  // Pairs of the upper part in 64-bit arithmetic, the rest in the cheaper 32-bit one.
  if (value > UINT32_MAX) p = pairs_backwards(p, value);
  auto low = static_cast<uint32_t>(value);
  p = pairs_backwards(p, low);
  if (low >= 10) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * low], 2);
  } else if (low != 0) {
    *--p = static_cast<char>('0' + low);
  }
  while (end - p < min_digits) *--p = '0';
  return p;
}

int64_t fmt_put_number(const char* text, int64_t length, fmt_spec& spec) {
  FieldLayout field{0, 0, {}, 0, 0};
  if (length > 0 && (*text == '-' || *text == '+' || *text == ' ')) {
    field.sign = *text++;
    --length;
  }
  if (spec.alternate) {
    field.prefix[field.prefix_length++] = '0';
    if (fmt_ascii_lower(spec.conversion) != 'o') field.prefix[field.prefix_length++] = spec.conversion;
  }
  int64_t minimum = 1;
  if (has_precision(spec)) {
    minimum = spec.precision;
    spec.zero_pad = 0;
  }
  field.body_length = length + spec.inner_zeros;
  field.zeros = std::max<int64_t>(minimum - field.body_length, 0);
  return write_field(spec, field, [&] { emit_number_body(spec, text, length); });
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
