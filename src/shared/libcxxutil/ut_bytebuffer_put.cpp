// Put operations of the marshalling buffer: values appended at the write end or written at
// an offset, aligned to their size.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "shared/libcxxutil/ut_bytebuffer.h"

namespace {

// The two 32-bit words of a 64-bit value in the order they are stored.
struct WordPair {
  uint32_t first;
  uint32_t second;
};

// Applying the same function to every 64-bit put keeps single values and array elements in one
// word order, the one the get side undoes.
WordPair stored_words(uint64_t value, bool low_word_first) {
  const auto low = static_cast<uint32_t>(value);
  const auto high = static_cast<uint32_t>(value >> 32);
  return low_word_first ? WordPair{low, high} : WordPair{high, low};
}

}  // namespace

// Moves just the pointer and checks no capacity, so callers reserve the padding beforehand.
void ByteBuffer::alignEnd(int size) { _end = _begin + alignedFor(writeOffset(), size); }

void ByteBuffer::putU8(uint8_t value) {
  reserve(1);
  *_end++ = value;
}

void ByteBuffer::putU16(uint16_t value) {
  // Worst case: 1 byte of padding and 2 of value. putU32 likewise reserves 3 + 4.
  reserve(3);
  alignEnd(2);
  std::memcpy(_end, &value, 2);
  _end += 2;
}

void ByteBuffer::putU32(uint32_t value) {
  reserve(7);
  alignEnd(4);
  std::memcpy(_end, &value, 4);
  _end += 4;
}

void ByteBuffer::putU64(uint64_t value) {
  const WordPair words = stored_words(value, _low_word_first);
  // Aligned to 4, not 8: at write offset 4 the words occupy 4 to 11. The second word never needs
  // padding.
  putU32(words.first);
  putU32(words.second);
}

void ByteBuffer::putFloat(float value) { putU32(std::bit_cast<uint32_t>(value)); }

void ByteBuffer::putDouble(double value) { putU64(std::bit_cast<uint64_t>(value)); }

void ByteBuffer::putText(const char* text) {
  const size_t length = std::strlen(text);
  reserve(static_cast<int64_t>(length));
  std::memcpy(_end, text, length);
  _end += length;
}

void ByteBuffer::putString(const char* text) {
  if (text == nullptr) {
    putU32(0);
    return;
  }
  // Counting the NUL keeps an empty text (count 1) distinct from a null one (count 0).
  const size_t length = std::strlen(text) + 1;
  putU32(static_cast<uint32_t>(length));
  reserve(static_cast<int64_t>(length));
  std::memcpy(_end, text, length);
  _end += length;
}

// Expects _end to be aligned and the room reserved, and leaves _end for the caller to advance.
void ByteBuffer::putElements(const void* data, int count, int size) {
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(size);
  if (bytes == 0) return;
  if (size == 1 || size == 2 || size == 4) {
    std::memcpy(_end, data, bytes);
    return;
  }
  // Unsupported sizes still take up their full space, as zeros, so the positions of later values
  // stay predictable.
  if (size != 8) {
    std::memset(_end, 0, bytes);
    return;
  }
  const auto* source = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    uint64_t element;
    std::memcpy(&element, source + 8 * i, 8);
    const WordPair words = stored_words(element, _low_word_first);
    std::memcpy(_end + 8 * i, &words.first, 4);
    std::memcpy(_end + 8 * i + 4, &words.second, 4);
  }
}

void ByteBuffer::putArray(const void* data, int count, int size) {
  // A negative count or size has no byte layout; it writes no elements.
  count = std::max(count, 0);
  size = std::max(size, 0);
  // The size byte goes before the alignment, where arrayStartAt looks for it. Three 4-byte
  // elements put at offset 0 give the size at 0, elements from 4 to 15 and a write end of 16.
  if (_low_word_first) putU8(static_cast<uint8_t>(size));
  const int64_t bytes = int64_t{count} * size;
  reserve(bytes + size - 1);
  alignEnd(size);
  putElements(data, count, size);
  _end += bytes;
}

void ByteBuffer::putCountedArray(const void* data, int count, int size) {
  putU32(static_cast<uint32_t>(count));
  putArray(data, count, size);
}

void ByteBuffer::putWordAt(int64_t position, uint32_t value) {
  // Growth is measured against the block's capacity, not the write end, which stays where it is.
  if (position + 4 > capacity()) growBy(position + 4 - capacity());
  std::memcpy(_begin + position, &value, 4);
}

int ByteBuffer::putU32At(int& offset, uint32_t value) {
  // A negative offset is taken as 0, and 5 is rounded up to 8, which makes the returned offset 12.
  const int64_t position = alignedFor(std::max(offset, 0), 4);
  putWordAt(position, value);
  offset = static_cast<int>(position + 4);
  return offset;
}

int ByteBuffer::putU64At(int& offset, uint64_t value) {
  const WordPair words = stored_words(value, _low_word_first);
  putU32At(offset, words.first);
  return putU32At(offset, words.second);
}

int ByteBuffer::putArrayAt(int& offset, const void* data, int count, int size) {
  // Borrows the write end so that putArray can do the work. The old end is kept as an offset,
  // which stays meaningful even if the block's address changes.
  const int previous = seekWrite(offset);
  putArray(data, count, size);
  // Must be read before the write end is put back, or the array's end would be lost.
  offset = writeOffset();
  seekWrite(previous);
  return offset;
}
