// Minimum and maximum, positions against half-open ranges, and the value operations that
// work on copies of target addresses.
#include "services/flash/gadr.h"
#include "services/flash/gadr_internal.h"
#include "shared/genout.h"

using namespace gadr_detail;

namespace {

/// True in modes 0 to 2, whose minimum and maximum compare lo alone.
bool mode_up_to_32bit() {
  // The modes are named one by one rather than tested as "at most 2", so a negative or unknown
  // mode takes the 64-bit path.
  return gadr_mode == GADR_MODE_16BIT || gadr_mode == GADR_MODE_16BIT_16SEG ||
         gadr_mode == GADR_MODE_32BIT;
}

/// mode_up_to_32bit, reporting first that mode 0 has no minimum or maximum of its own.
bool min_max_on_lo() {
  // The report does not stop the call: mode 0 still goes on to compare the whole of lo, segment
  // bits included.
  if (gadr_mode == GADR_MODE_16BIT) gadr_unimplemented_16bit();
  return mode_up_to_32bit();
}

/// dst holding the chosen address; modes 0 to 2 keep only its low word.
gadr* store_extreme(gadr* dst, const gadr* chosen) {
  *dst = *chosen;
  // This asks mode_up_to_32bit rather than min_max_on_lo, so that one gadr_min or gadr_max call in
  // mode 0 reports its error once.
  if (mode_up_to_32bit()) dst->hi = 0;
  return dst;
}

/// -1, 0 or 1 of x against [start, end); a range with end below start wraps past the top,
/// which counts only when wrap_allowed and otherwise is reported and read unwrapped.
template <typename T>
int range_pos(T x, T start, T end, bool wrap_allowed) {
  if (x < start) {
    // Either the range is ordinary and x lies before it, or it wraps and x lies in the gap between
    // end and start. For [0xFFF0, 0x0010), 0x0100 is in that gap and gives -1, while 0x0005 passes
    // on and counts as inside.
    if (x >= end || end >= start) return -1;
    if (wrap_allowed) return 0;
    gadr_invalid_range();
    return -1;
  }
  if (x < end) return 0;
  // An empty range ends here for x equal to start, so such an x is above the range, not inside it.
  if (end >= start) return 1;
  // x is at or past start in a wrapping range, such as 0xFFF8 in [0xFFF0, 0x0010).
  if (wrap_allowed) return 0;
  gadr_invalid_range();
  return 1;
}

/// x against [start, start + length) at the mode's width, length cut to it.
int range_pos_by_length(const gadr* x, const gadr* start, uint64_t length) {
  const uint32_t n = static_cast<uint32_t>(length);
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
      // The end is cut to 16 bits and may wrap: start 0xFFF0 with length 0x20 gives end 0x0010,
      // which gadr_range_pos16 accepts as a wrapped range.
      return gadr_range_pos16(static_cast<uint16_t>(x->lo), static_cast<uint16_t>(start->lo),
                              static_cast<uint16_t>(start->lo + n));
    case GADR_MODE_16BIT_16SEG:
    case GADR_MODE_32BIT:
      return gadr_range_pos32(x->lo, start->lo, start->lo + n);
    default: {
      gadr end;
      return gadr_range_pos64(x, start, gadr_add_u64(&end, start, length));
    }
  }
}

}  // namespace

void gadr_unimplemented_16bit() { gen_error("gadr: unimplemented 16bit case"); }

void gadr_invalid_range() { gen_warning("gadr: invalid range"); }

// The result is one of the two pointers passed in, not a copy, so it lives only as long as that
// argument.
const gadr* gadr_min_of(const gadr* a, const gadr* b) {
  if (min_max_on_lo()) return a->lo < b->lo ? a : b;
  return gadr_lt(a, b) ? a : b;
}

const gadr* gadr_max_of(const gadr* a, const gadr* b) {
  // On a tie this picks b, while the 64-bit path below picks a; callers that compare the returned
  // pointers can see the difference.
  if (min_max_on_lo()) return b->lo >= a->lo ? b : a;
  return gadr_lt(a, b) ? b : a;
}

gadr* gadr_min(gadr* dst, const gadr* a, const gadr* b) {
  // The choice is made before dst is written, so dst may be a or b.
  return store_extreme(dst, gadr_min_of(a, b));
}

gadr* gadr_max(gadr* dst, const gadr* a, const gadr* b) {
  return store_extreme(dst, gadr_max_of(a, b));
}

int gadr_range_pos16(uint16_t x, uint16_t start, uint16_t end) {
  // A wrap is allowed when the distance from start to end, modulo 2^16, is below 0x8000. From
  // 0xFFF0 to 0x0010 it is 0x20 and passes; from 0x2000 to 0x1000 it is 0xF000 and counts as an
  // invalid range. Ranges with end at or above start never use this flag.
  return range_pos(x, start, end, static_cast<int16_t>(static_cast<uint16_t>(end - start)) >= 0);
}

int gadr_range_pos32(uint32_t x, uint32_t start, uint32_t end) {
  return range_pos(x, start, end, static_cast<int32_t>(end - start) >= 0);
}

int gadr_range_pos64(const gadr* x, const gadr* start, const gadr* end) {
  // At 64 bits the distance is not measured: a wrap counts only from the topmost 4 GiB of the
  // address space into the lowest 4 GiB.
  return range_pos(full_of(x), full_of(start), full_of(end),
                   start->hi == kAllOnes && end->hi == 0);
}

int gadr_range_pos(const gadr* x, const gadr* start, const gadr* end) {
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
      return gadr_range_pos16(static_cast<uint16_t>(x->lo), static_cast<uint16_t>(start->lo),
                              static_cast<uint16_t>(end->lo));
    case GADR_MODE_16BIT_16SEG:
    case GADR_MODE_32BIT:
      return gadr_range_pos32(x->lo, start->lo, end->lo);
    default:
      return gadr_range_pos64(x, start, end);
  }
}

int gadr_range_pos_u32(const gadr* x, uint32_t start, uint32_t end) {
  if (gadr_mode == GADR_MODE_16BIT) {
    return gadr_range_pos16(static_cast<uint16_t>(x->lo), static_cast<uint16_t>(start),
                            static_cast<uint16_t>(end));
  }
  // A non-zero hi puts x above any 32-bit end, and comparing lo alone would lose that.
  if (gadr_mode == GADR_MODE_64BIT && x->hi != 0) return 1;
  return gadr_range_pos32(x->lo, start, end);
}

// Sign-extending the length gives the same low bits and the same 64-bit sum as adding the int.
int gadr_range_pos_len(const gadr* x, const gadr* start, int length) {
  return range_pos_by_length(x, start, static_cast<uint64_t>(int64_t{length}));
}

int gadr_range_pos_len64(const gadr* x, const gadr* start, uint64_t length) {
  return range_pos_by_length(x, start, length);
}

int gadr_range_pos_u32_len(const gadr* x, uint32_t start, int length) {
  // This sum wraps at 32 bits; a 64-bit x with a non-zero hi needs the wider end built below.
  const uint32_t end = start + static_cast<uint32_t>(length);
  if (gadr_mode == GADR_MODE_16BIT) {
    return gadr_range_pos16(static_cast<uint16_t>(x->lo), static_cast<uint16_t>(start),
                            static_cast<uint16_t>(end));
  }
  if (gadr_mode == GADR_MODE_64BIT && x->hi != 0) {
    gadr wide_start;
    gadr wide_end;
    gadr_from_u32(&wide_start, start);
    // With start 0xFFFFFFF0 and length 0x20 the end is 0x100000010, so x = 0x100000008 is inside.
    return gadr_range_pos64(x, &wide_start, gadr_add_int(&wide_end, &wide_start, length));
  }
  return gadr_range_pos32(x->lo, start, end);
}

bool gadr_in_range(const gadr* x, const gadr* start, const gadr* end) {
  // This test and the two below read the same position, so exactly one of them is true for a given
  // x and range.
  return gadr_range_pos(x, start, end) == 0;
}

bool gadr_below_range(const gadr* x, const gadr* start, const gadr* end) {
  return gadr_range_pos(x, start, end) < 0;
}

bool gadr_above_range(const gadr* x, const gadr* start, const gadr* end) {
  return gadr_range_pos(x, start, end) > 0;
}

gadr gadr_post_inc(gadr& a) {
  const gadr old = a;
  // Only the offset moves in the 16-bit modes: 0x0001FFFF becomes 0x00010000, with no carry into
  // the segment.
  gadr_add_u64_to(&a, 1);
  return old;
}

gadr gadr_post_dec(gadr& a) {
  const gadr old = a;
  gadr_sub_u64_from(&a, 1);
  return old;
}

gadr gadr_plus(const gadr& a, const gadr& b) {
  gadr r = a;
  // The segment and hi of a are kept, so in mode 1 0x00050010 plus 0x00020004 is 0x00050014.
  return *gadr_add_to(&r, &b);
}

gadr gadr_minus(const gadr& a, const gadr& b) {
  gadr r = a;
  // Unlike gadr_plus, this subtracts segments too in mode 1: 0x00050010 minus 0x00020004 is
  // 0x0003000C.
  return *gadr_sub_from(&r, &b);
}

gadr gadr_plus_int(const gadr& a, int n) {
  gadr r = a;
  // Sign extension turns -1 into 64 one bits, so the wrapping sum steps back by one at any width.
  return *gadr_add_u64_to(&r, static_cast<uint64_t>(int64_t{n}));
}

gadr gadr_minus_int(const gadr& a, int n) {
  gadr r = a;
  return *gadr_sub_u64_from(&r, static_cast<uint64_t>(int64_t{n}));
}

gadr gadr_plus_uint(const gadr& a, unsigned n) {
  gadr r = a;
  // n widens with zeros, so in 64-bit mode 0xFFFFFFFF moves the address forward by 4294967295
  // instead of back by one.
  return *gadr_add_u64_to(&r, n);
}

gadr gadr_minus_uint(const gadr& a, unsigned n) {
  gadr r = a;
  return *gadr_sub_u64_from(&r, n);
}

gadr gadr_plus_u64(const gadr& a, uint64_t n) {
  gadr r;
  // The carry reaches hi even in 32-bit mode: 0xFFFFFFFF plus 1 gives lo 0 and hi 1, where
  // gadr_add_u64_to would leave hi alone.
  return *gadr_from_u64(&r, gadr_to_u64(&a) + n);
}

gadr gadr_minus_u64(const gadr& a, uint64_t n) {
  gadr r;
  return *gadr_from_u64(&r, gadr_to_u64(&a) - n);
}

// The unsigned sum modulo 2^64 has the same bits as the signed one, so a negative n moves the
// address down.
gadr gadr_plus_i64(const gadr& a, int64_t n) { return gadr_plus_u64(a, static_cast<uint64_t>(n)); }

gadr gadr_minus_i64(const gadr& a, int64_t n) {
  return gadr_minus_u64(a, static_cast<uint64_t>(n));
}

gadr gadr_masked(const gadr& a, uint32_t mask) {
  gadr r = a;
  // hi passes through unmasked.
  return *gadr_and_u32(&r, mask);
}

gadr gadr_shifted_right(const gadr& a, int n) {
  gadr r = a;
  // Only the offset shifts in the 16-bit modes: 0x12340080 shifted by 4 gives 0x12340008. A count
  // of 0 or less returns a plain copy.
  return *gadr_shift_right(&r, n);
}

gadr gadr_shifted_left(const gadr& a, int n) {
  gadr r = a;
  // Bits that leave the offset in the 16-bit modes are lost rather than moved into the segment:
  // 0x12348001 shifted by 1 gives 0x12340002.
  return *gadr_shift_left(&r, n);
}
