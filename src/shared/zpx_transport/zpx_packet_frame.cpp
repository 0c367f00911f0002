// Packet types, header validation, framing on a byte stream and sequence numbers.
#include <cstdint>
#include <cstring>

#include "shared/libcxxutil/ut_bytebuffer.h"
#include "shared/zpx_transport/zpx_packet.h"

namespace {

// Splits a byte stream into packets by the two length words each starts with, and supplies packet
// type names and sequence numbers. zpx_frame_packet decodes the words, has them validated, then
// computes the padded size; it fills the frame only when that many bytes are available. Nothing is
// kept between calls, so after Incomplete the caller passes the same start again with more bytes.
struct TypeName {
  int32_t type;
  const char* name;
};

constexpr TypeName kTypeNames[] = {
    {.type = ZPX_TYPE_SYNC, .name = "transport SYNC"},
    {.type = ZPX_TYPE_CONTROL, .name = "control"},
    {.type = ZPX_TYPE_COMMAND, .name = "command"},
    {.type = ZPX_TYPE_TEXT, .name = "text message"},
    {.type = ZPX_TYPE_BINARY, .name = "binary message"},
    {.type = ZPX_TYPE_REPLY, .name = "reply"},
};
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == 6);

int32_t wire_word(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return static_cast<int32_t>(ut_wire_to_host32(word));
}

}  // namespace

const char* zpx_packet_type_name(int32_t type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return "";
}

bool zpx_header_lengths_valid(int32_t headerLength, int32_t bodyLength) {
  return headerLength >= ZPX_MIN_HEADER_LENGTH && headerLength <= ZPX_MAX_HEADER_LENGTH &&
         headerLength % 4 == 0 && bodyLength >= 0;
}

int64_t zpx_stream_size(int32_t headerLength, int32_t bodyLength) {
  // Rounds up to a multiple of 4: lengths 44 and 5 give 49, plus 3 is 52. The sum is 64-bit
  // because a body near INT32_MAX would overflow 32 bits.
  return (int64_t{headerLength} + bodyLength + 3) & ~int64_t{3};
}

ZPXFrameStatus zpx_frame_packet(const uint8_t* bytes, int64_t available, ZPXFrame* frame) {
  if (available < 8) return ZPXFrameStatus::Incomplete;
  const int32_t headerLength = wire_word(bytes);
  const int32_t bodyLength = wire_word(bytes + 4);
  if (!zpx_header_lengths_valid(headerLength, bodyLength)) return ZPXFrameStatus::Invalid;
  const int64_t size = zpx_stream_size(headerLength, bodyLength);
  if (available < size) return ZPXFrameStatus::Incomplete;
  *frame = ZPXFrame{.headerLength = headerLength, .bodyLength = bodyLength, .streamSize = size};
  return ZPXFrameStatus::Complete;
}

int32_t zpx_next_sequence(int32_t* counter) {
  uint32_t next = static_cast<uint32_t>(*counter) + 1;
  // -1 is followed by 1, so 0 is never handed out; after INT32_MAX come negative numbers.
  if (next == 0) next = 1;
  *counter = static_cast<int32_t>(next);
  return *counter;
}
