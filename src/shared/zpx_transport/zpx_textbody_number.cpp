// Number tokens of text bodies: the one writer behind every number field, array element and
// array count, and the one reader of number fields and elements. Array bodies are mostly
// numbers, so both work without a formatting engine: the writer turns all eight nibbles into
// digits at once and stores whole words, the reader looks every character up in one table.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "shared/zpx_transport/zpx_textbody.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "the digit words are stored as little-endian bytes");

// The eight lowercase hexadecimal digits of value, most significant first, as the bytes of
// a word in memory order.
uint64_t hex_digits(uint32_t value) {
  uint64_t x = value;
  // Spread the nibbles one to a byte, the least significant in the lowest byte.
  x = (x | x << 16) & 0x0000ffff0000ffffull;
  x = (x | x << 8) & 0x00ff00ff00ff00ffull;
  x = (x | x << 4) & 0x0f0f0f0f0f0f0f0full;
  // A byte of 10 or more carries into bit 4 when 6 is added; those bytes get 'a' - '0' - 10.
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  return __builtin_bswap64(x);
}

// Digits of value without leading zeros, at least one.
int digit_count(uint32_t value) {
  return std::max(1, (static_cast<int>(std::bit_width(value)) + 3) / 4);
}

void store_word(char* out, uint64_t word) { std::memcpy(out, &word, sizeof word); }

// Stores value's digits without leading zeros at out; the rest of the eight bytes there
// become zeros. Returns the number of digits.
int store_short_digits(char* out, uint32_t value) {
  const int count = digit_count(value);
  store_word(out, hex_digits(value) >> (8 * (8 - count)));
  return count;
}

constexpr uint8_t kNotADigit = 16;

// The value of every byte as a hexadecimal digit; kNotADigit for the others.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') {
      table[c] = static_cast<uint8_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      table[c] = static_cast<uint8_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      table[c] = static_cast<uint8_t>(c - 'A' + 10);
    } else {
      table[c] = kNotADigit;
    }
  }
  return table;
}();

unsigned hex_value(char c) { return kHexValue[static_cast<uint8_t>(c)]; }

unsigned decimal_value(char c) { return static_cast<unsigned>(static_cast<uint8_t>(c)) - '0'; }

// Accumulation wraps at the width of Value: the low bits of the written number are kept.
template <typename Value>
Value parse_number(const char** at) {
  const char* p = zpx_skip_spaces(*at);
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  Value value = 0;
  if (p[0] == '0' && p[1] == 'x') {
    p += 2;
    for (unsigned digit; (digit = hex_value(*p)) < kNotADigit; ++p) {
      value = static_cast<Value>(value << 4 | digit);
    }
  } else {
    for (unsigned digit; (digit = decimal_value(*p)) < 10; ++p) {
      value = static_cast<Value>(value * 10 + digit);
    }
  }
  *at = p;
  return negative ? static_cast<Value>(Value{0} - value) : value;
}

}  // namespace

int zpx_format_text_num(char* out, uint32_t value) {
  out[0] = '0';
  out[1] = 'x';
  const int count = store_short_digits(out + 2, value);
  out[2 + count] = ' ';
  return count + 3;
}

int zpx_format_text_lnum(char* out, uint64_t value) {
  out[0] = '0';
  out[1] = 'x';
  const int count = store_short_digits(out + 2, static_cast<uint32_t>(value >> 32));
  store_word(out + 2 + count, hex_digits(static_cast<uint32_t>(value)));
  out[10 + count] = ' ';
  return count + 11;
}

uint32_t zpx_parse_text_num(const char** p) { return parse_number<uint32_t>(p); }

uint64_t zpx_parse_text_lnum(const char** p) { return parse_number<uint64_t>(p); }
