// Timing of benchmark cases: each case runs beside its reference in the same rounds, and
// the figures are the medians over the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

/// Rounds per case; odd, so that the median is one measured round.
inline constexpr int kRounds = 21;

/// Median time of one operation, in nanoseconds, of a case and of its reference, and the
/// median over the rounds of how many times faster ours was than the reference in the
/// same round (above 1: ours is faster). Ratios within a round cancel the load that other
/// programs put on the machine while both ran.
struct Comparison {
  double ours_ns;
  double reference_ns;
  double speed_ratio;
};

/// Nanoseconds per operation of one call of run, which performs operations of them.
template <typename Run>
double time_per_operation(Run& run, double operations) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / operations;
}

inline double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

/// Times ours and reference in every round, alternating which goes first so that neither
/// always finds the caches warmed by the other; one untimed call of each comes first.
template <typename Ours, typename Reference>
Comparison compare(Ours ours, Reference reference, double operations) {
  ours();
  reference();
  std::vector<double> ours_ns;
  std::vector<double> reference_ns;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) ours_ns.push_back(time_per_operation(ours, operations));
    reference_ns.push_back(time_per_operation(reference, operations));
    if (round % 2 != 0) ours_ns.push_back(time_per_operation(ours, operations));
    ratios.push_back(reference_ns.back() / ours_ns.back());
  }
  return {median(ours_ns), median(reference_ns), median(ratios)};
}

/// Prints the column titles of a table of comparisons.
inline void print_header(const char* title, const char* unit, const char* reference) {
  std::printf("\n%s (median of %d rounds, ours beside %s in each round; speed ratio above 1: "
              "ours is faster)\n",
              title, kRounds, reference);
  std::printf("  %-26s %14s %14s %12s\n", "case", unit, "reference", "speed ratio");
}

/// Prints one comparison as a figure of unit per operation (scale turns nanoseconds into
/// it; a rate when per_second is set), with the speed ratio.
inline void print_row(const char* name, const Comparison& result, double scale, bool per_second) {
  const double ours = per_second ? scale / result.ours_ns : result.ours_ns * scale;
  const double reference = per_second ? scale / result.reference_ns : result.reference_ns * scale;
  std::printf("  %-26s %14.2f %14.2f %12.2f\n", name, ours, reference, result.speed_ratio);
}

/// Keeps a computed value alive so that the optimiser cannot drop the work behind it.
template <typename T>
inline void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace bench
