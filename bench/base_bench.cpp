// Speed of the base library's hot paths beside standard references, printed as a table.
#include <cstdio>

#include "base_bench.h"

int main() {
  bool agreed = bench::run_crc_cases();
  agreed = bench::run_format_cases() && agreed;
  if (!agreed) {
    std::fprintf(stderr, "base_bench: a case and its reference disagreed on a result\n");
    return 1;
  }
  return 0;
}
