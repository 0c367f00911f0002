// Writers of text bodies: each token is appended at the write end and followed by a blank.
#include <cstdint>
#include <cstring>

#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

// Builds a text body behind the space kept for the packet header, token by token at the buffer's
// write end. The named writers put the name and its colon, then call the bare writer for the
// value, which also serves array elements. Nesting is not tracked, so the caller must pair each
// begin with its end.
bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

ZPXMessage::ZPXMessage(const char* text) : ZPXMessage(kInitialCapacity) {
  headerLength = ZPX_HEADER_LENGTH;
  _buffer.seekWrite(ZPX_HEADER_LENGTH);
  if (!is_empty(text)) {
    _buffer.putText(text);
    _buffer.putU8(' ');
  }
  // The zero word ends the text for anyone reading the buffer before it is finalized.
  const int32_t body_end = writeOffset();
  _buffer.putU32(0);
  // Stepping back lets the next token overwrite the zero word.
  _buffer.seekWrite(body_end);
}

// Holds an offset, not a pointer, across seekWrite and reads _begin only afterwards, so it does
// not depend on the buffer staying where it was.
void ZPXMessage::appendBytes(const void* bytes, int64_t count) {
  const int32_t at = writeOffset();
  _buffer.seekWrite(static_cast<int>(at + count));
  std::memcpy(_buffer._begin + at, bytes, static_cast<size_t>(count));
}

void ZPXMessage::asciiPutName(const char* name) {
  if (name != nullptr) _buffer.putText(name);
  _buffer.putU8(':');
}

// The number writers store whole words past the token; the buffer's bytes beyond the write
// end stay zero all the same, as its aligned writers expect.
void ZPXMessage::asciiPutBareNum(uint32_t value) {
  // The end advances by the token alone: 0x1f is written as "0x1f " and adds 5, whatever was
  // stored behind it.
  _buffer._end += zpx_format_text_num(textRoom(ZPX_TEXT_NUMBER_ROOM), value);
}

void ZPXMessage::asciiPutBareLnum(uint64_t value) {
  // The low word keeps its eight digits, so 1 becomes "0x000000001 ", 12 bytes.
  _buffer._end += zpx_format_text_lnum(textRoom(ZPX_TEXT_NUMBER_ROOM), value);
}

// Null and empty stay distinct: null is the unquoted word null, which asciiParseStr turns back
// into a null pointer, and empty is a pair of quotes.
void ZPXMessage::asciiPutBareStr(const char* text) {
  if (text == nullptr) {
    _buffer.putText("null ");
    return;
  }
  _buffer.putU8('"');
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') {
      _buffer.putU8('\\');
      _buffer.putU8(static_cast<uint8_t>(*p));
    } else if (*p == '\n') {
      _buffer.putText("\\n");
    } else {
      _buffer.putU8(static_cast<uint8_t>(*p));
    }
  }
  _buffer.putText("\" ");
}

// Nothing is escaped, so text must hold no blank if it is to be read back as one word.
void ZPXMessage::asciiPutBareWord(const char* text) {
  if (text != nullptr) _buffer.putText(text);
  _buffer.putU8(' ');
}

// For text read back with the raw readers, which stop at the first double quote; null and empty
// text look the same.
void ZPXMessage::asciiPutBareQuotedRaw(const char* text) {
  _buffer.putU8('"');
  if (text != nullptr) _buffer.putText(text);
  _buffer.putText("\" ");
}

void ZPXMessage::asciiBeginBareStruct() { _buffer.putText("{ "); }

// The leading blank keeps the brace apart from a word appended without its own blank.
void ZPXMessage::asciiEndStruct() { _buffer.putText(" } "); }

// A count of 3 gives "(0x3 )[ ", the blank coming from the number writer. A negative count writes
// the bracket alone, and the reader then reports 0 elements.
void ZPXMessage::asciiBeginBareArray(int32_t count) {
  if (count >= 0) {
    _buffer.putU8('(');
    asciiPutBareNum(static_cast<uint32_t>(count));
    _buffer.putU8(')');
  }
  _buffer.putText("[ ");
}

void ZPXMessage::asciiEndArray() { _buffer.putText(" ] "); }

void ZPXMessage::asciiPutNum(const char* name, uint32_t value) {
  asciiPutName(name);
  asciiPutBareNum(value);
}

void ZPXMessage::asciiPutLnum(const char* name, uint64_t value) {
  asciiPutName(name);
  asciiPutBareLnum(value);
}

void ZPXMessage::asciiPutStr(const char* name, const char* text) {
  asciiPutName(name);
  asciiPutBareStr(text);
}

void ZPXMessage::asciiPutWord(const char* name, const char* text) {
  asciiPutName(name);
  asciiPutBareWord(text);
}

void ZPXMessage::asciiPutQuotedRaw(const char* name, const char* text) {
  asciiPutName(name);
  asciiPutBareQuotedRaw(text);
}

void ZPXMessage::asciiBeginStruct(const char* name) {
  asciiPutName(name);
  asciiBeginBareStruct();
}

void ZPXMessage::asciiBeginArray(const char* name, int32_t count) {
  asciiPutName(name);
  asciiBeginBareArray(count);
}

void ZPXMessage::asciiAppendText(const char* text) {
  if (!is_empty(text)) _buffer.putText(text);
}

// Bytes that begin with a NUL count as empty text. A later NUL is copied with the rest, and text
// scans stop there.
void ZPXMessage::asciiAppendBytes(const void* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0 || *static_cast<const char*>(bytes) == '\0') return;
  appendBytes(bytes, count);
}
