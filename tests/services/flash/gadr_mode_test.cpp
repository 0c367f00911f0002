/*
 * Checks the global addressing mode, its names and encodings, and how it governs the no-address
 * test, validation and alignment of gadr addresses. The fixture resets the mode around each test
 * and captures reported messages. Its messages() returns only what came in since its last call,
 * and quiet() is true while nothing is waiting, so a test that provokes a message must fetch it
 * before it can check for silence again.
 */
#include "gadr_fixture.h"

#include <cstring>

#include "shared/indgen.h"

namespace gadrtest {
namespace {

using testing::ElementsAre;

using GadrMode = GadrTest;

TEST_F(GadrMode, StartsAt32BitAndReturnsThePreviousModeWhenSet) {
  EXPECT_EQ(gadr_get_mode(), GADR_MODE_32BIT);
  EXPECT_TRUE(gadr_mode_is_32bit());
  // Each set returns the mode it replaces, so the calls form a chain from 32bit over 16bit-16seg,
  // 7 and 16bit to 64bit. Moving one of them changes the expected results of its neighbours.
  EXPECT_EQ(gadr_set_mode(GADR_MODE_16BIT_16SEG), GADR_MODE_32BIT);
  EXPECT_TRUE(gadr_mode_is_16bit_16seg());
  EXPECT_FALSE(gadr_mode_is_32bit());
  EXPECT_EQ(gadr_set_mode(7), GADR_MODE_16BIT_16SEG);
  EXPECT_EQ(gadr_get_mode(), 7) << "the value is stored unchecked";
  EXPECT_FALSE(gadr_mode_is_64bit()) << "only 3 is the 64-bit mode by name";
  EXPECT_EQ(gadr_set_mode(GADR_MODE_16BIT), 7);
  EXPECT_TRUE(gadr_mode_is_16bit());
  EXPECT_EQ(gadr_set_mode(GADR_MODE_64BIT), GADR_MODE_16BIT);
  EXPECT_TRUE(gadr_mode_is_64bit());
  EXPECT_TRUE(quiet());
}

TEST_F(GadrMode, NamesAndEncodingsOfEveryMode) {
  struct Row {
    int mode;
    const char* name;
    int encoding;
    int adr_bytes;
    int seg_bytes;
  };
  // The mapping has to hold from mode to encoding and back, and from byte sizes to the mode. Modes
  // 0 and 1 share an address size of 2 and are told apart by the segment size.
  const Row rows[] = {
      {0, "16bit", 0x02, 2, 0},
      {1, "16bit-16seg", 0x42, 2, 2},
      {2, "32bit", 0x04, 4, 0},
      {3, "64bit", 0x08, 8, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(adr_name_from_mode(r.mode), r.name);
    EXPECT_EQ(gadr_encoding_from_mode(r.mode), r.encoding);
    EXPECT_EQ(gadr_mode_from_encoding(r.encoding), r.mode);
    // 0x300 sets bits above the low byte: 0x02 becomes 0x302 and still has to decode to mode 0.
    EXPECT_EQ(gadr_mode_from_encoding(r.encoding | 0x300), r.mode) << "only the low byte counts";
    EXPECT_EQ(gadr_get_mode_for_adr_byte_size(r.adr_bytes, r.seg_bytes), r.mode);
  }
  EXPECT_TRUE(quiet());
}

TEST_F(GadrMode, UnknownModesAndEncodingsReportAndFallBack) {
  EXPECT_STREQ(adr_name_from_mode(4), "unknown");
  EXPECT_STREQ(adr_name_from_mode(-1), "unknown");
  // 4 is the encoding of the 32-bit mode, so an unknown mode falls back to the same mode as an
  // unknown encoding or size does below.
  EXPECT_EQ(gadr_encoding_from_mode(9), 4);
  EXPECT_EQ(gadr_mode_from_encoding(0x10), GADR_MODE_32BIT);
  // Four address bytes are fine alone but not together with a segment size, and a single byte
  // matches no mode.
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(4, 2), GADR_MODE_32BIT);
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(1, 0), GADR_MODE_32BIT);
  EXPECT_THAT(messages(), ElementsAre("E:[adr_name_from_mode]: unknown mode!",
                                      "E:[adr_name_from_mode]: unknown mode!",
                                      "E:[gadr_encoding_from_mode]: unknown mode!",
                                      "E:[gadr_mode_from_encoding]: unknown mode!",
                                      "E:[gadr_get_mode_for_adr_byte_size]: bad adr parameters",
                                      "E:[gadr_get_mode_for_adr_byte_size]: bad adr parameters"));
}

TEST_F(GadrMode, ConstructionIgnoresTheMode) {
  // The 16-bit mode would expose a constructor that cuts the value to what the mode covers.
  gadr_set_mode(GADR_MODE_16BIT);
  gadr a;
  EXPECT_EQ(gadr_from_u64(&a, 0x0000000123456789ull), &a);
  EXPECT_EQ(a.lo, 0x23456789u);
  EXPECT_EQ(a.hi, 1u);
  EXPECT_EQ(gadr_to_u64(&a), 0x0000000123456789ull);
  uint64_t raw = 0;
  // The copy below moves exactly eight bytes, so a padded or larger gadr must fail to compile. On
  // a little-endian host the bytes read as the 64-bit value only if lo comes before hi.
  static_assert(sizeof(gadr) == sizeof raw);
  memcpy(&raw, &a, sizeof raw);
  EXPECT_EQ(raw, 0x0000000123456789ull) << "lo lies first";

  gadr b;
  EXPECT_EQ(gadr_copy(&b, &a), &b);
  EXPECT_EQ(value(b), value(a));
  gadr_from_u32(&b, 0xFFFFFFFFu);
  EXPECT_EQ(value(b), 0xFFFFFFFFull);
  gadr_zero(&b);
  EXPECT_EQ(value(b), 0u);
  gadr_set_none(&b);
  EXPECT_EQ(b.lo, 0xFFFFFFFFu);
  EXPECT_EQ(b.hi, 0xFFFFFFFFu);
}

TEST_F(GadrMode, NoAddressByMode) {
  struct Row {
    int mode;
    gadr a;
    bool none;
  };
  // In modes 0 and 1 the offset alone decides: 0x1234FFFF is no address whatever its upper half
  // and hi hold, while 0xFFFF0000 is one. Mode 2 looks at lo alone; mode 3 and the unnamed -2 need
  // both halves to be all ones.
  const Row rows[] = {
      {0, {0x0000FFFF, 0}, true},      {0, {0x1234FFFF, 5}, true},
      {0, {0xFFFFFFFE, 0}, false},     {1, {0x0001FFFF, 0}, true},
      {1, {0xFFFF0000, 0}, false},     {2, {0xFFFFFFFF, 0}, true},
      {2, {0xFFFFFFFF, 7}, true},      {2, {0xFFFFFFFE, 0xFFFFFFFF}, false},
      {3, {0xFFFFFFFF, 0}, false},     {3, {0xFFFFFFFF, 0xFFFFFFFF}, true},
      {-2, {0xFFFFFFFF, 0}, false},    {-2, {0xFFFFFFFF, 0xFFFFFFFF}, true},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " lo " << std::hex << r.a.lo << " hi "
                                    << r.a.hi);
    EXPECT_EQ(gadr_is_none(&r.a), r.none);
    EXPECT_EQ(gadr_is_valid(&r.a), !r.none);
    gadr none;
    gadr_set_none(&none);
    EXPECT_TRUE(gadr_is_none(&none)) << "the no-address value is none in every mode";
  }
}

TEST_F(GadrMode, ValidateByMode) {
  struct Row {
    int mode;
    gadr a;
    bool valid;
    gadr after;
    const char* warning;
  };
  // The repair clears hi and nothing else: in mode 0, {0x00001234, 2} comes back with hi 0, but
  // 0x00011234 is refused and left as it is. A lo of all ones passes in mode 0 despite its upper
  // bits, and in mode 2 it even keeps its hi.
  const Row rows[] = {
      {0, {0x00001234, 0}, true, {0x00001234, 0}, nullptr},
      {0, {0xFFFFFFFF, 0}, true, {0xFFFFFFFF, 0}, nullptr},
      {0, {0x00011234, 0}, false, {0x00011234, 0}, "W:gadr: invalid 16bit address format"},
      {0, {0x00001234, 2}, false, {0x00001234, 0}, "W:gadr: invalid 16bit address format"},
      {1, {0x00011234, 0}, true, {0x00011234, 0}, nullptr},
      {1, {0x00011234, 3}, false, {0x00011234, 0}, "W:gadr: invalid 16bit_16seg address format"},
      {2, {5, 7}, false, {5, 0}, "W:gadr: invalid 32bit address format"},
      {2, {0xFFFFFFFF, 0xFFFFFFFF}, true, {0xFFFFFFFF, 0xFFFFFFFF}, nullptr},
      {3, {5, 7}, true, {5, 7}, nullptr},
      {9, {5, 7}, true, {5, 7}, nullptr},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " lo " << std::hex << r.a.lo << " hi "
                                    << r.a.hi);
    gadr quiet_copy = r.a;
    EXPECT_EQ(gadr_validate(&quiet_copy, false), r.valid);
    EXPECT_EQ(value(quiet_copy), value(r.after));
    EXPECT_TRUE(quiet()) << "without report nothing is printed";
    // A second copy is needed because validation changes its argument: {5, 7} in mode 2 is already
    // {5, 0} after the first call and would pass without a warning.
    gadr loud_copy = r.a;
    EXPECT_EQ(gadr_validate(&loud_copy, true), r.valid);
    EXPECT_EQ(value(loud_copy), value(r.after));
    if (r.warning == nullptr) {
      // The call also marks the messages as seen, so the quiet check of the next row starts from
      // here.
      EXPECT_THAT(messages(), ElementsAre());
    } else {
      EXPECT_THAT(messages(), ElementsAre(r.warning));
    }
  }
}

TEST_F(GadrMode, AlignUpByMode) {
  struct Row {
    int mode;
    uint64_t before;
    int alignment;
    uint64_t after;
  };
  // Rounding adds the alignment less one and masks: 0x1001 plus 0xFF is 0x1100, and 0x1100 plus
  // 0xFF is 0x11FF, which masks back to 0x1100. The sum stays within the width of the mode, so a
  // carry reaches hi only in the 64-bit modes. An alignment of 0 changes nothing.
  const Row rows[] = {
      {2, 0x1001, 0x100, 0x1100},
      {2, 0x1100, 0x100, 0x1100},
      {2, 0xFFFFFFF1, 0x10, 0},                     // lo wraps, hi stays
      {2, 0x5FFFFFFF1, 0x10, 0x500000000},          // hi is left as it was
      {2, 0x1001, 0, 0x1001},
      {2, 0xFFFFFFFF, 0x100, 0xFFFFFFFF},           // the no-address value stays
      {0, 0x0003FFF1, 0x10, 0x00030000},            // offset wraps in 16 bits, segment kept
      {1, 0x00020101, 0x100, 0x00020200},
      {1, 0x0002FFFF, 0x100, 0x0002FFFF},           // offset all ones: no address
      {3, 0x00000000FFFFFFF1, 16, 0x0000000100000000},
      {3, 0x0000000100000007, 8, 0x0000000100000008},
      {5, 0x00000000FFFFFFF1, 16, 0x0000000100000000},  // other modes behave as 64-bit
      {3, 0xFFFFFFFFFFFFFFFF, 16, 0xFFFFFFFFFFFFFFFF},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << std::hex << r.before << " / "
                                    << r.alignment);
    gadr a = addr(r.before);
    EXPECT_EQ(gadr_align_up(&a, r.alignment), &a);
    EXPECT_EQ(value(a), r.after);
  }
  EXPECT_TRUE(quiet());
}

TEST_F(GadrMode, AlignUpWarnsAboutAnAlignmentThatIsNoPowerOfTwoAndStillMasks) {
  gadr a = addr(0x1001);
  gadr_align_up(&a, 12);
  // This gives 0x100C & 0xFFFFFFF4, which is 0x1004 and not a multiple of 12; the warning tells
  // the caller that the result is not aligned.
  EXPECT_EQ(value(a), (0x1001u + 11u) & (0u - 12u));
  EXPECT_THAT(messages(), ElementsAre("W:gadr_align_up: expected alignment to be power of 2"));
  gadr b = addr(0x1001);
  // As an unsigned number this is 0x80000000. Adding 0x7FFFFFFF to 0x1001 gives 0x80001000, and
  // the mask leaves the top bit.
  gadr_align_up(&b, INT32_MIN);
  EXPECT_EQ(value(b), 0x80000000u) << "the extreme alignment is applied without overflow";
  EXPECT_TRUE(quiet()) << "INT32_MIN read as unsigned is a power of two";
  gadr c = addr(0x1001);
  // Unlike INT32_MIN, -16 has many bits set when read as unsigned, so it does warn.
  gadr_align_up(&c, -16);
  EXPECT_THAT(messages(), ElementsAre("W:gadr_align_up: expected alignment to be power of 2"));
}

TEST_F(GadrMode, AlignDownByMode) {
  struct Row {
    int mode;
    uint64_t before;
    unsigned alignment;
    uint64_t after;
  };
  // Rounding down takes off the remainder instead of masking, so 12 works too: 100 less 4 is 96.
  // In mode 1 only the offset is rounded, and an alignment of 0x10000 exceeds any offset, which
  // leaves the bare segment. The no-address value and an alignment of 0 pass through unchanged.
  const Row rows[] = {
      {2, 0x10FF, 0x100, 0x1000},
      {2, 0x7000010FF, 0x100, 0x700001000},  // hi unchanged
      {2, 100, 12, 96},                      // no power-of-two check
      {2, 0x10FF, 0, 0x10FF},
      {2, 0xFFFFFFFF, 0x100, 0xFFFFFFFF},
      {0, 0x000510FF, 0x100, 0x00051000},
      {1, 0x000510FF, 0x10000, 0x00050000},  // offset / 0x10000 is 0
      {3, 0x7000010FF, 0x100, 0x700001000},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << std::hex << r.before);
    gadr a = addr(r.before);
    EXPECT_EQ(gadr_align_down(&a, r.alignment), &a);
    EXPECT_EQ(value(a), r.after);
  }
  EXPECT_TRUE(quiet());
}

}  // namespace
}  // namespace gadrtest
