// Line reading and in-place CR LF conversion of the marshalling buffer.
#include <algorithm>
#include <cstdint>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_bytebuffer.h"

char* ByteBuffer::getLine(bool partial) {
  if (_cursor >= _end) return nullptr;
  const uint8_t* stop =
      std::find_if(_cursor, _end, [](uint8_t x) { return x == '\n' || x == '\0'; });
  const auto* from = reinterpret_cast<const char*>(_cursor);
  if (stop != _end) {
    char* line = gen_strndup(from, stop - _cursor);
    _cursor += stop - _cursor + 1;
    return line;
  }
  if (!partial) return nullptr;
  char* rest = gen_strndup(from, _end - _cursor);
  _cursor = _end;
  return rest;
}

int ByteBuffer::stripCR(int offset) {
  const int start = std::clamp(offset, 0, writeOffset());
  uint8_t* read = _begin + start;
  uint8_t* write = read;
  // The CR left by the previous call stands just before the start; with nothing before
  // the start (the data was compacted away) there is no CR to take back.
  bool pending = _pending_cr && start > 0;
  if (pending) --write;
  for (; read < _end; ++read) {
    const uint8_t x = *read;
    if (!pending) {
      if (x == '\r') {
        pending = true;
      } else {
        *write++ = x;
      }
      continue;
    }
    if (x == '\n') {
      *write++ = '\n';
      pending = false;
    } else if (x == '\r') {
      *write++ = '\r';
    } else {
      *write++ = '\r';
      *write++ = x;
      pending = false;
    }
  }
  if (pending) *write++ = '\r';
  _pending_cr = pending;
  _end = write;
  return writeOffset();
}

int ByteBuffer::expandLF(int offset) {
  const int start = std::clamp(offset, 0, writeOffset());
  const int64_t line_feeds = std::count(_begin + start, _end, '\n');
  if (line_feeds == 0) return writeOffset();
  reserve(line_feeds);
  uint8_t* from = _end;
  uint8_t* to = _end + line_feeds;
  _end = to;
  while (to > from) {
    const uint8_t x = *--from;
    *--to = x;
    if (x == '\n') *--to = '\r';
  }
  return writeOffset();
}

int ByteBuffer::appendTextStripCR(const void* bytes, int length) {
  const int before = writeOffset();
  putArray(bytes, length, 1);
  return stripCR(before);
}
