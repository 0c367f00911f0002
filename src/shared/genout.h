// Leveled message output and the small formatted-output functions built on the
// library's own formatting engine.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

/// Level codes; a code above 100 is the level code - 100 followed by the error text.
enum : unsigned {
  GEN_LEVEL_NONE = 0,
  GEN_LEVEL_DISASTER = 1,
  GEN_LEVEL_FATAL = 2,
  GEN_LEVEL_ERROR = 3,
  GEN_LEVEL_WARNING = 4,
  GEN_LEVEL_INFO = 5,
  GEN_LEVEL_RAW = 6,
  GEN_LEVEL_ERRNO = 100,
};

/// Messages handled per level 0 to 6.
extern uint32_t gen_error_count[7];
/// Messages handled at levels 0 to 3.
extern uint32_t gen_error_total;

void gen_error(const char* format, ...);
void gen_warning(const char* format, ...);
void gen_info(const char* format, ...);
void gen_rawmsg(const char* format, ...);
void gen_error_perror(const char* format, ...);

/// Writes one leveled line to standard error and copies it to the trace log.
void gen_default_message(unsigned level, const char* format, va_list args);
/// Formats to standard error and flushes it.
int gen_default_vprintf(const char* format, va_list args);
/// The text through the printf hook.
int gen_printf(const char* format, ...);
/// Characters written to stream; -1 for a null stream or format.
int32_t gen_vfprintf(FILE* stream, const char* format, va_list args);
int32_t gen_fprintf(FILE* stream, const char* format, ...);
/// A new text from the system's malloc; release it with free().
char* gen_vmprintf(const char* format, va_list args);
char* gen_mprintf(const char* format, ...);
/// value as lower-case hexadecimal (kind 'x') or signed decimal (kind 'd') in buffer (21 bytes).
char* gen_str64(char* buffer, uint64_t value, char kind);
