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
// Characters are taken as signed bytes; case folding touches only ASCII 'A' to 'Z' and never
// depends on the locale.

/// The hash table of gen_keyhash and gen_keyhash_padded.
extern const uint32_t gen_keyhash_table[16];

/// 1 for space, tab, line feed, form feed and carriage return (not vertical tab), else 0.
int gen_isspace(int c);
/// 1 for space and tab, else 0.
int gen_isblank(int c);
/// 1 for ASCII letters and digits, else 0.
int gen_isalnum(int c);
/// 1 for 'A' to 'Z', else 0.
int gen_isupper(int c);
/// 1 for ASCII letters, digits, '$' and bytes from 0x80 up (negative or not); '_' gives 0.
int gen_isidentchar(int c);
/// 1 for '/' and '\\', else 0.
int gen_ispathsep(int c);
/// 1 for ';', codes at or below 32 and codes above 126, else 0.
int gen_isworddelim(int c);
/// 2 when the low byte of c is space, tab or line feed, else 0.
int gen_tokclass_blank(int c);
/// 9 when the low byte of c is one of ! & * + - / : < = > |, else 0.
int gen_tokclass_operator(int c);
/// 0 for identifier bytes and '_', -1 for NUL, 2 for space, tab and line feed, else 3.
int gen_tokclass_simple(int c);
/// The tokenizer class 0 to 13 of c between its neighbours previous and next.
int gen_tokclass_context(int previous, int c, int next, unsigned char backslash_flag,
                         unsigned char comment_flag);

/// 1 when text holds only spaces and tabs (the empty text included); 0 for null.
int gen_isblankstr(const char* text);
/// 3 when text begins with the UTF-8 byte-order mark, else 0 (also for null).
int gen_utf8_bom_len(const char* text);
/// 0: every ASCII letter upper case, 1: every one lower case, 2: both, 3: no letter or null.
int gen_strcaseclass(const char* text);
/// The quote character ('"' or '\'') that protects word, or 0 when it needs none; word not null.
int gen_quotechar_for(const char* word);

/// 1 when a and b are equal; a null pointer equals only another null pointer.
int gen_streq(const char* a, const char* b);
/// As gen_streq, folding only ASCII 'A' to 'Z'.
int gen_strequal(const char* a, const char* b);
/// 1 when the first n characters of a and b are equal as strncmp sees it; null equals only null.
int gen_strneq(const char* a, const char* b, uint64_t n);
/// As gen_strneq, folding only ASCII 'A' to 'Z'.
int gen_strncaseequal(const char* a, const char* b, uint64_t n);
/// The system strcmp of a and b, a null pointer taken as the empty text.
int gen_strcmp(const char* a, const char* b);
/// -1, 0 or 1 ordering a and b by signed bytes after ASCII folding; null is the empty text.
int gen_strcasecmp(const char* a, const char* b);
/// -1, 0 or 1 ordering at most n bytes of a and b as signed bytes; 0 for n <= 0; null is empty.
int gen_strncmp(const char* a, const char* b, int32_t n);
/// As gen_strncmp after ASCII folding.
int gen_strncasecmp(const char* a, const char* b, int64_t n);
/// 1 when text begins with prefix; a null prefix gives 1, a null text otherwise 0.
int gen_strprefix(const char* text, const char* prefix);
/// As gen_strprefix over at most n characters of prefix: n = 0 gives 1, n < 0 sets no limit.
int gen_strnprefix(const char* text, const char* prefix, int32_t n);
/// As gen_strprefix after ASCII folding.
int gen_strcaseprefix(const char* text, const char* prefix);
/// As gen_strnprefix after ASCII folding.
int gen_strncaseprefix(const char* text, const char* prefix, int32_t n);
/// 1 when text ends with suffix; a null suffix gives 1, a null text otherwise 0.
int gen_strsuffix(const char* text, const char* suffix);

/// 1 when pattern ('*' any run, '?' any byte) matches exactly length bytes of text.
int gen_wildmatch(const char* pattern, const char* text, int32_t length, int case_sensitive);
/// Hash 0 to 0x7FFFFFFF of length bytes of text, looking at nine of them at most.
uint32_t gen_keyhash(const char* text, int32_t length);
/// Hash 0 to 0x7FFFFFFF of length bytes of text padded with spaces to nine bytes.
uint32_t gen_keyhash_padded(const char* text, int32_t length);

// ---- String copying, joining and searching -------------------------------------------------
// New strings come from gen_calloc_hook and are released with gen_free_hook. The _free forms
// release their first argument (a new string or null) after building the result.

/// The length of text (not null) in 32 bits; a longer text is reported and its length cut.
int32_t gen_strlen_int(const char* text);

/// A new copy of text; null for null.
char* gen_strdup(const char* text);
/// A new block of n + 1 bytes holding at most n characters of text; null for null text or n < 0.
char* gen_strndup(const char* text, int64_t n);
/// A new copy of text with 'A' to 'Z' lowered; null for null.
char* gen_strlowerdup(const char* text);
/// A new copy of text with 'a' to 'z' raised; null for null.
char* gen_strupperdup(const char* text);
/// gen_strdup(text), then old released.
char* gen_strdup_free(char* old, const char* text);
/// gen_strndup(text, n), then old released.
char* gen_strndup_free(char* old, const char* text, int32_t n);

/// Makes *holder own a copy of text, releasing its old string; nothing when text is *holder.
void gen_strset(char** holder, const char* text);
/// Makes *holder own gen_strndup(text, n); the old string is released afterwards.
void gen_strnset(char** holder, const char* text, int32_t n);

/// a + b; a null or empty a gives a copy of b, else a null or empty b a copy of a.
char* gen_strjoin2(const char* a, const char* b);
/// gen_strjoin2(a, b), then a released.
char* gen_strjoin2_free(char* a, const char* b);
/// a + at most n bytes of text in length(a) + n + 1; empty a: gen_strndup; no text: copy of a.
char* gen_strnappend(const char* a, const char* text, int64_t n);
/// gen_strnappend(a, text, n), then a released.
char* gen_strnappend_free(char* a, const char* text, int32_t n);
/// a + b + c; with a null part, gen_strjoin2 of the other two.
char* gen_strjoin3(const char* a, const char* b, const char* c);
/// gen_strjoin3(a, b, c), then a released.
char* gen_strjoin3_free(char* a, const char* b, const char* c);
/// a + separator + b; null a: copy of b; separator 0: gen_strjoin2; null b: copy of a.
char* gen_strjoin_sep(const char* a, char separator, const char* b);
/// gen_strjoin_sep(a, separator, b), then a released.
char* gen_strjoin_sep_free(char* a, char separator, const char* b);
/// gen_strjoin2(a, value in signed decimal).
char* gen_strjoin_int(const char* a, int32_t value);
/// gen_strjoin_int(a, value), then a released.
char* gen_strjoin_int_free(char* a, int32_t value);
/// gen_strjoin_sep(a, separator, value in signed decimal).
char* gen_strjoin_sep_int(const char* a, char separator, int32_t value);
/// gen_strjoin_sep_int(a, separator, value), then a released.
char* gen_strjoin_sep_int_free(char* a, char separator, int32_t value);

/// All parts joined, null parts taken as empty; never null.
char* gen_strjoin4(const char* a, const char* b, const char* c, const char* d);
/// All parts joined, null parts taken as empty; never null.
char* gen_strjoin5(const char* a, const char* b, const char* c, const char* d, const char* e);
/// All parts joined, null parts taken as empty; never null.
char* gen_strjoin6(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f);
/// All parts joined, null parts taken as empty; never null.
char* gen_strjoin7(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f, const char* g);
/// All parts joined, null parts taken as empty; never null.
char* gen_strjoin8(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f, const char* g, const char* h);
/// All parts joined, null parts taken as empty; never null.
char* gen_strjoin9(const char* a, const char* b, const char* c, const char* d, const char* e,
                   const char* f, const char* g, const char* h, const char* i);
/// The join of the same parts, then a released.
char* gen_strjoin4_free(char* a, const char* b, const char* c, const char* d);
/// The join of the same parts, then a released.
char* gen_strjoin5_free(char* a, const char* b, const char* c, const char* d, const char* e);
/// The join of the same parts, then a released.
char* gen_strjoin6_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f);
/// The join of the same parts, then a released.
char* gen_strjoin7_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f, const char* g);
/// The join of the same parts, then a released.
char* gen_strjoin8_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f, const char* g, const char* h);
/// The join of the same parts, then a released.
char* gen_strjoin9_free(char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f, const char* g, const char* h, const char* i);

/// The first occurrence of needle in text; null for a null or empty needle, null text or none.
char* gen_strstr(const char* text, const char* needle);
/// As gen_strstr ignoring ASCII case; an empty needle gives text unless text is empty.
char* gen_strcasestr(const char* text, const char* needle);
/// The last occurrence of needle in text (an empty needle: its NUL); null for a null part or none.
char* gen_strrstr(const char* text, const char* needle);
/// As gen_strrstr ignoring ASCII case.
char* gen_strcaserstr(const char* text, const char* needle);

/// The next token of text, cut in place, *next set to the rest or null; null when none is left.
char* gen_strtok(char* text, const char* delimiters, char** next);
/// The field of text up to the first delimiter, cut in place, *next set to the rest or null.
char* gen_strsep(char* text, const char* delimiters, char** next);

/// Splits the first word off line (not null) into a new *word; *rest: after its space, or null.
void gen_split_word(const char* line, char** word, const char** rest);

/// 1 when name holds "://" at its first ':' and its first '/' follows that ':'.
int gen_isurl(const char* name);
/// The host part after the first "://", its length up to the next '/' in *length; null if none.
char* gen_url_host(const char* url, uint64_t* length);
/// A new copy of the host part of url; null when there is no "://".
char* gen_url_hostdup(const char* url);
/// The first '/' after the host part of url, or its end; null when there is no "://".
char* gen_url_path(const char* url);
/// A new copy of the text before the first "://"; null when there is none.
char* gen_url_scheme(const char* url);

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

// ---- Path names ----
// Paths are plain texts: '/' and '\\' both separate, "X:" is a drive prefix and "//server"
// a network prefix. Nothing here touches the file system except gen_relpath's full-path
// retry. Results that pass the normaliser use the path separator. New strings come from
// gen_calloc_hook; the _free forms release their dir argument after building the result.

/// Makes c the path separator when it is '/' or '\\'; returns c.
char gen_setpathsep(char c);
/// The path separator that joins insert and the normaliser writes.
char gen_getpathsep();
/// Copies the text at src to dst front to back (src may lie after dst in one text); dst.
char* gen_strmove(char* dst, const char* src);

/// path normalised in place in Windows form (unified separators, prefix kept, "." and ".."
/// folded, drive letter raised); the text never grows; null is left alone.
char* gen_normpath(char* path);
/// gen_normpath(path).
char* gen_normpath_dos(char* path);
/// path normalised in place without separator conversion or root prefix.
char* gen_normpath_plain(char* path);

/// dir and name joined with the path separator and normalised ("." for an empty result); an
/// absolute name not beginning with '~' or an empty dir gives a plain copy of name.
char* gen_joinpath(const char* dir, const char* name);
/// gen_joinpath(dir, name); the flag has no effect.
char* gen_joinpath1(const char* dir, const char* name, int flag);
/// gen_joinpath(dir, name), then dir released.
char* gen_joinpath_free(char* dir, const char* name);
/// A copy of dir for an empty name, a copy of name when dir is empty or name absolute, else
/// gen_joinpath(dir, name).
char* gen_joinpath_unless_abs(const char* dir, const char* name);
/// gen_joinpath_unless_abs(dir, name), then dir released.
char* gen_joinpath_unless_abs_free(char* dir, const char* name);
/// gen_joinpath_free(gen_joinpath_unless_abs(dir, a), b).
char* gen_joinpath3(const char* dir, const char* a, const char* b);
/// gen_joinpath_unless_abs_free(gen_joinpath_unless_abs(dir, a), b).
char* gen_joinpath3_unless_abs(const char* dir, const char* a, const char* b);
/// gen_joinpath_free(gen_joinpath3_unless_abs(dir, a, b), c).
char* gen_joinpath4(const char* dir, const char* a, const char* b, const char* c);
/// dir, the stem of name's base name, suffix and "." ext (normalised when dir is given);
/// gen_joinpath(dir, ext) for a null name.
char* gen_makepath(const char* dir, const char* name, const char* suffix, const char* ext);

/// A new copy of path up to its last '/', '\\' or ':' (kept at the start, when ':' or after
/// ':'); null when there is none or for null.
char* gen_dirname(const char* path);
/// gen_dirname(path).
char* gen_dirname2(const char* path);
/// The part after the last '/' or '\\', else after a leading drive "X:", else path; null
/// for null.
char* gen_basename(const char* path);
/// The part after the last '/', '\\' or ':', else path; null for null.
char* gen_basename_any(const char* path);
/// gen_basename_any(path).
char* gen_basename_any2(const char* path);
/// The first '/' or '\\' after the leading separators, or just past the first ':'; else the
/// last leading separator, or null when there was none or for null.
char* gen_path_comp_end(const char* path);
/// A new copy of the first component (a drive keeps its ':'); null for null.
char* gen_path_firstcomp(const char* path);
/// The extension of the base name (pointer into name), "so" or "sa" for a versioned shared
/// library name, or null when the base name has no '.'.
const char* gen_getext(const char* name);
/// The number of characters before the last '.' of text, or its length when it has none
/// (0 for null).
int32_t gen_stemlen(const char* text);

/// 1 when path begins with '/' or '\\', has ':' second, or is "~", "~/..." or "~\\...".
int gen_isabspath(const char* path);
/// gen_isabspath(path) as a byte.
unsigned char gen_isabspath_byte(const char* path);
/// gen_isabspath(path).
int gen_isabspath_alt(const char* path);
/// 1 when path begins with '/', '\\' or '~', or has ':' second.
int gen_isabspath_loose(const char* path);
/// 1 when path is not empty and has no directory part (gen_basename is path).
int gen_isbarename(const char* path);
/// 1 when path is not empty and gen_basename_any is path.
int gen_isbarename_any(const char* path);
/// gen_isbarename_any(path).
int gen_isbarename_any2(const char* path);
/// 1 when path's base name is not empty and equals name (case-sensitive).
int gen_basename_is(const char* path, const char* name);
/// gen_strequal(a, b).
int gen_pathequal(const char* a, const char* b);
/// 1 when a and b differ (ASCII case folded) at most in their last component.
int gen_path_samedir(const char* a, const char* b);
/// 1 when path is dir (ASCII case folded), separators and one more component.
int gen_path_ischild(const char* dir, const char* path);
/// 1 when path begins with dir (ASCII case folded) and a separator ends dir or follows it.
int gen_path_isbelow(const char* dir, const char* path);
/// 1 when path ends with tail at a component boundary, after normalising both; case
/// matters only when exact_case is set.
int gen_path_endswith(const char* path, const char* tail, unsigned char exact_case);
/// 1 when the stems of the base names of a and b are equal (case-sensitive).
int gen_samestem(const char* a, const char* b);
/// 1 when name has an extension and ext is null or equal to it (ASCII case folded, a
/// leading '.' of ext ignored).
int gen_hasext(const char* name, const char* ext);
/// gen_hasext(name, ext).
int gen_hasext2(const char* name, const char* ext);

/// name + "." + ext; a copy of the other for a null part.
char* gen_addext(const char* name, const char* ext);
/// name without its base name's extension, then "." + ext when ext is given; a copy of ext
/// for a null name.
char* gen_replaceext(const char* name, const char* ext);
/// gen_replaceext(gen_basename(name), ext).
char* gen_replaceext_base(const char* name, const char* ext);
/// name with the extension from "DIZEVORO" (".sym" when unset or empty).
char* gen_symfilename(const char* name);

/// A new relative path from directory from to path to of at most max_levels "..", or null;
/// with full set, a failed try is retried on the full paths of both.
char* gen_relpath(const char* from, const char* to, unsigned char full, int32_t max_levels);
/// 1 after moving *from and *to past their common directories; 0 (pointers untouched) when
/// either is not absolute or they share no directory.
int gen_path_strip_common(const char** from, const char** to);
/// The number of directory levels in text: 0 for null or empty.
int32_t gen_path_levels(const char* text);

// ---- Text line and word readers ----
// Line buffers are owned by the caller, start as null and 0, and grow through the
// reallocation hook. Paths are opened along the viewpath. The text-mode forms turn CR LF
// into LF themselves.

#include <cstdio>

// Codes of gen_archive_kind.
enum : int {
  GEN_ARCHIVE_LOOKALIKE = 0,
  GEN_ARCHIVE_NONE = 1,
  GEN_ARCHIVE_AR = 2,
  GEN_ARCHIVE_AIAFF = 3,
  GEN_ARCHIVE_ELFA = 4,
  GEN_ARCHIVE_AR64 = 5,
  GEN_ARCHIVE_CRLF_DAMAGED = 6,
};

/// *buffer holding the next line of stream without its end (LF, CR LF or a lone CR), grown
/// through the reallocation hook with *size updated; null at the end of input.
char* gen_readline(FILE* stream, char** buffer, int32_t* size);
/// A pointer into *buffer to the next line without leading and trailing blanks, cut at '#'
/// when strip_comments is set, empty lines passed over when skip_empty is set; null at the
/// end of input.
char* gen_readline_trimmed(FILE* stream, char** buffer, int32_t* size, unsigned char skip_empty,
                           unsigned char strip_comments);
/// *buffer holding the next white-space-delimited word of stream; null at the end of input.
char* gen_readword(FILE* stream, char** buffer, int32_t* size);
/// A new string holding the next line of stream with its line feed; the empty string at the
/// end of input; null for a null stream.
char* gen_fgetline(FILE* stream);
/// One of the GEN_ARCHIVE_ codes for what stream begins with (its position kept); a damaged
/// archive is reported with name.
int gen_archive_kind(FILE* stream, const char* name);
/// 1 when the next four bytes of stream are 0x7F "ELF" (its position kept), else 0.
int gen_iself(FILE* stream);
/// 0 after copying count bytes (negative: all) of from to to; -1 when from ends too soon, -2
/// when a write is short. An odd positive count skips one more input byte.
int gen_copy_stream_n(FILE* from, FILE* to, int64_t count);

/// The number of lines of the file (a last line without its line feed counts); 0 for an
/// empty file or one that cannot be opened.
int64_t gen_countlines(const char* path);
/// Bytes read from the start of the file into buffer, at most count; negative when it cannot
/// be opened or read.
int64_t gen_readfile_n(const char* path, void* buffer, uint64_t count);
/// A new text holding the whole file; a file that cannot be read, or is empty, ends the
/// process.
char* gen_slurp(const char* path);
/// gen_slurp with CR LF read as LF.
char* gen_slurp_text(const char* path);
/// 0 with a new text of the whole file in *text and its length in *length (when given); -1,
/// *text null and *length 0, when the file cannot be sized or read.
int gen_readfile(const char* path, char** text, int64_t* length);
/// A new string holding the first line of the file at path; null when it cannot be opened
/// or is empty.
char* gen_firstline(const char* path);
/// The first line of dir joined with a and b (either may be null), else a copy of dflt.
char* gen_firstline_in(const char* dir, const char* a, const char* b, const char* dflt);
/// A new null-terminated array of new copies of the words of text, their number in *count
/// (when given); null and 0 for a null text or one without words.
char** gen_splitwords(const char* text, int64_t* count);
/// gen_splitwords of the file's contents; null and 0 when it cannot be sized or read.
char** gen_splitfile(const char* path, int64_t* count);
/// Releases count entries of array and the array; null is ignored.
void gen_freewords(char** array, int64_t count);
/// 0 after appending the text formatted by the runtime's vfprintf to the file; -1 when it
/// cannot be opened or written.
int gen_appendf(const char* path, const char* format, ...);
/// 0 after copying the whole file to stream and flushing it; -1 when the file cannot be
/// opened or read, or stream not written.
int gen_copyfile_to_stream(const char* path, FILE* stream);
/// gen_copyfile_to_stream with CR LF read as LF.
int gen_copyfile_to_stream_text(const char* path, FILE* stream);
