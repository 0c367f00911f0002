// Formatting a printf-style text into a new heap string of whatever length it takes,
// through the library's own formatting engine.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "shared/gen_printf.h"

/// Collects one formatting call's output: the first 1024 characters inline, the rest in a
/// heap block that grows geometrically. Lives on the caller's stack.
struct gen_asprintf_sink {
  char inline_text[1024];
  int32_t inline_length;
  char* overflow;
  int32_t overflow_length;
  int32_t overflow_capacity;
};

/// A new NUL-terminated text formatted from format, released with the release hook; null
/// for a null format.
char* gen_asprintf(const char* format, ...);
/// gen_asprintf over an argument list.
char* gen_vasprintf(const char* format, va_list args);
/// True after running the engine with sink as the callback's user data; false after
/// reporting a null format or sink at level error under caller's name.
bool gen_guarded_vprintf_cb(void* sink, const char* caller, gen_char_callback callback,
                            const char* format, va_list args);

/// An empty sink.
void gen_asprintf_sink_init(gen_asprintf_sink* sink);
/// n after adding n characters to the sink (0 when n <= 0).
int32_t gen_asprintf_sink_append(gen_asprintf_sink* sink, const char* chars, int32_t n);
/// 1 after adding the low 8 bits of character to the sink given as user data.
int gen_asprintf_sink_putc(int character, void* sink);
