// The string buffer: its block (construction, assignment, hand-over, growth), appending,
// and reading and consuming its text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_checked_size.h"
#include "shared/libcxxutil/ut_stringbuffer.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

namespace {

// Keeps text in one heap block described by four pointers: storage and limit bound the block,
// start and end bound the text in it. Appending writes at end and grows the block when needed,
// while consuming from the front just moves start. The bytes from end up to limit are kept zero,
// with at least one of them, so the text is terminated without writing a NUL after an append.
// Whatever shortens the text at the back must therefore clear the bytes it gives up.
constexpr int64_t default_capacity = 8;

char* zeroed_block(int64_t capacity) {
  return static_cast<char*>(
      gen_calloc_hook(static_cast<uint64_t>(ut_checked_count32(capacity)), 1));
}

// The number of characters before the first NUL among the first n of text.
int64_t bounded_length(const char* text, int64_t n) {
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(n));
  return nul == nullptr ? n : static_cast<const char*>(nul) - text;
}

int64_t text_length(const char* text) {
  return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text));
}

bool needs_escape(char c) { return c == '\\' || c == '"'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

StringBuffer::StringBuffer() { takeBlock(zeroed_block(default_capacity), default_capacity, 0); }

// The capacity includes the terminating NUL, so 8 holds seven characters before growth. Anything
// below 1 is raised to 1 to leave room for that NUL.
StringBuffer::StringBuffer(int32_t capacity) {
  int64_t size = capacity < 1 ? 1 : capacity;
  takeBlock(zeroed_block(size), size, 0);
}

StringBuffer::StringBuffer(const char* text) { copyIn(text, text_length(text)); }

StringBuffer::StringBuffer(const char* text, int32_t n) {
  // The block is cut to what was copied: the limit stands behind the NUL either way.
  copyIn(text, text == nullptr || n < 0 ? 0 : bounded_length(text, n));
}

// The length comes from the pointers, so NULs inside the text are copied too. Space freed by
// dropped front characters is not carried over.
StringBuffer::StringBuffer(const StringBuffer& other) {
  copyIn(other.start, other.end - other.start);
}

StringBuffer::StringBuffer(const SharedString& text) : StringBuffer(text.c_str()) {}

StringBuffer::~StringBuffer() { gen_free_hook(storage); }

void StringBuffer::copyIn(const char* bytes, int64_t n) {
  takeBlock(zeroed_block(n + 1), n + 1, n);
  if (n > 0) std::memcpy(storage, bytes, static_cast<size_t>(n));
}

// Overwrites the pointers without freeing the block they held; a caller replacing a block must
// keep the old pointer, as assignBytes does.
void StringBuffer::takeBlock(char* block, int64_t capacity, int64_t length) {
  storage = block;
  limit = block + capacity;
  start = block;
  end = block + length;
}

// The copy is made before the old block goes, so the source may lie inside it.
void StringBuffer::assignBytes(const char* bytes, int64_t n) {
  char* old = storage;
  copyIn(bytes, n);
  gen_free_hook(old);
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
  assignBytes(other.start, other.end - other.start);
  return *this;
}

StringBuffer& StringBuffer::operator=(const char* text) {
  assignBytes(text, text_length(text));
  return *this;
}

// Hands the block to the caller, who must free it, and leaves the buffer with four null pointers.
// With delete_self the buffer must have been created by new.
char* StringBuffer::detach(bool delete_self) {
  // The caller gets one pointer that must both begin the text and be the block's own address, so
  // text behind a dropped front is moved down first. With start at 2 in a block of 8, six bytes
  // move and the last two are cleared.
  if (start != storage) {
    int64_t shift = start - storage;
    std::memmove(storage, start, static_cast<size_t>(limit - start));
    std::memset(limit - shift, 0, static_cast<size_t>(shift));
  }
  char* block = storage;
  storage = limit = start = end = nullptr;
  if (delete_self) delete this;
  return block;
}

// Clears the whole block, not just the text, because bytes in front of start are still there after
// dropFront. The capacity stays.
void StringBuffer::clear() {
  std::memset(storage, 0, static_cast<size_t>(limit - storage));
  start = end = storage;
}

void StringBuffer::grow(int32_t n) { growBy(n); }

void StringBuffer::growBy(int64_t n) {
  // A negative request would cut the block below the text.
  if (n < 0) n = 0;
  int64_t old_capacity = limit - storage;
  // Doubles the block and adds the request: a block of 8 asked for 10 more becomes 26.
  int64_t capacity = ut_checked_count32(2 * old_capacity + n);
  // Positions are saved as offsets because the reallocation may move the block.
  int64_t start_at = start - storage;
  int64_t end_at = end - storage;
  auto* block = static_cast<char*>(gen_realloc_hook(storage, capacity));
  std::memset(block + end_at, 0, static_cast<size_t>(capacity - end_at));
  storage = block;
  limit = block + capacity;
  start = block + start_at;
  end = block + end_at;
}

void StringBuffer::reserve(int32_t n) {
  int64_t capacity = limit - storage;
  // The extra 1 is for the NUL: reserve(10) on a block of 8 asks for 3 more and gets 19. Room is
  // measured from storage, so dropped front characters count against it.
  if (capacity < int64_t{n} + 1) growBy(int64_t{n} - capacity + 1);
}

// Room for n characters behind end, growing by n when the block lacks it. A source that
// lies inside the block is moved along with it.
char* StringBuffer::roomFor(int64_t n, const char** source) {
  if ((end - storage) + n <= (limit - storage) - 1) return end;
  // Compared as integers, since ordering pointers into unrelated blocks has no specified result.
  // The offset must be taken before growBy, after which the old address is no longer valid.
  auto at = reinterpret_cast<uintptr_t>(*source);
  bool inside =
      at >= reinterpret_cast<uintptr_t>(storage) && at < reinterpret_cast<uintptr_t>(limit);
  uintptr_t offset = at - reinterpret_cast<uintptr_t>(storage);
  growBy(n);
  if (inside) *source = storage + offset;
  return end;
}

// A NUL is ignored here; appendNul is the way to put one into the text.
void StringBuffer::appendChar(char c) {
  if (c == '\0') return;
  if (end + 1 == limit) growBy(1);
  *end++ = c;
}

void StringBuffer::appendNul() {
  if (end + 1 == limit) growBy(1);
  // The byte at end is already zero, so stepping over it makes the NUL part of the text.
  ++end;
}

void StringBuffer::appendBytes(const char* text, int64_t n) {
  if (text == nullptr || n <= 0) return;
  int64_t count = bounded_length(text, n);
  char* room = roomFor(n, &text);
  std::memmove(room, text, static_cast<size_t>(count));
  end += count;
}

void StringBuffer::append(const char* text, int32_t n) { appendBytes(text, n); }

void StringBuffer::appendCString(const char* text) { appendBytes(text, text_length(text)); }

void StringBuffer::appendString(const SharedString& text) { appendCString(text.c_str()); }

// Counts the escapes first, so that one roomFor call covers the whole result and the writing loop
// needs no checks. For a"b the count is 3 + 2 + 1 = 6 bytes.
void StringBuffer::appendQuotedBytes(const char* text, int64_t n) {
  int64_t quoted = n + 2;
  for (int64_t i = 0; i < n; ++i) quoted += needs_escape(text[i]) ? 1 : 0;
  // May redirect text when it lies in this buffer, so the loop below must read through text and
  // not an earlier copy of the pointer.
  char* out = roomFor(quoted, &text);
  *out++ = '"';
  for (int64_t i = 0; i < n; ++i) {
    if (needs_escape(text[i])) *out++ = '\\';
    *out++ = text[i];
  }
  *out++ = '"';
  end = out;
}

void StringBuffer::appendQuoted(const char* text) {
  if (text != nullptr) appendQuotedBytes(text, text_length(text));
}

void StringBuffer::appendQuoted(const char* text, int32_t n) {
  if (text == nullptr) return;
  appendQuotedBytes(text, n < 0 ? text_length(text) : bounded_length(text, n));
}

// A negative n means up to the NUL. Backslashes and tabs do not call for quotes, and neither does
// an empty text, which is then appended as nothing.
bool StringBuffer::needsQuoting(const char* text, int32_t n) {
  if (text == nullptr) return false;
  for (int64_t i = 0; (n < 0 || i < n) && text[i] != '\0'; ++i) {
    if (text[i] == ' ' || text[i] == '"' || text[i] == '\'') return true;
  }
  return false;
}

void StringBuffer::appendQuotedIfNeeded(const char* text) { appendQuotedIfNeeded(text, -1); }

void StringBuffer::appendQuotedIfNeeded(const char* text, int32_t n) {
  if (text == nullptr) return;
  if (needsQuoting(text, n)) {
    appendQuoted(text, n);
  } else if (n < 0) {
    appendCString(text);
  } else {
    append(text, n);
  }
}

// In an empty buffer start stands on the terminating NUL, so the result is NUL.
char StringBuffer::firstChar() const { return *start; }

char StringBuffer::lastChar() const { return end == start ? '\0' : end[-1]; }

void StringBuffer::dropFront() {
  if (start < end) ++start;
}

void StringBuffer::dropFront(int32_t n) {
  // Limited to the text's length, so start cannot pass end.
  if (n > 0) start += std::min<int64_t>(n, end - start);
}

void StringBuffer::dropBack() {
  if (end > start) *--end = '\0';
}

void StringBuffer::trimLeft() {
  while (start < end && is_blank(*start)) ++start;
}

void StringBuffer::trimRight() {
  while (end > start && is_blank(end[-1])) *--end = '\0';
}

// A count of -1 erases to the end of the text; a position outside it or another negative count
// changes nothing.
void StringBuffer::erase(int32_t pos, int32_t count) {
  int32_t len = length();
  if (pos < 0 || pos >= len || count == 0 || count < -1) return;
  // Compared with len - pos because pos + count could overflow.
  if (count == -1 || count > len - pos) count = len - pos;
  // Erasing 2 at position 1 of "abcdef" moves "def" down to give "adef"; the two bytes left over
  // at the back are then cleared.
  std::memmove(start + pos, start + pos + count, static_cast<size_t>(len - pos - count));
  end -= count;
  std::memset(end, 0, static_cast<size_t>(count));
}

void StringBuffer::swapWith(StringBuffer& other) {
  std::swap(storage, other.storage);
  std::swap(limit, other.limit);
  std::swap(start, other.start);
  std::swap(end, other.end);
}

void StringBuffer::substr(int32_t pos, int32_t count, StringBuffer& out) const {
  int32_t len = length();
  // Built aside first: out may be this very buffer.
  StringBuffer piece;
  if (pos >= 0 && pos < len && (count > 0 || count == -1)) {
    int32_t n = count == -1 ? len - pos : std::min(count, len - pos);
    piece.assignBytes(start + pos, n);
  }
  // The piece leaves with out's former block and frees it. A position or count out of range leaves
  // out empty, not unchanged.
  out.swapWith(piece);
}

// Writes no NUL, so dest needs room for just the characters returned as the count. A count of -1
// means the rest of the text.
int32_t StringBuffer::copyOut(char* dest, int32_t count, int32_t pos) const {
  int32_t len = length();
  if (pos < 0 || pos > len || count < -1) return 0;
  int32_t n = count == -1 ? len - pos : std::min(count, len - pos);
  if (n > 0) std::memcpy(dest, start + pos, static_cast<size_t>(n));
  return n;
}

int32_t StringBuffer::find(char c, int32_t from) const {
  int32_t len = length();
  from = std::max(from, 0);
  if (from >= len) return -1;
  auto* hit =
      static_cast<const char*>(std::memchr(start + from, c, static_cast<size_t>(len - from)));
  // The index counts from start, not from the search position: 'n' from 3 in "banana" gives 4.
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - start);
}

int32_t StringBuffer::findText(const char* text) const {
  if (text == nullptr) return -1;
  // The view spans the full length, so the search goes on past NULs inside the buffer, while text
  // ends at its first NUL. An empty text is found at 0.
  size_t at = std::string_view(start, static_cast<size_t>(length())).find(text);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}
