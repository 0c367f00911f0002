// The marshalling buffer's getters over received bytes. The input's first byte counts the
// calls (low six bits) and sets the word order (bit 6); each call takes two bytes, the
// getter and its argument (offset, count or element size); the rest is the buffer's content.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "shared/libcxxutil/ut_bytebuffer.h"

namespace {

void touch_text(const char* text) {
  if (text != nullptr) ktxfuzz::touch(text, static_cast<int64_t>(std::strlen(text)) + 1);
}

// Offsets reach a little before the start and past the end, as a corrupt count would.
int offset_of(uint8_t argument, int size) { return argument * (size + 16) / 256 - 8; }

void read_array(ByteBuffer& b, uint8_t argument, bool at, int& offset) {
  uint8_t elements[15 * 8];
  const int count = argument >> 4;
  const int size = 1 << ((argument >> 2) & 3);
  if (at) b.getArrayAt(offset, elements, count, size); else b.getArray(elements, count, size);
}

void read_counted(ByteBuffer& b, uint8_t argument, bool at, int& offset) {
  int count = 0;
  const int size = 1 << (argument & 3);
  void* array = at ? b.getCountedArrayAt(offset, &count, size) : b.getCountedArray(&count, size);
  ktxfuzz::touch(array, int64_t{count} * size);
  gen_free_hook(array);
}

void run(ByteBuffer& b, uint8_t getter, uint8_t argument, int size) {
  int offset = offset_of(argument, size);
  switch (getter % 26) {
    case 0: b.getU8(); break;
    case 1: b.getU8At(offset); break;
    case 2: b.getU16(); break;
    case 3: b.getU16At(offset); break;
    case 4: b.getU32(); break;
    case 5: b.getU32At(offset); break;
    case 6: b.getU64(); break;
    case 7: b.getU64At(offset); break;
    case 8: b.getFloat(); break;
    case 9: b.getDoubleAt(offset); break;
    case 10: ktxfuzz::consume(b.getString()); break;
    case 11: ktxfuzz::consume(b.getStringAt(offset)); break;
    case 12: touch_text(b.getStringInPlace()); break;
    case 13: touch_text(b.getStringInPlaceAt(offset)); break;
    case 14: read_array(b, argument, false, offset); break;
    case 15: read_array(b, argument, true, offset); break;
    case 16: read_counted(b, argument, false, offset); break;
    case 17: read_counted(b, argument, true, offset); break;
    case 18: ktxfuzz::consume(b.getLine(argument & 1)); break;
    case 19: b.seekRead(offset); break;
    case 20: b.skip(argument - 128); break;
    case 21: b.limitFromCursor(argument - 8); break;
    case 22: b.setReadFromEnd(argument - 8); break;
    case 23: b.getDouble(); break;
    case 24: b.getFloatAt(offset); break;
    case 25: b.compact(); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ktxfuzz::Script script = ktxfuzz::split_script(data, size, 2);
  const int length = static_cast<int>(script.rest_size);
  ByteBuffer buffer(script.rest, length);
  buffer._low_word_first = script.flag;
  for (size_t i = 0; i < script.count; ++i) {
    run(buffer, script.calls[2 * i], script.calls[2 * i + 1], length);
  }
  return 0;
}
