// Message-trace logs: the line builder, its file and standard-error sinks, and the
// time-of-day prefixes.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/plat_clock.h"
#include "shared/gen_printf.h"
#include "shared/indgen.h"
#include "shared/skeld_log.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

constexpr const char kNullOriginator[] = "NULL originator";
constexpr uint32_t kTimestampSize = 16;
constexpr uint32_t kPrefixSize = 1024;

// Prefix and time stamp texts are "hh:mm:ss.uuuuuu" and the suffix.
void append_time_prefix(ZPXLog& log) {
  char prefix[kPrefixSize];
  zpx_format_timestamp(prefix, sizeof prefix, ": ");
  log.append(prefix);
}

}  // namespace

ZPXLog::ZPXLog() : _buffer(static_cast<char*>(gen_calloc_hook(1, kInitialCapacity))) {}

ZPXLog::~ZPXLog() { gen_free_hook(_buffer); }

void ZPXLog::writePrefix(ZPXSpecClass*) {}

void ZPXLog::writeLine(const char*) {}

void ZPXLog::resize(uint32_t capacity) {
  _buffer = static_cast<char*>(gen_realloc_hook(_buffer, capacity));
  _capacity = capacity;
}

bool ZPXLog::growFor(uint64_t count) {
  if (!_growable) return false;
  uint64_t capacity = _capacity;
  while (capacity - 1 < _length + count) capacity *= 2;
  if (capacity == _capacity) return false;
  // Lines are built in 32-bit sizes; a line that could not be addressed is cut instead.
  if (capacity > UINT32_MAX) return false;
  resize(static_cast<uint32_t>(capacity));
  return true;
}

void ZPXLog::appendCut(const char* bytes, uint64_t count) {
  growFor(count);
  if (_length >= _capacity - 1) return;
  const uint64_t room = _capacity - 1 - _length;
  const auto n = static_cast<uint32_t>(std::min(count, room));
  std::memcpy(_buffer + _length, bytes, n);
  _length += n;
  _buffer[_length] = '\0';
}

void ZPXLog::append(const char* text) {
  if (text != nullptr) appendCut(text, std::strlen(text));
}

void ZPXLog::appendBytes(const char* bytes, uint32_t count) {
  if (bytes != nullptr) appendCut(bytes, count);
}

void ZPXLog::appendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendVFormat(format, args);
  va_end(args);
}

void ZPXLog::appendVFormat(const char* format, va_list args) {
  if (!_growable && _length >= _capacity - 1) return;
  va_list again;
  va_copy(again, args);
  const int n = gen_vsnprintf(_buffer + _length, _capacity - _length, format, args);
  if (n >= 0 && _length + static_cast<uint64_t>(n) < _capacity) {
    _length += static_cast<uint32_t>(n);
  } else if (n >= 0 && !_growable) {
    // The formatter cut the text at the room that was left; it stays cut.
    _length = _capacity - 1;
  } else if (n >= 0 && growFor(static_cast<uint64_t>(n))) {
    // One more try with room for all of it; a second shortfall appends nothing.
    const int m = gen_vsnprintf(_buffer + _length, _capacity - _length, format, again);
    if (m >= 0 && _length + static_cast<uint64_t>(m) < _capacity) {
      _length += static_cast<uint32_t>(m);
    }
  }
  _buffer[_length] = '\0';
  va_end(again);
}

// Hex by hand: traces print every word of every array a host call carries, and a formatted
// print per word cost more than the rest of the call.
void ZPXLog::appendHex64(uint64_t value, bool separator) {
  char text[24];
  char* at = text + sizeof text;
  if (separator) {
    *--at = ' ';
    *--at = ',';
  }
  do {
    *--at = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--at = 'x';
  *--at = '0';
  appendCut(at, static_cast<uint64_t>(text + sizeof text - at));
}

void ZPXLog::appendHex32(uint32_t value, bool separator) { appendHex64(value, separator); }

const char* ZPXLog::originatorName(ZPXSpecClass* originator) {
  if (originator == nullptr) return kNullOriginator;
  // Fetched once per change of originator, so a renamed originator keeps its old name here
  // until another one has been logged.
  if (originator != _cached_originator) {
    _originator_name = originator->getLogName();
    _cached_originator = originator;
  }
  return _originator_name;
}

void ZPXLog::logStart(ZPXSpecClass* originator) {
  if (_length != 0) {
    const char* name = originator != nullptr ? originator->getLogName() : kNullOriginator;
    skeld_log_text(name, "logStart called but still have log data");
    skeld_log_text("ZPXLogError", "logStart called but still have log data");
    _length = 0;
    _buffer[0] = '\0';
  }
  writePrefix(originator);
}

void ZPXLog::logEnd(ZPXSpecClass* originator) {
  const bool had_newline = _length > 0 && _buffer[_length - 1] == '\n';
  if (had_newline) _buffer[_length - 1] = '\0';
  skeld_log_text(originatorName(originator), _buffer);
  if (had_newline) {
    _buffer[_length - 1] = '\n';
  } else if (_length > 0) {
    growFor(1);
    // A full line that cannot grow gives its last character up for the newline.
    if (_length >= _capacity - 1) --_length;
    _buffer[_length++] = '\n';
    _buffer[_length] = '\0';
  }
  writeLine(_buffer);
  if (_growable && _capacity > kShrinkAbove) resize(kInitialCapacity);
  _length = 0;
  _buffer[0] = '\0';
}

char* ZPXLog::newTimestamp() { return zpx_new_timestamp(); }

ZPXFileLog::ZPXFileLog(FILE* file, bool ownsFile) : _file(file), _owns_file(ownsFile) {}

ZPXFileLog::~ZPXFileLog() {
  if (_owns_file && _file != nullptr) std::fclose(_file);
}

void ZPXFileLog::writeLine(const char* line) {
  if (_file != nullptr) std::fwrite(line, 1, std::strlen(line), _file);
}

TimestampedZPXFileLog::TimestampedZPXFileLog(FILE* file, bool ownsFile)
    : ZPXFileLog(file, ownsFile) {}

void TimestampedZPXFileLog::writePrefix(ZPXSpecClass*) { append_time_prefix(*this); }

TimestampedZPXStdErrLog::TimestampedZPXStdErrLog() = default;

void TimestampedZPXStdErrLog::writePrefix(ZPXSpecClass*) { append_time_prefix(*this); }

// Straight to the stream: the replaceable print hook may send its output elsewhere.
void TimestampedZPXStdErrLog::writeLine(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

int zpx_format_timestamp(char* buffer, uint32_t size, const char* suffix) {
  const plat::LocalTimeOfDay now = plat::local_time_of_day();
  return gen_snprintf(buffer, size, "%02d:%02d:%02d.%06d%s", now.hour, now.minute, now.second,
                      now.microsecond, suffix);
}

char* zpx_new_timestamp() {
  auto* text = static_cast<char*>(gen_calloc_hook(1, kTimestampSize));
  zpx_format_timestamp(text, kTimestampSize, "");
  return text;
}

const char* zpx_static_timestamp() {
  static char text[kTimestampSize];
  zpx_format_timestamp(text, sizeof text, "");
  return text;
}
