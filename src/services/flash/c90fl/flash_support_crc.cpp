// The CRC-32 of the flash checks. The CRC runs eight bytes a step over eight tables derived
// from the standard one ("slicing"), which gives the same state as one byte a step.
#include <cstring>

#include "services/flash/c90fl/flash_support.h"
#include "services/flash/c90fl/flash_support_testing.h"

uint32_t flash_crc32_table[256];

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
constexpr int kSlices = 8;

// slices[k][b]: the state after byte b followed by k zero bytes; slices[0] is the table.
uint32_t slices[kSlices][256];
bool table_built = false;

struct Memo {
  int32_t count;
  uint8_t value;
  uint32_t result;
};
Memo repeat_memo{-1, 0xFF, 0};

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t byte_step(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ flash_crc32_table[(crc ^ byte) & 0xFF];
}

}  // namespace

void flash_crc32_init() {
  if (table_built) return;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    flash_crc32_table[i] = crc;
    slices[0][i] = crc;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (int i = 0; i < 256; ++i) {
      slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFF];
    }
  }
  table_built = true;
}

uint32_t flash_crc32_update(uint32_t crc, const uint8_t* data, int32_t length) {
  if (length <= 0) return crc;
  const uint8_t* p = data;
  int32_t left = length;
  for (; left >= kSlices; left -= kSlices, p += kSlices) {
    const uint32_t lo = load_le32(p) ^ crc;
    const uint32_t hi = load_le32(p + 4);
    crc = slices[7][lo & 0xFF] ^ slices[6][(lo >> 8) & 0xFF] ^ slices[5][(lo >> 16) & 0xFF] ^
          slices[4][lo >> 24] ^ slices[3][hi & 0xFF] ^ slices[2][(hi >> 8) & 0xFF] ^
          slices[1][(hi >> 16) & 0xFF] ^ slices[0][hi >> 24];
  }
  for (; left > 0; --left, ++p) crc = byte_step(crc, *p);
  return crc;
}

uint32_t flash_crc32(const uint8_t* data, int32_t length) {
  return ~flash_crc32_update(0xFFFFFFFF, data, length);
}

uint32_t flash_crc32_repeat(int32_t count, uint8_t value) {
  if (count == repeat_memo.count && value == repeat_memo.value) return repeat_memo.result;
  // The memo may be asked before any block CRC built the table.
  flash_crc32_init();
  uint32_t crc = 0xFFFFFFFF;
  for (int32_t i = 0; i < count; ++i) crc = byte_step(crc, value);
  repeat_memo = {count, value, ~crc};
  return repeat_memo.result;
}

void flash_crc32_reset_for_testing() {
  std::memset(flash_crc32_table, 0, sizeof flash_crc32_table);
  std::memset(slices, 0, sizeof slices);
  table_built = false;
  repeat_memo = {-1, 0xFF, 0};
}

bool flash_crc32_self_test() {
  flash_crc32_init();
  static const uint8_t kText[] = "test string\n";
  if (flash_crc32_table[0] != 0 || flash_crc32_table[12] != 0x09B64C2B) return false;
  if (flash_crc32(kText, 12) != 0x3472F499) return false;
  flash_crc32(kText, 0);
  flash_crc32(kText, -1);
  flash_crc32(nullptr, 0);
  return true;
}
