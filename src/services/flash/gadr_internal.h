// Word views of a target address shared by the gadr_*.cpp files.
#pragma once

#include <cstdint>

#include "services/flash/gadr.h"

namespace gadr_detail {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kOffsetMask = 0xFFFFu;

/// Bits 15..0 of lo.
inline uint32_t offset_of(const gadr* a) { return a->lo & kOffsetMask; }
/// Bits 31..16 of lo.
inline uint32_t segment_of(const gadr* a) { return a->lo >> 16; }
/// lo built from a segment and an offset, each cut to 16 bits.
inline uint32_t seg_off(uint32_t segment, uint32_t offset) {
  return ((segment & kOffsetMask) << 16) | (offset & kOffsetMask);
}
/// lo with its offset replaced (cut to 16 bits) and its segment kept.
inline uint32_t with_offset(uint32_t lo, uint32_t offset) {
  return (lo & ~kOffsetMask) | (offset & kOffsetMask);
}
/// hi * 2^32 + lo.
inline uint64_t full_of(const gadr* a) { return (uint64_t{a->hi} << 32) | a->lo; }
/// a holding the 64-bit value v; returns a.
inline gadr* set_full(gadr* a, uint64_t v) {
  a->lo = static_cast<uint32_t>(v);
  a->hi = static_cast<uint32_t>(v >> 32);
  return a;
}

}  // namespace gadr_detail
