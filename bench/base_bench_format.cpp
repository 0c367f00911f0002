// The formatting engine beside the C library's snprintf, line by line on format mixes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "base_bench.h"
#include "bench_timing.h"
#include "shared/gen_printf.h"

namespace bench {
namespace {

constexpr int kLines = 100000;
constexpr size_t kLineSize = 256;

// SnprintfFn takes its size as size_t. A front-end declared with uint64_t converts to that pointer
// type just where the two are one type, hence the assertion.
static_assert(std::is_same_v<uint64_t, size_t>, "both front-ends must share one signature");
using SnprintfFn = int (*)(char*, size_t, const char*, ...);

// The arguments of one line; every mix takes what it needs.
struct Line {
  // Lines are filled before timing starts, so the cost of making random values stays out of the
  // figures.
  int i[2];
  unsigned u[2];
  long long ll;
  double d[3];
  const char* s[4];
};

struct Mix {
  const char* name;
  const char* format;
  // The arguments of a variadic call must be written out in code, so each mix carries a
  // captureless lambda that picks its fields from the Line. The return value is the one print
  // gave.
  int (*line)(SnprintfFn print, char* out, const char* format, const Line& v);
};

// Integers of every length from one digit up, as counts, sizes and addresses are.
long long random_integer(std::mt19937_64& generator, int max_digits) {
  // The digit count is drawn first, so that short numbers are as common as long ones; a plain draw
  // below 10^9 would give nine digits about nine times in ten. With three digits chosen, the limit
  // is 1000 and the result lies in 0 to 999.
  const int digits = 1 + static_cast<int>(generator() % static_cast<uint64_t>(max_digits));
  uint64_t limit = 1;
  for (int k = 0; k < digits; ++k) limit *= 10;
  return static_cast<long long>(generator() % limit);
}

int signed_int(std::mt19937_64& generator) {
  // Nine digits keep the magnitude at 999999999 or less, which fits an int with either sign.
  const auto magnitude = static_cast<int>(random_integer(generator, 9));
  return (generator() & 1) != 0 ? -magnitude : magnitude;
}

double random_double(std::mt19937_64& generator) {
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Up to 1e6, so that "%.6f" asks for no more digits than the engine makes exactly.
  const auto exponent = static_cast<int>(generator() % 12) - 6;
  // The exponent runs from -6 to 5, so magnitudes go from 1e-6 to about 1e6. The remainder above
  // is cast to int before 6 is taken off, because an unsigned subtraction would wrap for the
  // values 0 to 5.
  const double value = mantissa(generator) * std::pow(10.0, exponent);
  return (generator() & 1) != 0 ? -value : value;
}

std::vector<Line> random_lines() {
  // Each Line stores pointers to these words, so the table is static and outlives the call.
  static const char* const words[] = {"flash", "c90fl", "bank0", "shadow_row", "program",
                                      "erase", "x", "",  "verify_block_crc", "agent",
                                      "/opt/tools/config", "lock", "r3", "detected chip"};
  constexpr size_t word_count = sizeof words / sizeof words[0];
  // A fixed seed repeats the same lines on each run, and both formatters are given the same
  // vector.
  std::mt19937_64 generator(16);
  std::vector<Line> lines(kLines);
  for (Line& v : lines) {
    for (int& n : v.i) n = signed_int(generator);
    for (unsigned& n : v.u) n = static_cast<unsigned>(random_integer(generator, 9));
    v.ll = random_integer(generator, 19) * ((generator() & 1) != 0 ? -1 : 1);
    for (double& d : v.d) d = random_double(generator);
    for (const char*& s : v.s) s = words[generator() % word_count];
  }
  return lines;
}

// A format and the lambda beside it form a pair: the number, order and types of the arguments must
// match the conversions, and the compiler cannot check this through the function pointer.
constexpr Mix kMixes[] = {
    {"integers", "%d %u %x %lld",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       return print(out, kLineSize, format, v.i[0], v.u[0], v.u[1], v.ll);
     }},
    {"widths and flags", "[%08d] [%-10x] [%+5d] [%#o]",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       // These conversions exercise padding, sign and prefix handling: -42 under %08d becomes
       // -0000042, and 8 under %#o becomes 010.
       return print(out, kLineSize, format, v.i[0], v.u[0], v.i[1], v.u[1]);
     }},
    {"strings", "%s/%s:%-12s|%.3s",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       // Here %-12s pads on the right and %.3s cuts, so "program" in the last place prints as
       // "pro".
       return print(out, kLineSize, format, v.s[0], v.s[1], v.s[2], v.s[3]);
     }},
    {"mixed", "%s=%08x:%d %5.2f",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       return print(out, kLineSize, format, v.s[0], v.u[0], v.i[0], v.d[0]);
     }},
    {"floats", "%g %.6f %e",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       return print(out, kLineSize, format, v.d[0], v.d[1], v.d[2]);
     }},
    // A message line: mostly literal text around a few conversions.
    {"message line", "%s: cannot open \"%s\" for writing (error %d)",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       return print(out, kLineSize, format, v.s[0], v.s[1], v.i[0]);
     }},
    // A trace line of target addresses and sizes.
    {"addresses", "0x%08X..0x%08X %6u bytes",
     [](SnprintfFn print, char* out, const char* format, const Line& v) {
       // The remainder keeps the size at 65535 or less, five digits in a field of six.
       return print(out, kLineSize, format, v.u[0], v.u[1], v.u[0] % 65536);
     }},
};

// Both formatters are reached through the same pointer type, so the two sides pay the same kind of
// call.
SnprintfFn ours() { return gen_snprintf; }
SnprintfFn glibc() { return std::snprintf; }

auto all_lines(const Mix& mix, SnprintfFn print, const std::vector<Line>& lines) {
  // The callable holds references to the mix and the lines, which must outlive it. The returned
  // lengths are summed and kept, so the calls have a result that is used.
  return [&mix, print, &lines] {
    char out[kLineSize];
    long long total = 0;
    for (const Line& v : lines) total += mix.line(print, out, mix.format, v);
    keep(total);
  };
}

// Lines whose text differs between the two.
int differing_lines(const Mix& mix, const std::vector<Line>& lines) {
  int differing = 0;
  for (const Line& v : lines) {
    char a[kLineSize];
    char b[kLineSize];
    const int na = mix.line(ours(), a, mix.format, v);
    const int nb = mix.line(glibc(), b, mix.format, v);
    // The return value is compared as well as the text, since callers rely on the reported length
    // too.
    if (na != nb || std::strcmp(a, b) != 0) ++differing;
  }
  return differing;
}

}  // namespace

bool run_format_cases() {
  const std::vector<Line> lines = random_lines();
  print_header("Formatting 100000 lines into a 256-byte buffer", "ns/line",
               "the C library's snprintf");
  bool agreed = true;
  // A mix that differs does not end the loop: the remaining mixes are still timed and checked, and
  // the final result stays false.
  for (const Mix& mix : kMixes) {
    const Comparison result =
        compare(all_lines(mix, ours(), lines), all_lines(mix, glibc(), lines), kLines);
    print_row(mix.name, result, 1.0, false);
    std::printf("  %-26s \"%s\"\n", "", mix.format);
    // This second pass over the lines is untimed, so the comparing adds nothing to the figures
    // above.
    if (const int differing = differing_lines(mix, lines); differing != 0) {
      std::printf("  %-26s %d lines differ from the reference\n", "", differing);
      agreed = false;
    }
  }
  return agreed;
}

}  // namespace bench
