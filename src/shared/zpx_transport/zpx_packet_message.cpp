// The message objects: building a packet's header and terminator, and copying a received
// packet with its header words.
#include <cstdint>
#include <cstring>

#include "shared/libcxxutil/ut_bytebuffer.h"
#include "shared/zpx_transport/zpx_packet.h"

namespace {

// Room behind a received packet for the receiver's own zero word.
constexpr int kGuardBytes = 4;

// The size of a received copy, or 0 for lengths that describe no packet the buffer's 32-bit
// offsets could hold.
int32_t received_size(int32_t headerLength, int32_t bodyLength) {
  if (headerLength < 0 || bodyLength < 0) return 0;
  const int64_t size = int64_t{headerLength} + bodyLength;
  if (size > INT32_MAX - 2 * kGuardBytes) return 0;
  return static_cast<int32_t>(size);
}

}  // namespace

ZPXMessage::ZPXMessage(int capacity) : _buffer(capacity) {}

ZPXMessage::ZPXMessage(int32_t sourceRN_, int32_t destinationRN_, int32_t type_, int32_t id_,
                       int32_t replyTo_, int32_t flags_, int32_t origin_, int32_t depth_)
    : ZPXMessage(kInitialCapacity) {
  headerLength = ZPX_HEADER_LENGTH;
  sourceRN = sourceRN_;
  destinationRN = destinationRN_;
  type = type_;
  id = id_;
  replyTo = replyTo_;
  flags = flags_;
  origin = origin_;
  depth = depth_;
  _buffer.seekWrite(ZPX_HEADER_LENGTH);
  _buffer._low_word_first = (flags & ZPX_FLAG_LOW_WORD_FIRST) != 0;
}

ZPXMessage::ZPXMessage(const void* bytes, int32_t headerLength_, int32_t bodyLength_)
    : ZPXMessage(received_size(headerLength_, bodyLength_) + kGuardBytes) {
  const int32_t size = received_size(headerLength_, bodyLength_);
  if (size == 0 || bytes == nullptr) return;
  std::memcpy(_buffer._begin, bytes, static_cast<size_t>(size));
  _buffer.seekWrite(size);
  int32_t* const fields[ZPX_HEADER_WORDS] = {&headerLength, &bodyLength, &sourceRN, &destinationRN,
                                             &sequence,     &replyTo,    &type,     &id,
                                             &flags,        &origin,     &depth};
  const int32_t words = headerLength_ / 4 < ZPX_HEADER_WORDS ? headerLength_ / 4 : ZPX_HEADER_WORDS;
  for (int32_t i = 0; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, _buffer._begin + 4 * i, 4);
    *fields[i] = static_cast<int32_t>(ut_wire_to_host32(word));
  }
  // The copy holds exactly the bytes the caller framed; header words that claim otherwise
  // must not let a reader step beyond them.
  headerLength = headerLength_;
  bodyLength = bodyLength_;
  _buffer._low_word_first = (flags & ZPX_FLAG_LOW_WORD_FIRST) != 0;
}

ZPXMessage::~ZPXMessage() = default;

void ZPXMessage::writeHeaderWord(int32_t index, int32_t value) {
  int offset = 4 * index;
  _buffer.putU32At(offset, ut_wire_to_host32(static_cast<uint32_t>(value)));
}

void ZPXMessage::finalize(int32_t sequence_) {
  sequence = sequence_;
  _buffer.putU32(0);
  bodyLength = writeOffset() - headerLength;
  // Header words are never subject to the body's word order.
  const bool low_word_first = _buffer._low_word_first;
  _buffer._low_word_first = false;
  const int32_t words[ZPX_HEADER_WORDS] = {headerLength, bodyLength, sourceRN, destinationRN,
                                           sequence,     replyTo,    type,     id,
                                           flags,        origin,     depth};
  for (int32_t i = 0; i < ZPX_HEADER_WORDS; ++i) writeHeaderWord(i, words[i]);
  _buffer._low_word_first = low_word_first;
}

void ZPXMessage::finishHeader() {
  headerLength = ZPX_HEADER_LENGTH;
  writeHeaderWord(0, headerLength);
  writeHeaderWord(1, bodyLength);
}

uint8_t* ZPXMessage::getPacket(int32_t* headerLengthOut, int32_t* bodyLengthOut) {
  if (headerLengthOut != nullptr) *headerLengthOut = headerLength;
  if (bodyLengthOut != nullptr) *bodyLengthOut = bodyLength;
  return _buffer._begin;
}

ZPXReceivedMessage::ZPXReceivedMessage(const void* bytes, int32_t headerLength_,
                                       int32_t bodyLength_)
    : ZPXMessage(bytes, headerLength_, bodyLength_) {
  _guardOffset = writeOffset();
  if (_guardOffset == 0) headerLength = bodyLength = 0;
  _buffer.seekRead(headerLength);
  nextTagOffset = headerLength;
  scopeEnd = headerLength + bodyLength;
  nextField = reinterpret_cast<const char*>(_buffer._begin) + headerLength;
}
