/*
 * Checks a printf-style formatting engine against literal expected texts, and its integer
 * conversions against the C library's snprintf. Table cases go through c, which formats at once
 * with fmt and keeps the result beside the expected text for expect_cases to compare. Other
 * helpers reach the engine through a character callback, through an argument list that carries on
 * from one call to the next, and through the checked form that returns error codes. The
 * wide-character tests depend on the process locale, which LocaleGuard sets and puts back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shared/gen_printf.h"

namespace {

// Formats through gen_snprintf and checks that a measuring call (size 0) agrees with the
// count of the writing one and with what was stored.
template <typename... Args>
std::string fmt(const char* format, Args... args) {
  // A case must produce at most 1023 characters and no NUL, or the count would no longer equal
  // strlen of the buffer.
  char buffer[1024];
  int written = gen_snprintf(buffer, sizeof buffer, format, args...);
  // The arguments are formatted a second time here, so whatever they point to must hold the same
  // content for both calls.
  int measured = gen_snprintf(nullptr, 0, format, args...);
  EXPECT_EQ(written, measured) << (format != nullptr ? format : "(null format)");
  EXPECT_EQ(written, static_cast<int>(std::strlen(buffer))) << format;
  return buffer;
}

struct Case {
  std::string format;
  std::string actual;
  std::string expected;
};

// The expected text comes first so that the format and its arguments can follow in printf order.
// Formatting happens while the table is being built, so a count mismatch is reported by fmt before
// expect_cases compares any text.
template <typename... Args>
Case c(const char* expected, const char* format, Args... args) {
  return {format, fmt(format, args...), expected};
}

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& one : cases) EXPECT_EQ(one.actual, one.expected) << "format: " << one.format;
}

// Gives exact control of sign, exponent and mantissa, for values that are hard to recognise as
// decimal literals; from_bits(1) is the smallest subnormal.
double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PrintfEngine, NullFormatAndNullStrings) {
  char buffer[16];
  EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, nullptr), 6);
  EXPECT_STREQ(buffer, "(null)");
  const char* none = nullptr;
  const char16_t* wide_none = nullptr;
  // Width and precision apply to "(null)" as to any other text: "%7s" puts one space in front and
  // "%.2s" keeps "(n". The 0 flag still pads a string with spaces.
  expect_cases({c("(null)", "%s", none), c(" (null)", "%7s", none), c("(null)", "%3s", none),
                c("(null)  |", "%-8s|", none), c("(n", "%.2s", none), c("(null)", "%ls", wide_none),
                c(" (null)", "%07S", none)});
}

TEST(PrintfEngine, UnknownConversionsArePaddedFieldsTakingNoArgument) {
  // The unknown letter itself is the field's text, and width, '-' and '0' apply to it. In "%5y%d"
  // the 'y' uses up no argument, so "%d" still gets the 3. In "%.3|" the '|' is taken as the
  // conversion letter.
  expect_cases({c("%", "%%"), c("    %", "%5%"), c("0000%", "%05%"), c("b", "%b"), c("y", "%y"),
                c("b  |", "%-3b|"), c("    y3", "%5y%d", 3), c("k", "%lk"), c("|", "%.3|")});
}

TEST(PrintfEngine, FormatEndingInsideAConversionEndsTheOutput) {
  expect_cases(
      {c("ab", "ab%"), c("ab", "ab%-5"), c("ab", "ab%ll"), c("ab", "ab%5.2"), c("ab", "ab%0# ")});
}

TEST(PrintfEngine, SpacesAfterWidthAndPrecisionAreSkipped) {
  // A space is a flag only before the width, as in "% d". After the width or precision it has no
  // effect, so "%5 d" of 42 is padded to five places like "%5d".
  expect_cases({c("   42", "%5 d", 42), c("   42", "%5d", 42), c("7   |", "%-4 d|", 7),
                c("  007", "%5 .3 d", 7), c("1.50", "%.2 f", 1.5), c(" 3", "% d", 3)});
}

TEST(PrintfEngine, FlagsWidthAndPrecision) {
  // A precision bounds how far an unterminated text is read.
  const char unterminated[2] = {'a', 'b'};
  // A precision turns off zero padding for integers: "%08.3d" of 7 makes 007 and then fills up to
  // eight places with spaces. A '*' width of -4 means left adjustment in 4 places, a '*' precision
  // of -1 means none, and a zero value with precision 0 prints no digits.
  expect_cases({c("-00005", "%06d", -5), c("+0", "%+d", 0), c("+3", "% +d", 3), c("+3", "%+ d", 3),
                c("3", "%+u", 3u), c("7   ", "%*d", -4, 7), c("7   |", "%-*d|", 4, 7),
                c("7", "%.*d", -1, 7), c("   007", "%*.*d", 6, 3, 7), c("007", "%.3d", 7),
                c("     007", "%08.3d", 7), c("42   |", "%-05d|", 42), c("", "%.0d", 0),
                c("", "%.0x", 0), c("ab", "%.2s", "abc"), c("   ab", "%05s", "ab"),
                c("ab   |", "%-5s|", "ab"), c("", "%.0s", "abc"), c("ab", "%.2s", unterminated)});
}

TEST(PrintfEngine, WindowsLengthModifiers) {
  // The value needs more than 32 bits, so a modifier that wrongly read only the low half would
  // show up in the output. The short forms do cut: "%hd" of 0x18000 keeps 0x8000, which is -32768.
  const long long big = 0x123456789LL;
  // "l" does not widen: "%ld" reads the low 32 bits of the slot.
  expect_cases(
      {c("5 9", "%ld %d", 0x100000005LL, 9), c("4294967295", "%lu", -1L),
       c("4886718345", "%lld", big), c("4886718345", "%I64d", big), c("4886718345", "%Id", big),
       c("4886718345", "%zd", big), c("4886718345", "%jd", big), c("4886718345", "%td", big),
       c("123456789", "%I64x", big), c("1099511627776", "%Ld", 1LL << 40),
       c("-9223372036854775808", "%I64d", LLONG_MIN), c("18446744073709551615", "%Iu", ULLONG_MAX),
       c("-32768", "%hd", 0x18000), c("-1", "%hhd", 255), c("65535", "%hu", -1),
       c("ff", "%hhx", 0x1ff), c("1777777777777777777777", "%llo", ULLONG_MAX)});
}

TEST(PrintfEngine, ConversionLettersIgnoreCase) {
  // The case of the letter still picks the case of the output for hexadecimal digits, exponents
  // and INF. "%N" takes its pointer argument and prints nothing, so "a%Nb" gives "ab".
  const char* text = "ab";
  expect_cases({c("5", "%D", 5), c("-5", "%i", -5), c("5", "%U", 5), c("10", "%O", 8),
                c("FF", "%X", 255), c("ff", "%x", 255), c("ab", "%S", text), c("x", "%C", 'x'),
                c("AB", "%P", reinterpret_cast<void*>(0xab)),
                c("ab", "a%Nb", static_cast<int*>(nullptr)), c("1.5E+00", "%.1E", 1.5),
                c("1.5", "%G", 1.5), c("INF", "%F", kInf), c("0X1P+0", "%A", 1.0)});
}

TEST(PrintfEngine, PointersAreHexadecimalWithoutPrefixOrFixedDigits) {
  auto* p = reinterpret_cast<void*>(0x1234);
  // '#' adds the prefix, in the letter's case, but not to a null pointer, which prints as a plain
  // 0. No minimum digit count applies unless a precision asks for one.
  expect_cases({c("1234", "%p", p), c("0x1234", "%#p", p),
                c("ABC", "%P", reinterpret_cast<void*>(0xabc)),
                c("0XABC", "%#P", reinterpret_cast<void*>(0xabc)), c("0", "%p", nullptr),
                c("0", "%#p", nullptr), c("    1234", "%8p", p), c("001234", "%.6p", p),
                c("ffffffffffffffff", "%p", reinterpret_cast<void*>(UINTPTR_MAX))});
}

TEST(PrintfEngine, SingleCharacters) {
  // Unlike strings, a character is padded with zeros under the 0 flag. Only the low byte is
  // printed, so 0x141 gives 'A' (0x41), and a precision of 0 does not suppress it.
  expect_cases({c("0000x", "%05c", 'x'), c("x  |", "%-3c|", 'x'), c("A", "%c", 0x141),
                c("x", "%.0c", 'x'), c("  x", "%3c", 'x'), c("x", "%hhc", 'x')});
}

TEST(PrintfEngine, AlternateFormWithOctalAndHexadecimal) {
  // For octal, '#' puts a 0 in front of the digits the precision has already filled: "%#.5o" of 8
  // makes 00010 and then 000010. Zero gets no extra digit. For hexadecimal the prefix counts
  // towards the width but not the precision, so "%#06x" and "%#.4x" of 255 both give 0x00ff.
  expect_cases({c("010", "%#o", 8), c("000010", "%#.5o", 8), c("0", "%#.0o", 0), c("0", "%#o", 0),
                c("000", "%#.3o", 0), c("  010", "%#5o", 8), c("00010", "%#05o", 8),
                c("0xff", "%#x", 255), c("0XFF", "%#X", 255), c("0", "%#x", 0), c("", "%#.0x", 0),
                c("0x00ff", "%#06x", 255), c("0x00ff", "%#.4x", 255), c("255", "%#d", 255),
                c("255", "%#u", 255)});
}

TEST(PrintfEngine, CallbackReceivesBytesAsSignedChars) {
  std::vector<int> received;
  auto collect = [](int character, void* user_data) {
    static_cast<std::vector<int>*>(user_data)->push_back(character);
    return 0;
  };
  // The format has no conversions, so no argument is read and a null list is enough.
  va_list* no_args = nullptr;
  // Byte 0xE9 arrives as -23, that is 233 - 256, so a callback that wants the unsigned value has
  // to convert it.
  EXPECT_EQ(gen_printf_engine(&received, collect, "\xe9z", no_args, nullptr), 2);
  EXPECT_EQ(received, (std::vector<int>{-23, 'z'}));
}

// Casting back to char restores the original byte from the signed value that the engine passes.
int append_char(int character, void* user_data) {
  static_cast<std::string*>(user_data)->push_back(static_cast<char>(character));
  return 0;
}

// Turns variable arguments into the va_list that gen_vprintf_cb takes. A null callback measures
// without output.
int vprintf_cb(std::string* out, gen_char_callback callback, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = gen_vprintf_cb(out, callback, format, args);
  va_end(args);
  return count;
}

// Calls the engine through a va_list* as a caller that formats several times would.
int engine_with_args(std::string& out, int* error_code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int first = gen_printf_engine(&out, append_char, format, &args, error_code);
  // Continues with the same list, so "%d" must read the argument after those the first format
  // used. This is skipped if the first call failed, and the return value covers only the first
  // call.
  if (first >= 0) gen_printf_engine(&out, append_char, "|%d", &args, error_code);
  va_end(args);
  return first;
}

TEST(PrintfEngine, AdvancesTheArgumentListItWasGiven) {
  std::string out;
  EXPECT_EQ(engine_with_args(out, nullptr, "%d-%s", 1, "two", 3), 5);
  EXPECT_EQ(out, "1-two|3");
}

TEST(PrintfEngine, PercentNStoresNothing) {
  // Any store through the pointer would replace -7. The pointer is still taken from the arguments,
  // as the 5 after it has to reach "%d".
  int count = -7;
  EXPECT_EQ(fmt("ab%ncd%d", &count, 5), "abcd5");
  EXPECT_EQ(fmt("ab%hhn%lln%hncd", &count, &count, &count), "abcd");
  EXPECT_EQ(count, -7);
}

TEST(PrintfEngine, MeasuringWithoutACallbackCountsTheSameAsWriting) {
  // Mixes strings, padding, long runs of digits and hexadecimal floating point, so each way of
  // producing characters shown here is counted without a callback too. "%5%" takes no argument,
  // which leaves seven for the other conversions.
  const char* format = "%-12s|%+08.3f|%#x|%5%|%e|%.20f|%#.16a|%g";
  std::string out;
  int written =
      vprintf_cb(&out, append_char, format, "name", -3.14159, 255u, 1e300, 0.1, 1.0, 1e-300);
  int measured = vprintf_cb(&out, nullptr, format, "name", -3.14159, 255u, 1e300, 0.1, 1.0, 1e-300);
  EXPECT_EQ(written, static_cast<int>(out.size()));
  EXPECT_EQ(measured, written);
}

// Integer conversions where the engine agrees with the standard printf: every combination
// of flags, width, precision, length modifier, conversion and a set of values.
TEST(PrintfEngineSweep, IntegerConversionsMatchStandardPrintf) {
  const char* flag_sets[32];
  std::string flag_storage[32];
  const char flag_chars[] = "-+ 0#";
  // Each bit of mask selects one flag character, so mask 9 gives "-0" and mask 0 an empty set.
  for (int mask = 0; mask < 32; ++mask) {
    for (int bit = 0; bit < 5; ++bit)
      if ((mask & (1 << bit)) != 0) flag_storage[mask] += flag_chars[bit];
    // The pointer refers into flag_storage, so it is taken only after the string is complete, and
    // the string must not change afterwards.
    flag_sets[mask] = flag_storage[mask].c_str();
  }
  const char* widths[] = {"", "1", "6", "21"};
  const char* precisions[] = {"", ".0", ".1", ".4", ".23"};
  const char* lengths[] = {"", "hh", "h", "ll"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  const long long values[] = {
      0,     1,       -1,      7,          8,         255,       -128,      32767,
      65535, INT_MIN, INT_MAX, 0x12345678, 1LL << 40, LLONG_MIN, LLONG_MAX, -1234567890123LL};
  int compared = 0;
  for (const char* flags : flag_sets)
    for (const char* width : widths)
      for (const char* precision : precisions)
        for (const char* length : lengths)
          for (char conversion : conversions) {
            // '#' with octal and a precision differs on purpose.
            if (std::strchr(flags, '#') != nullptr && conversion == 'o' && *precision != 0)
              continue;
            // '#' means nothing to the decimal conversions here; the standard leaves it undefined.
            if (std::strchr(flags, '#') != nullptr && std::strchr("diu", conversion) != nullptr)
              continue;
            std::string format =
                std::string("[%") + flags + width + precision + length + conversion + "]";
            for (long long value : values) {
              char expected[128];
              char actual[128];
              // Only "ll" reads a 64-bit argument from the standard snprintf. For the other
              // lengths the value is converted to int first, because passing a long long where an
              // int is read would be undefined.
              bool wide = std::strcmp(length, "ll") == 0;
              int expected_n = wide
                                   ? std::snprintf(expected, sizeof expected, format.c_str(), value)
                                   : std::snprintf(expected, sizeof expected, format.c_str(),
                                                   static_cast<int>(value));
              int actual_n = wide ? gen_snprintf(actual, sizeof actual, format.c_str(), value)
                                  : gen_snprintf(actual, sizeof actual, format.c_str(),
                                                 static_cast<int>(value));
              int measured =
                  wide ? gen_snprintf(nullptr, 0, format.c_str(), value)
                       : gen_snprintf(nullptr, 0, format.c_str(), static_cast<int>(value));
              ASSERT_STREQ(actual, expected) << format << " value " << value;
              ASSERT_EQ(actual_n, expected_n) << format;
              ASSERT_EQ(measured, expected_n) << format;
              ++compared;
            }
          }
  // Makes sure the skips above have not emptied the table. As it stands, 122880 comparisons come
  // from the flag sets without '#' and 45056 from those with it.
  EXPECT_GT(compared, 100000);
}

TEST(PrintfFloat, FixedExponentAndGeneralForms) {
  // "%g" uses the exponent form when the decimal exponent is below -4 or not below the precision,
  // which is 6 by default. So 100000 (exponent 5) stays fixed and 1e6 does not, while 1e-4 stays
  // fixed and 1e-5 does not. '#' keeps the trailing zeros and the point.
  expect_cases({c("1.500000", "%f", 1.5),
                c("0.000000e+00", "%e", 0.0),
                c("1.234568e+04", "%e", 12345.678),
                c("0.0001234", "%g", 0.0001234),
                c("1e-05", "%g", 1e-5),
                c("100000", "%g", 100000.0),
                c("1e+06", "%g", 1e6),
                c("1.00000", "%#g", 1.0),
                c("0", "%g", 0.0),
                c("0.00000", "%#g", 0.0),
                c("1.23457e+08", "%g", 123456789.0),
                c("1.23e+03", "%.3g", 1234.5),
                c("0.5", "%g", 0.5),
                c("      3.14|", "%10.3g|", 3.14159),
                c("1.5       |", "%-10g|", 1.5),
                c("-000003.14", "%010.2f", -3.14159),
                c("+3.14e+02", "%+.2e", 314.159),
                c("3.", "%#.0f", 3.0),
                c("3", "%.0f", 3.0),
                c("3.e+00", "%#.0e", 3.0),
                c("-0.000000", "%f", -0.0),
                c("-0.000000e+00", "%e", -0.0),
                c("0.0001", "%g", 1e-4),
                c("0.000", "%.3f", 1e-10),
                c("0", "%.0f", 0.001),
                c("0.0", "%.1f", 0.04),
                c("0.01", "%.2f", 0.005),
                c("123.456000", "%f", 123.456),
                c("0.3333333333", "%.10f", 1.0 / 3),
                c("1.000000E+100", "%E", 1e100),
                c("1.000000e-100", "%e", 1e-100),
                c("1E-10", "%G", 1e-10),
                c("0.6", "%.0g", 0.6),
                c(" 1.5", "% g", 1.5),
                c("1.500000", "%Lf", 1.5L),
                c("2.500", "%.*f", 3, 2.5),
                c("1.5", "%.1f", 1.5)});
}

TEST(PrintfFloat, DecimalRoundingIsHalfUpOnTheDigits) {
  // Exact halves show the rule: 2.5 gives 3 and 0.125 gives 0.13, where rounding half to even
  // would give 2 and 0.12. 9.95 gives 9.9 because the nearest double lies slightly below it.
  // Rounding 9.996 to three digits carries into a new power of ten.
  expect_cases({c("3", "%.0f", 2.5), c("0.3", "%.1f", 0.25), c("1", "%.0f", 0.6),
                c("1", "%.0f", 0.5), c("0.13", "%.2f", 0.125), c("0.63", "%.2f", 0.625),
                c("3e+00", "%.0e", 2.5), c("3", "%.1g", 2.5), c("10.0", "%.1f", 9.96),
                c(" 10.0|", "%5.1f|", 9.96), c("10", "%.0f", 9.5), c("1.00e+01", "%.2e", 9.996),
                c("9.9", "%.1f", 9.95)});
}

TEST(PrintfFloat, AtMostSeventeenSignificantDigitsReachTheOutput) {
  // The double nearest 0.1 is not exactly 0.1, but its further digits do not show: the places
  // asked for beyond the limit are filled with zeros, and "%.17g" then drops them all.
  expect_cases({c("0.10000000000000000000", "%.20f", 0.1), c("0.1", "%.17g", 0.1),
                c("1.000000000000000000e-01", "%.18e", 0.1),
                c("0.00097656250000000000", "%.20f", 0.0009765625)});
  // Beyond 17 digits before the point, the rest of the integer part and every place after
  // it are zeros.
  std::string big = fmt("%.3f", std::ldexp(1.0, 70));  // 1180591620717411303424
  // 22 integer digits, the point and 3 decimals make 26.
  ASSERT_EQ(big.size(), 26u) << big;
  // Only the first 15 digits are compared; the 16th and 17th are left open. From index 17 on, the
  // 5 remaining integer digits must be zeros.
  EXPECT_EQ(big.substr(0, 15), "118059162071741") << big;
  EXPECT_EQ(big.substr(17), "00000.000") << big;
  std::string huge = fmt("%f", 1e300);
  // 1e300 has 301 integer digits, followed by the point and six decimals.
  EXPECT_EQ(huge.size(), 301u + 7u);
  EXPECT_EQ(huge.substr(17), std::string(301 - 17, '0') + ".000000");
}

TEST(PrintfFloat, SpecialValues) {
  // Sets the sign bit on a NaN, which the expected texts show is not printed as a minus. The '+'
  // and space flags still put their character in front.
  const double negative_nan = std::copysign(kNaN, -1.0);
  // Zero padding does not apply to these words, so "%08f" of infinity is filled with spaces.
  // Precision and '#' have no effect on them either.
  expect_cases({c("-inf", "%f", -kInf), c("+NAN", "%+F", kNaN), c("nan", "%f", negative_nan),
                c("nan", "%e", negative_nan), c(" nan", "% g", negative_nan),
                c("     inf", "%08f", kInf), c("-inf  |", "%-6e|", -kInf), c("inf", "%a", kInf),
                c("INF", "%E", kInf), c("+inf", "%+.3g", kInf), c("inf", "%#f", kInf),
                c("NAN", "%A", kNaN)});
}

TEST(PrintfFloat, HexadecimalForm) {
  // Without a precision, trailing zero digits are dropped. A double has 13 hexadecimal digits
  // after the point, so "%.16a" adds three zeros. Zero padding goes between the 0x and the digits,
  // and a subnormal keeps a leading 0 with exponent -1022.
  expect_cases({c("0x1p+0", "%a", 1.0), c("0x1p-1", "%a", 0.5), c("0X1.4P+3", "%A", 10.0),
                c("0x1.0000000000000000p+0", "%.16a", 1.0), c("0x0p+0", "%a", 0.0),
                c("-0x0p+0", "%a", -0.0), c("0x1.p+0", "%#a", 1.0), c("+0x1p+0", "%+a", 1.0),
                c("0x000000000000001p+0", "%020a", 1.0), c("    0x1.8p+0", "%12a", 1.5),
                c("0x1.8p+0    |", "%-12a|", 1.5), c("0x0.0000000000001p-1022", "%a", from_bits(1)),
                c("0x1.fffffffffffffp+1023", "%a", from_bits(0x7FEFFFFFFFFFFFFF)),
                c("0x1.000p+0", "%.3a", 1.0), c("-0x1.999999999999ap-4", "%a", -0.1)});
}

TEST(PrintfFloat, HexadecimalRoundingIsHalfUp) {
  // A carry may raise the leading digit to 2, and the exponent is not adjusted: 1.5 is 0x1.8p+0
  // and becomes 0x2p+0. With 12 digits kept, a last digit of 8 is a half and rounds up, while 7
  // rounds down.
  expect_cases({c("0x2p+0", "%.0a", 1.5), c("0x1p+0", "%.0a", 1.0), c("0x1p+1", "%.0a", 2.5),
                c("0x1.1p+0", "%.1a", 1.03125),
                c("0x1.000000000001p+0", "%.12a", from_bits(0x3FF0000000000008)),
                c("0x1.000000000000p+0", "%.12a", from_bits(0x3FF0000000000007)),
                c("0x1.00001p+0", "%.5a", from_bits(0x3FF00000FFFFFFFF)),
                c("0x2.0000p+0", "%.4a", from_bits(0x3FFFFFFFFFFFFFFF))});
}

// Maps the engine's codes 1, 2 and 3 to -101, -102 and -103, which cannot be confused with a
// character count or with the -1 of the unchecked mode.
int report_code(int code) { return -100 - code; }

// The checked bounded front-end over variable arguments.
int checked(char* buffer, uint64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = gen_vsnprintf_checked(buffer, size, format, &args, report_code);
  va_end(args);
  return result;
}

TEST(PrintfBounded, CutsToSizeAndCountsTheWholeText) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  // Size 4 leaves room for three characters and the terminator, so the byte at index 4 must keep
  // its filler. The result is the full length, which tells the caller that the text was cut.
  EXPECT_EQ(gen_snprintf(buffer, 4, "abcdef"), 6);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'Z');
  std::memset(buffer, 'Z', sizeof buffer);
  // Size 0 stores nothing, not even a terminator, although the buffer pointer is valid.
  EXPECT_EQ(gen_snprintf(buffer, 0, "abcdef"), 6);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'Z'));
  EXPECT_EQ(gen_snprintf(buffer, 1, "abcdef"), 6);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(gen_snprintf(buffer, 7, "abc%s", "def"), 6);
  EXPECT_STREQ(buffer, "abcdef");
  // The field is nine spaces and a 5. Only its first five characters fit, so the digit itself is
  // lost.
  EXPECT_EQ(gen_snprintf(buffer, 6, "%10d", 5), 10);
  EXPECT_STREQ(buffer, "     ");
}

TEST(PrintfBounded, CheckedModeReportsItsErrorCodes) {
  char buffer[16];
  int count = 0;
  // The error ends the output at the conversion that caused it. What came before is kept and
  // terminated, and nothing is stored through the pointer.
  EXPECT_EQ(checked(buffer, sizeof buffer, "ab%ncd", &count), -101);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(checked(buffer, sizeof buffer, "x%sy", static_cast<const char*>(nullptr)), -102);
  EXPECT_STREQ(buffer, "x");
  EXPECT_EQ(checked(buffer, sizeof buffer, "%ls", static_cast<const char16_t*>(nullptr)), -102);
  // Measuring does not skip the check: the error is found with no buffer at all.
  EXPECT_EQ(checked(nullptr, 0, "%n", &count), -101);
  EXPECT_EQ(checked(buffer, sizeof buffer, "%d %s", 4, "ok"), 4);
  EXPECT_STREQ(buffer, "4 ok");
}

TEST(PrintfBounded, WithoutAnErrorFunctionTheModeIsUnchecked) {
  char buffer[16];
  // The same null argument gives -102 in the checked form; here it prints as text.
  EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "%s", static_cast<const char*>(nullptr)), 6);
  EXPECT_STREQ(buffer, "(null)");
}

TEST(FmtStoreWchar, StoresLowSixteenBitsAndAdvances) {
  char16_t slots[2] = {0, 0};
  // 0x12345 does not fit in 16 bits and is cut to 0x2345. The returned pointer is the next free
  // slot, and a null slot gives null back.
  EXPECT_EQ(fmt_store_wchar(slots, 0x12345), slots + 1);
  EXPECT_EQ(slots[0], u'\x2345');
  EXPECT_EQ(fmt_store_wchar(nullptr, 'a'), nullptr);
}

// Sets a locale for the life of the object and restores the previous one.
class LocaleGuard {
 public:
  // The name is copied into a string at once because the text that setlocale returns may be
  // overwritten by a later call. Initialising _saved before the constructor body runs also ensures
  // that it holds the previous locale, not the new one.
  explicit LocaleGuard(const char* name) : _saved(std::setlocale(LC_ALL, nullptr)) {
    _active = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleGuard() { std::setlocale(LC_ALL, _saved.c_str()); }
  // A copy would restore the saved locale a second time, possibly after another guard had set its
  // own.
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;
  // False when the system does not have the named locale; the current one is then unchanged, and
  // the tests skip themselves.
  bool active() const { return _active; }

 private:
  std::string _saved;
  bool _active = false;
};

TEST(PrintfWide, CharactersAreConvertedInTheCurrentLocale) {
  LocaleGuard locale("C.UTF-8");
  if (!locale.active()) GTEST_SKIP() << "no C.UTF-8 locale";
  const char16_t* text = u"h\u00e9llo";
  const char16_t* two = u"\u00e9\u00e9";
  expect_cases({c("\xc3\xa9", "%lc", u'\u00e9'), c("A", "%lc", 'A'),
                c("    \xc3\xa9", "%6lc", u'\u00e9'), c("h\xc3\xa9llo", "%ls", text),
                c("\xc3\xa9", "%.2ls", two), c("\xc3\xa9", "%.3ls", two),
                c("\xc3\xa9\xc3\xa9", "%.4ls", two), c("  \xc3\xa9\xc3\xa9", "%6ls", two),
                c("\xc3\xa9\xc3\xa9  |", "%-6ls|", two), c("\xe2\x82\xac", "%lc", 0x120ac)});
}

TEST(PrintfWide, UnconvertibleCharactersFailInBothModes) {
  LocaleGuard locale("C.UTF-8");
  if (!locale.active()) GTEST_SKIP() << "no C.UTF-8 locale";
  char buffer[16];
  // 0xD800 is half of a surrogate pair. With no second half after it, it stands for no character
  // and cannot be converted.
  const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
  // Without an error function the failure is a plain -1, and the text before the bad character
  // stays in the buffer, terminated.
  EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "x%lcy", 0xD800), -1);
  EXPECT_STREQ(buffer, "x");
  EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "%ls", lone_surrogate), -1);
  // The checked form reports the same failure as code 3, for a single character as well as for a
  // string.
  EXPECT_EQ(checked(buffer, sizeof buffer, "x%lc", 0xDC00), -103);
  EXPECT_EQ(checked(buffer, sizeof buffer, "%ls", lone_surrogate), -103);
  // Conversion stops at the precision before reaching the bad character.
  EXPECT_EQ(checked(buffer, sizeof buffer, "%.1ls", lone_surrogate), 1);
  EXPECT_STREQ(buffer, "a");
}

}  // namespace
