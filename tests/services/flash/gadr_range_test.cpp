/*
 * Checks ordering, range tests and arithmetic on two-word addresses, whose meaning depends on a
 * global mode set through gadr_set_mode. Rows of inputs and expected results are replayed under a
 * mode, and results are compared as text or as a position of -1, 0 or 1. Diagnostics are part of
 * the contract: the fixture's messages() and quiet() show whether a call reported anything. Since
 * the mode is shared state, every test but the one at fixed widths sets it before its first call.
 */
#include "gadr_fixture.h"

#include <cstdio>

namespace gadrtest {
namespace {

using testing::ElementsAre;

using GadrRange = GadrTest;

// Prints hi before lo, although gadr initialisers list lo first: gadr{5, 7} becomes
// 00000007_00000005. Both words are padded, so equal texts mean equal words.
std::string show(const gadr& a) {
  char text[32];
  snprintf(text, sizeof text, "%08x_%08x", a.hi, a.lo);
  return text;
}

TEST_F(GadrRange, MinimumAndMaximum) {
  struct Row {
    int mode;
    gadr a;
    gadr b;
    // The flags say which operand's pointer the _of calls return; min and max hold the value
    // copied out. They can differ: in mode 2 the pointer leads to {5, 7}, but the copy is {5, 0}
    // because hi is cleared.
    bool min_is_a;
    bool max_is_a;
    gadr min;
    gadr max;
  };
  const Row rows[] = {
      {2, {5, 7}, {6, 0}, true, false, {5, 0}, {6, 0}},
      {2, {5, 1}, {5, 2}, false, false, {5, 0}, {5, 0}},  // ties pick b
      {1, {0x00010005, 0}, {0x00020004, 0}, true, false, {0x00010005, 0}, {0x00020004, 0}},
      {3, {5, 1}, {6, 0}, false, true, {6, 0}, {5, 1}},
      {3, {5, 1}, {5, 1}, false, true, {5, 1}, {5, 1}},  // ties: min b, max a
      {6, {5, 1}, {6, 0}, false, true, {6, 0}, {5, 1}},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a) << " " << show(r.b));
    EXPECT_EQ(gadr_min_of(&r.a, &r.b), r.min_is_a ? &r.a : &r.b);
    EXPECT_EQ(gadr_max_of(&r.a, &r.b), r.max_is_a ? &r.a : &r.b);
    // Starts with values that no row expects, so a word left unwritten shows up.
    gadr d{9, 9};
    EXPECT_EQ(gadr_min(&d, &r.a, &r.b), &d);
    EXPECT_EQ(show(d), show(r.min));
    EXPECT_EQ(gadr_max(&d, &r.a, &r.b), &d);
    EXPECT_EQ(show(d), show(r.max));
  }
  EXPECT_TRUE(quiet());
}

// By low word a is smaller, 0x00010005 against 0x00020004; comparing only the 16-bit offsets, 5
// against 4, would pick b. Three calls must leave exactly three errors, and the minimum still
// loses its hi of 3.
TEST_F(GadrRange, MinimumAndMaximumIn16BitModeReportAndUseTheLowWord) {
  gadr_set_mode(GADR_MODE_16BIT);
  const gadr a{0x00010005, 3};
  const gadr b{0x00020004, 0};
  gadr d;
  EXPECT_EQ(gadr_min_of(&a, &b), &a);
  EXPECT_EQ(show(*gadr_max(&d, &a, &b)), show(b));
  EXPECT_EQ(show(*gadr_min(&d, &a, &b)), show(gadr{0x00010005, 0}));
  const std::string e = "E:gadr: unimplemented 16bit case";
  EXPECT_THAT(messages(), ElementsAre(e, e, e));
}

// The range includes start and excludes end; pos is -1 below, 0 inside and 1 above. Shared by the
// tests that pass both bounds, as addresses or as plain numbers.
struct RangeRow {
  int mode;
  uint64_t x;
  uint64_t start;
  uint64_t end;
  int pos;
  bool warns;
};

// A start above the end can mean a range that wraps through zero: [0xFFFFFFF0, 0x10) holds
// 0xFFFFFFF5 and 5, and the gap outside it counts as below. With start 0x80000010 the span is
// 0x80000000, so the call warns and compares without wrapping: 5 is under the start, giving -1,
// while 0x90000000 is past the end, giving 1.
TEST_F(GadrRange, PositionAgainstARange) {
  const RangeRow rows[] = {
      {2, 0x15, 0x10, 0x20, 0, false},
      {2, 0x20, 0x10, 0x20, 1, false},
      {2, 0x0F, 0x10, 0x20, -1, false},
      {2, 0x100000015, 0x10, 0x20, 0, false},  // hi plays no part
      {2, 5, 0xFFFFFFF0, 0x10, 0, false},
      {2, 0xFFFFFFF5, 0xFFFFFFF0, 0x10, 0, false},
      {2, 0x20, 0xFFFFFFF0, 0x10, -1, false},
      {2, 5, 0x80000010, 0x10, -1, true},
      {2, 0x90000000, 0x80000010, 0x10, 1, true},
      {2, 0x0F, 0x10, 0x10, -1, false},  // an empty range holds nothing
      {2, 0x10, 0x10, 0x10, 1, false},
      {0, 0x00050015, 0x00010010, 0x00090020, 0, false},  // offsets only
      {0, 5, 0xFFF0, 0x10, 0, false},
      {0, 5, 0x8010, 0x10, -1, true},
      {1, 0x00010005, 0x00010000, 0x00020000, 0, false},
      {1, 0x00020005, 0x00010000, 0x00020000, 1, false},
      {3, 0x100000005, 0x100000000, 0x100000010, 0, false},
      {3, 0x200000000, 0x100000000, 0x100000010, 1, false},
      {3, 0x000000005, 0x100000000, 0x100000010, -1, false},
      {3, 5, 0xFFFFFFFF00000000, 0x10, 0, false},
      {3, 0xFFFFFFFF00000005, 0xFFFFFFFF00000000, 0x10, 0, false},
      {3, 5, 0xFFFFFFFE00000000, 0x10, -1, true},
      {3, 0xFFFFFFFE00000005, 0xFFFFFFFE00000000, 0x10, 1, true},
  };
  for (const RangeRow& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << std::hex << " x " << r.x << " ["
                                    << r.start << ", " << r.end << ")");
    const gadr x = addr(r.x);
    const gadr start = addr(r.start);
    const gadr end = addr(r.end);
    EXPECT_EQ(gadr_range_pos(&x, &start, &end), r.pos);
    EXPECT_EQ(gadr_in_range(&x, &start, &end), r.pos == 0);
    EXPECT_EQ(gadr_below_range(&x, &start, &end), r.pos < 0);
    EXPECT_EQ(gadr_above_range(&x, &start, &end), r.pos > 0);
    if (r.warns) {
      // One warning for each of the four calls above, so the three predicates warn just as the
      // position call does.
      const std::string w = "W:gadr: invalid range";
      EXPECT_THAT(messages(), ElementsAre(w, w, w, w));
    } else {
      EXPECT_THAT(messages(), ElementsAre());
    }
  }
}

// In mode 3 the bounds are 32-bit numbers, yet x keeps its high word: 0x100000015 lies above
// [0x10, 0x20). With hi 0 the range may still wrap at 32 bits, which puts 5 inside [0xFFFFFFF0,
// 0x10).
TEST_F(GadrRange, PositionAgainstRangesGivenAsNumbers) {
  const RangeRow rows[] = {
      {0, 0x00050015, 0x00010010, 0x00010020, 0, false},
      {1, 0x00010005, 0x00010000, 0x00020000, 0, false},
      {1, 0x00000005, 0x00010000, 0x00020000, -1, false},
      {2, 0x100000015, 0x10, 0x20, 0, false},
      {3, 0x100000015, 0x10, 0x20, 1, false},  // above any 32-bit range
      {3, 0x000000015, 0x10, 0x20, 0, false},
      {3, 5, 0xFFFFFFF0, 0x10, 0, false},
      {3, 5, 0x80000010, 0x10, -1, true},
  };
  for (const RangeRow& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << std::hex << " x " << r.x);
    const gadr x = addr(r.x);
    EXPECT_EQ(gadr_range_pos_u32(&x, static_cast<uint32_t>(r.start), static_cast<uint32_t>(r.end)),
              r.pos);
    EXPECT_EQ(messages().size(), r.warns ? 1u : 0u);
  }
}

// The end is start plus length, cut to the width of the mode. In mode 3, 0xFFFFFFF0 + 0x20 is
// 0x100000010, so 0x100000005 is inside and 5 is below the start; in mode 2 the same sum wraps and
// 5 is inside.
TEST_F(GadrRange, PositionAgainstARangeGivenByLength) {
  struct Row {
    int mode;
    uint64_t x;
    uint64_t start;
    int64_t length;
    int pos;
    bool warns;
  };
  const Row rows[] = {
      {2, 0x15, 0x10, 0x10, 0, false},
      {2, 0x20, 0x10, 0x10, 1, false},
      {2, 5, 0xFFFFFFF0, 0x20, 0, false},            // the end wraps to 0x10
      {2, 0x100000005, 0xFFFFFFF0, 0x20, 0, false},  // only lo counts
      {0, 5, 0x0001FFF0, 0x20, 0, false},            // 16-bit end 0x10
      {1, 0x00010005, 0x00010000, 0x10, 0, false},
      {3, 0x100000005, 0xFFFFFFF0, 0x20, 0, false},  // the end carries into hi
      {3, 0x000000005, 0xFFFFFFF0, 0x20, -1, false},
      {3, 0x100000000, 0x100000010, -0x20, -1, false},
      {3, 0x100000020, 0x100000010, -0x8, 1, true},  // a backward range is read unwrapped
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << std::hex << " x " << r.x << " start "
                                    << r.start << " length " << r.length);
    const gadr x = addr(r.x);
    const gadr start = addr(r.start);
    EXPECT_EQ(gadr_range_pos_len(&x, &start, static_cast<int>(r.length)), r.pos);
    // A negative length becomes a huge unsigned one, but adding it modulo 2^64 reaches the same
    // end, so both calls must agree.
    EXPECT_EQ(gadr_range_pos_len64(&x, &start, static_cast<uint64_t>(r.length)), r.pos);
    EXPECT_EQ(messages().size(), r.warns ? 2u : 0u);
  }
}

// These lengths do not fit a 32-bit int, so only the 64-bit call is used. Halving the length to
// 0x80000000 puts the end exactly on x, which is then above because the end is excluded. In 32-bit
// mode 0x100000010 counts as 0x10, making the range [0x10, 0x20).
TEST_F(GadrRange, PositionAgainstALongRangeGivenByLength) {
  gadr_set_mode(GADR_MODE_64BIT);
  const gadr x = addr(0x180000000);
  const gadr start = addr(0x100000000);
  EXPECT_EQ(gadr_range_pos_len64(&x, &start, 0x100000000), 0);
  EXPECT_EQ(gadr_range_pos_len64(&x, &start, 0x80000000), 1);
  gadr_set_mode(GADR_MODE_32BIT);
  const gadr y = addr(0x15);
  const gadr low = addr(0x10);
  EXPECT_EQ(gadr_range_pos_len64(&y, &low, 0x100000010), 0) << "the low bits of the length";
  EXPECT_TRUE(quiet());
}

// In mode 3 the high word of x decides the width: the same start and length end at 0x100000010
// when hi is set, and at 0x10 when it is 0.
TEST_F(GadrRange, PositionAgainstA32BitStartAndLength) {
  struct Row {
    int mode;
    uint64_t x;
    uint32_t start;
    int length;
    int pos;
  };
  const Row rows[] = {
      {3, 0x100000005, 0xFFFFFFF0, 0x20, 0},  // widened to 64 bits: the end carries
      {3, 0x200000005, 0xFFFFFFF0, 0x20, 1},
      {3, 0x000000005, 0xFFFFFFF0, 0x20, 0},  // hi 0: 32-bit, the end wraps
      {0, 0x00000005, 0x0000FFF0, 0x20, 0},
      {1, 0x00010005, 0x00010000, 0x10, 0},
      {2, 0x00000025, 0x00000010, 0x10, 1},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << std::hex << " x " << r.x);
    const gadr x = addr(r.x);
    EXPECT_EQ(gadr_range_pos_u32_len(&x, r.start, r.length), r.pos);
  }
  EXPECT_TRUE(quiet());
}

// The width comes from the function here, so no mode is set. In 16 bits, 0x8010 to 0x10 spans
// 0x8000 and draws the warning, while the short wrap from 0xFFF0 does not.
TEST_F(GadrRange, RangePositionAtFixedWidths) {
  EXPECT_EQ(gadr_range_pos16(0xFFF5, 0xFFF0, 0x0010), 0);
  EXPECT_EQ(gadr_range_pos16(0x0020, 0xFFF0, 0x0010), -1);
  EXPECT_EQ(gadr_range_pos32(0xFFFFFFF5, 0xFFFFFFF0, 0x10), 0);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(gadr_range_pos16(0x9000, 0x8010, 0x0010), 1);
  EXPECT_THAT(messages(), ElementsAre("W:gadr: invalid range"));
}

// The old value is returned and the variable changes in place. Carry and borrow reach hi only in
// the mode 3 rows; in mode 0 just the low 16 bits move, so 0x00050000 steps down to 0x0005FFFF.
TEST_F(GadrRange, PostIncrementAndDecrement) {
  struct Row {
    int mode;
    gadr a;
    gadr inc;
    gadr dec;
  };
  const Row rows[] = {
      {2, {0xFFFFFFFF, 0}, {0, 0}, {0xFFFFFFFE, 0}},
      {3, {0xFFFFFFFF, 0}, {0, 1}, {0xFFFFFFFE, 0}},
      {3, {0, 1}, {1, 1}, {0xFFFFFFFF, 0}},
      {0, {0x00050000, 3}, {0x00050001, 3}, {0x0005FFFF, 3}},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << show(r.a));
    gadr a = r.a;
    EXPECT_EQ(show(gadr_post_inc(a)), show(r.a));
    EXPECT_EQ(show(a), show(r.inc));
    a = r.a;
    EXPECT_EQ(show(gadr_post_dec(a)), show(r.a));
    EXPECT_EQ(show(a), show(r.dec));
  }
}

TEST_F(GadrRange, ValueSumsAndDifferences) {
  gadr_set_mode(GADR_MODE_16BIT_16SEG);
  // The offset wraps to 0 without a carry, and the sum stays in segment 1; the difference below
  // subtracts segments too, 3 - 1 = 2.
  EXPECT_EQ(show(gadr_plus(seg_addr(1, 0xFFFF), seg_addr(2, 1))), show(seg_addr(1, 0)));
  EXPECT_EQ(show(gadr_minus(seg_addr(3, 5), seg_addr(1, 2))), show(seg_addr(2, 3)));

  gadr_set_mode(GADR_MODE_32BIT);
  // The int and uint forms wrap inside lo here and leave hi alone, even when it is 3.
  const gadr top{0xFFFFFFFF, 0};
  EXPECT_EQ(show(gadr_plus_uint(top, 1)), show(gadr{0, 0}));
  EXPECT_EQ(show(gadr_plus_u64(top, 1)), show(gadr{0, 1})) << "full width in every mode";
  EXPECT_EQ(show(gadr_plus_int(gadr{1, 3}, -2)), show(gadr{0xFFFFFFFF, 3}));
  EXPECT_EQ(show(gadr_minus_uint(gadr{0, 3}, 1)), show(gadr{0xFFFFFFFF, 3}));

  gadr_set_mode(GADR_MODE_64BIT);
  // Sign extension would make this operand -1 and give hi 0; hi 1 proves it was added as a
  // positive number.
  EXPECT_EQ(show(gadr_plus_uint(top, 0xFFFFFFFF)), show(gadr{0xFFFFFFFE, 1})) << "zero-extended";
  EXPECT_EQ(show(gadr_plus_int(top, -1)), show(gadr{0xFFFFFFFE, 0})) << "sign-extended";
  EXPECT_EQ(show(gadr_minus_int(top, -1)), show(gadr{0, 1}));
  EXPECT_EQ(show(gadr_minus_uint(gadr{0, 1}, 1)), show(top));

  // A narrow mode is chosen on purpose: the 64-bit forms must borrow and carry through both words
  // regardless.
  gadr_set_mode(GADR_MODE_16BIT);
  const gadr zero{0, 0};
  EXPECT_EQ(show(gadr_minus_u64(zero, 1)), show(gadr{0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(show(gadr_plus_i64(zero, -1)), show(gadr{0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(show(gadr_minus_i64(gadr{0xFFFFFFFF, 0xFFFFFFFF}, -1)), show(zero));
  EXPECT_EQ(show(gadr_plus_i64(zero, INT64_MIN)), show(gadr{0, 0x80000000}));
}

}  // namespace
}  // namespace gadrtest
