// Get operations of the marshalling buffer. No read passes the write end: a value cut short
// by it gives what the rules allow and leaves the position at the write end.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_bytebuffer.h"

namespace {

// Sizes that can be moved as raw bytes; 8 is left out because its two words may have to change
// places.
bool is_plain_size(int size) { return size == 1 || size == 2 || size == 4; }

void copy_same_size(uint8_t* out, const uint8_t* in, int size, int count, bool low_word_first) {
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(size);
  if (is_plain_size(size)) {
    std::memcpy(out, in, total);
    return;
  }
  // Other sizes have no defined layout, so the output is zeroed rather than left unset.
  if (size != 8) {
    std::memset(out, 0, total);
    return;
  }
  // Builds each 8-byte value from its two stored words, so the result is a host integer whichever
  // word came first. Stored words 1, 2 give 0x0000000200000001 with low_word_first and
  // 0x0000000100000002 without it.
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    uint32_t first;
    uint32_t second;
    std::memcpy(&first, in + 8 * i, 4);
    std::memcpy(&second, in + 8 * i + 4, 4);
    const uint64_t low = low_word_first ? first : second;
    const uint64_t high = low_word_first ? second : first;
    const uint64_t value = high << 32 | low;
    std::memcpy(out + 8 * i, &value, 8);
  }
}

}  // namespace

uint32_t ut_wire_to_host32(uint32_t word) {
  // The wire order is little-endian, so only other hosts swap: 0x11223344 becomes 0x44332211.
  if constexpr (std::endian::native == std::endian::little) return word;
  return (word >> 24) | ((word >> 8) & 0xff00u) | ((word << 8) & 0xff0000u) | (word << 24);
}

void ut_convert_elements(void* destination, int d, const void* source, int s, int count,
                         bool low_word_first) {
  if (count <= 0 || d <= 0) return;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(d);
  if (d == s) {
    copy_same_size(out, in, d, count, low_word_first);
    return;
  }
  if (d > s) {
    // Clearing the whole output first supplies the upper bytes of the widened elements, since the
    // loop copies just s bytes into each.
    std::memset(out, 0, total);
    // This must stay ahead of the division below: a stored size of 0, which a size byte in the
    // buffer can hold, ends here with zeros.
    if (!is_plain_size(s)) return;
    // The output stride is s times the whole number of s in d: for s = 2 and d = 8 it is 2 * (1 +
    // 3) = 8.
    const size_t step = static_cast<size_t>(s * (1 + (d - s) / s));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
      std::memcpy(out + i * step, in + i * s, static_cast<size_t>(s));
    }
    return;
  }
  if (!is_plain_size(d)) {
    std::memset(out, 0, total);
    return;
  }
  // Here the stride walks the source: for d = 2 and s = 8 it is 8, and the first 2 bytes of each
  // stored element are kept.
  const size_t step = static_cast<size_t>(d * (1 + (s - d) / d));
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    std::memcpy(out + i * d, in + i * step, static_cast<size_t>(d));
  }
}

// A negative offset counts as a failed read: it is replaced by the write end, so a following read
// at the same offset also finds nothing.
bool ByteBuffer::startRead(int& offset) {
  if (offset >= 0) return true;
  offset = writeOffset();
  return false;
}

uint8_t ByteBuffer::getU8At(int& offset) {
  if (!startRead(offset)) return 0;
  if (offset >= writeOffset()) {
    offset = writeOffset();
    return 0;
  }
  return _begin[offset++];
}

// Common path of the 16-bit and 32-bit reads. With the write end at 10, a 4-byte read at 5 aligns
// to 8, finds 2 bytes, returns them as a 16-bit value and leaves the offset at 10.
uint32_t ByteBuffer::getWordsAt(int& offset, int size) {
  if (!startRead(offset)) return 0;
  const int64_t end = writeOffset();
  const int64_t position = alignedFor(offset, size);
  // Goes negative when alignment or the offset itself passes the write end; the result is then 0
  // and the offset is pulled back to the end.
  const int64_t left = end - position;
  if (left >= size) {
    offset = static_cast<int>(position + size);
    if (size == 2) {
      uint16_t half;
      std::memcpy(&half, _begin + position, 2);
      return half;
    }
    uint32_t word;
    std::memcpy(&word, _begin + position, 4);
    return word;
  }
  offset = static_cast<int>(end);
  if (left == 1) return _begin[position];
  // Three bytes left of a 32-bit value also give 0; just 1 or 2 remaining bytes are returned.
  if (left != 2) return 0;
  uint16_t half;
  std::memcpy(&half, _begin + position, 2);
  return half;
}

uint16_t ByteBuffer::getU16At(int& offset) { return static_cast<uint16_t>(getWordsAt(offset, 2)); }

uint32_t ByteBuffer::getU32At(int& offset) { return getWordsAt(offset, 4); }

// The two reads must stay separate statements, because each advances offset. The value needs
// 4-byte alignment, not 8, matching putU64.
uint64_t ByteBuffer::getU64At(int& offset) {
  const uint64_t first = getU32At(offset);
  const uint64_t second = getU32At(offset);
  return _low_word_first ? second << 32 | first : first << 32 | second;
}

float ByteBuffer::getFloatAt(int& offset) { return std::bit_cast<float>(getU32At(offset)); }

double ByteBuffer::getDoubleAt(int& offset) { return std::bit_cast<double>(getU64At(offset)); }

uint8_t ByteBuffer::getU8() { return fromCursor(&ByteBuffer::getU8At); }
uint16_t ByteBuffer::getU16() { return fromCursor(&ByteBuffer::getU16At); }
uint32_t ByteBuffer::getU32() { return fromCursor(&ByteBuffer::getU32At); }
uint64_t ByteBuffer::getU64() { return fromCursor(&ByteBuffer::getU64At); }
float ByteBuffer::getFloat() { return fromCursor(&ByteBuffer::getFloatAt); }
double ByteBuffer::getDouble() { return fromCursor(&ByteBuffer::getDoubleAt); }

// Shared by both string reads. On success offset is behind the string and length counts its NUL as
// well, if the writer stored one as putString does.
char* ByteBuffer::getCountedBytesAt(int& offset, int& length) {
  length = static_cast<int32_t>(getU32At(offset));
  if (length == 0) return nullptr;
  const int64_t end = writeOffset();
  // The sum is taken in 64 bits so that a length near the int maximum cannot wrap and pass. A
  // count cut short by the write end also fails here, as no bytes remain behind it.
  if (length < 0 || offset + int64_t{length} > end) {
    offset = static_cast<int>(end);
    return nullptr;
  }
  char* bytes = reinterpret_cast<char*>(_begin) + offset;
  offset += length;
  return bytes;
}

char* ByteBuffer::getStringAt(int& offset) {
  int length;
  const char* bytes = getCountedBytesAt(offset, length);
  if (bytes == nullptr) return nullptr;
  // One byte more than the count, so the copy is terminated whatever the peer sent.
  auto* text = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(length) + 1));
  std::memcpy(text, bytes, static_cast<size_t>(length));
  return text;
}

// The result points into the block and nothing is allocated, so it holds only while those bytes
// stay in place; compact(), for one, moves them.
char* ByteBuffer::getStringInPlaceAt(int& offset) {
  int length;
  char* bytes = getCountedBytesAt(offset, length);
  if (bytes == nullptr) return nullptr;
  // The NUL may be anywhere within the counted bytes. Without one, the offset goes to the write
  // end, not just behind the string.
  if (std::memchr(bytes, '\0', static_cast<size_t>(length)) == nullptr) {
    offset = writeOffset();
    return nullptr;
  }
  return bytes;
}

char* ByteBuffer::getString() { return fromCursor(&ByteBuffer::getStringAt); }
char* ByteBuffer::getStringInPlace() { return fromCursor(&ByteBuffer::getStringInPlaceAt); }

// Finds the first element. With _low_word_first the writer's element size precedes the array, and
// alignment follows that size rather than the caller's: a size byte of 4 at offset 4 puts the
// elements at 8.
int64_t ByteBuffer::arrayStartAt(int& offset, int size, int& stored_size) {
  stored_size = _low_word_first ? getU8At(offset) : size;
  if (!startRead(offset)) return offset;
  return alignedFor(offset, stored_size);
}

void ByteBuffer::getElementsAt(int& offset, int64_t position, int stored_size, void* destination,
                               int count, int size) {
  count = std::max(count, 0);
  const int64_t end = writeOffset();
  const int64_t span = int64_t{count} * stored_size;
  if (position + span <= end) {
    ut_convert_elements(destination, size, _begin + position, stored_size, count, _low_word_first);
    offset = static_cast<int>(position + span);
    return;
  }
  // Cut-short array: whole stored elements are converted and the rest become zeros. With 10 bytes
  // left, a stored size of 4 and a count of 5, two elements are read and three are zero.
  const int64_t left = std::max<int64_t>(end - position, 0);
  const int whole = stored_size > 0 ? static_cast<int>(left / stored_size) : 0;
  // Alignment may have carried position past the write end; the minimum keeps the source pointer
  // within the written bytes, and whole is 0 in that case.
  ut_convert_elements(destination, size, _begin + std::min(position, end), stored_size, whole,
                      _low_word_first);
  if (size > 0 && count > whole) {
    std::memset(static_cast<uint8_t*>(destination) + int64_t{whole} * size, 0,
                static_cast<size_t>(int64_t{count - whole} * size));
  }
  offset = static_cast<int>(end);
}

void ByteBuffer::getArrayAt(int& offset, void* destination, int count, int size) {
  int stored_size;
  const int64_t position = arrayStartAt(offset, size, stored_size);
  getElementsAt(offset, position, stored_size, destination, count, size);
}

void ByteBuffer::getArray(void* destination, int count, int size) {
  int at = readOffset();
  getArrayAt(at, destination, count, size);
  _cursor = _begin + at;
}

void* ByteBuffer::getCountedArrayAt(int& offset, int* count_out, int size) {
  const auto count = static_cast<int32_t>(getU32At(offset));
  int stored_size;
  int at = offset;
  const int64_t position = arrayStartAt(at, size, stored_size);
  // Measured in bytes, not elements, so this is an upper bound: with 16 bytes left, a count of 10
  // for 8-byte elements is accepted, and the last 8 come back as zeros.
  const int64_t readable = std::max<int64_t>(writeOffset() - position, 0);
  // A count above the bytes left cannot be meant, and must not size an allocation.
  *count_out = 0;
  if (count < 0 || count > readable) {
    offset = writeOffset();
    return nullptr;
  }
  *count_out = count;
  void* array = count == 0
                    ? nullptr
                    : gen_calloc_hook(static_cast<uint64_t>(count), static_cast<uint64_t>(size));
  // Called for a count of 0 too, with a null array: nothing is written, but the offset still moves
  // past the size byte and padding that putCountedArray stores for an empty array.
  getElementsAt(at, position, stored_size, array, count, size);
  offset = at;
  return array;
}

void* ByteBuffer::getCountedArray(int* count_out, int size) {
  int at = readOffset();
  void* array = getCountedArrayAt(at, count_out, size);
  _cursor = _begin + at;
  return array;
}
