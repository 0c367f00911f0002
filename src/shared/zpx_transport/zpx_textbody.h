// Text message bodies: blank-separated tokens, fields written name:value, hexadecimal numbers,
// quoted strings with backslash escapes, records in braces and counted arrays in brackets.
// The writers and readers are members of ZPXMessage and ZPXReceivedMessage (zpx_packet.h);
// these are the plain scans under them. Blanks are spaces only. Every scan takes a
// NUL-terminated text and stops at its NUL.
#pragma once

#include <cstdint>

#include "shared/zpx_transport/zpx_packet.h"

/// The position after the leading blanks of text.
inline const char* zpx_skip_spaces(const char* text) {
  while (*text == ' ') ++text;
  return text;
}
/// The position after the next ':' and the blanks after it; the NUL when there is no colon.
const char* zpx_skip_past_colon(const char* text);
/// The position after the value that starts at p (word, string, record, array, optionally led
/// by a "(count)") and the blanks after it; never beyond the NUL.
const char* zpx_skip_text_value(const char* p);
/// Bytes the number writers may store at out: the longest token and the ends of the words
/// they store.
inline constexpr int32_t ZPX_TEXT_NUMBER_ROOM = 20;
/// Writes the 32-bit number token ("0x%x ") at out and returns its length; the bytes after
/// it, within ZPX_TEXT_NUMBER_ROOM, are left unchanged or set to 0.
int zpx_format_text_num(char* out, uint32_t value);
/// The same for the 64-bit token ("0x%x%08x ": the high word, then the low word in eight
/// digits).
int zpx_format_text_lnum(char* out, uint64_t value);
/// The number at *p (blanks, an optional sign, "0x" hexadecimal or decimal digits), wrapping
/// at 32 bits; *p moves to the first character that is not a digit.
uint32_t zpx_parse_text_num(const char** p);
/// The same in 64 bits.
uint64_t zpx_parse_text_lnum(const char** p);
/// A new copy of the quoted string at quote (its first character), escapes undone; *end
/// receives the position after the closing quote, or the NUL that ended it.
char* zpx_decode_text_string(const char* quote, const char** end);
