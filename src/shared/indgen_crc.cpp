// Checksums, hexadecimal encodings and byte order.
#include <array>
#include <cstring>

#include "genout.h"
#include "indgen.h"
#include "indgen_crc_internal.h"
#include "indgen_crc_testing.h"

namespace {

constexpr uint32_t crc32_polynomial = 0xEDB88320u;
constexpr uint32_t crc_msb_default_polynomial = 0x10211021u;

// Works from the lowest bit up, so the polynomial must be given in bit-reversed form. The caller
// has already mixed the data byte into the low eight bits of state.
constexpr uint32_t crc_lsb_step(uint32_t state, uint32_t polynomial) {
  for (int bit = 0; bit < 8; ++bit) state = (state & 1u) ? (state >> 1) ^ polynomial : state >> 1;
  return state;
}

// Slicing by 16 for the standard polynomial: row 0 advances the state over one byte (the
// same steps as gen_crc_lsb), row k over one byte followed by k zero bytes, so that sixteen
// lookups advance it over sixteen bytes at once.
constexpr int crc32_slices = 16;
using Crc32Tables = std::array<std::array<uint32_t, 256>, crc32_slices>;

constexpr Crc32Tables crc32_tables = [] {
  Crc32Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) tables[0][i] = crc_lsb_step(i, crc32_polynomial);
  for (int k = 1; k < crc32_slices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      // Feeds one more zero byte to the entry from the row before, which is why row 0 must be
      // complete first.
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFFu];
    }
  }
  return tables;
}();

constexpr uint32_t crc32_byte_step(uint32_t state, unsigned char byte) {
  return crc32_tables[0][(state ^ byte) & 0xFFu] ^ (state >> 8);
}

// Little-endian whatever the host's order, and at any alignment.
uint32_t load_le32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// The four lookups of one 32-bit word, whose first byte is followed by row more bytes.
uint32_t crc32_word_lookup(uint32_t word, int row) {
  // Each later byte in the word has one byte fewer behind it, so the row drops by one: a word at
  // row 15 uses rows 15, 14, 13 and 12.
  return crc32_tables[row][word & 0xFFu] ^ crc32_tables[row - 1][(word >> 8) & 0xFFu] ^
         crc32_tables[row - 2][(word >> 16) & 0xFFu] ^ crc32_tables[row - 3][word >> 24];
}

uint32_t crc32_block_step(uint32_t state, const unsigned char* block) {
  // The state goes into the first word only, because its 32 bits are used up by the first four
  // bytes. The four words together use each of the sixteen rows once.
  return crc32_word_lookup(load_le32(block) ^ state, 15) ^
         crc32_word_lookup(load_le32(block + 4), 11) ^ crc32_word_lookup(load_le32(block + 8), 7) ^
         crc32_word_lookup(load_le32(block + 12), 3);
}

const unsigned char* bytes_of(const void* data) { return static_cast<const unsigned char*>(data); }

Crc32Update chosen_crc32_update() {
  const Crc32Update folding = crc32_folding_update();
  // A null folding routine selects the table version. Both must give the same state for the same
  // input, since callers can't tell which one ran.
  return folding != nullptr ? folding : crc32_update_by_table;
}

constexpr char lower_hex_digits[] = "0123456789abcdef";

}  // namespace

// Takes each byte from its highest bit down and inverts nothing before or after. The state is read
// and written in place, so data can be fed in consecutive pieces.
void gen_crc_msb(const void* data, uint64_t length, uint32_t* state, uint32_t polynomial) {
  const unsigned char* bytes = bytes_of(data);
  uint32_t crc = *state;
  for (uint64_t i = 0; i < length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t data_bit = (bytes[i] >> bit) & 1u;
      uint32_t top_bit = crc >> 31;
      crc <<= 1;
      // The old top bit is saved before the shift discards it; the polynomial is applied when it
      // differs from the data bit.
      if (top_bit != data_bit) crc ^= polynomial;
    }
  }
  *state = crc;
}

void gen_crc_msb_default(const void* data, uint64_t length, uint32_t* state) {
  gen_crc_msb(data, length, state, crc_msb_default_polynomial);
}

uint32_t gen_crc_lsb(const void* data, uint64_t length, uint32_t initial, uint32_t polynomial) {
  const unsigned char* bytes = bytes_of(data);
  uint32_t crc = initial;
  for (uint64_t i = 0; i < length; ++i) crc = crc_lsb_step(crc ^ bytes[i], polynomial);
  return crc;
}

uint32_t crc32_update_by_table(const unsigned char* bytes, uint64_t length, uint32_t state) {
  // Whole blocks first, then the remainder bytewise: 35 bytes take two block steps and three byte
  // steps.
  for (; length >= crc32_slices; length -= crc32_slices, bytes += crc32_slices)
    state = crc32_block_step(state, bytes);
  for (; length != 0; --length) state = crc32_byte_step(state, *bytes++);
  return state;
}

uint32_t gen_crc32_update_by_table_for_testing(const void* data, uint64_t length,
                                               uint32_t state) {
  return crc32_update_by_table(bytes_of(data), length, state);
}

// Takes and returns the raw state, so a long input can be split by passing each result to the next
// call. The inversion at both ends is left to the caller, as gen_crc32 does it; inverting between
// pieces would change the result.
uint32_t gen_crc32_update(const void* data, uint64_t length, uint32_t state) {
  // Chosen once: the processor does not change under a running process.
  static const Crc32Update update = chosen_crc32_update();
  return update(bytes_of(data), length, state);
}

uint32_t gen_crc32(const void* data, uint64_t length) {
  return ~gen_crc32_update(data, length, 0xFFFFFFFFu);
}

char* gen_hexencode(const void* data, int32_t length) {
  uint64_t n = length > 0 ? static_cast<uint64_t>(length) : 0;
  // Two digits per byte plus a terminator, which the zeroed allocation already provides. A
  // negative length yields an empty string.
  char* text = static_cast<char*>(gen_calloc_hook(1, 2 * n + 1));
  const unsigned char* bytes = bytes_of(data);
  for (uint64_t i = 0; i < n; ++i) {
    // The low half of the byte comes first, so 0x1F becomes "f1", the reverse of usual hexadecimal
    // notation. gen_hexdecode relies on the same order.
    text[2 * i] = lower_hex_digits[bytes[i] & 0xFu];
    text[2 * i + 1] = lower_hex_digits[bytes[i] >> 4];
  }
  return text;
}

int gen_hexvalue(int character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// Reverses gen_hexencode: "f1" gives 15 + 16 * 1 = 31. An odd last character is ignored. The count
// is set before the digits are checked, so it is non-zero even when a bad digit makes the result
// null; test the pointer, not the count.
unsigned char* gen_hexdecode(const char* text, int32_t* count) {
  *count = gen_strlen_int(text) / 2;
  auto* bytes = static_cast<unsigned char*>(gen_calloc_hook(std::strlen(text), 1));
  for (int32_t i = 0; i < *count; ++i) {
    int low = gen_hexvalue(text[2 * i]);
    int high = gen_hexvalue(text[2 * i + 1]);
    if (low < 0 || high < 0) {
      gen_free_hook(bytes);
      return nullptr;
    }
    bytes[i] = static_cast<unsigned char>(low + 16 * high);
  }
  return bytes;
}

int gen_put_u32(uint32_t value, void* out, unsigned char big_endian) {
  if (out == nullptr) return 0;
  auto* bytes = static_cast<unsigned char*>(out);
  for (int i = 0; i < 4; ++i) {
    // Shifting the value instead of copying its memory makes the result independent of the host's
    // byte order and of alignment. For 0x01020304 the first byte is 1 when big_endian is set and 4
    // otherwise.
    int shift = big_endian ? 24 - 8 * i : 8 * i;
    bytes[i] = static_cast<unsigned char>(value >> shift);
  }
  return 1;
}

int gen_get_u32(const void* in, uint32_t* out, unsigned char big_endian) {
  if (in == nullptr || out == nullptr) return 0;
  const unsigned char* bytes = bytes_of(in);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = big_endian ? 24 - 8 * i : 8 * i;
    value |= uint32_t{bytes[i]} << shift;
  }
  *out = value;
  return 1;
}

int gen_switch_endian(void* buffer, uint64_t buffer_size, uint64_t unit_size) {
  // The zero test must precede the remainder, which would otherwise divide by zero. An empty
  // buffer passes and counts as success.
  if (buffer == nullptr || unit_size == 0 || buffer_size % unit_size != 0) {
    gen_error("[gen_switch_endian] null buf or unit_size does not divide buf_size evenly");
    return 0;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (uint64_t unit = 0; unit < buffer_size; unit += unit_size) {
    // Swaps inwards from both ends of a unit. With units of four, bytes 0 and 3 change places,
    // then 1 and 2; an odd-sized unit keeps its middle byte, and units of one stay unchanged.
    for (uint64_t lo = unit, hi = unit + unit_size - 1; lo < hi; ++lo, --hi) {
      unsigned char held = bytes[lo];
      bytes[lo] = bytes[hi];
      bytes[hi] = held;
    }
  }
  return 1;
}

uint16_t gen_bswap16(uint16_t value) { return __builtin_bswap16(value); }

uint32_t gen_bswap32(uint32_t value) { return __builtin_bswap32(value); }

uint64_t gen_bswap64(uint64_t value) { return __builtin_bswap64(value); }
