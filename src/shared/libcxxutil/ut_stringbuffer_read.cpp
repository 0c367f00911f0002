// Reading and consuming a string buffer's text: its ends, trimming, erasing, copies and
// searches.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "shared/libcxxutil/ut_stringbuffer.h"

namespace {

// Only space and tab count as blank, so a newline or carriage return stops both trims.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// An empty text needs no test: start then equals end, and the byte at end is NUL.
char StringBuffer::firstChar() const { return *start; }

char StringBuffer::lastChar() const { return end == start ? '\0' : end[-1]; }

void StringBuffer::dropFront() {
  if (start < end) ++start;
}

void StringBuffer::dropFront(int32_t n) {
  // Clamped to what is left, so start cannot pass end.
  if (n > 0) start += std::min<int64_t>(n, end - start);
}

void StringBuffer::dropBack() {
  // The cut character is overwritten because bytes from end onwards must stay NUL.
  if (end > start) *--end = '\0';
}

void StringBuffer::trimLeft() {
  while (start < end && is_blank(*start)) ++start;
}

void StringBuffer::trimRight() {
  while (end > start && is_blank(end[-1])) *--end = '\0';
}

// From "abcdef", pos 2 and count 3 move "f" to index 2, pull end back by 3 and zero the three
// bytes behind it, leaving "abf".
void StringBuffer::erase(int32_t pos, int32_t count) {
  int32_t len = length();
  if (pos < 0 || pos >= len || count == 0 || count < -1) return;
  // Comparing with len - pos instead of adding pos and count keeps a huge count from overflowing.
  if (count == -1 || count > len - pos) count = len - pos;
  std::memmove(start + pos, start + pos + count, static_cast<size_t>(len - pos - count));
  end -= count;
  std::memset(end, 0, static_cast<size_t>(count));
}

// Exchanges whole blocks without copying characters; each object afterwards releases the block it
// received.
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
  // piece takes out's former block and releases it on return. For a rejected range, out receives
  // the fresh empty block.
  out.swapWith(piece);
}

int32_t StringBuffer::copyOut(char* dest, int32_t count, int32_t pos) const {
  int32_t len = length();
  // pos equal to the length is accepted and copies nothing.
  if (pos < 0 || pos > len || count < -1) return 0;
  int32_t n = count == -1 ? len - pos : std::min(count, len - pos);
  if (n > 0) std::memcpy(dest, start + pos, static_cast<size_t>(n));
  return n;
}

int32_t StringBuffer::find(char c, int32_t from) const {
  int32_t len = length();
  from = std::max(from, 0);
  if (from >= len) return -1;
  // The search covers the text alone, so looking for NUL finds an embedded one but not the
  // terminator.
  auto* hit =
      static_cast<const char*>(std::memchr(start + from, c, static_cast<size_t>(len - from)));
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - start);
}

int32_t StringBuffer::findText(const char* text) const {
  if (text == nullptr) return -1;
  // The view spans the full length, so matches behind an embedded NUL are found too; an empty text
  // matches at 0.
  size_t at = std::string_view(start, static_cast<size_t>(length())).find(text);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}
