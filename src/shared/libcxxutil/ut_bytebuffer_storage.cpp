// The marshalling buffer's storage block and its read and write positions.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_bytebuffer.h"
#include "shared/libcxxutil/ut_checked_size.h"

namespace {

// Keeps one heap block and the pointers into it: start, read cursor, write end and capacity limit.
// Growth goes through growBy, which may move the block, so a raw pointer taken earlier is stale
// afterwards while an offset stays valid. The seeks return the previous offset and clamp or
// redirect a bad position instead of failing; of them only seekWrite enlarges the block.
int64_t clamp64(int64_t value, int64_t low, int64_t high) {
  return std::min(std::max(value, low), high);
}

}  // namespace

ByteBuffer::ByteBuffer()
    : _begin(nullptr),
      _cursor(nullptr),
      _end(nullptr),
      _limit(nullptr),
      _low_word_first(false),
      _pending_cr(false) {}

ByteBuffer::ByteBuffer(int capacity) : ByteBuffer() {
  if (capacity <= 0) return;
  _begin = static_cast<uint8_t*>(gen_calloc_hook(1, static_cast<uint64_t>(capacity)));
  _cursor = _end = _begin;
  _limit = _begin + capacity;
}

ByteBuffer::ByteBuffer(const void* bytes, int length) : ByteBuffer() {
  if (bytes == nullptr || length <= 0) return;
  _begin = static_cast<uint8_t*>(gen_memdup(bytes, static_cast<uint64_t>(length)));
  _cursor = _begin;
  _end = _limit = _begin + length;
}

ByteBuffer::~ByteBuffer() { gen_free_hook(_begin); }

uint8_t* ByteBuffer::grow(int n) {
  growBy(n);
  return _end;
}

void ByteBuffer::growBy(int64_t n) {
  const int64_t old_capacity = capacity();
  // A block of 16 with n = 5 becomes 37 bytes, an empty buffer 19; a negative n counts as 0 but
  // still doubles the block.
  const int64_t wanted =
      old_capacity == 0 ? std::max<int64_t>(n, 0) + 14 : 2 * old_capacity + std::max<int64_t>(n, 0);
  // Offsets are 32-bit: a block that cannot be addressed by them is as fatal as one the
  // allocator cannot give.
  ut_checked_count32(wanted);
  // Taken before the reallocation, since the old pointers mean nothing once the block has moved.
  const int read_at = readOffset();
  const int write_at = writeOffset();
  auto* block = static_cast<uint8_t*>(gen_realloc_hook(_begin, wanted));
  if (old_capacity != 0) std::memset(block + old_capacity, 0, wanted - old_capacity);
  _begin = block;
  _cursor = block + read_at;
  _end = block + write_at;
  _limit = block + wanted;
}

void ByteBuffer::reserve(int64_t room) {
  if (writeOffset() + room > capacity()) growBy(room);
}

void ByteBuffer::compact() {
  if (_begin == nullptr) return;
  // A cursor parked past the write end would carry the write end below the start.
  if (_cursor > _end) _cursor = _end;
  const int64_t distance = _cursor - _begin;
  // Moves everything up to the capacity limit, so bytes beyond the write end keep their distance
  // from it. With the cursor at 4 and the end at 10, they become 0 and 6.
  std::memmove(_begin, _cursor, static_cast<size_t>(_limit - _cursor));
  _cursor = _begin;
  _end -= distance;
}

int ByteBuffer::seekRead(int offset) {
  const int previous = readOffset();
  // An offset between the write end and the capacity is accepted, which leaves the cursor past the
  // written data; one outside the block selects the write end.
  _cursor = offset < 0 || offset > capacity() ? _end : _begin + offset;
  return previous;
}

int ByteBuffer::seekWrite(int offset) {
  const int previous = writeOffset();
  offset = std::max(offset, 0);
  // With capacity 16, offset 20 calls growBy(4) and yields 36 bytes.
  if (offset > capacity()) growBy(int64_t{offset} - capacity());
  _end = _begin + offset;
  return previous;
}

int ByteBuffer::skip(int n) {
  const int previous = readOffset();
  // Adding in 64 bits keeps a large n from overflowing before the clamp.
  _cursor = _begin + clamp64(int64_t{previous} + n, 0, writeOffset());
  return previous;
}

void ByteBuffer::limitFromCursor(int n) {
  // May also move the write end forward over bytes already in the block, but never past the
  // capacity.
  _end = _begin + clamp64(int64_t{readOffset()} + n, 0, capacity());
}

void ByteBuffer::setReadFromEnd(int n) {
  // With 10 bytes written, n = 4 puts the cursor at 6, and n = 12 at 0.
  _cursor = _begin + clamp64(int64_t{writeOffset()} - n, 0, writeOffset());
}
