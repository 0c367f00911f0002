// Predicates, comparisons, arithmetic, scaling and bit operations on target addresses,
// each at the width the address mode gives.
#include <algorithm>
#include <bit>

#include "services/flash/gadr.h"
#include "services/flash/gadr_internal.h"

using namespace gadr_detail;

namespace {

constexpr uint64_t kAllOnes64 = ~uint64_t{0};
constexpr int kMaxShiftStep = 30;

bool mode_is_narrow16() {
  return gadr_mode == GADR_MODE_16BIT || gadr_mode == GADR_MODE_16BIT_16SEG;
}

/// -1, 0 or 1: the unsigned order of x and y.
int three_way(uint64_t x, uint64_t y) { return (x > y) - (x < y); }

/// The part of a that the mode compares: the offset, lo, or the full value.
uint64_t order_key(const gadr* a) {
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
      return offset_of(a);
    case GADR_MODE_16BIT_16SEG:
    case GADR_MODE_32BIT:
      return a->lo;
    default:
      return full_of(a);
  }
}

/// The part of a that is compared against a plain number: only mode 3 counts the full value.
uint64_t number_key(const gadr* a) {
  if (gadr_mode == GADR_MODE_64BIT) return full_of(a);
  if (gadr_mode == GADR_MODE_16BIT) return offset_of(a);
  return a->lo;
}

/// What a narrow-mode sum does with the parts of the address beside the offset or lo.
enum class Rest {
  kKeep,   // in place: segment and hi stay
  kClear,  // a number into a destination: hi = 0, and in mode 0 the segment too
  kPair,   // two addresses into a destination: as kClear, but segments are summed in mode 1
};

/// dst = a + delta modulo the mode's width; delta and seg_delta are already negated for a
/// difference, so one unsigned sum serves both directions without overflow.
gadr* offset_by(gadr* dst, const gadr* a, uint64_t delta, Rest rest, uint32_t seg_delta = 0) {
  const uint32_t d = static_cast<uint32_t>(delta);
  gadr r = *a;
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
      r.lo = rest == Rest::kKeep ? with_offset(a->lo, offset_of(a) + d)
                                 : (offset_of(a) + d) & kOffsetMask;
      break;
    case GADR_MODE_16BIT_16SEG:
      r.lo = rest == Rest::kPair ? seg_off(segment_of(a) + seg_delta, offset_of(a) + d)
                                 : with_offset(a->lo, offset_of(a) + d);
      break;
    case GADR_MODE_32BIT:
      r.lo = a->lo + d;
      break;
    default:
      *dst = *set_full(&r, full_of(a) + delta);
      return dst;
  }
  if (rest != Rest::kKeep) r.hi = 0;
  *dst = r;
  return dst;
}

/// n sign-extended to 64 bits, as an unsigned delta.
uint64_t sext(int n) { return static_cast<uint64_t>(int64_t{n}); }

/// The unsigned negation of v modulo 2^64.
uint64_t neg(uint64_t v) { return uint64_t{0} - v; }

/// The shift count of a power of two (its highest set bit); factor is at least 2.
int log2_of(unsigned factor) { return std::bit_width(factor) - 1; }

/// Applies step with factors of at most 2^30 until n bits are done; n <= 0 changes nothing.
gadr* shift_by(gadr* a, int n, gadr* (*step)(gadr*, unsigned)) {
  if (n <= 0) return step(a, 1);
  for (; n > 0; n -= kMaxShiftStep) step(a, 1u << std::min(n, kMaxShiftStep));
  return a;
}

}  // namespace

bool gadr_is_zero(const gadr* a) {
  const uint32_t low = gadr_mode == GADR_MODE_16BIT_16SEG ? offset_of(a) : a->lo;
  return low == 0 && a->hi == 0;
}

bool gadr_is_nonzero(const gadr* a) { return !gadr_is_zero(a); }

bool gadr_is_zero_or_none(const gadr* a) {
  if (mode_is_narrow16()) return a->lo == 0 || offset_of(a) == kOffsetMask;
  if (gadr_mode == GADR_MODE_32BIT) return a->lo == 0 || a->lo == kAllOnes;
  const uint64_t f = full_of(a);
  return f == 0 || f == kAllOnes64;
}

bool gadr_is_usable(const gadr* a) {
  if (mode_is_narrow16()) return offset_of(a) != 0 && offset_of(a) != kOffsetMask;
  if (gadr_mode == GADR_MODE_32BIT) return a->lo != 0 && a->lo != kAllOnes;
  const uint64_t f = full_of(a);
  return f != 0 && f != kAllOnes64;
}

int gadr_compare(const gadr* a, const gadr* b) { return three_way(order_key(a), order_key(b)); }
bool gadr_lt(const gadr* a, const gadr* b) { return order_key(a) < order_key(b); }
bool gadr_le(const gadr* a, const gadr* b) { return order_key(a) <= order_key(b); }
bool gadr_eq(const gadr* a, const gadr* b) { return order_key(a) == order_key(b); }
bool gadr_ne(const gadr* a, const gadr* b) { return order_key(a) != order_key(b); }

int gadr_compare_u64(const gadr* a, uint64_t n) { return three_way(number_key(a), n); }
// In mode 3 a high word above 0 already puts the address above any 32-bit number, so the
// 64-bit key gives the same answers as testing hi first.
int gadr_compare_u32(const gadr* a, uint32_t n) { return gadr_compare_u64(a, n); }
bool gadr_lt_u32(const gadr* a, uint32_t n) { return gadr_compare_u64(a, n) < 0; }
bool gadr_le_u32(const gadr* a, uint32_t n) { return gadr_compare_u64(a, n) <= 0; }

bool gadr_cmp_le_wrap(const gadr* a, const gadr* b) {
  switch (gadr_mode) {
    case GADR_MODE_16BIT: {
      const uint32_t x = offset_of(a);
      const uint32_t y = offset_of(b);
      return y >= x || static_cast<int16_t>(static_cast<uint16_t>(y - x)) >= 0;
    }
    case GADR_MODE_16BIT_16SEG:
    case GADR_MODE_32BIT:
      return b->lo >= a->lo || static_cast<int32_t>(b->lo - a->lo) >= 0;
    default:
      if (b->hi > a->hi) return true;
      if (b->hi == a->hi) return b->lo >= a->lo;
      return a->hi == kAllOnes && b->hi == 0;
  }
}

bool gadr_le_wrap(const gadr* a, const gadr* b) { return gadr_cmp_le_wrap(a, b); }
bool gadr_gt_wrap(const gadr* a, const gadr* b) { return !gadr_cmp_le_wrap(a, b); }

gadr* gadr_add(gadr* dst, const gadr* a, const gadr* b) {
  return offset_by(dst, a, full_of(b), Rest::kPair, segment_of(b));
}
gadr* gadr_add_to(gadr* a, const gadr* b) { return offset_by(a, a, full_of(b), Rest::kKeep); }
gadr* gadr_add_int(gadr* dst, const gadr* a, int n) {
  return offset_by(dst, a, sext(n), Rest::kClear);
}
gadr* gadr_add_int_to(gadr* a, int n) { return offset_by(a, a, sext(n), Rest::kKeep); }
gadr* gadr_add_u64(gadr* dst, const gadr* a, uint64_t n) {
  return offset_by(dst, a, n, Rest::kClear);
}
gadr* gadr_add_u64_to(gadr* a, uint64_t n) { return offset_by(a, a, n, Rest::kKeep); }

gadr* gadr_add_to_valid(gadr* a, const gadr* b) {
  return gadr_is_valid(a) ? gadr_add_to(a, b) : nullptr;
}
gadr* gadr_add_int_to_valid(gadr* a, int n) {
  return gadr_is_valid(a) ? gadr_add_int_to(a, n) : nullptr;
}

gadr* gadr_sub(gadr* dst, const gadr* a, const gadr* b) {
  return offset_by(dst, a, neg(full_of(b)), Rest::kPair, 0u - segment_of(b));
}
gadr* gadr_sub_from(gadr* a, const gadr* b) { return gadr_sub(a, a, b); }
gadr* gadr_sub_int(gadr* dst, const gadr* a, int n) {
  return offset_by(dst, a, neg(sext(n)), Rest::kClear);
}
gadr* gadr_sub_int_from(gadr* a, int n) { return offset_by(a, a, neg(sext(n)), Rest::kKeep); }
gadr* gadr_sub_u64(gadr* dst, const gadr* a, uint64_t n) {
  return offset_by(dst, a, neg(n), Rest::kClear);
}
gadr* gadr_sub_u64_from(gadr* a, uint64_t n) { return offset_by(a, a, neg(n), Rest::kKeep); }

int64_t gadr_diff(const gadr* a, const gadr* b) {
  if (mode_is_narrow16()) return static_cast<int16_t>(static_cast<uint16_t>(a->lo - b->lo));
  return static_cast<int32_t>(a->lo - b->lo);
}

int64_t gadr_diff64(const gadr* a, const gadr* b) {
  if (mode_is_narrow16()) return static_cast<int16_t>(static_cast<uint16_t>(a->lo - b->lo));
  if (gadr_mode == GADR_MODE_32BIT) return uint32_t{a->lo - b->lo};
  return static_cast<int64_t>(full_of(a) - full_of(b));
}

// A factor of 0 is outside the contract; it changes nothing rather than dividing by zero.
gadr* gadr_mul_pow2(gadr* a, unsigned factor) {
  if (factor <= 1) return a;
  if (mode_is_narrow16()) {
    if (gadr_is_valid(a)) a->lo = with_offset(a->lo, offset_of(a) * factor);
  } else if (gadr_mode == GADR_MODE_32BIT) {
    if (a->lo != kAllOnes) a->lo *= factor;
    a->hi = 0;
  } else {
    set_full(a, full_of(a) << log2_of(factor));
  }
  return a;
}

gadr* gadr_div_pow2(gadr* a, unsigned factor) {
  if (factor <= 1) return a;
  if (mode_is_narrow16()) {
    if (gadr_is_valid(a)) a->lo = with_offset(a->lo, offset_of(a) / factor);
  } else if (gadr_mode == GADR_MODE_32BIT) {
    if (a->lo != kAllOnes) a->lo /= factor;
    a->hi = 0;
  } else {
    set_full(a, full_of(a) >> log2_of(factor));
  }
  return a;
}

gadr* gadr_shift_left(gadr* a, int n) { return shift_by(a, n, gadr_mul_pow2); }
gadr* gadr_shift_right(gadr* a, int n) { return shift_by(a, n, gadr_div_pow2); }

gadr* gadr_and(gadr* a, const gadr* b) {
  a->lo &= b->lo;
  a->hi &= b->hi;
  return a;
}

gadr* gadr_or(gadr* a, const gadr* b) {
  a->lo |= b->lo;
  a->hi |= b->hi;
  return a;
}

gadr* gadr_and_u32(gadr* a, uint32_t mask) {
  a->lo &= mask;
  return a;
}

gadr* gadr_or_u32(gadr* a, uint32_t value) {
  a->lo |= value;
  return a;
}

gadr* gadr_sign_extend(gadr* a) {
  if (gadr_mode == GADR_MODE_64BIT && a->hi == 0 && (a->lo & 0x80000000u) != 0) a->hi = kAllOnes;
  return a;
}
