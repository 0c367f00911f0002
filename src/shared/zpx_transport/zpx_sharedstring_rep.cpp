// SharedString representations, construction, assignment and appending.
#include <cstring>
#include <initializer_list>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_sharedstring.h"
#include "shared/zpx_transport/zpx_sharedstring_rep.h"

namespace sstr {

namespace {

// Each is a header word with one reference that nobody drops, then a NUL. Plain data, so
// strings made by static initialisers find them ready.
constinit uint64_t null_rep[2] = {plain_one, 0};
constinit uint64_t empty_rep[2] = {plain_one, 0};

// The first array element is the header word, so the characters begin at the second, whose zero
// bytes are the NUL.
char* characters_of(uint64_t* rep) { return reinterpret_cast<char*>(rep) + plain_header; }

}  // namespace

char* null_text() { return characters_of(null_rep); }
char* empty_text() { return characters_of(empty_rep); }

// The caller owns the single reference. The block comes zeroed, so the extra byte is already the
// NUL, and with null bytes the caller fills in the n characters afterwards.
char* new_plain(const char* bytes, int64_t n) {
  auto* block = static_cast<char*>(gen_calloc_hook(plain_header + n + 1, 1));
  char* text = block + plain_header;
  word(text) = plain_one;
  if (bytes != nullptr) std::memcpy(text, bytes, n);
  return text;
}

char* new_builder(int64_t required) {
  // Twice the required size plus slack, so repeated appends double the capacity.
  int64_t capacity = 2 * required + 7;
  auto* block = static_cast<char*>(gen_calloc_hook(builder_header + capacity, 1));
  char* text = block + builder_header;
  // required counts the NUL, the end pointer does not: for 5 characters required is 6, capacity is
  // 19, and the end stands at text + 5. The capacity pointer is one past the last byte.
  end_ptr(text) = text + required - 1;
  capacity_ptr(text) = text + capacity;
  word(text) = builder_one;
  return text;
}

int32_t rep_length(const char* text) {
  // A builder's end pointer counts a NUL stored inside the text, where strlen would stop.
  if (is_builder(text)) return static_cast<int32_t>(end_ptr(text) - text);
  return static_cast<int32_t>(std::strlen(text));
}

}  // namespace sstr

namespace {

using namespace sstr;

char* from_text(const char* text) {
  if (text == nullptr) return take(null_text());
  if (*text == '\0') return take(empty_text());
  return new_plain(text, static_cast<int64_t>(std::strlen(text)));
}

char* from_bytes(const char* bytes, int32_t count) {
  if (bytes == nullptr) return take(null_text());
  // Only the first byte is tested; a NUL further on is copied with the rest.
  if (count <= 0 || *bytes == '\0') return take(empty_text());
  return new_plain(bytes, count);
}

// The parts joined into one plain representation; an empty result is the null string only
// when every part was null.
char* from_parts(std::initializer_list<const char*> parts) {
  bool any = false;
  int64_t total = 0;
  for (const char* part : parts) {
    if (part == nullptr) continue;
    any = true;
    total += static_cast<int64_t>(std::strlen(part));
  }
  if (total == 0) return take(any ? empty_text() : null_text());
  char* text = new_plain(nullptr, total);
  char* out = text;
  for (const char* part : parts) {
    if (part == nullptr) continue;
    size_t n = std::strlen(part);
    std::memcpy(out, part, n);
    out += n;
  }
  return text;
}

}  // namespace

SharedString::SharedString() : _text(take(null_text())) {}
SharedString::SharedString(const char* text) : _text(from_text(text)) {}
SharedString::SharedString(const char* bytes, int32_t count) : _text(from_bytes(bytes, count)) {}
SharedString::SharedString(const SharedString& other) : _text(take(other._text)) {}
SharedString::~SharedString() { releaseRep(_text); }

void SharedString::releaseRep(char* text) {
  // At 32 per reference, a plain word with two references is 72 and drops to 40, which is kept.
  // With one reference it drops from 40 to 8, below the unit, and that 8 is the distance back to
  // the start of the block.
  uint64_t remaining = word(text) - ref_unit;
  if (remaining > ref_unit) {
    word(text) = remaining;
    return;
  }
  gen_free_hook(text - (remaining & header_size_mask));
}

// Takes over the reference the caller holds on text. Callers build text first and the old
// representation goes last, so a source inside this string's own text stays readable while it is
// copied.
void SharedString::adopt(char* text) {
  char* old = _text;
  _text = text;
  releaseRep(old);
}

SharedString& SharedString::operator=(const SharedString& other) {
  if (other._text != _text) adopt(take(other._text));
  return *this;
}

SharedString& SharedString::operator=(const char* text) {
  if (text != _text) adopt(from_text(text));
  return *this;
}

void SharedString::clear() { adopt(take(null_text())); }

void SharedString::assign(const char* bytes, int32_t count) { adopt(from_bytes(bytes, count)); }

void SharedString::assignQuoted(const char* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) {
    clear();
    return;
  }
  if (*bytes == '\0') {
    adopt(take(empty_text()));
    return;
  }
  char* text = new_plain(nullptr, quotedLength(bytes, count));
  writeQuoted(text, bytes, count);
  adopt(text);
}

void SharedString::assignQuoted(const char* text) {
  if (text != nullptr) assignQuoted(text, static_cast<int32_t>(std::strlen(text)));
}

void SharedString::assignConcat(const char* a, const char* b) { adopt(from_parts({a, b})); }

void SharedString::assignConcat3(const char* a, const char* b, const char* c) {
  adopt(from_parts({a, b, c}));
}

char* SharedString::resetUninitialized(int32_t n) {
  // Even n 0 gets a fresh block, so the caller is never given the shared static texts to write
  // into.
  char* text = new_plain(nullptr, n < 0 ? 0 : n);
  adopt(text);
  return text;
}

// Leaves the string as the sole owner of a builder: a plain or shared representation is copied, a
// builder with one reference stays as it is.
void SharedString::makeBuilder() {
  if (word(_text) == builder_one) return;
  int32_t length = rep_length(_text);
  char* text = new_builder(int64_t{length} + 1);
  std::memcpy(text, _text, length);
  adopt(text);
}

// The caller fills the n bytes at the returned old end and then releases the representation
// the string had before; until then the old text stays alive, so it may be the source.
char* SharedString::extendBuilder(int32_t n) {
  char* end = is_builder(_text) ? end_ptr(_text) : nullptr;
  // The strict comparison keeps a byte for the NUL: with capacity 19 and 5 characters, 14 bytes
  // remain and n may be at most 13.
  if (word(_text) == builder_one && n < capacity_ptr(_text) - end) {
    // The extra reference makes both paths alike for the caller, whose releaseRep drops it here,
    // or drops the old block's own reference when a new block was made.
    take(_text);
    std::memset(end, 0, static_cast<size_t>(n) + 1);
    end_ptr(_text) = end + n;
    return end;
  }
  // The same length that length() reports, so callers that move the tail stay inside.
  int32_t length = rep_length(_text);
  char* text = new_builder(int64_t{length} + n + 1);
  std::memcpy(text, _text, length);
  _text = text;
  return text + length;
}

void SharedString::append(const char* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  char* old = _text;
  char* room = extendBuilder(count);
  // bytes may lie in this string's own text, which old keeps allocated even when extendBuilder
  // moved to a new block.
  std::memmove(room, bytes, count);
  releaseRep(old);
}

void SharedString::appendCString(const char* text) {
  if (text != nullptr) append(text, static_cast<int32_t>(std::strlen(text)));
}

void SharedString::appendString(const SharedString& other) {
  // Read both before the append: other may be this string.
  const char* text = other._text;
  append(text, other.length());
}

void SharedString::appendChar(char c) {
  // An appended NUL would advance the end past a terminator, and length would no longer match
  // strlen.
  if (c != '\0') append(&c, 1);
}

void SharedString::appendQuoted(const char* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  char* old = _text;
  char* room = extendBuilder(quotedLength(bytes, count));
  writeQuoted(room, bytes, count);
  releaseRep(old);
}

void SharedString::appendQuotedCString(const char* text) {
  if (text != nullptr) appendQuoted(text, static_cast<int32_t>(std::strlen(text)));
}

void SharedString::appendQuotedIfNeeded(const char* bytes, int32_t count) {
  if (bytes == nullptr) return;
  if (needsQuoting(bytes, count)) {
    appendQuoted(bytes, count);
  } else {
    append(bytes, count);
  }
}

void SharedString::appendQuotedIfNeeded(const char* text) {
  if (text != nullptr) appendQuotedIfNeeded(text, static_cast<int32_t>(std::strlen(text)));
}

char* SharedString::appendSpace(int32_t n) {
  char* old = _text;
  char* room = extendBuilder(n < 0 ? 0 : n);
  // When the builder grew in place, old is still _text and only the extra reference goes, so room
  // stays valid.
  releaseRep(old);
  return room;
}
