// The formatting engine beside the C library's snprintf on a generated table of every
// conversion, flag, width and precision that both define the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shared/gen_printf.h"

namespace {

// Both write the same bytes into a buffer of every size tried (nothing past what they
// store, so the filler behind must match too) and count the same whole length.
template <typename... Args>
void expect_same(const std::string& format, Args... args) {
  constexpr size_t capacity = 512;
  for (size_t size : {capacity, size_t{9}, size_t{1}, size_t{0}}) {
    char ours[capacity];
    char theirs[capacity];
    std::memset(ours, 'Z', capacity);
    std::memset(theirs, 'Z', capacity);
    const int ours_count = gen_snprintf(size != 0 ? ours : nullptr, size, format.c_str(), args...);
    const int their_count =
        std::snprintf(size != 0 ? theirs : nullptr, size, format.c_str(), args...);
    ASSERT_EQ(ours_count, their_count) << "format \"" << format << "\" size " << size;
    ASSERT_EQ(std::string(ours, capacity), std::string(theirs, capacity))
        << "format \"" << format << "\" size " << size;
  }
}

// Every set of the five flags, each once.
std::vector<std::string> flag_sets() {
  std::vector<std::string> sets;
  const char flags[] = "-+ 0#";
  for (int mask = 0; mask < 32; ++mask) {
    std::string set;
    for (int bit = 0; bit < 5; ++bit)
      if ((mask & (1 << bit)) != 0) set += flags[bit];
    sets.push_back(set);
  }
  return sets;
}

bool has(const std::string& text, char c) { return text.find(c) != std::string::npos; }

const char* const kWidths[] = {"", "1", "7", "18", "*"};
const char* const kPrecisions[] = {"", ".", ".0", ".1", ".5", ".*"};

// Calls check with the conversion's own argument behind the '*' arguments that its width
// and precision take: a negative width means left adjustment, a negative precision none.
template <typename T>
void expect_same_with_stars(const std::string& format, const std::string& width,
                            const std::string& precision, T value) {
  const bool star_width = width == "*";
  const bool star_precision = precision == ".*";
  for (int w : {-9, 4, 12}) {
    for (int p : {-1, 0, 3}) {
      if (star_width && star_precision) expect_same(format, w, p, value);
      if (star_width && !star_precision && p == 0) expect_same(format, w, value);
      if (!star_width && star_precision && w == 4) expect_same(format, p, value);
      if (!star_width && !star_precision && w == 4 && p == 0) expect_same(format, value);
    }
  }
}

// Runs check over every flag set, width and precision of a conversion letter.
template <typename Check>
void for_each_spec(const char* letters, Check check) {
  for (const std::string& flags : flag_sets())
    for (const char* width : kWidths)
      for (const char* precision : kPrecisions)
        for (const char* letter = letters; *letter != 0; ++letter)
          check("<%" + flags + width + precision + *letter + ">", flags, width, precision,
                *letter);
}

TEST(PrintfVersusCLibrary, Strings) {
  const std::string long_text(300, 'w');
  const char* const values[] = {"", "a", "flash", "shadow row 0", "\xe9t\xe9 \x80", long_text.c_str()};
  int compared = 0;
  for_each_spec("s", [&](const std::string& format, const std::string& flags,
                         const std::string& width, const std::string& precision, char) {
    // '0', '+', ' ' and '#' are not defined for strings.
    if (has(flags, '0') || has(flags, '+') || has(flags, ' ') || has(flags, '#')) return;
    for (const char* value : values) expect_same_with_stars(format, width, precision, value);
    ++compared;
  });
  EXPECT_GT(compared, 50);
}

TEST(PrintfVersusCLibrary, Characters) {
  const int values[] = {'x', ' ', '%', 0, 0xE9, 0x141};
  int compared = 0;
  for_each_spec("c", [&](const std::string& format, const std::string& flags,
                         const std::string& width, const std::string& precision, char) {
    // Only '-' and a width are defined for a character.
    if (flags != "" && flags != "-") return;
    if (!precision.empty()) return;
    for (int value : values) expect_same_with_stars(format, width, precision, value);
    ++compared;
  });
  EXPECT_GT(compared, 5);
}

// The engine makes at most 17 significant digits by scaling in double precision and
// rounds half up on them, where the C library rounds the exact binary value to nearest:
// the values have no decimal expansion that ends at a rounding place, and no conversion
// asks for more than 15 significant digits.
double significant_digits_asked(double value, char letter, int precision) {
  const double magnitude = std::fabs(value);
  if (letter == 'f' || letter == 'F') {
    const double before = magnitude >= 1 ? std::floor(std::log10(magnitude)) + 1 : 0;
    return before + precision;
  }
  return letter == 'e' || letter == 'E' ? precision + 1 : precision;
}

// The largest precision a conversion gets: none means 6, and a '*' here gives at most 3.
int largest_precision(const std::string& precision) {
  if (precision.empty() || precision == ".*") return 6;
  return precision == "." ? 0 : std::stoi(precision.substr(1));
}

char lower(char letter) { return static_cast<char>(letter | 0x20); }

// Values whose rounding to a few digits carries into a new power of ten: with '#', "%g"
// must keep the zeros then ('%#.3g' of 999.9 is "1.00e+03"), which the C library drops.
constexpr double kCarryingValues[] = {99999.99, 9.99999e-5};

TEST(PrintfVersusCLibrary, DecimalFloatingPoint) {
  const double values[] = {0.0,     -0.0,    1.0,          -1.0,  0.1,     -0.1,
                           1.0 / 3, 2.0 / 3, 3.14159,      -2.718281828, 123.456, 42.0,
                           1e6,     1e-5,    -1.234e-7,    0.000123456,  6.02214076e23,
                           1e100,   -1e-100, kCarryingValues[0], kCarryingValues[1]};
  int compared = 0;
  for_each_spec("eEfFgG", [&](const std::string& format, const std::string& flags,
                              const std::string& width, const std::string& precision,
                              char letter) {
    for (double value : values) {
      if (significant_digits_asked(value, lower(letter), largest_precision(precision)) > 15)
        continue;
      const bool carries = value == kCarryingValues[0] || value == kCarryingValues[1];
      if (carries && has(flags, '#') && lower(letter) == 'g') continue;
      expect_same_with_stars(format, width, precision, value);
      ++compared;
    }
  });
  EXPECT_GT(compared, 10000);
}

TEST(PrintfVersusCLibrary, AlternateGeneralFormKeepsItsZerosAfterACarry) {
  char buffer[32];
  gen_snprintf(buffer, sizeof buffer, "%#.3g|%#.5G", 999.9, kCarryingValues[0]);
  EXPECT_STREQ(buffer, "1.00e+03|1.0000E+05");
}

TEST(PrintfVersusCLibrary, SpecialFloatingPointValues) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for_each_spec("eEfFgGaA", [&](const std::string& format, const std::string&,
                                const std::string& width, const std::string& precision, char) {
    for (double value : values) expect_same_with_stars(format, width, precision, value);
  });
}

// Without rounding (no precision, or one of 13 digits or more), hexadecimal floating
// point is the same exact text in both.
TEST(PrintfVersusCLibrary, HexadecimalFloatingPoint) {
  const double values[] = {0.0, -0.0, 1.0, 0.5, -1.5, 10.0, 0.1, 1e300, -2.2250738585072014e-308,
                           4.9406564584124654e-324, 1.7976931348623157e308};
  for (const std::string& flags : flag_sets())
    for (const char* width : {"", "9", "30", "*"})
      for (const char* precision : {"", ".13", ".16"})
        for (char letter : {'a', 'A'}) {
          const std::string format = "<%" + flags + width + precision + letter + ">";
          for (double value : values) expect_same_with_stars(format, width, precision, value);
        }
}

// Literal text, several conversions and "%%" in one format, cut at every size tried.
TEST(PrintfVersusCLibrary, MixedLines) {
  expect_same("%s: cannot open \"%s\" for writing (error %d)\n", "flash", "/tmp/x", -13);
  expect_same("[%08d] [%-10x] [%+5d] [%#o] 100%%", -42, 0xBEEFu, 7, 8u);
  expect_same("%s=%08x:%d %5.2f", "crc", 0xDEADBEEFu, 12345, 3.14159);
  expect_same("%g %.6f %e|%-12s|%.3s|%c", 0.0001234, 2.0 / 3, 6.02214076e23, "bank", "shadow",
              'z');
  expect_same("0x%08X..0x%08X %6u bytes, %lld blocks, %zu left", 0x40000000u, 0x4003FFFFu,
              65536u, -9000000000LL, size_t{12});
  expect_same("%%|%-3c|%*.*s|%c|", 'q', -8, 2, "precision", 0);
}

}  // namespace
