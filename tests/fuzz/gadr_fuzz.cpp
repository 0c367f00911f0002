// Target-address parsing and scanning. The input's first byte chooses the address mode
// (bits 0-1), the separator (bits 2-3) and the scale (bits 4-6); the rest, up to a NUL, is
// the text, scanned once whole and then address after address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "services/flash/gadr.h"
#include "services/flash/gadr_testing.h"

namespace {

constexpr char kSeparators[] = {'\0', ':', '_', ' '};
constexpr unsigned kScales[] = {1, 2, 4, 8, 3, 16, 1, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  gadr_reset_for_testing();
  gadr_set_mode(data[0] & 3);
  const char separator = kSeparators[(data[0] >> 2) & 3];
  const unsigned scale = kScales[(data[0] >> 4) & 7];
  const std::string text = ktxfuzz::text_of(data + 1, size - 1);
  gadr address{};
  ktxfuzz::check_within(text, gadr_parse(&address, text.c_str(), separator));
  gadr_to_str(&address);
  uint32_t lo = 0;
  uint32_t hi = 0;
  ktxfuzz::check_within(text, gadr_scan_hex(text.c_str(), &lo, &hi));
  ktxfuzz::check_within(text, gadr_scan(text.c_str(), scale, &address));
  const char* cursor = text.c_str();
  for (size_t steps = 0; steps <= text.size(); ++steps) {
    const char* before = cursor;
    if (!gadr_scan_advance(&cursor, scale, &address)) break;
    ktxfuzz::check_within(text, cursor);
    // A scan that reports progress must have moved.
    if (cursor <= before) __builtin_trap();
    while (*cursor == ' ' || *cursor == ',') ++cursor;
  }
  gadr_to_short_str(&address);
  return 0;
}
