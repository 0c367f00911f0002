// The SKELD value operations, formatted texts, connection markers and function traces.
#include <cstring>

#include "shared/gen_printf.h"
#include "shared/skeld_internal.h"

namespace {

constexpr size_t stack_text_bytes = 128;
// The longest formatted text worth a block: texts are cut to one character less on writing.
constexpr int64_t longest_formatted_text = 16384;

// Formats in up to two passes: the first fills the stack buffer and tells the length, and only a
// text that did not fit is formatted again into a block from the host. Each pass consumes its own
// copy of args, so the caller's list stays usable.
void log_formatted(const char* channel, uint32_t type, int32_t depth, const char* format,
                   va_list args) {
  char stack_text[stack_text_bytes];
  va_list first;
  va_copy(first, args);
  int64_t n = gen_vsnprintf(stack_text, sizeof stack_text, format, first);
  va_end(first);
  // A formatter that reports only that it ran out of room gets the largest block.
  if (n < 0) n = longest_formatted_text;
  // The terminator needs a byte too: a length of 127 still fits the 128-byte buffer, while 128
  // takes the block path.
  if (n < static_cast<int64_t>(stack_text_bytes)) {
    skeld_emit(channel, stack_text, type, depth);
    return;
  }
  if (n > longest_formatted_text) n = longest_formatted_text;
  // A block is taken only when it can be given back.
  char* block = nullptr;
  // Both callbacks are checked before allocating, since a host may register one without the other.
  if (skeld_state.allocate != nullptr && skeld_state.release != nullptr) {
    block = static_cast<char*>(skeld_state.allocate(static_cast<uint64_t>(n) + 1, 1));
  }
  // Without a block the entry is still written, with the cut text that the first pass left in the
  // stack buffer.
  if (block == nullptr) {
    skeld_emit(channel, stack_text, type, depth);
    return;
  }
  va_list second;
  va_copy(second, args);
  gen_vsnprintf(block, static_cast<uint64_t>(n) + 1, format, second);
  va_end(second);
  // The block holds n + 1 bytes, so index n is its last one; a text cut at the limit is terminated
  // here whatever the formatter did.
  block[n] = '\0';
  skeld_emit(channel, block, type, depth);
  // The block goes back as soon as skeld_emit returns, so an entry writer must not keep the
  // pointer.
  skeld_state.release(block);
}

// Passes the address of its own parameter, which is valid only during the call. No size travels
// with it, so the width of T must match what the type number stands for.
template <typename T>
void emit_value(const char* channel, T value, uint32_t type) {
  skeld_emit(channel, &value, type, 0);
}

// Function traces carry a 64-bit word: the caller's return address, or a value and 0.
void emit_trace(uint32_t type, uint64_t word) { skeld_emit(nullptr, &word, type, 0); }

uint64_t address_word(const void* address) { return reinterpret_cast<uintptr_t>(address); }

}  // namespace

void skeld_vlog(const char* channel, uint32_t type, const char* format, va_list args,
                int32_t depth) {
  if (format == nullptr) {
    skeld_emit(channel, "(null)", type, depth);
    return;
  }
  // Only the exact format "%s" takes this shortcut, which needs neither buffer nor block; "%s\n"
  // goes through the formatter.
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    va_copy(copy, args);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    skeld_emit(channel, text, type, depth);
    return;
  }
  // Covers the formatter as well as the host's allocate and release calls made in log_formatted.
  SkeldErrnoGuard keep_errno;
  log_formatted(channel, type, depth, format, args);
}

void skeld_log_text(const char* channel, const char* text) {
  skeld_emit(channel, text, skeld_type::text, 0);
}

void skeld_log_textf(const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  skeld_vlog(channel, skeld_type::text, format, args, 0);
  va_end(args);
}

void SKELD_LogText(const char* channel, const char* text) { skeld_log_text(channel, text); }
void SKELD_LogTextAlt(const char* channel, const char* text) {
  skeld_emit(channel, text, skeld_type::text_alt, 0);
}
void SKELD_LogInt32(const char* channel, int32_t value) {
  emit_value(channel, value, skeld_type::int32);
}
void SKELD_LogInt32Alt(const char* channel, int32_t value) {
  emit_value(channel, value, skeld_type::int32_alt);
}
void SKELD_LogInt32B(const char* channel, uint32_t value) {
  emit_value(channel, value, skeld_type::int32b);
}
void SKELD_LogInt32BAlt(const char* channel, uint32_t value) {
  emit_value(channel, value, skeld_type::int32b_alt);
}
// As a template argument the value stays a 4-byte float; passed through variadic arguments it
// would be promoted to an 8-byte double.
void SKELD_LogFloat(const char* channel, float value) {
  emit_value(channel, value, skeld_type::float32);
}
void SKELD_LogFloatAlt(const char* channel, float value) {
  emit_value(channel, value, skeld_type::float32_alt);
}
void SKELD_LogInt64(const char* channel, uint64_t value) {
  emit_value(channel, value, skeld_type::int64);
}
void SKELD_LogInt64Alt(const char* channel, uint64_t value) {
  emit_value(channel, value, skeld_type::int64_alt);
}
void SKELD_LogInt64B(const char* channel, uint64_t value) {
  emit_value(channel, value, skeld_type::int64b);
}
void SKELD_LogInt64BAlt(const char* channel, uint64_t value) {
  emit_value(channel, value, skeld_type::int64b_alt);
}
void SKELD_LogDouble(const char* channel, double value) {
  emit_value(channel, value, skeld_type::float64);
}
void SKELD_LogDoubleAlt(const char* channel, double value) {
  emit_value(channel, value, skeld_type::float64_alt);
}

void SKELD_LogTextf(const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  skeld_vlog(channel, skeld_type::text, format, args, 0);
  va_end(args);
}

void SKELD_LogTextfAlt(const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  skeld_vlog(channel, skeld_type::text_alt, format, args, 0);
  va_end(args);
}

// The caller keeps ownership of args and still has to call va_end on it.
void SKELD_LogTextv(const char* channel, const char* format, va_list args) {
  skeld_vlog(channel, skeld_type::text, format, args, 0);
}

void SKELD_LogTextvAlt(const char* channel, const char* format, va_list args) {
  skeld_vlog(channel, skeld_type::text_alt, format, args, 0);
}

void SKELD_MarkConnection(int32_t connection_id, int32_t flag) {
  // Any non-zero flag counts, so -1 gives type 20 just as 1 does.
  uint32_t type = flag != 0 ? skeld_type::connection_in : skeld_type::connection_out;
  skeld_emit(nullptr, &connection_id, type, 0);
}

// Must not be inlined: __builtin_return_address(0) would then give the return address of the
// enclosing function instead of the place that called this one.
__attribute__((noinline)) void skeld_trace_enter() {
  *skeld_state.trace_active = 1;
  emit_trace(skeld_type::trace_enter, address_word(__builtin_return_address(0)));
}

__attribute__((noinline)) void skeld_trace_exit() {
  *skeld_state.trace_active = 1;
  emit_trace(skeld_type::trace_exit, address_word(__builtin_return_address(0)));
}

void skeld_trace_exit_value(int32_t value) {
  // The cast to unsigned stops sign extension, so the upper half of the word stays 0: -1 is passed
  // as 0x00000000FFFFFFFF. Unlike skeld_trace_exit, this leaves the trace-active byte alone.
  emit_trace(skeld_type::trace_exit, static_cast<uint32_t>(value));
}

void skeld_noop() {}
