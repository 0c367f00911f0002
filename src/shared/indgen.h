// Base utility library: the hook table, memory, fatal exits and assertions, strings,
// numbers, checksums and quoting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Hook table ------------------------------------------------------------------------
// Every allocation, release, exit, temporary-directory lookup, time query, message and
// standard-error printf of the program goes through these pointers.

using gen_calloc_fn = void* (*)(uint64_t count, uint64_t size);
using gen_realloc_fn = void* (*)(void* block, int64_t size);
using gen_free_fn = void (*)(void* block);
using gen_tmpdir_fn = const char* (*)(const char* dflt);
using gen_exit_fn = void (*)(int code);
using gen_time_fn = int64_t (*)(int64_t* out);
using gen_message_fn = void (*)(unsigned level, const char* format, va_list args);
using gen_vprintf_fn = int (*)(const char* format, va_list args);

extern gen_calloc_fn gen_calloc_hook;
extern gen_realloc_fn gen_realloc_hook;
extern gen_free_fn gen_free_hook;
extern gen_tmpdir_fn gen_tmpdir_hook;
extern gen_exit_fn gen_exit_hook;
extern gen_time_fn gen_time_hook;
extern gen_message_fn gen_message_hook;
extern gen_message_fn gen_assert_message_hook;
extern gen_vprintf_fn gen_vprintf_hook;

/// Zeroed block of count * size bytes; null for count 0; ends the process when out of memory.
void* gen_default_calloc(uint64_t count, uint64_t size);
/// Resizes a block; size <= 0 releases it and returns null; a null block is a fresh calloc.
void* gen_default_realloc(void* block, int64_t size);
/// Releases a block with the system allocator; null is ignored.
void gen_default_free(void* block);
/// The temporary directory: TMP, TEMP, the caller's default, the root, or ".".
const char* gen_default_tmpdir(const char* dflt);
/// Ends the process; a second call while the process ends exits at once.
[[noreturn]] void gen_default_exit(int code);
/// Seconds since 1970-01-01 UTC, also stored through out when given.
int64_t gen_default_time(int64_t* out);
/// The release hook installed while the process ends: releases nothing.
void gen_exit_free_noop(void* block);
/// Seconds since 1970-01-01 UTC from the system clock, also stored through out when given.
int64_t gen_time(int64_t* out);

// ---- Allocation utilities ----------------------------------------------------------------

/// gen_realloc_hook(block, count * size); a product that overflows is an out-of-memory exit.
void* gen_reallocarray(void* block, uint64_t count, uint64_t size);
/// Releases *pointer through the release hook and stores null there.
void gen_free_and_null(void** pointer);
/// A new block holding a copy of n bytes of source; null for a null source.
void* gen_memdup(const void* source, uint64_t n);
/// A buffer of at least size bytes from a ring of slots, owned by the ring; null for size 0.
void* gen_scratchbuf(int32_t slots, uint64_t size);
/// gen_scratchbuf with its first size bytes cleared.
void* gen_scratchbuf_zero(int32_t slots, uint64_t size);
/// A scratch copy of text; null for a null text.
char* gen_scratchstr(int32_t slots, const char* text);

/// Makes an empty string vector; returns array.
char*** gen_strvec_init(char*** array, int32_t* count);
/// Releases every text and the array, then stores null and 0; a null array is left alone.
void gen_strvec_free(char*** array, int32_t* count);
/// Appends a copy of text; returns the copy.
char* gen_strvec_add(char*** array, int32_t* count, const char* text);
/// Appends a copy of at most n bytes of text; returns the copy.
char* gen_strvec_addn(char*** array, int32_t* count, const char* text, uint64_t n);
/// Copies count texts of source (-1: up to its first null), with a null slot after them when
/// add_terminator is set.
void gen_strvec_copy(char*** out, int32_t* out_count, char* const* source, int32_t count,
                     unsigned char add_terminator);
/// Index of the first entry equal to text, or -1.
int32_t gen_strvec_find(char* const* array, int32_t count, const char* text,
                        unsigned char case_sensitive);

// ---- Fatal exits, assertions and crash-report points ------------------------------------

/// Reports at level fatal (no prefix for code 0) and calls the exit hook with code.
void gen_fatal(int32_t code, const char* format, ...);
/// Reports at level fatal with the current error text and calls the exit hook with code.
void gen_fatal_perror(int32_t code, const char* format, ...);
/// The exit hook with code 0.
void gen_exit_success();
/// Returns when condition is not 0; otherwise reports the failed assertion and exits with 1.
void gen_assert(int32_t condition, const char* expression, const char* file, int32_t line,
                int32_t id);
/// Returns when condition is not 0; otherwise reports "assertion: " and the text, exits with 1.
void gen_assertf(unsigned char condition, const char* format, ...);
/// The text through the assertion-message hook at level 6.
void gen_assert_report(const char* format, ...);
/// Reports out of memory on standard error without allocating, then the exit hook with 3.
void gen_out_of_memory(uint64_t size);
/// Writes n bytes to descriptor 2, retrying while interrupted.
void gen_write_stderr(const void* bytes, uint64_t n);
/// '0'-'9', 'A'-'F' for 0-15 (low byte of v), 'X' above.
char gen_hexdigit(uint32_t v);
/// Attachment point for a crash reporter; does nothing and returns 0.
int gen_crash_reason(const char* reason, const void* ignored);
/// Attachment point for a crash reporter; stores 0 through out when given.
void gen_crash_report(uint64_t* out, const char* reason);

// ---- Character classes and string comparison ---------------------------------------------

/// 1 when a and b are equal; a null pointer equals only another null pointer.
int gen_streq(const char* a, const char* b);
/// As gen_streq, folding only ASCII 'A' to 'Z'.
int gen_strequal(const char* a, const char* b);

// ---- String copying, joining and searching -------------------------------------------------

/// A new copy of text; null for null.
char* gen_strdup(const char* text);
/// A new block of n + 1 bytes holding at most n characters of text; null for null text or n < 0.
char* gen_strndup(const char* text, int64_t n);
/// a + b; a copy of the other part when one part is null or empty; null when both are.
char* gen_strjoin2(const char* a, const char* b);

// ---- Number conversion, checksums and byte order ----
// errno is set only on failure: EINVAL for a bad base, ERANGE for a value that does not fit.

/// The unsigned 32-bit number strtoul would read (base 0 or 2..36); 0xFFFFFFFF with ERANGE
/// above 32 bits; '-' negates modulo 2^32; 0 and a null end for a null text.
uint32_t gen_strtoul(const char* text, char** end, int base);
/// gen_strtoul reinterpreted as a signed 32-bit value.
int32_t gen_strtoi(const char* text, char** end, int base);
/// The signed 64-bit number at the start of text, saturated with ERANGE; a null text is fatal.
int64_t gen_strtoll(const char* text, char** end, int base);
/// The unsigned 64-bit number at the start of text ('-' negates modulo 2^64), all ones with
/// ERANGE on overflow; a null text is fatal.
uint64_t gen_strtoull(const char* text, char** end, int base);
/// The absolute value; the most negative value comes back unchanged.
int64_t gen_llabs(int64_t value);

/// Advances *state over the data, most significant bit first, with no initial or final step.
void gen_crc_msb(const void* data, uint64_t length, uint32_t* state, uint32_t polynomial);
/// gen_crc_msb with the polynomial 0x10211021.
void gen_crc_msb_default(const void* data, uint64_t length, uint32_t* state);
/// The reflected CRC state after the data, least significant bit first, from initial.
uint32_t gen_crc_lsb(const void* data, uint64_t length, uint32_t initial, uint32_t polynomial);
/// The standard CRC-32 of the data (reflected 0xEDB88320, initial all ones, complemented).
uint32_t gen_crc32(const void* data, uint64_t length);
/// The CRC-32 state after the data, uncomplemented: complement before the first call and
/// after the last.
uint32_t gen_crc32_update(const void* data, uint64_t length, uint32_t state);

/// A new text of two lower-case digits per byte, low nibble first; empty for length <= 0.
char* gen_hexencode(const void* data, int32_t length);
/// The value 0..15 of a hexadecimal digit of either case, -1 for any other character.
int gen_hexvalue(int character);
/// A new block of the bytes written by gen_hexencode; *count = pairs in text (not null);
/// null for the empty text or a character that is no hexadecimal digit.
unsigned char* gen_hexdecode(const char* text, int32_t* count);

/// 1 after storing value in 4 bytes at out, most significant first when big_endian is set;
/// 0 for a null out.
int gen_put_u32(uint32_t value, void* out, unsigned char big_endian);
/// 1 after reading 4 bytes at in into *out, most significant first when big_endian is set;
/// 0 when either pointer is null.
int gen_get_u32(const void* in, uint32_t* out, unsigned char big_endian);
/// 1 after reversing the bytes of every unit of the buffer; 0 with an error message for a
/// null buffer or a unit size of 0 or one that does not divide the buffer size.
int gen_switch_endian(void* buffer, uint64_t buffer_size, uint64_t unit_size);
/// value with its bytes in reverse order.
uint16_t gen_bswap16(uint16_t value);
/// value with its bytes in reverse order.
uint32_t gen_bswap32(uint32_t value);
/// value with its bytes in reverse order.
uint64_t gen_bswap64(uint64_t value);

// ---- Quoting and escape sequences ----
// Backslash escapes for the system's own text formats. A character of two or more bytes in
// the current locale is always copied whole. Results are new texts from the allocation hook;
// a null text gives null.

/// The byte (0..255) of the character or escape sequence at *cursor, which moves past it.
int gen_unescape_char(const char** cursor);
/// text with quotes and backslashes escaped (and control bytes when escape_controls is set),
/// enclosed in quote unless it is 0.
char* gen_quote_core(const char* text, char quote, unsigned char escape_controls);
/// text escaped and enclosed in double quotes.
char* gen_quote_dq(const char* text);
/// text escaped and enclosed in apostrophes.
char* gen_quote_sq(const char* text);
/// text with quotes, backslashes and control bytes escaped, not enclosed.
char* gen_escape(const char* text);
/// text without any unescaped quote character (none dropped for 0), escapes decoded when
/// decode is set.
char* gen_unquote_core(const char* text, char quote, unsigned char decode);
/// Escapes decoded and the quote character that text begins with (if any) removed.
char* gen_unquote_auto(const char* text);
/// Escapes decoded and apostrophes removed.
char* gen_unquote_sq(const char* text);
/// Escapes decoded and double quotes removed.
char* gen_unquote_dq(const char* text);
/// Escapes decoded.
char* gen_unescape(const char* text);
/// 1 when text holds a space or a double quote; 0 otherwise and for null.
int gen_needs_quotes(const char* text);
/// A copy of text, or when it needs quotes gen_quote_dq (escape set) or text between
/// apostrophes as it is.
char* gen_quote_if_needed(const char* text, int escape);
/// An apostrophe-quoted text without its apostrophes, a double-quoted one unquoted and
/// decoded, anything else copied.
char* gen_unquote(const char* text);
