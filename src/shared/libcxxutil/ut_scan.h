// Lexical classes of the configuration language: blanks, words, identifiers, numbers, quoted
// literals and trailing comments, and the backslash escapes of string literals.
// Scanners take a NUL-terminated text and return a position in that same text, valid while
// the text is unchanged; they never read past its NUL. A text that does not begin with the
// class a scanner looks for gives back its own start. New strings come from gen_calloc_hook
// and are released with gen_free_hook. Letters and digits are the ASCII ones.
#pragma once

#include <cstdint>

// ---- Blanks, words and identifiers ----

/// The first character of text that is neither a blank nor a tab.
char* ut_skip_blanks(const char* text);
/// One past the last character of text that is neither a blank nor a tab; text when there is
/// none.
char* ut_trim_end(const char* text);

/// True for a letter, a digit, '_' or the double quote.
bool ut_is_word_char(int c);
/// The end of the word at text: a run of letters, digits, '_' and '/', or for a double-quoted
/// word the position after its closing quote (or the NUL or line feed that ends it first).
char* ut_scan_word(const char* text);
/// The word of ut_scan_word as a new string without its quotes; *end (when end is not null)
/// receives where the word ends.
char* ut_copy_word(const char* text, char** end);

/// True for a letter or '_'.
bool ut_is_ident_start(int c);
/// The end of the identifier at text (a letter or '_', then letters, digits and '_').
char* ut_scan_ident(const char* text);
/// The identifier at text as a new string (empty when there is none); *end receives its end.
char* ut_copy_ident(const char* text, char** end);

// ---- Numbers ----
// Read by gen_strtoull, so its rules hold: leading white space and a sign are taken, a
// value beyond 64 bits gives all ones with errno ERANGE, and "0x" without a digit after it
// reads nothing.

/// True for '0' to '9'.
bool ut_is_digit(int c);
/// The end of the number that gen_strtoull reads at text with base 0.
char* ut_scan_number(const char* text);
/// The value of the base-0 number at text; *end receives its end.
uint64_t ut_parse_number(const char* text, char** end);
/// The end of the number that gen_strtoull reads at text with base 16.
char* ut_scan_hex_number(const char* text);
/// The value of the base-16 number at text; *end receives its end.
uint64_t ut_parse_hex_number(const char* text, char** end);
/// The end of the base-0 number at text and of one 'K', 'M' or 'G' right after it.
char* ut_scan_sized_number(const char* text);
/// The base-0 number at text times 2^10, 2^20 or 2^30 for a following 'K', 'M' or 'G',
/// which is consumed; a product beyond 64 bits gives all ones with errno ERANGE.
uint64_t ut_parse_sized_number(const char* text, char** end);

// ---- Quoted literals and comments ----
// Inside a quoted part a character of two or more bytes in the current locale is one
// character, so a later byte of it that equals a backslash escapes nothing.

/// True for the double quote.
bool ut_is_quote(int c);
/// The position after the closing quote of the string literal at text, a backslash making the
/// next character ordinary; the NUL for an unterminated literal; text when text does not
/// begin with the double quote.
char* ut_skip_c_string(const char* text);
/// Where a comment begins: the first '#' outside double-quoted and apostrophe-quoted parts,
/// moved back over the blanks and tabs before it; the end of the text when there is none.
char* ut_find_comment(const char* text);

/// The letter written after a backslash for character c, or 0 when c is written as it is.
char ut_escape_letter(int c);
/// Decodes the literal at quoted (its first character is skipped as the opening quote) into
/// destination, up to the closing quote or the NUL, and terminates it; destination may be
/// quoted itself, and needs at most strlen(quoted) + 1 bytes. Returns destination.
char* ut_unquote_c_string(char* destination, const char* quoted);
/// Null (with *end = quoted) when quoted does not begin with the double quote; else a new
/// zeroed block of ut_skip_c_string(quoted) - quoted bytes holding the decoded literal, *end
/// receiving that end.
char* ut_unquote_c_string_dup(const char* quoted, char** end);
/// Null for null; else a new string: a double quote, text with escapes, a double quote.
char* ut_quote_c_string(const char* text);
