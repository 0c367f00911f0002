// Readers of tagged binary bodies. A lookup scans the current scope from nextTagOffset,
// stepping over whole fields by their sizes; a found field becomes the only readable bytes
// (the buffer's write end is lowered to its end), so no value reader passes it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/zpx_transport/zpx_bmsg.h"
#include "shared/zpx_transport/zpx_packet.h"

namespace {

int64_t align4(int64_t offset) { return (offset + 3) & ~int64_t{3}; }

int64_t pack_scope(int32_t next, int32_t end) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(next)) << 32 |
                              static_cast<uint32_t>(end));
}

}  // namespace

KSWITCH_DEFINE(FixOutOfOrderZPXTagFinding, 1);

int32_t zpx_fix_out_of_order_tag_finding() { return KSwitch_GetValue(&FixOutOfOrderZPXTagFinding); }

void zpx_set_fix_out_of_order_tag_finding(int32_t value) {
  KSwitch_SetValue(&FixOutOfOrderZPXTagFinding, value != 0);
}

int32_t zpx_peer_tag(const int32_t* tagMap, int32_t count, int32_t local) {
  if (tagMap == nullptr || local < 0 || local >= count) return -1;
  return tagMap[local];
}

uint32_t ZPXReceivedMessage::wordAt(int64_t offset) const {
  uint32_t word;
  std::memcpy(&word, _buffer._begin + offset, 4);
  return word;
}

void ZPXReceivedMessage::limitReading(int64_t cursor, int64_t end) {
  _buffer._cursor = _buffer._begin + cursor;
  _buffer._end = _buffer._begin + std::max(cursor, end);
}

uint32_t ZPXReceivedMessage::findTag(int32_t tag) {
  bool in_order = readOffset() == nextTagOffset;
  // Offsets never leave the copied packet, whatever its lengths claim.
  const int64_t packet_end = _guardOffset;
  const int64_t end = std::clamp<int64_t>(scopeEnd, 0, packet_end);
  int64_t at = std::clamp<int64_t>(nextTagOffset, 0, end);
  while (tag != -1) {
    const int64_t word_at = align4(at);
    if (word_at + 4 > end) {
      at = end;
      break;
    }
    const uint32_t word = wordAt(word_at);
    at = word_at + 4;
    if (word == 0) break;
    int64_t size = word & 0xf;
    const bool counted = size == 0;
    if (counted) {
      if (at + 4 > end) {
        at = end;
        break;
      }
      size = static_cast<int32_t>(wordAt(at));
      at += 4;
    }
    if (zpx_tag_of(word) == tag) return foundTag(word_at, word, at, size, counted, in_order, end);
    in_order = false;
    // A negative length cannot be stepped over: the rest of the scope reads as absent.
    if (size < 0) break;
    at = std::min(at + size, end);
  }
  limitReading(at, at);
  return 0;
}

uint32_t ZPXReceivedMessage::foundTag(int64_t word_at, uint32_t word, int64_t at, int64_t size,
                                      bool counted, bool in_order, int64_t end) {
  if (zpx_fix_out_of_order_tag_finding() != 0) {
    const uint32_t consumed = word | ZPX_CONSUMED_TAG_BITS;
    std::memcpy(_buffer._begin + word_at, &consumed, 4);
  }
  // A negative length word tells neither the value nor where the next field starts: the
  // field reads as absent and the next lookup is not moved past it.
  const bool corrupt = counted && size < 0;
  if (!corrupt && counted && (word >> 4 & 0xf) == ZPX_KIND_STRING) {
    // The string's reader takes its length word along with the text.
    at -= 4;
    size += 4;
  }
  if (size <= 0) gen_warning("findTag: Length is %d\n", static_cast<int>(size));
  // A field never reaches beyond the scope that holds it.
  const int64_t field_end = corrupt ? at : std::min<int64_t>(at + size, end);
  limitReading(at, field_end);
  if (corrupt) return 0;
  if (in_order) nextTagOffset = static_cast<int32_t>(field_end);
  return word;
}

void ZPXReceivedMessage::skipField(int32_t tag) { findTag(tag); }

char* ZPXReceivedMessage::getString(int32_t tag) {
  findTag(tag);
  return _buffer.getString();
}

const uint8_t* ZPXReceivedMessage::getBytes(int32_t tag) {
  findTag(tag);
  const auto length = static_cast<int64_t>(_buffer.getU32());
  const int64_t left = _buffer._end - _buffer._cursor;
  if (length == 0 || length > left) {
    _buffer._cursor = _buffer._end;
    return nullptr;
  }
  const uint8_t* bytes = _buffer._cursor;
  _buffer._cursor += length;
  return bytes;
}

uint8_t ZPXReceivedMessage::getU8(int32_t tag) {
  findTag(tag);
  return _buffer.getU8();
}

uint16_t ZPXReceivedMessage::getU16(int32_t tag) {
  findTag(tag);
  return _buffer.getU16();
}

uint32_t ZPXReceivedMessage::getU32(int32_t tag) {
  findTag(tag);
  return _buffer.getU32();
}

uint64_t ZPXReceivedMessage::getU64(int32_t tag) {
  findTag(tag);
  return _buffer.getU64();
}

float ZPXReceivedMessage::getFloat(int32_t tag) {
  findTag(tag);
  return _buffer.getFloat();
}

double ZPXReceivedMessage::getDouble(int32_t tag) {
  findTag(tag);
  return _buffer.getDouble();
}

void ZPXReceivedMessage::enterScope(int64_t* saved) {
  *saved = pack_scope(nextTagOffset, scopeEnd);
  nextTagOffset = readOffset();
  scopeEnd = writeOffset();
}

void ZPXReceivedMessage::enterStruct(int64_t* saved, int32_t tag) {
  findTag(tag);
  enterScope(saved);
}

void ZPXReceivedMessage::enterUntaggedStruct(int64_t* saved) { enterStruct(saved, 0); }

void ZPXReceivedMessage::leaveStruct(int64_t saved) {
  _buffer._cursor = _buffer._begin + scopeEnd;
  nextTagOffset = static_cast<int32_t>(static_cast<uint64_t>(saved) >> 32);
  scopeEnd = static_cast<int32_t>(saved);
}

void ZPXReceivedMessage::enterArray(int64_t* saved, int32_t tag) { enterStruct(saved, tag); }

void ZPXReceivedMessage::enterUntaggedArray(int64_t* saved) { enterStruct(saved, 0); }

void ZPXReceivedMessage::leaveArray(int64_t saved) { leaveStruct(saved); }

void ZPXReceivedMessage::getFixedArray(int32_t tag, void* destination, int32_t count,
                                       int32_t size) {
  int64_t saved;
  enterArray(&saved, tag);
  _buffer.getArray(destination, count, size);
  leaveArray(saved);
}

void* ZPXReceivedMessage::getDynamicArray(int32_t tag, int32_t* count, int32_t size) {
  int64_t saved;
  enterArray(&saved, tag);
  void* elements = _buffer.getCountedArray(count, size);
  leaveArray(saved);
  return elements;
}
