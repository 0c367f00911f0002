// Tagged binary message bodies: a sequence of fields, each led by a 32-bit tag word that
// names the field by a tag number and states the kind and size of its value. Records nest as
// fields whose value is a sequence of fields; arrays are runs of raw elements. The writers
// and readers are members of ZPXMessage and ZPXReceivedMessage (zpx_packet.h).
#pragma once

#include <cstdint>

#include "shared/zpx_transport/zpx_packet.h"

// Codes: kind << 4 | size; size 0 means a length word follows the tag word.
inline constexpr uint32_t ZPX_CODE_STRING = 0x10;
inline constexpr uint32_t ZPX_CODE_U8 = 0x21;
inline constexpr uint32_t ZPX_CODE_U16 = 0x22;
inline constexpr uint32_t ZPX_CODE_U32 = 0x24;
inline constexpr uint32_t ZPX_CODE_U64 = 0x28;
inline constexpr uint32_t ZPX_CODE_FLOAT = 0x34;
inline constexpr uint32_t ZPX_CODE_DOUBLE = 0x38;
inline constexpr uint32_t ZPX_CODE_RECORD = 0x40;
inline constexpr uint32_t ZPX_CODE_ARRAY = 0x50;

inline constexpr uint32_t ZPX_KIND_STRING = 1;
/// What a found field's tag word becomes when it is marked consumed: tag -1, code kept.
inline constexpr uint32_t ZPX_CONSUMED_TAG_BITS = 0xFFFFFF00u;

/// The tag of a tag word: the word shifted right by 8 with its sign.
inline int32_t zpx_tag_of(uint32_t word) { return static_cast<int32_t>(word) >> 8; }

/// The peer's tag number for local tag index local in a tag map of count entries; -1 when the
/// index lies outside the map.
int32_t zpx_peer_tag(const int32_t* tagMap, int32_t count, int32_t local);

/// The value of the switch FixOutOfOrderZPXTagFinding (compiled in as 1): non-zero when found
/// fields are marked consumed so that no later lookup finds them again.
int32_t zpx_fix_out_of_order_tag_finding();
/// Sets that switch at run time.
void zpx_set_fix_out_of_order_tag_finding(int32_t value);
