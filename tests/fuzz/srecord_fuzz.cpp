// The image reader of flashhost: the input is an S-record file. An image read without error
// must hold ascending segments that neither overlap nor touch, and must read back the same
// from the records written for it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "srecord.h"

namespace {

void check_segments(const flashhost::Image& image) {
  for (size_t i = 0; i < image.segments.size(); ++i) {
    const flashhost::ImageSegment& segment = image.segments[i];
    if (segment.bytes.empty()) __builtin_trap();
    if (i == 0) continue;
    const flashhost::ImageSegment& before = image.segments[i - 1];
    if (uint64_t{before.address} + before.bytes.size() >= segment.address) __builtin_trap();
  }
}

bool same(const flashhost::Image& a, const flashhost::Image& b) {
  if (a.segments.size() != b.segments.size()) return false;
  for (size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].address != b.segments[i].address) return false;
    if (a.segments[i].bytes != b.segments[i].bytes) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const flashhost::ImageResult read = flashhost::parse_srecords(text, "input.s19");
  if (!read.error.empty()) return 0;
  check_segments(read.image);
  const flashhost::ImageResult again =
      flashhost::parse_srecords(flashhost::format_srecords(read.image, "fuzz"), "again.s19");
  if (!again.error.empty() || !same(read.image, again.image)) __builtin_trap();
  return 0;
}
