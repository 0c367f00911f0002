// The marshalling buffer: a growable byte block with aligned put and get operations, the
// word order of 64-bit values chosen per buffer, element-size-carrying arrays and in-place
// CR LF conversion. Its byte layout is a wire format shared with the peer.
#pragma once

#include <cstdint>

/// The 32-bit word read from a packet, in host byte order.
uint32_t ut_wire_to_host32(uint32_t word);

/// Converts count elements of s bytes at source into elements of d bytes at destination,
/// zero-extending or keeping the first bytes; 8-byte elements of equal size are read as two
/// 32-bit words, low word first when low_word_first is set.
void ut_convert_elements(void* destination, int d, const void* source, int s, int count,
                         bool low_word_first);

class ByteBuffer {
 public:
  /// A buffer without storage.
  ByteBuffer();
  /// An empty buffer with a zero-filled block of capacity bytes (none for 0 or less).
  explicit ByteBuffer(int capacity);
  /// A full buffer holding a copy of length bytes, ready to be read.
  ByteBuffer(const void* bytes, int length);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  /// Makes room for at least n more bytes; returns the new write end.
  uint8_t* grow(int n);
  /// Moves the unread bytes to the start of the block.
  void compact();

  /// Moves the read cursor to offset (the write end when outside the block); the old offset.
  int seekRead(int offset);
  /// Moves the write end to offset, growing as needed; the old write offset.
  int seekWrite(int offset);
  /// Moves the read cursor by n, kept between the start and the write end; the old offset.
  int skip(int n);
  /// Makes only the next n bytes after the cursor readable (at most up to the block's end).
  void limitFromCursor(int n);
  /// Puts the read cursor n bytes before the write end, not before the start.
  void setReadFromEnd(int n);

  /// Appends one byte.
  void putU8(uint8_t value);
  /// Appends a 16-bit value at the next even position.
  void putU16(uint16_t value);
  /// Appends a 32-bit value at the next position divisible by 4.
  void putU32(uint32_t value);
  /// Appends two 32-bit words, low word first when _low_word_first, else high word first.
  void putU64(uint64_t value);
  /// Appends the bits of value as putU32.
  void putFloat(float value);
  /// Appends the bits of value as putU64.
  void putDouble(double value);
  /// Appends the characters of text without its NUL.
  void putText(const char* text);
  /// Appends the length with the NUL as a 32-bit value, then the characters and the NUL;
  /// a null text is the length 0 alone.
  void putString(const char* text);
  /// Appends count elements of size bytes (with a leading size byte when _low_word_first).
  void putArray(const void* data, int count, int size);
  /// putU32(count), then putArray.
  void putCountedArray(const void* data, int count, int size);
  /// Writes a 32-bit value at offset aligned to 4 without moving the write end; offset and
  /// the result become the word's end.
  int putU32At(int& offset, uint32_t value);
  /// Two putU32At in the word order of _low_word_first; returns the new offset.
  int putU64At(int& offset, uint64_t value);
  /// putArray at offset without moving the write end; offset and the result become the
  /// array's end.
  int putArrayAt(int& offset, const void* data, int count, int size);

  /// The next byte; 0 on a short read. The At forms read at offset and store the position
  /// behind what they read there; the others read at and move the cursor.
  uint8_t getU8();
  uint8_t getU8At(int& offset);
  /// The 16-bit value at the next even position; on a short read the single byte left, or 0.
  uint16_t getU16();
  uint16_t getU16At(int& offset);
  /// The 32-bit value at the next position divisible by 4; on a short read the 16-bit value
  /// or the byte left, else 0.
  uint32_t getU32();
  uint32_t getU32At(int& offset);
  /// Two 32-bit words in the order of _low_word_first.
  uint64_t getU64();
  uint64_t getU64At(int& offset);
  /// The float with the bits of getU32.
  float getFloat();
  float getFloatAt(int& offset);
  /// The double with the bits of getU64.
  double getDouble();
  double getDoubleAt(int& offset);
  /// A new NUL-terminated copy of a counted string; null for length 0 or a short read.
  char* getString();
  char* getStringAt(int& offset);
  /// A pointer to a counted string inside the buffer; null for length 0, a short read, or a
  /// string without its NUL.
  char* getStringInPlace();
  char* getStringInPlaceAt(int& offset);
  /// Fills count elements of size bytes at destination, converting from the stored element
  /// size; elements missing before the write end are zeros.
  void getArray(void* destination, int count, int size);
  void getArrayAt(int& offset, void* destination, int count, int size);
  /// A new array read after its 32-bit count (stored through count_out); null for count 0,
  /// and null with count_out 0 for a negative count or one above the bytes left.
  void* getCountedArray(int* count_out, int size);
  void* getCountedArrayAt(int& offset, int* count_out, int size);
  /// A new text up to the next LF or NUL (the cursor moves past it); without one, the rest
  /// when partial is set, else null with the cursor unmoved.
  char* getLine(bool partial);

  /// Removes in place, from offset to the write end, each CR followed by LF, also across
  /// calls; returns the new write offset.
  int stripCR(int offset);
  /// Turns each LF from offset to the write end into CR LF; returns the new write offset.
  int expandLF(int offset);
  /// Appends length bytes, then stripCR from where they start; returns the new write offset.
  int appendTextStripCR(const void* bytes, int length);

  uint8_t* _begin;
  uint8_t* _cursor;
  uint8_t* _end;
  uint8_t* _limit;
  bool _low_word_first;
  bool _pending_cr;

 private:
  // Values of 2 bytes sit at even positions, of 4 and 8 bytes at multiples of 4, counted
  // from the start of the block.
  static int64_t alignedFor(int64_t position, int size) {
    if (size == 2) return (position + 1) & ~int64_t{1};
    if (size == 4 || size == 8) return (position + 3) & ~int64_t{3};
    return position;
  }
  int capacity() const { return static_cast<int>(_limit - _begin); }
  int readOffset() const { return static_cast<int>(_cursor - _begin); }
  int writeOffset() const { return static_cast<int>(_end - _begin); }
  template <typename Value>
  Value fromCursor(Value (ByteBuffer::*read)(int&)) {
    int at = readOffset();
    Value value = (this->*read)(at);
    _cursor = _begin + at;
    return value;
  }
  void growBy(int64_t n);
  void reserve(int64_t room);
  void alignEnd(int size);
  void putWordAt(int64_t position, uint32_t value);
  void putElements(const void* data, int count, int size);
  bool startRead(int& offset);
  uint32_t getWordsAt(int& offset, int size);
  char* getCountedBytesAt(int& offset, int& length);
  int64_t arrayStartAt(int& offset, int size, int& stored_size);
  void getElementsAt(int& offset, int64_t position, int stored_size, void* destination, int count,
                     int size);
};
