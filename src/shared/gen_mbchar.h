// Character lengths and character boundaries in the current locale's multibyte encoding.
// Nothing here changes the locale unless a caller asks gen_setlocale to.
#pragma once

#include <cstdint>

/// What the numeric position functions return for a null text.
inline constexpr int32_t gen_mb_null_text = -0x10000000;

/// The cached longest character length: 8 until gen_setlocale sets a locale.
uint8_t gen_mb_cur_max();
/// setlocale's result; setting a locale also refreshes the cache (8 when setlocale fails).
char* gen_setlocale(int category, const char* locale);
/// 1 when bit 7 of byte is set, else 0.
int gen_mb_isleadbyte(unsigned char byte);
/// Bytes of the character at p: -1 for null, 0 at the NUL, 1 for a byte that starts no
/// valid character.
int gen_mblen(const char* p);

/// The character boundary that mode 0 (_last), 1 (_fit) or 2 (_over) finds for a limit of
/// limit bytes (any other mode: the end of the text); null for a null text.
/// position, count and length receive the byte offset, the characters before it and the
/// length of the character there; with stop_on_invalid the walk ends at an invalid sequence.
const char* gen_mbpos(const char* text, int32_t limit, int32_t mode, unsigned char stop_on_invalid,
                      int32_t* position, int32_t* count, int32_t* length);

/// Start of the last character lying wholly within the first limit bytes.
const char* gen_mbptr_last(const char* text, int32_t limit);
/// End of the longest run of whole characters within the first limit bytes.
const char* gen_mbptr_fit(const char* text, int32_t limit);
/// First character boundary beyond byte limit, or the end of the text.
const char* gen_mbptr_over(const char* text, int32_t limit);
/// Byte offset of gen_mbptr_last; gen_mb_null_text for null.
int32_t gen_mboff_last(const char* text, int32_t limit);
/// Byte offset of gen_mbptr_fit; gen_mb_null_text for null.
int32_t gen_mboff_fit(const char* text, int32_t limit);
/// Byte offset of gen_mbptr_over; gen_mb_null_text for null.
int32_t gen_mboff_over(const char* text, int32_t limit);
/// Characters before gen_mbptr_last; gen_mb_null_text for null.
int32_t gen_mbcount_last(const char* text, int32_t limit);
/// Characters before gen_mbptr_fit; gen_mb_null_text for null.
int32_t gen_mbcount_fit(const char* text, int32_t limit);
/// Characters before gen_mbptr_over; gen_mb_null_text for null.
int32_t gen_mbcount_over(const char* text, int32_t limit);
/// Length of the character at gen_mbptr_last; gen_mb_null_text for null.
int32_t gen_mbclen_last(const char* text, int32_t limit);
/// Length of the character at gen_mbptr_fit; gen_mb_null_text for null.
int32_t gen_mbclen_fit(const char* text, int32_t limit);
/// Length of the character at gen_mbptr_over; gen_mb_null_text for null.
int32_t gen_mbclen_over(const char* text, int32_t limit);

/// Number of 16-bit units before the terminating 0; 0 for null.
int32_t gen_wcslen16(const char16_t* text);
/// A new text with the characters of text in reverse order; null for a null or empty text
/// or one that does not convert.
char* gen_mbreverse(const char* text);
