// Writers of tagged binary bodies: each field is appended at the write end, aligned as the
// byte buffer aligns its values; records and arrays get their length patched when they end.
#include <cstdint>

#include "shared/zpx_transport/zpx_bmsg.h"
#include "shared/zpx_transport/zpx_packet.h"

// Serialises typed fields into the message's byte buffer, each led by a word holding the tag above
// the low eight bits and the type code in them, so a code must stay below 256. Scalars and strings
// follow that word directly. Records and arrays share one scope mechanism: the begin call returns
// an offset that the caller must hand to the matching end call, inner scopes ending before outer
// ones.
void ZPXMessage::putTagWord(int32_t tag, uint32_t code) {
  _buffer.putU32(static_cast<uint32_t>(tag) << 8 | code);
}

void ZPXMessage::putString(int32_t tag, const char* text) {
  putTagWord(tag, ZPX_CODE_STRING);
  _buffer.putString(text);
}

void ZPXMessage::putU8(int32_t tag, uint8_t value) {
  putTagWord(tag, ZPX_CODE_U8);
  _buffer.putU8(value);
}

void ZPXMessage::putU16(int32_t tag, uint16_t value) {
  putTagWord(tag, ZPX_CODE_U16);
  _buffer.putU16(value);
}

void ZPXMessage::putU32(int32_t tag, uint32_t value) {
  putTagWord(tag, ZPX_CODE_U32);
  _buffer.putU32(value);
}

void ZPXMessage::putU64(int32_t tag, uint64_t value) {
  putTagWord(tag, ZPX_CODE_U64);
  _buffer.putU64(value);
}

void ZPXMessage::putFloat(int32_t tag, float value) {
  putTagWord(tag, ZPX_CODE_FLOAT);
  _buffer.putFloat(value);
}

void ZPXMessage::putDouble(int32_t tag, double value) {
  putTagWord(tag, ZPX_CODE_DOUBLE);
  _buffer.putDouble(value);
}

int32_t ZPXMessage::beginScope(int32_t tag, uint32_t code) {
  putTagWord(tag, code);
  // Zero holds the place of the length, unknown until the scope ends.
  _buffer.putU32(0);
  return writeOffset();
}

void ZPXMessage::endScope(int32_t offset) {
  // The length word ends where the content starts. With offset 52 and the write end at 60, 8 is
  // stored at 48; the length word itself is not counted.
  int length_at = offset - 4;
  _buffer.putU32At(length_at, static_cast<uint32_t>(writeOffset() - offset));
}

int32_t ZPXMessage::beginStruct(int32_t tag) { return beginScope(tag, ZPX_CODE_RECORD); }

int32_t ZPXMessage::beginUntaggedStruct() { return beginStruct(0); }

void ZPXMessage::endStruct(int32_t offset) { endScope(offset); }

int32_t ZPXMessage::beginArray(int32_t tag) { return beginScope(tag, ZPX_CODE_ARRAY); }

int32_t ZPXMessage::beginUntaggedArray() { return beginArray(0); }

void ZPXMessage::endArray(int32_t offset) { endScope(offset); }

void ZPXMessage::putFixedArray(int32_t tag, const void* elements, int32_t count, int32_t size) {
  const int32_t offset = beginArray(tag);
  _buffer.putArray(elements, count, size);
  endArray(offset);
}

void ZPXMessage::putDynamicArray(int32_t tag, const void* elements, int32_t count, int32_t size) {
  const int32_t offset = beginArray(tag);
  // Unlike putFixedArray, the element count is written inside the scope, so the patched length
  // covers it too.
  _buffer.putCountedArray(elements, count, size);
  endArray(offset);
}
