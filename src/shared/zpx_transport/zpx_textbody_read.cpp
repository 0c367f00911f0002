// Readers of text bodies: field lookup by name from nextField, values at the read cursor,
// and entering and leaving records and arrays. A missing record or array parks the reader
// on the receiver's zero word until the matching leave.
#include <cstdint>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

// Reads a text body in place through two positions: the read cursor, where the next value is
// parsed, and nextField, where the next lookup by name begins. A lookup leaves the cursor on the
// value and moves nextField on only when fields are read in the order they stand, so other orders
// work too. Entering a record or array hands the caller the nextField to come back to, and the
// matching leave must get that same value. After a failed enter, lookups inside find nothing and
// numbers read as 0, so callers need no separate path for absent data.
constexpr char kEmpty[] = "";

bool ends_level(char c) { return c == ']' || c == '}' || c == '\0'; }

// Only a blank or the NUL ends a word here, so a closing brace or bracket written directly after
// it counts as part of it.
const char* word_end(const char* p) {
  while (*p != '\0' && *p != ' ') ++p;
  return p;
}

int32_t span(const char* from, const char* to) { return static_cast<int32_t>(to - from); }

// The text inside the quotes at quote, its length, and where reading goes on after it.
const char* quoted_raw(const char* quote, int32_t* length, const char** after) {
  const char* start = quote + 1;
  // Escapes are not interpreted: the first double quote closes the text, even after a backslash.
  // Without one, the rest of the body is the text.
  const char* close = std::strchr(start, '"');
  if (close == nullptr) {
    *after = start + std::strlen(start);
    *length = span(start, *after);
  } else {
    *after = zpx_skip_spaces(close + 1);
    *length = span(start, close);
  }
  return start;
}

const char* empty_text(int32_t* length) {
  *length = 0;
  return kEmpty;
}

// The blank is part of the match, so a longer word such as nullable is not taken for a null
// string.
bool starts_null(const char* p) { return std::strncmp(p, "null ", 5) == 0; }

}  // namespace

ZPXReceivedMessage::ZPXReceivedMessage(const char* text)
    : ZPXMessage(static_cast<int>((text == nullptr ? 0 : std::strlen(text)) + 12)) {
  if (text != nullptr) _buffer.putText(text);
  _buffer.putU32(0);
  _guardOffset = writeOffset();
  _buffer.seekRead(0);
  nextField = reinterpret_cast<const char*>(_buffer._begin);
}

// Rereads the body from its first field, just past the header; positions saved by an earlier enter
// play no part in this.
void ZPXReceivedMessage::asciiRewind() {
  const char* body = reinterpret_cast<const char*>(_buffer._begin) + headerLength;
  setCursor(body);
  nextField = body;
}

void ZPXReceivedMessage::park() {
  setCursor(guard());
  nextField = guard();
}

const char* ZPXReceivedMessage::asciiSkipValue(const char* p) {
  return p == nullptr ? p : zpx_skip_text_value(p);
}

const char* ZPXReceivedMessage::asciiFindField(const char* name) {
  // A null name finds the field that asciiPutName writes for a null name: a colon with nothing
  // before it.
  if (name == nullptr) name = kEmpty;
  const size_t length = std::strlen(name);
  const char* p = zpx_skip_spaces(nextField);
  // In order means that the cursor, blanks aside, has reached nextField. With "a:0x1 b:0x2 ",
  // reading a and then b keeps both in step. Looking up b first passes over a, so nextField stays
  // at a and a can still be found.
  bool in_order = p == zpx_skip_spaces(getCursor());
  if (!in_order) setCursor(p);
  for (;;) {
    if (ends_level(*p)) return nullptr;
    // The colon test keeps "id" from matching "idx:". It stays inside the body because the equal
    // prefix holds no NUL.
    if (std::strncmp(p, name, length) == 0 && p[length] == ':') break;
    in_order = false;
    p = asciiSkipValue(zpx_skip_past_colon(p));
  }
  const char* value = zpx_skip_spaces(p + length + 1);
  setCursor(value);
  if (in_order) nextField = asciiSkipValue(value);
  return value;
}

uint32_t ZPXReceivedMessage::asciiParseNum() {
  const char* p = getCursor();
  const uint32_t value = zpx_parse_text_num(&p);
  setCursor(p);
  return value;
}

uint64_t ZPXReceivedMessage::asciiParseLnum() {
  const char* p = getCursor();
  const uint64_t value = zpx_parse_text_lnum(&p);
  setCursor(p);
  return value;
}

// A missing field gives 0, the same as a field written with 0.
uint32_t ZPXReceivedMessage::asciiGetNum(const char* name) {
  return asciiFindField(name) == nullptr ? 0 : asciiParseNum();
}

uint64_t ZPXReceivedMessage::asciiGetLnum(const char* name) {
  return asciiFindField(name) == nullptr ? 0 : asciiParseLnum();
}

char* ZPXReceivedMessage::asciiParseStr() {
  const char* p = zpx_skip_spaces(getCursor());
  setCursor(p);
  if (*p != '"') {
    // The null word is consumed, while any other unquoted value leaves the cursor on it; both give
    // a null pointer.
    if (starts_null(p)) setCursor(p + 5);
    return nullptr;
  }
  const char* end;
  char* text = zpx_decode_text_string(p, &end);
  setCursor(end);
  return text;
}

char* ZPXReceivedMessage::asciiGetStr(const char* name) {
  const char* value = asciiFindField(name);
  if (value == nullptr || (*value != '"' && !starts_null(value))) return nullptr;
  return asciiParseStr();
}

// The word is returned as a pointer into the body plus a length, without a NUL of its own. Unlike
// the number getters, this moves nextField past the word even when fields before it were skipped,
// so those are no longer found by name.
const char* ZPXReceivedMessage::asciiGetWord(const char* name, int32_t* length) {
  const char* value = asciiFindField(name);
  if (value == nullptr) return empty_text(length);
  const char* end = word_end(value);
  *length = span(value, end);
  setCursor(zpx_skip_spaces(end));
  nextField = getCursor();
  return value;
}

const char* ZPXReceivedMessage::asciiGetQuotedRaw(const char* name, int32_t* length) {
  const char* value = asciiFindField(name);
  if (value == nullptr || *value != '"') return empty_text(length);
  const char* after;
  const char* text = quoted_raw(value, length, &after);
  setCursor(after);
  nextField = after;
  return text;
}

const char* ZPXReceivedMessage::asciiNextWord(int32_t* length) {
  const char* word = asciiFirstWord(length);
  setCursor(nextField);
  return word;
}

// Peeks: the cursor stays before the word and only nextField passes it. asciiNextWord relies on
// this, then moves the cursor to nextField.
const char* ZPXReceivedMessage::asciiFirstWord(int32_t* length) {
  const char* word = zpx_skip_spaces(getCursor());
  const char* end = word_end(word);
  *length = span(word, end);
  nextField = zpx_skip_spaces(end);
  return word;
}

const char* ZPXReceivedMessage::asciiNextQuotedRaw(int32_t* length) {
  const char* p = zpx_skip_spaces(getCursor());
  if (*p != '"') return empty_text(length);
  const char* after;
  const char* text = quoted_raw(p, length, &after);
  setCursor(after);
  return text;
}

// Walks fields whose names are not known beforehand. The name points into the body and ends at its
// colon, not at a NUL. nextField is already past the value, so the caller may leave the value
// unread and go on.
const char* ZPXReceivedMessage::asciiNextField(const char** name) {
  const char* p = zpx_skip_spaces(nextField);
  setCursor(p);
  *name = nullptr;
  const char* colon = ends_level(*p) ? nullptr : std::strchr(p, ':');
  if (colon == nullptr) return nullptr;
  const char* value = zpx_skip_spaces(colon + 1);
  setCursor(value);
  nextField = asciiSkipValue(value);
  *name = p;
  return value;
}

const char* ZPXReceivedMessage::asciiNextValue() {
  const char* p = zpx_skip_spaces(nextField);
  setCursor(p);
  if (ends_level(*p)) return nullptr;
  nextField = asciiSkipValue(p);
  return p;
}

// Both positions go just inside the brace, so lookups see the record's own fields and end at its
// closing brace.
const char* ZPXReceivedMessage::enterStructAt(const char* value) {
  if (value == nullptr || *value != '{') {
    park();
    return nullptr;
  }
  setCursor(value + 1);
  nextField = value + 1;
  return value;
}

const char* ZPXReceivedMessage::asciiEnterStruct(const char** saved, const char* name) {
  // The lookup must come before the save: found in order, it has moved nextField past the whole
  // record, which is where reading resumes after the leave.
  const char* value = asciiFindField(name);
  *saved = nextField;
  return enterStructAt(value);
}

const char* ZPXReceivedMessage::asciiEnterBareStruct(const char** saved) {
  *saved = nextField;
  return enterStructAt(zpx_skip_spaces(getCursor()));
}

void ZPXReceivedMessage::asciiEnterBrace() {
  const char* p = zpx_skip_spaces(getCursor());
  if (*p != '{') return;
  setCursor(p + 1);
  nextField = p + 1;
}

int32_t ZPXReceivedMessage::enterArrayAt(const char* value) {
  if (value != nullptr && *value == '(') {
    char* end;
    // For "(0x3 )[ " the number ends at the blank, the skip reaches the parenthesis, and one step
    // more leads to the bracket. The NUL is not stepped over.
    const auto count = static_cast<int32_t>(gen_strtoul(value + 1, &end, 0));
    const char* p = zpx_skip_spaces(end);
    if (*p != '\0') ++p;
    p = zpx_skip_spaces(p);
    // Every element takes at least one byte of the body, so a count beyond the bytes left
    // is corrupt and must not size anything the caller allocates.
    if (count < 0 || count > guard() - p) {
      park();
      return 0;
    }
    // A count without a bracket is still returned, but the reader is parked, so each element
    // parsed as a number is 0.
    if (*p != '[') {
      park();
      return count;
    }
    setCursor(p + 1);
    nextField = p + 1;
    return count;
  }
  if (value != nullptr && *value == '[') {
    // Without a count the result is 0 even when elements follow; asciiNextValue can still walk
    // them up to the bracket.
    if (*zpx_skip_spaces(value + 1) != ']') gen_warning("unspecified zpx ascii array size");
    setCursor(value + 1);
    nextField = value + 1;
    return 0;
  }
  park();
  return 0;
}

int32_t ZPXReceivedMessage::asciiEnterArray(const char** saved, const char* name) {
  const char* value = asciiFindField(name);
  *saved = nextField;
  return enterArrayAt(value);
}

int32_t ZPXReceivedMessage::asciiEnterBareArray(const char** saved) {
  *saved = nextField;
  return enterArrayAt(zpx_skip_spaces(getCursor()));
}

// Skips what is left of the level from the cursor, not from nextField. In a record the cursor must
// therefore be past the last value looked up, since what stands there is taken for a field name.
// From "b:0x2  } c:0x3 " it passes b's value, meets the brace and stops after it.
void ZPXReceivedMessage::leaveLevel(const char* saved, char closing, bool named) {
  const char* p = zpx_skip_spaces(getCursor());
  while (*p != closing) {
    if (named && *p != '\0') {
      const char* colon = std::strchr(p, ':');
      p = colon == nullptr ? p + std::strlen(p) : colon + 1;
    }
    if (*p == '\0') {
      // The body ended before the closing character, or the enter had parked. The cursor stays
      // parked, but the restored nextField lets the next lookup by name go on in the outer level.
      park();
      nextField = saved;
      return;
    }
    p = zpx_skip_spaces(asciiSkipValue(zpx_skip_spaces(p)));
  }
  setCursor(p + 1);
  nextField = saved;
}

void ZPXReceivedMessage::asciiLeaveStruct(const char* saved) { leaveLevel(saved, '}', true); }

void ZPXReceivedMessage::asciiLeaveArray(const char* saved) { leaveLevel(saved, ']', false); }
