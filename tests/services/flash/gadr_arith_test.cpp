/*
 * Checks comparison, arithmetic, scaling and bit operations on gadr target addresses. The mode is
 * global state, so the tables list it beside the operands and the loops set it before the first
 * call that depends on it. As the rows show, mode 0 mostly works on the low 16 bits of lo, mode 1
 * on a segment and an offset in the two halves of lo, mode 2 on all of lo, and mode 3 on hi and lo
 * as one 64-bit number. Many rows put leftovers into the ignored parts to pin down whether an
 * operation keeps or clears them.
 */
#include "gadr_fixture.h"

#include <climits>

namespace gadrtest {
namespace {

using GadrArith = GadrTest;

/// Prints an address as hi_lo in failure messages.
std::string show(const gadr& a) {
  // The text takes 18 bytes with its terminator: two groups of eight digits and the underscore.
  // Several tests compare these strings instead of the structs, so a mismatch prints both halves
  // in hex.
  char text[32];
  snprintf(text, sizeof text, "%08x_%08x", a.hi, a.lo);
  return text;
}

TEST_F(GadrArith, Predicates) {
  struct Row {
    int mode;
    gadr a;
    bool zero;
    bool zero_or_none;
    // This needs a column of its own because it is not the opposite of zero_or_none: 0x00010000 in
    // mode 0 is neither.
    bool usable;
  };
  // The predicates read different parts of the address, so one cannot be derived from another. In
  // mode 2, {0, 3} is not zero because hi counts there, yet it is zero-or-none, which looks at lo
  // alone. In mode 1, {0x00010000, 0} is zero by its offset, but zero-or-none sees the segment and
  // denies it.
  const Row rows[] = {
      {0, {0, 0}, true, true, false},
      {0, {0x1234, 0}, false, false, true},
      {0, {0xFFFF, 0}, false, true, false},
      {0, {0x00010000, 0}, false, false, false},  // not zero, yet not usable either
      {1, {0x00010000, 0}, true, false, false},   // only the offset counts as zero
      {1, {0, 3}, false, true, false},
      {2, {0, 3}, false, true, false},
      {2, {0xFFFFFFFF, 0}, false, true, false},
      {2, {5, 0}, false, false, true},
      {3, {0, 0}, true, true, false},
      {3, {0, 1}, false, false, true},
      {3, {0xFFFFFFFF, 0}, false, false, true},
      {3, {0xFFFFFFFF, 0xFFFFFFFF}, false, true, false},
      {-1, {0xFFFFFFFF, 0}, false, false, true},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a));
    EXPECT_EQ(gadr_is_zero(&r.a), r.zero);
    EXPECT_EQ(gadr_is_nonzero(&r.a), !r.zero);
    EXPECT_EQ(gadr_is_zero_or_none(&r.a), r.zero_or_none);
    EXPECT_EQ(gadr_is_usable(&r.a), r.usable);
  }
}

TEST_F(GadrArith, CompareAddresses) {
  struct Row {
    int mode;
    gadr a;
    gadr b;
    int order;
  };
  // The first and third rows use the same pair: mode 0 compares 5 with 4 and gets 1, mode 1
  // compares the whole of lo and gets -1. Mode 4 takes hi into account as mode 3 does, which
  // differs from the comparison with plain numbers in the next test.
  const Row rows[] = {
      {0, {0x00010005, 0}, {0x00020004, 0}, 1},  // offsets only
      {0, {0x00010005, 7}, {0x00020005, 0}, 0},
      {1, {0x00010005, 0}, {0x00020004, 0}, -1},  // the segment is the high half
      {2, {5, 9}, {5, 0}, 0},
      {2, {0x80000000, 0}, {1, 0}, 1},  // unsigned
      {3, {5, 1}, {6, 0}, 1},
      {3, {5, 1}, {5, 1}, 0},
      {3, {5, 1}, {5, 0}, 1},
      {4, {5, 0}, {5, 1}, -1},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a) << " " << show(r.b));
    EXPECT_EQ(gadr_compare(&r.a, &r.b), r.order);
    // The result is exactly -1, 0 or 1, so swapping the operands has to negate it, and the four
    // relations below must agree with its sign.
    EXPECT_EQ(gadr_compare(&r.b, &r.a), -r.order);
    EXPECT_EQ(gadr_lt(&r.a, &r.b), r.order < 0);
    EXPECT_EQ(gadr_le(&r.a, &r.b), r.order <= 0);
    EXPECT_EQ(gadr_eq(&r.a, &r.b), r.order == 0);
    EXPECT_EQ(gadr_ne(&r.a, &r.b), r.order != 0);
  }
}

TEST_F(GadrArith, CompareWithNumbers) {
  struct Row {
    int mode;
    gadr a;
    uint64_t n;
    int order;
  };
  // The address is reduced to the part its mode covers, but the number is not. In mode 0 the
  // address 0x00010005 counts as 5, which equals 5 and is less than 0x10005.
  const Row rows[] = {
      {0, {0x00010005, 0}, 5, 0},
      {0, {0x00010005, 0}, 0x10005, -1},
      {1, {0x00010005, 0}, 0x10005, 0},
      {2, {5, 1}, 5, 0},
      {2, {5, 1}, 0x100000005, -1},  // lo against the whole number
      {3, {5, 1}, 0x100000005, 0},
      {3, {5, 1}, 0xFFFFFFFF, 1},
      {3, {5, 0}, 6, -1},
      {7, {5, 1}, 5, 0},  // other modes compare lo as mode 2 does
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a) << " " << r.n);
    EXPECT_EQ(gadr_compare_u64(&r.a, r.n), r.order);
    // The 32-bit forms cannot take a larger number. The cast would cut 0x100000005 to 5, and the
    // mode 3 row would then compare as greater instead of equal.
    if (r.n > UINT32_MAX) continue;
    const uint32_t n32 = static_cast<uint32_t>(r.n);
    EXPECT_EQ(gadr_compare_u32(&r.a, n32), r.order);
    EXPECT_EQ(gadr_lt_u32(&r.a, n32), r.order < 0);
    EXPECT_EQ(gadr_le_u32(&r.a, n32), r.order <= 0);
  }
}

TEST_F(GadrArith, OrderAcrossTheWrap) {
  struct Row {
    int mode;
    gadr a;
    gadr b;
    bool le;
  };
  // An address is "not after" another when it is plainly lower or equal, or when it is higher by
  // more than half the range, which counts as a wrap. 0x90000000 lies 0x8FFFFFF0 above 0x10 and
  // passes; 0x80000010 lies exactly 0x80000000 above it and does not. In mode 0 the range is 16
  // bits, so 0x9000 is already far enough above 0x10.
  const Row rows[] = {
      {2, {0xFFFFFFF0, 0}, {0x10, 0}, true},
      {2, {0x10, 0}, {0xFFFFFFF0, 0}, true},
      {2, {0x20, 0}, {0x10, 0}, false},
      {2, {0x90000000, 0}, {0x10, 0}, true},
      {2, {0x80000010, 0}, {0x10, 0}, false},  // exactly half the range back
      {1, {0x00020000, 0}, {0x00010000, 0}, false},
      {0, {0x0001FFF0, 0}, {0x00050010, 0}, true},
      {0, {0x00000020, 0}, {0x00000010, 0}, false},
      {0, {0x00009000, 0}, {0x00000010, 0}, true},
      {3, {0, 1}, {0, 2}, true},
      {3, {5, 1}, {4, 1}, false},
      {3, {5, 1}, {5, 1}, true},
      {3, {0, 0xFFFFFFFF}, {0, 0}, true},
      {3, {0, 2}, {0xFFFFFFFF, 1}, false},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a) << " " << show(r.b));
    EXPECT_EQ(gadr_cmp_le_wrap(&r.a, &r.b), r.le);
    EXPECT_EQ(gadr_le_wrap(&r.a, &r.b), r.le);
    // Greater is the negation of this relation, not the relation with swapped operands. 0xFFFFFFF0
    // and 0x10 are each "not after" the other, so neither is greater.
    EXPECT_EQ(gadr_gt_wrap(&r.a, &r.b), !r.le);
  }
  EXPECT_TRUE(quiet());
}

using ArithFn = gadr (*)(gadr a, uint64_t n);

// The do_ helpers bring the arithmetic functions to the one signature ArithFn, so a single table
// can drive them. A separate destination starts as {9, 9}, which exposes a half that the function
// fails to write.
gadr do_add(gadr a, uint64_t n) {
  gadr b = addr(n), d{9, 9};
  EXPECT_EQ(gadr_add(&d, &a, &b), &d);
  return d;
}
// The in-place forms change the by-value parameter, so the row of the table stays intact; the
// result is copied out before the parameter goes away.
gadr do_add_to(gadr a, uint64_t n) {
  gadr b = addr(n);
  return *gadr_add_to(&a, &b);
}
gadr do_add_int(gadr a, uint64_t n) {
  gadr d{9, 9};
  // The cast brings back the sign that neg_int stored as bits: 0xFFFFFFFE becomes -2.
  return *gadr_add_int(&d, &a, static_cast<int>(n));
}
gadr do_add_int_to(gadr a, uint64_t n) { return *gadr_add_int_to(&a, static_cast<int>(n)); }
gadr do_add_u64(gadr a, uint64_t n) {
  gadr d{9, 9};
  return *gadr_add_u64(&d, &a, n);
}
gadr do_add_u64_to(gadr a, uint64_t n) { return *gadr_add_u64_to(&a, n); }
gadr do_sub(gadr a, uint64_t n) {
  gadr b = addr(n), d{9, 9};
  return *gadr_sub(&d, &a, &b);
}
gadr do_sub_from(gadr a, uint64_t n) {
  gadr b = addr(n);
  return *gadr_sub_from(&a, &b);
}
gadr do_sub_int(gadr a, uint64_t n) {
  gadr d{9, 9};
  return *gadr_sub_int(&d, &a, static_cast<int>(n));
}
gadr do_sub_int_from(gadr a, uint64_t n) { return *gadr_sub_int_from(&a, static_cast<int>(n)); }
gadr do_sub_u64(gadr a, uint64_t n) {
  gadr d{9, 9};
  return *gadr_sub_u64(&d, &a, n);
}
gadr do_sub_u64_from(gadr a, uint64_t n) { return *gadr_sub_u64_from(&a, n); }

/// n as the bits of a negative int.
constexpr uint64_t neg_int(int n) { return static_cast<uint32_t>(n); }

// In mode 1, add and sub treat the segment as a second number, with no carry or borrow between the
// halves: 0x00050001 minus 0x00020002 gives segment 3 and offset 0xFFFF. The add_to rows and the
// forms taking an integer change the offset alone, so 0x0005FFFF plus 0x00070002 keeps segment 5.
TEST_F(GadrArith, SumsAndDifferencesByMode) {
  struct Row {
    const char* op;
    ArithFn fn;
    int mode;
    gadr a;
    // INT_MIN is among the values because its negation does not fit an int. In mode 3, subtracting
    // it from 0 has to give 0x80000000 with hi 0, and adding it has to extend the sign into hi.
    uint64_t n;
    gadr expected;
  };
  // Forms with a separate destination clear what the mode ignores, while most in-place forms keep
  // it. In mode 0, 0x0005FFFF plus 0x00070002 gives 0x00000001 and hi 0 with add, but 0x00050001
  // and the old hi 3 with add_to. The in-place sub_from is the exception and clears like sub.
  const Row rows[] = {
      {"add", do_add, 2, {0xFFFFFFF0, 5}, 0x20, {0x10, 0}},
      {"add", do_add, 3, {0xFFFFFFF0, 0}, 0x20, {0x10, 1}},
      {"add", do_add, 1, {0x0001FFFF, 0}, 0x00000001, {0x00010000, 0}},  // no carry into S
      {"add", do_add, 1, {0x00010001, 4}, 0x00020002, {0x00030003, 0}},
      {"add", do_add, 1, {0xFFFF0000, 0}, 0x00020000, {0x00010000, 0}},  // S wraps alone
      {"add", do_add, 0, {0x0005FFFF, 3}, 0x00070002, {0x00000001, 0}},
      {"add_to", do_add_to, 0, {0x0005FFFF, 3}, 0x00070002, {0x00050001, 3}},
      {"add_to", do_add_to, 1, {0x0005FFFF, 3}, 0x00070002, {0x00050001, 3}},
      {"add_to", do_add_to, 2, {0xFFFFFFF0, 3}, 0x20, {0x10, 3}},
      {"add_to", do_add_to, 3, {0xFFFFFFF0, 3}, 0x20, {0x10, 4}},
      {"add_int", do_add_int, 0, {0x00050001, 3}, neg_int(-2), {0x0000FFFF, 0}},
      {"add_int", do_add_int, 1, {0x00050001, 3}, neg_int(-2), {0x0005FFFF, 0}},
      {"add_int", do_add_int, 2, {1, 3}, neg_int(-2), {0xFFFFFFFF, 0}},
      {"add_int", do_add_int, 3, {0, 1}, neg_int(-1), {0xFFFFFFFF, 0}},
      {"add_int", do_add_int, 3, {0, 0}, neg_int(INT_MIN), {0x80000000, 0xFFFFFFFF}},
      {"add_int_to", do_add_int_to, 3, {0, 1}, neg_int(-1), {0xFFFFFFFF, 0}},
      {"add_int_to", do_add_int_to, 2, {1, 3}, neg_int(-2), {0xFFFFFFFF, 3}},
      {"add_int_to", do_add_int_to, 0, {0x00050001, 3}, neg_int(-2), {0x0005FFFF, 3}},
      {"add_u64", do_add_u64, 2, {1, 3}, 0x100000002, {3, 0}},
      {"add_u64", do_add_u64, 3, {1, 3}, 0x100000002, {3, 4}},
      {"add_u64_to", do_add_u64_to, 1, {0x00050001, 3}, 0x10001, {0x00050002, 3}},
      {"add_u64_to", do_add_u64_to, 3, {0xFFFFFFFF, 3}, 1, {0, 4}},
      {"sub", do_sub, 1, {0x00050001, 3}, 0x00020002, {0x0003FFFF, 0}},
      {"sub", do_sub, 0, {0x00050001, 3}, 0x00020002, {0x0000FFFF, 0}},
      {"sub", do_sub, 2, {0x10, 3}, 0x20, {0xFFFFFFF0, 0}},
      {"sub", do_sub, 3, {0x10, 1}, 0x20, {0xFFFFFFF0, 0}},
      {"sub_from", do_sub_from, 1, {0x00050001, 7}, 0x00020002, {0x0003FFFF, 0}},
      {"sub_from", do_sub_from, 0, {0x00050003, 7}, 0x00020002, {0x00000001, 0}},
      {"sub_from", do_sub_from, 2, {0x30, 7}, 0x20, {0x10, 0}},
      {"sub_from", do_sub_from, 3, {0x30, 7}, 0x100000020, {0x10, 6}},
      {"sub_int", do_sub_int, 3, {0, 0}, 1, {0xFFFFFFFF, 0xFFFFFFFF}},
      {"sub_int", do_sub_int, 3, {0, 0}, neg_int(INT_MIN), {0x80000000, 0}},
      {"sub_int", do_sub_int, 1, {0x00050000, 3}, 1, {0x0005FFFF, 0}},
      {"sub_int", do_sub_int, 0, {0x00050000, 3}, 1, {0x0000FFFF, 0}},
      {"sub_int", do_sub_int, 2, {0, 3}, 1, {0xFFFFFFFF, 0}},
      {"sub_int_from", do_sub_int_from, 2, {0, 3}, 1, {0xFFFFFFFF, 3}},
      {"sub_int_from", do_sub_int_from, 3, {0, 3}, neg_int(-1), {1, 3}},
      {"sub_int_from", do_sub_int_from, 0, {0x00050000, 3}, 1, {0x0005FFFF, 3}},
      {"sub_u64", do_sub_u64, 2, {5, 3}, 0x100000001, {4, 0}},
      {"sub_u64", do_sub_u64, 3, {5, 3}, 0x100000001, {4, 2}},
      {"sub_u64_from", do_sub_u64_from, 0, {0x00050000, 3}, 1, {0x0005FFFF, 3}},
      {"sub_u64_from", do_sub_u64_from, 3, {0, 3}, 1, {0xFFFFFFFF, 2}},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << r.op << " mode " << r.mode << " " << show(r.a) << " "
                                    << std::hex << r.n);
    EXPECT_EQ(show(r.fn(r.a, r.n)), show(r.expected));
  }
}

TEST_F(GadrArith, SumIntoAnOperandReadsItFirst) {
  gadr_set_mode(GADR_MODE_16BIT_16SEG);
  gadr a = seg_addr(1, 2);
  gadr b = seg_addr(3, 4);
  // The destination is also the second operand. Mode 1 computes segment and offset separately, so
  // writing one half before both operands are read could spoil the other. 1:2 plus 3:4 gives 4:6,
  // and taking 1:2 away again gives 3:4.
  gadr_add(&b, &a, &b);
  EXPECT_EQ(show(b), show(seg_addr(4, 6)));
  gadr_sub(&a, &b, &a);
  EXPECT_EQ(show(a), show(seg_addr(3, 4)));
}

TEST_F(GadrArith, AddToValidLeavesTheNoAddressValueAlone) {
  const gadr step{0x10, 0};
  for (int mode : {0, 1, 2, 3}) {
    gadr_set_mode(mode);
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    // 0x100 plus 0x10 twice stays far below 16 bits, so one expected value serves the four modes.
    gadr a{0x100, 0};
    EXPECT_EQ(gadr_add_to_valid(&a, &step), &a);
    EXPECT_EQ(gadr_add_int_to_valid(&a, 0x10), &a);
    EXPECT_EQ(value(a), 0x120u);
    gadr none;
    gadr_set_none(&none);
    // Null tells the caller that nothing was added. A plain 32-bit addition would wrap 0xFFFFFFFF
    // plus 0x10 to 0xF, which looks like an ordinary address.
    EXPECT_EQ(gadr_add_to_valid(&none, &step), nullptr);
    EXPECT_EQ(gadr_add_int_to_valid(&none, 1), nullptr);
    EXPECT_TRUE(gadr_is_none(&none));
    // In modes 0 and 1 gadr_is_none looks at the offset only, so lo is compared whole to catch a
    // changed segment.
    EXPECT_EQ(none.lo, 0xFFFFFFFFu);
  }
}

TEST_F(GadrArith, Differences) {
  struct Row {
    int mode;
    uint64_t a;
    uint64_t b;
    // gadr_diff keeps the low 32 bits as a signed number. Addresses exactly 0x100000000 apart
    // therefore give 0, and only gadr_diff64 shows the distance.
    int64_t diff;
    int64_t diff64;
  };
  // Modes 0 and 1 subtract the offsets and read the result as signed 16 bits, at either width:
  // 0x0001 minus 0x8002 is -0x8001, which wraps to 0x7FFF.
  const Row rows[] = {
      {3, 0x200000000, 0x100000000, 0, 0x100000000},
      {3, 0x100000000, 0x200000000, 0, -0x100000000},
      {3, 0x80000000, 0, INT32_MIN, 0x80000000},
      {9, 0x200000005, 0x100000007, -2, 0xFFFFFFFE},
      {2, 1, 2, -1, 0xFFFFFFFF},  // unsigned at full width in mode 2
      {0, 0x00050001, 0x00070003, -2, -2},
      {1, 0x00000001, 0x00008002, 0x7FFF, 0x7FFF},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << std::hex << r.a << " - " << r.b);
    const gadr a = addr(r.a);
    const gadr b = addr(r.b);
    EXPECT_EQ(gadr_diff(&a, &b), r.diff);
    EXPECT_EQ(gadr_diff64(&a, &b), r.diff64);
  }
}

TEST_F(GadrArith, ScalingByPowersOfTwo) {
  struct Row {
    const char* op;
    int mode;
    gadr a;
    // Factors act through their highest set bit, so 6 scales like 4. With 0 or 1 nothing is
    // touched, not even the hi that mode 2 otherwise clears.
    unsigned factor;
    gadr expected;
  };
  // In modes 0 and 1 only the offset is scaled: 0xC001 times 4 is 0x30004, of which 0x0004 remains
  // beside segment 5.
  const Row rows[] = {
      {"mul", 2, {0xFFFFFFFF, 3}, 4, {0xFFFFFFFF, 0}},  // all ones stays, hi is cleared
      {"mul", 2, {3, 5}, 4, {12, 0}},
      {"mul", 2, {3, 5}, 1, {3, 5}},
      {"mul", 2, {3, 5}, 0, {3, 5}},
      {"mul", 0, {0x0005C001, 0}, 4, {0x00050004, 0}},  // offset wraps, segment kept
      {"mul", 1, {0x0005FFFF, 0}, 4, {0x0005FFFF, 0}},  // no address: unchanged
      {"mul", 3, {0x80000001, 0}, 2, {2, 1}},
      {"mul", 3, {1, 0}, 6, {4, 0}},  // only the highest bit of the factor counts
      {"mul", 3, {1, 0}, 0x80000000u, {0x80000000, 0}},
      {"div", 3, {0, 1}, 2, {0x80000000, 0}},
      {"div", 3, {0, 1}, 0, {0, 1}},
      {"div", 2, {0x100, 7}, 4, {0x40, 0}},
      {"div", 2, {0xFFFFFFFF, 7}, 4, {0xFFFFFFFF, 0}},
      {"div", 1, {0x00050100, 0}, 16, {0x00050010, 0}},
      {"div", 0, {0x00050100, 0}, 0, {0x00050100, 0}},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << r.op << " mode " << r.mode << " " << show(r.a) << " by "
                                    << r.factor);
    gadr a = r.a;
    // The first letter of op picks the function, so a name that does not begin with m runs the
    // division.
    gadr* result = r.op[0] == 'm' ? gadr_mul_pow2(&a, r.factor) : gadr_div_pow2(&a, r.factor);
    EXPECT_EQ(result, &a);
    EXPECT_EQ(show(a), show(r.expected));
  }
}

TEST_F(GadrArith, ShiftsInStepsOfThirtyBits) {
  struct Row {
    int mode;
    gadr a;
    int n;
    gadr left;
    gadr right;
  };
  // A count of zero or less does nothing; a negative one does not shift the other way. A count of
  // 64 has to give zero, although a single C++ shift of a 64-bit value by 64 is undefined. In mode
  // 3 the all-ones value is shifted out like a number, whereas mode 2 keeps lo at all ones and
  // clears hi.
  const Row rows[] = {
      {3, {1, 0}, 40, {0, 0x100}, {0, 0}},
      {3, {0, 0x100}, 40, {0, 0}, {1, 0}},
      {3, {0xFFFFFFFF, 0xFFFFFFFF}, 64, {0, 0}, {0, 0}},
      {3, {0x12345678, 0x9abcdef0}, 4, {0x23456780, 0xabcdef01}, {0x01234567, 0x09abcdef}},
      {2, {1, 0}, 40, {0, 0}, {0, 0}},  // the 32-bit product wraps
      {2, {0xFFFFFFFF, 5}, 8, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}},
      {2, {3, 5}, 0, {3, 5}, {3, 5}},
      {2, {3, 5}, -3, {3, 5}, {3, 5}},
      {0, {0x00070081, 0}, 9, {0x00070200, 0}, {0x00070000, 0}},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a) << " by " << r.n);
    gadr a = r.a;
    EXPECT_EQ(gadr_shift_left(&a, r.n), &a);
    EXPECT_EQ(show(a), show(r.left));
    // The left shift changed a in place, so the right shift needs the original again.
    a = r.a;
    EXPECT_EQ(gadr_shift_right(&a, r.n), &a);
    EXPECT_EQ(show(a), show(r.right));
    EXPECT_EQ(show(gadr_shifted_left(r.a, r.n)), show(r.left));
    EXPECT_EQ(show(gadr_shifted_right(r.a, r.n)), show(r.right));
  }
}

TEST_F(GadrArith, BitOperationsIgnoreTheMode) {
  // The 16-bit mode makes a mode-dependent version visible, since that would lose the upper bits
  // of lo or all of hi.
  gadr_set_mode(GADR_MODE_16BIT);
  gadr a{0xF0F0F0F0, 0xFF00FF00};
  const gadr b{0x0FF00FF0, 0x0F0F0F0F};
  gadr_and(&a, &b);
  EXPECT_EQ(show(a), show(gadr{0x00F000F0, 0x0F000F00}));
  // The bits left in a by the AND are a subset of b, so OR with b gives exactly b.
  gadr_or(&a, &b);
  EXPECT_EQ(show(a), show(gadr{0x0FF00FF0, 0x0F0F0F0F}));
  // The u32 forms touch lo only; hi passes through unchanged, also in gadr_masked below.
  gadr_and_u32(&a, 0xFFFF0000);
  EXPECT_EQ(show(a), show(gadr{0x0FF00000, 0x0F0F0F0F}));
  gadr_or_u32(&a, 0x1);
  EXPECT_EQ(show(a), show(gadr{0x0FF00001, 0x0F0F0F0F}));
  EXPECT_EQ(show(gadr_masked(a, 0xFF)), show(gadr{0x01, 0x0F0F0F0F}));
  // The mask -16 is 0xFFFFFFF0, so only the low four bits of lo are dropped.
  EXPECT_EQ(show(gadr_masked(a, -16)), show(gadr{0x0FF00000, 0x0F0F0F0F}));
}

TEST_F(GadrArith, SignExtensionOnlyIn64BitMode) {
  struct Row {
    int mode;
    gadr a;
    uint32_t hi;
  };
  // hi becomes all ones only if the mode is 3, bit 31 of lo is set and hi is still 0; a hi of 1 is
  // kept. Mode 4 is left alone here, although comparison treats it like 64-bit.
  const Row rows[] = {
      {3, {0x80000000, 0}, 0xFFFFFFFF},
      {3, {0x80000000, 1}, 1},
      {3, {0x7FFFFFFF, 0}, 0},
      {2, {0x80000000, 0}, 0},
      {4, {0x80000000, 0}, 0},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a));
    gadr a = r.a;
    EXPECT_EQ(gadr_sign_extend(&a)->hi, r.hi);
    EXPECT_EQ(a.lo, r.a.lo);
  }
}

}  // namespace
}  // namespace gadrtest
