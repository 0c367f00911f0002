// Formatted allocation: the collecting sink behind gen_asprintf and the guarded call of the
// formatting engine.
#include <algorithm>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_checked_size.h"

namespace {

// Formats in one pass without knowing the length beforehand: the engine hands over one character
// at a time, and the sink gathers them in its inline array, then in a heap block. gen_vasprintf
// afterwards joins both parts in a block of the exact size and frees the overflow. A sink must be
// initialized before its first append, because appending relies on its lengths and overflow
// pointer.
constexpr int32_t inline_capacity = sizeof(gen_asprintf_sink::inline_text);

}  // namespace

void gen_asprintf_sink_init(gen_asprintf_sink* sink) {
  sink->inline_text[0] = '\0';
  sink->inline_length = 0;
  sink->overflow = nullptr;
  sink->overflow_length = 0;
  sink->overflow_capacity = 0;
}

int32_t gen_asprintf_sink_append(gen_asprintf_sink* sink, const char* chars, int32_t n) {
  if (n <= 0) return 0;
  // Becomes 0 once the array is full. With 1020 characters stored and n = 10, 4 go inline and 6 to
  // the overflow.
  int32_t inline_part = std::min(n, inline_capacity - sink->inline_length);
  std::memcpy(sink->inline_text + sink->inline_length, chars, static_cast<size_t>(inline_part));
  sink->inline_length += inline_part;
  int32_t rest = n - inline_part;
  if (rest == 0) return n;
  if (int64_t{sink->overflow_length} + rest > sink->overflow_capacity) {
    // Doubling after adding rest always makes enough room, even from capacity 0: single characters
    // grow it to 2, 6, then 14. The sum is formed in 64 bits so that it cannot wrap before the
    // check.
    sink->overflow_capacity = ut_checked_count32(2 * (int64_t{sink->overflow_capacity} + rest));
    sink->overflow = static_cast<char*>(
        gen_reallocarray(sink->overflow, static_cast<uint64_t>(sink->overflow_capacity), 1));
  }
  std::memcpy(sink->overflow + sink->overflow_length, chars + inline_part,
              static_cast<size_t>(rest));
  sink->overflow_length += rest;
  return n;
}

int gen_asprintf_sink_putc(int character, void* sink) {
  char c = static_cast<char>(character & 0xFF);
  gen_asprintf_sink_append(static_cast<gen_asprintf_sink*>(sink), &c, 1);
  return 1;
}

bool gen_guarded_vprintf_cb(void* sink, const char* caller, gen_char_callback callback,
                            const char* format, va_list args) {
  if (format == nullptr) {
    gen_error("[%s]: Format was NULL (illegal).", caller);
    return false;
  }
  if (sink == nullptr) {
    gen_error("[%s]: buf was NULL (illegal).", caller);
    return false;
  }
  gen_vprintf_cb(sink, callback, format, args);
  return true;
}

char* gen_vasprintf(const char* format, va_list args) {
  gen_asprintf_sink sink;
  gen_asprintf_sink_init(&sink);
  if (!gen_guarded_vprintf_cb(&sink, "gen_asprintf", gen_asprintf_sink_putc, format, args)) {
    // The format was refused before the engine ran, so the sink holds no heap block to free.
    return nullptr;
  }
  int64_t total = int64_t{sink.inline_length} + sink.overflow_length;
  auto* text = static_cast<char*>(gen_calloc_hook(static_cast<uint64_t>(total) + 1, 1));
  std::memcpy(text, sink.inline_text, static_cast<size_t>(sink.inline_length));
  if (sink.overflow_length > 0) {
    std::memcpy(text + sink.inline_length, sink.overflow,
                static_cast<size_t>(sink.overflow_length));
    gen_free_hook(sink.overflow);
  }
  text[total] = '\0';
  return text;
}

char* gen_asprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = gen_vasprintf(format, args);
  va_end(args);
  return text;
}
