/*
 * Checks turning text into two-word addresses and back. gadr_parse and the scan functions return
 * where reading stopped, so rows check the end offset as well as the value; the formatters are
 * checked on exact text. Plain parsing, hex scanning and explicit-width formatting run without
 * setting a mode, while scaled scanning and the mode-dependent strings set one per row. Some
 * formatters hand out scratch text that later calls reuse, and one returns text the caller must
 * free.
 */
#include "gadr_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "shared/gen_printf.h"
#include "shared/indgen.h"

namespace gadrtest {
namespace {

using testing::ElementsAre;

using GadrText = GadrTest;

// With more than eight hex digits the last eight form lo and those before them hi, so 0x123456789
// gives hi 1. An underscore is accepted even when the separator argument is '\0'. Other input is
// converted as a plain number, with a leading 0 meaning octal: 017 is 15. Text without a number
// gives 0 and an end equal to its start.
TEST_F(GadrText, ParseForms) {
  struct Row {
    const char* text;
    char separator;
    uint32_t hi;
    uint32_t lo;
    long end;
  };
  const Row rows[] = {
      {"0x00000001_23456789", '\0', 1, 0x23456789, 19},
      {"0x1_23456789 rest", '\0', 1, 0x23456789, 12},
      {"0x123456789", '\0', 1, 0x23456789, 11},
      {"0x12345678", '\0', 0, 0x12345678, 10},
      {"0x1234", '\0', 0, 0x1234, 6},
      {"0x1234_5678", '\0', 0, 0x1234, 6},          // 8 digits or fewer: the separator ends it
      {"0X123456789", '\0', 0, 0xFFFFFFFF, 11},     // upper-case X: plain conversion, too big
      {"42", '\0', 0, 42, 2},
      {"017", '\0', 0, 15, 3},
      {"0xAB:CDEF0123", ':', 0xAB, 0xCDEF0123, 13},
      {"0xab'cdef0123", '\'', 0xab, 0xcdef0123, 13},
      {"0x12345678a9", 'a', 0x1, 0x345678a9, 12},  // 'a' counts as a separator, not a digit
      {"zz", '\0', 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    gadr a{7, 7};
    const char* end = gadr_parse(&a, r.text, r.separator);
    EXPECT_EQ(a.hi, r.hi);
    EXPECT_EQ(a.lo, r.lo);
    EXPECT_EQ(end - r.text, r.end);
  }
}

// Both words become all ones, which tells a null text from an unreadable one such as "zz", which
// gives 0.
TEST_F(GadrText, ParseOfNullGivesNoAddress) {
  gadr a{1, 2};
  EXPECT_EQ(gadr_parse(&a, nullptr, '_'), nullptr);
  EXPECT_EQ(a.lo, 0xFFFFFFFFu);
  EXPECT_EQ(a.hi, 0xFFFFFFFFu);
}

TEST_F(GadrText, ParseOfAnOverlongNumberStaysInsideItsWorkBuffer) {
  // 48 digits and 4 separators: the low digits would start beyond the 31 copied characters.
  const std::string text =
      "0x" + std::string(12, '1') + "_" + std::string(12, '2') + "_" + std::string(12, '3') +
      "_" + std::string(11, '4') + "_5";
  gadr a;
  // The text has 54 characters and its last eight digits begin at index 45. The end is only
  // required to lie within the text, not at a fixed offset.
  const char* end = gadr_parse(&a, text.c_str(), '\0');
  EXPECT_EQ(a.hi, 0xFFFFFFFFu) << "the high digits overflow 32 bits";
  EXPECT_EQ(a.lo, 0u) << "nothing is read past the copy";
  EXPECT_GE(end, text.c_str());
  EXPECT_LE(end, text.c_str() + text.size());
}

// Blanks are skipped, the 0x is optional and at most 16 digits are taken. An underscore is passed
// over only after eight digits, and digits on both sides join into one number: 12345678_9a reads
// as 0x123456789a, so hi is 0x12.
TEST_F(GadrText, ScanHex) {
  struct Row {
    const char* text;
    uint32_t hi;
    uint32_t lo;
    long end;
  };
  const Row rows[] = {
      {"  0x1234567890abcdef", 0x12345678, 0x90abcdef, 20},
      {"0x12345678_9a", 0x12, 0x3456789a, 13},
      {"0x12345678g", 0, 0x12345678, 10},  // a letter that is no digit stays unread
      {"0x1234 ", 0, 0x1234, 6},
      {"\t\v\r0XABCDEF01_23456789z", 0xABCDEF01, 0x23456789, 22},
      {"12345678_", 0, 0x12345678, 9},     // the underscore is taken, nothing follows
      {"123456789abcdef012", 0x12345678, 0x9abcdef0, 16},
      {"0x", 0, 0, 2},
      {"  x", 0, 0, 2},
      {"0x1234_5678", 0, 0x1234, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    uint32_t lo = 7;
    uint32_t hi = 7;
    const char* end = gadr_scan_hex(r.text, &lo, &hi);
    EXPECT_EQ(hi, r.hi);
    EXPECT_EQ(lo, r.lo);
    EXPECT_EQ(end - r.text, r.end);
  }
}

// Division comes before the cut to the mode's width: in mode 0, 0x12000 / 2 is 0x9000, whereas
// cutting first would leave 0x1000.
TEST_F(GadrText, ScanScalesByMode) {
  struct Row {
    int mode;
    const char* text;
    unsigned scale;
    uint64_t value;
  };
  const Row rows[] = {
      {2, "0x100", 4, 0x40},
      {2, "0x0000000100000100", 1, 0x100},  // a scanned high word is dropped
      {1, "0x12345678", 1, 0x5678},   // offset only, segment 0
      {0, "0x00012000", 2, 0x9000},   // the quotient is cut to 16 bits
      {3, "0x0000000100000100", 1, 0x100000100},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " " << r.text);
    gadr a{7, 7};
    EXPECT_EQ(gadr_scan(r.text, r.scale, &a), r.text + strlen(r.text));
    EXPECT_EQ(value(a), r.value);
  }
  EXPECT_TRUE(quiet());
}

// A refused scale is reported and the value is stored undivided, so the result is still usable as
// read.
TEST_F(GadrText, ScanRefusesAScaleTheModeCannotApply) {
  gadr_set_mode(GADR_MODE_64BIT);
  gadr a;
  gadr_scan("0x100", 2, &a);
  EXPECT_EQ(value(a), 0x100u);
  EXPECT_THAT(messages(), ElementsAre("E:[gadr_scan]: illegal scale factor"));
  gadr_set_mode(GADR_MODE_32BIT);
  gadr_scan("0x100", 0, &a);
  EXPECT_EQ(value(a), 0x100u) << "a scale of 0 divides by nothing";
  EXPECT_THAT(messages(), ElementsAre("E:[gadr_scan]: illegal scale factor"));
}

// True means only that the cursor moved, not that a number was read: the blank before "zz" yields
// one more true with value 0. A loop on the result ends at the next call.
TEST_F(GadrText, ScanAdvanceTellsWhetherTheCursorMoved) {
  const char* text = "  0x10 0x20 zz";
  const char* cursor = text;
  gadr a;
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &a));
  EXPECT_EQ(value(a), 0x10u);
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &a));
  EXPECT_EQ(value(a), 0x20u);
  EXPECT_EQ(cursor, text + 11);
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &a)) << "the blank alone is movement";
  EXPECT_EQ(value(a), 0u);
  EXPECT_EQ(cursor, text + 12);
  EXPECT_FALSE(gadr_scan_advance(&cursor, 1, &a));
  EXPECT_EQ(cursor, text + 12);
}

// Width counts bytes, two digits each, and cuts as well as pads: 0x12345 at width 1 is 0x45.
// Beyond 4, the excess goes to the high word, so width 5 prints 0x1234 there as 34. Width 0 drops
// leading zeros, and -1 prints all 16 digits.
TEST_F(GadrText, FormatWidths) {
  struct Row {
    gadr a;
    int width;
    char separator;
    const char* text;
  };
  const Row rows[] = {
      {{0, 0}, 0, '_', "0"},
      {{0x1234, 0}, 0, '_', "0x1234"},
      {{5, 0}, 2, '\0', "0x0005"},
      {{0x12345, 0}, 1, '\0', "0x45"},
      {{0x89abcdef, 0}, 4, '\0', "0x89abcdef"},
      {{0x89abcdef, 1}, 2, '_', "0x1_89abcdef"},     // high word: width falls back to 0
      {{0x89abcdef, 1}, 0, '\0', "0x189abcdef"},
      {{0x89abcdef, 1}, 5, '_', "0x01_89abcdef"},
      {{0x89abcdef, 0x1234}, 5, '\0', "0x3489abcdef"},
      {{0x89abcdef, 0xfedcba98}, 8, ':', "0xfedcba98:89abcdef"},
      {{0x89abcdef, 1}, 12, '\0', "0x0000000189abcdef"},
      {{0x89abcdef, 0}, -1, '_', "0x00000000_89abcdef"},
      {{0xffffffff, 0xffffffff}, 9, '_', "0xffffffff_ffffffff"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    char buffer[GADR_FORMAT_SIZE];
    // The filler makes a missing terminator visible in the comparison.
    memset(buffer, 'z', sizeof buffer);
    gadr_format(&r.a, buffer, r.width, r.separator);
    EXPECT_STREQ(buffer, r.text);
    const char* tmp = gadr_format_tmp(&r.a, r.width, r.separator);
    EXPECT_STREQ(tmp, r.text);
  }
}

TEST_F(GadrText, FormatNewAndHexStr) {
  const gadr zero{0, 0};
  // Unlike gadr_format, which writes a bare "0" at width 0, this form keeps the prefix.
  EXPECT_STREQ(gadr_hex_str(&zero, 0, '_'), "0x0");
  EXPECT_STREQ(gadr_hex_str(&zero, 2, '_'), "0x0000");
  const gadr wide{0x89abcdef, 1};
  EXPECT_STREQ(gadr_hex_str(&wide, 0, '_'), "0x1_89abcdef");
  char* owned = gadr_format_new(&wide, 0);
  EXPECT_STREQ(owned, "0x189abcdef") << "no separator";
  // The text from gadr_format_new belongs to the caller and is released through this hook.
  gen_free_hook(owned);
}

TEST_F(GadrText, ScratchTextsSurviveTheNextSevenCalls) {
  std::vector<const char*> texts;
  for (uint32_t i = 0; i < 8; ++i) {
    const gadr a{i, 0};
    texts.push_back(gadr_format_tmp(&a, 1, '\0'));
  }
  // Compared only after all eight calls, so a text overwritten by a later call would fail.
  for (uint32_t i = 0; i < 8; ++i) {
    char expected[8];
    gen_snprintf(expected, sizeof expected, "0x%02x", i);
    EXPECT_STREQ(texts[i], expected);
  }
}

// The full text is padded to the mode's width; the brief one drops leading zeros and a zero high
// word. Once hi is printed, lo keeps its eight digits, as in 0x5_00001234. Mode 1 leaves out a
// zero segment even in the full text.
TEST_F(GadrText, StringsByMode) {
  struct Row {
    int mode;
    gadr a;
    const char* full;
    const char* brief;
  };
  const Row rows[] = {
      {0, {0x00120034, 0}, "0x0034", "0x34"},
      {1, {0x00000034, 0}, "0x0034", "0x34"},
      {1, {0x00120034, 0}, "0x00120034", "0x120034"},
      {2, {0x00001234, 5}, "0x00001234", "0x1234"},
      {3, {0x00001234, 0}, "0x00000000_00001234", "0x1234"},
      {3, {0x00001234, 0x5}, "0x00000005_00001234", "0x5_00001234"},
      {8, {0x00001234, 0x5}, "0x00000005_00001234", "0x5_00001234"},
  };
  for (const Row& r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(r.full);
    EXPECT_STREQ(gadr_to_str(&r.a), r.full);
    EXPECT_STREQ(gadr_to_short_str(&r.a), r.brief);
  }
}

}  // namespace
}  // namespace gadrtest
