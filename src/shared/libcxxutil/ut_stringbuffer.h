// The growable text built or consumed one character at a time: one heap block, the text
// always NUL-terminated, a start pointer that moves forward as the reader consumes it.
#pragma once

#include <cstdint>

class SharedString;

/// A text in one block from the allocation hooks. Between storage and start lie consumed
/// characters; the text runs from start to end; every byte from end up to limit is NUL, so
/// the text at start is always terminated and appends need not write a NUL. Capacities are
/// 32-bit; a block that would need more is an out-of-memory exit.
class StringBuffer {
 public:
  /// An empty text in a zeroed block of capacity 8.
  StringBuffer();
  /// An empty text in a zeroed block of capacity max(capacity, 1).
  explicit StringBuffer(int32_t capacity);
  /// A copy of text (null: the empty text); capacity length + 1.
  explicit StringBuffer(const char* text);
  /// A copy of at most n characters of text, up to a NUL (null or n < 0: the empty text);
  /// capacity length + 1.
  StringBuffer(const char* text, int32_t n);
  /// A copy of other's text from its start, embedded NULs included; capacity length + 1.
  StringBuffer(const StringBuffer& other);
  /// A copy of the handle's text; capacity length + 1.
  explicit StringBuffer(const SharedString& text);
  ~StringBuffer();

  /// Replaces the text by a copy of other's in a block of its length + 1; returns this.
  StringBuffer& operator=(const StringBuffer& other);
  /// Replaces the text by a copy of text (null: empty) in a block of its length + 1;
  /// returns this.
  StringBuffer& operator=(const char* text);

  /// The block, with the text moved to its front; the caller releases it with the release
  /// hook. With delete_self the object (made with new) is deleted, else it holds no block
  /// and may only be destroyed.
  char* detach(bool delete_self);
  /// Empties the text and zeroes the whole block.
  void clear();

  /// Reallocates the block to 2 * capacity + n characters, zeroing what it adds.
  void grow(int32_t n);
  /// Grows to capacity + n + 1 when the capacity is below n + 1.
  void reserve(int32_t n);

  /// Appends c; nothing for NUL.
  void appendChar(char c);
  /// Appends a NUL inside the text, so that it reads as one more string.
  void appendNul();
  /// Appends at most n characters of text, up to a NUL; nothing for null or n <= 0.
  void append(const char* text, int32_t n);
  /// Appends text; nothing for null.
  void appendCString(const char* text);
  /// Appends the handle's text.
  void appendString(const SharedString& text);
  /// Appends text in double quotes, backslash before each backslash and quote; nothing for
  /// null.
  void appendQuoted(const char* text);
  /// appendQuoted over at most n characters up to a NUL (n < 0: up to the NUL).
  void appendQuoted(const char* text, int32_t n);
  /// True when a space, '"' or '\'' comes before the first NUL within n characters (n < 0:
  /// up to the NUL); false for null.
  static bool needsQuoting(const char* text, int32_t n);
  /// appendQuoted when text needs quoting, else appendCString; nothing for null.
  void appendQuotedIfNeeded(const char* text);
  /// appendQuoted(text, n) when needsQuoting(text, n), else append(text, n) (n < 0: the
  /// whole text); nothing for null.
  void appendQuotedIfNeeded(const char* text, int32_t n);

  /// The first character of the text, NUL when it is empty.
  char firstChar() const;
  /// The last character of the text, NUL when it is empty.
  char lastChar() const;
  /// Consumes one character unless the text is empty.
  void dropFront();
  /// Consumes n characters, at most the whole text; nothing for n < 0.
  void dropFront(int32_t n);
  /// Cuts the last character unless the text is empty.
  void dropBack();
  /// Consumes leading spaces and tabs.
  void trimLeft();
  /// Cuts trailing spaces and tabs.
  void trimRight();
  /// Removes count characters at pos (-1 or past the end: up to the end); nothing for pos
  /// outside the text, count 0 or count < -1.
  void erase(int32_t pos, int32_t count);
  /// Sets out to at most count characters from pos (-1: the rest); empty with capacity 8
  /// for pos outside the text or count 0 or below -1. out may be this buffer.
  void substr(int32_t pos, int32_t count, StringBuffer& out) const;
  /// Copies min(count, length - pos) characters from pos (count -1: the rest) to dest
  /// without a NUL; returns the number copied, 0 for pos outside 0..length.
  int32_t copyOut(char* dest, int32_t count, int32_t pos) const;
  /// The index from start of the first c at or after from, or -1.
  int32_t find(char c, int32_t from) const;
  /// The index from start of the first occurrence of text, or -1 (also for null).
  int32_t findText(const char* text) const;

  /// end - start.
  int32_t length() const { return static_cast<int32_t>(end - start); }
  /// limit - storage.
  int32_t capacity() const { return static_cast<int32_t>(limit - storage); }

  char* storage;
  char* limit;
  char* start;
  char* end;

 private:
  void copyIn(const char* bytes, int64_t n);
  void takeBlock(char* block, int64_t capacity, int64_t length);
  void assignBytes(const char* bytes, int64_t n);
  void growBy(int64_t n);
  char* roomFor(int64_t n, const char** source);
  void appendBytes(const char* text, int64_t n);
  void appendQuotedBytes(const char* text, int64_t n);
  void swapWith(StringBuffer& other);
};
