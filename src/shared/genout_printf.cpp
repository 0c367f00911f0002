// Formatted output to streams and new texts through the library's own engine.
#include <cstdio>
#include <cstdlib>

#include "genout.h"
#include "gen_printf.h"
#include "indgen.h"

namespace {

// Carries the stream and the running count through the engine's untyped user_data pointer.
struct StreamSink {
  FILE* stream;
  int32_t written;
};

// Returns 0 even when the stream refuses a character; the failure shows only as a smaller count.
int put_to_stream(int character, void* user_data) {
  auto* sink = static_cast<StreamSink*>(user_data);
  if (std::fputc(character, sink->stream) != EOF) ++sink->written;
  return 0;
}

}  // namespace

int32_t gen_vfprintf(FILE* stream, const char* format, va_list args) {
  if (stream == nullptr || format == nullptr) return -1;
  StreamSink sink{stream, 0};
  gen_vprintf_cb(&sink, put_to_stream, format, args);
  return sink.written;
}

int32_t gen_fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t written = gen_vfprintf(stream, format, args);
  va_end(args);
  return written;
}

int gen_default_vprintf(const char* format, va_list args) {
  int written = gen_vfprintf(stderr, format, args);
  std::fflush(stderr);
  return written;
}

int gen_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = gen_vprintf_hook(format, args);
  va_end(args);
  return written;
}

char* gen_vmprintf(const char* format, va_list args) {
  // The arguments are walked twice, first to measure and then to write, so the measuring pass
  // works on a copy.
  va_list measure;
  va_copy(measure, args);
  int length = gen_vprintf_cb(nullptr, nullptr, format, measure);
  va_end(measure);
  // One byte more than the length for the terminator: 12 characters need 13 bytes. A negative
  // length counts as 0 and leaves room for the terminator alone.
  uint64_t size = static_cast<uint64_t>(length < 0 ? 0 : length) + 1;
  auto* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) {
    gen_out_of_memory(size);
    return nullptr;
  }
  gen_vsnprintf(text, size, format, args);
  return text;
}

char* gen_mprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = gen_vmprintf(format, args);
  va_end(args);
  return text;
}

// The longest decimal, -9223372036854775808, has 20 characters and fills the 21 bytes with its
// terminator; hexadecimal needs at most 17. With 'd' the bits are read as signed, so all ones
// prints "-1". Another kind leaves the buffer unwritten.
char* gen_str64(char* buffer, uint64_t value, char kind) {
  if (buffer == nullptr) {
    gen_fatal(1, "gen_str64(): Buffer to fill is NULL");
    return buffer;
  }
  if (kind == 'x') {
    std::snprintf(buffer, 21, "%llx", static_cast<unsigned long long>(value));
  } else if (kind == 'd') {
    std::snprintf(buffer, 21, "%lld", static_cast<long long>(value));
  } else {
    gen_fatal(1, "gen_str64(): Unrecognized format character");
  }
  return buffer;
}
