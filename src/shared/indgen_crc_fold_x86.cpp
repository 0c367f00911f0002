// CRC-32 folding with the x86-64 carry-less multiply; no folding path on other processors.
#include "indgen_crc_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// x^exponent mod P in the reflected form (bit j stands for x^(31-j)): x^0 is bit 31, and a
// multiplication by x is one step of the bit loop over a zero bit.
constexpr uint32_t x_power_mod_p(unsigned exponent) {
  uint32_t power = 0x80000000u;
  for (unsigned i = 0; i < exponent; ++i)
    power = (power >> 1) ^ (0xEDB88320u & (0u - (power & 1u)));
  return power;
}
static_assert(x_power_mod_p(31) == 1u);
static_assert(x_power_mod_p(32) == 0xEDB88320u, "x^32 is the polynomial's lower terms");

// The lane multiplier that moves a reflected 64-bit half on by `shift` degrees modulo P. The
// product of two reflected operands gains one factor x, and a 32-bit value in the low half of
// a lane stands for itself times x^32: hence shift - 33.
constexpr uint64_t lane_multiplier(unsigned shift) { return x_power_mod_p(shift - 33); }

// Multipliers that carry a 128-bit remainder `distance` bits further along the message: its
// first (low) half is worth x^(distance + 64) there, its second x^distance.
struct FoldMultipliers {
  uint64_t first_half;
  uint64_t second_half;
};

constexpr FoldMultipliers fold_over(unsigned distance) {
  return {lane_multiplier(distance + 64), lane_multiplier(distance)};
}

constexpr uint64_t block_size = 16;
constexpr int lanes = 4;
constexpr uint64_t stride = block_size * lanes;
constexpr FoldMultipliers fold_over_stride = fold_over(8 * stride);
constexpr FoldMultipliers fold_over_block = fold_over(8 * block_size);

[[gnu::target("pclmul")]] __m128i load_multipliers(FoldMultipliers multipliers) {
  return _mm_set_epi64x(static_cast<long long>(multipliers.second_half),
                        static_cast<long long>(multipliers.first_half));
}

[[gnu::target("pclmul")]] __m128i load_block(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Each product stays below x^128, so the sum needs no reduction until the end.
[[gnu::target("pclmul")]] __m128i fold(__m128i remainder, __m128i multipliers, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(remainder, multipliers, 0x00);
  const __m128i second = _mm_clmulepi64_si128(remainder, multipliers, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

// Four independent remainders keep the multiplier busy; they meet in one at the end. The
// state enters as the message's first 32 bits.
[[gnu::target("pclmul")]] __m128i fold_strides(const unsigned char* bytes, uint64_t strides,
                                               uint32_t state) {
  __m128i lane[lanes];
  for (int i = 0; i < lanes; ++i) lane[i] = load_block(bytes + i * block_size);
  lane[0] = _mm_xor_si128(lane[0], _mm_cvtsi32_si128(static_cast<int>(state)));
  const __m128i over_stride = load_multipliers(fold_over_stride);
  for (uint64_t n = 1; n < strides; ++n) {
    bytes += stride;
    for (int i = 0; i < lanes; ++i)
      lane[i] = fold(lane[i], over_stride, load_block(bytes + i * block_size));
  }
  const __m128i over_block = load_multipliers(fold_over_block);
  __m128i remainder = lane[0];
  for (int i = 1; i < lanes; ++i) remainder = fold(remainder, over_block, lane[i]);
  return remainder;
}

[[gnu::target("pclmul")]] uint32_t crc32_update_by_folding(const unsigned char* bytes,
                                                          uint64_t length, uint32_t state) {
  if (length < stride) return crc32_update_by_table(bytes, length, state);
  const uint64_t strides = length / stride;
  __m128i remainder = fold_strides(bytes, strides, state);
  bytes += strides * stride;
  length -= strides * stride;
  const __m128i over_block = load_multipliers(fold_over_block);
  for (; length >= block_size; length -= block_size, bytes += block_size)
    remainder = fold(remainder, over_block, load_block(bytes));
  // The remainder is congruent to the message so far, so its own CRC from a zero state is
  // the state after that message.
  unsigned char folded[block_size];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), remainder);
  return crc32_update_by_table(bytes, length, crc32_update_by_table(folded, block_size, 0));
}

}  // namespace

Crc32Update crc32_folding_update() {
  // The library may be asked before the start-up code has filled in the processor model.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") ? crc32_update_by_folding : nullptr;
}

#else

Crc32Update crc32_folding_update() { return nullptr; }

#endif
