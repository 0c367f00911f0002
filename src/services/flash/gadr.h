// Target addresses: two 32-bit words read under one process-wide address mode, with
// construction, texts, validation, alignment, arithmetic, comparisons and ranges.
#pragma once

#include <cstdint>

/// A target address; lo lies first, so the pair is one little-endian 64-bit number.
struct gadr {
  uint32_t lo;
  uint32_t hi;
};

/// Address modes; any other value behaves as GADR_MODE_64BIT unless an operation names it.
enum : int {
  GADR_MODE_16BIT = 0,
  GADR_MODE_16BIT_16SEG = 1,
  GADR_MODE_32BIT = 2,
  GADR_MODE_64BIT = 3,
};

/// The process-wide address mode, GADR_MODE_32BIT at load.
extern int32_t gadr_mode;

// ---- Mode, names and encodings ----

/// The previous mode; stores mode when it differs, without checking it.
int gadr_set_mode(int mode);
/// The current mode.
int gadr_get_mode();
/// True when the mode is 0.
bool gadr_mode_is_16bit();
/// True when the mode is 1.
bool gadr_mode_is_16bit_16seg();
/// True when the mode is 2.
bool gadr_mode_is_32bit();
/// True when the mode is 3.
bool gadr_mode_is_64bit();

/// The mode's name; "unknown" with an error for a mode outside 0 to 3.
const char* adr_name_from_mode(int mode);
/// The mode of that address and segment size in bytes; 2 with an error for other sizes.
int gadr_get_mode_for_adr_byte_size(int adr_bytes, int seg_bytes);
/// The mode's encoding byte (2, 66, 4, 8); 4 with an error for a mode outside 0 to 3.
uint8_t gadr_encoding_from_mode(int mode);
/// The mode of the low byte of encoding; 2 with an error for an unknown encoding.
int gadr_mode_from_encoding(int encoding);

// ---- Construction and conversion (independent of the mode) ----

/// dst, holding both words of src.
gadr* gadr_copy(gadr* dst, const gadr* src);
/// dst, holding n in lo and 0 in hi.
gadr* gadr_from_u32(gadr* dst, uint32_t n);
/// dst, holding the low half of n in lo and the high half in hi.
gadr* gadr_from_u64(gadr* dst, uint64_t n);
/// dst, both words 0.
gadr* gadr_zero(gadr* dst);
/// dst, the no-address value (both words all ones).
gadr* gadr_set_none(gadr* dst);
/// hi * 2^32 + lo.
uint64_t gadr_to_u64(const gadr* a);

/// True when a is the no-address value of the current mode.
bool gadr_is_none(const gadr* a);
/// True when a is not the no-address value of the current mode.
bool gadr_is_valid(const gadr* a);

// ---- Parsing ----

/// The position after the number read into dst; null (and dst no address) for a null text.
const char* gadr_parse(gadr* dst, const char* text, char separator);
/// The position after the hexadecimal address of up to 16 digits read into lo and hi.
const char* gadr_scan_hex(const char* text, uint32_t* lo, uint32_t* hi);
/// The position after the address read and divided by scale as the mode allows.
const char* gadr_scan(const char* text, unsigned scale, gadr* dst);
/// True when gadr_scan at *cursor moved it; *cursor gets the new position.
bool gadr_scan_advance(const char** cursor, unsigned scale, gadr* dst);

// ---- Formatting (lower-case hexadecimal) ----

/// Size of a buffer that holds any gadr_format text and its terminator.
constexpr int GADR_FORMAT_SIZE = 20;

/// Writes a as hexadecimal of width bytes (0: natural) into buffer (GADR_FORMAT_SIZE bytes);
/// a NUL separator puts nothing between the words.
void gadr_format(const gadr* a, char* buffer, int width, char separator);
/// A new 56-byte text of gadr_format without separator; release it through gen_free_hook.
char* gadr_format_new(const gadr* a, int width);
/// gadr_format into a scratch buffer, valid until the scratch ring reuses it.
char* gadr_format_tmp(const gadr* a, int width, char separator);
/// "0x0" for a zero address at width 0, otherwise gadr_format_tmp.
const char* gadr_hex_str(const gadr* a, int width, char separator);
/// The address as the mode prints it, at full width, in a scratch buffer.
char* gadr_to_str(const gadr* a);
/// The address as the mode prints it, without leading zeros, in a scratch buffer.
char* gadr_to_short_str(const gadr* a);

// ---- Validation and alignment ----

/// True when a fits the mode; otherwise clears hi, warns when report is set, and is false.
bool gadr_validate(gadr* a, bool report);
/// a rounded up to a multiple of alignment (warning when it is not a power of two).
gadr* gadr_align_up(gadr* a, int alignment);
/// a rounded down to a multiple of alignment.
gadr* gadr_align_down(gadr* a, unsigned alignment);

// ---- Predicates and comparisons ----

/// True when the part of a that the mode compares is 0.
bool gadr_is_zero(const gadr* a);
/// The negation of gadr_is_zero.
bool gadr_is_nonzero(const gadr* a);
/// True when a is 0 or all ones in the mode's terms.
bool gadr_is_zero_or_none(const gadr* a);
/// True when a is neither 0 nor all ones in the mode's terms.
bool gadr_is_usable(const gadr* a);

/// -1, 0 or 1: the unsigned order of a and b in the mode's terms.
int gadr_compare(const gadr* a, const gadr* b);
/// True when a < b in the mode's terms.
bool gadr_lt(const gadr* a, const gadr* b);
/// True when a <= b in the mode's terms.
bool gadr_le(const gadr* a, const gadr* b);
/// True when a = b in the mode's terms.
bool gadr_eq(const gadr* a, const gadr* b);
/// True when a != b in the mode's terms.
bool gadr_ne(const gadr* a, const gadr* b);
/// -1, 0 or 1: the order of a against n.
int gadr_compare_u64(const gadr* a, uint64_t n);
/// -1, 0 or 1: the order of a against n; 1 for a 64-bit address above 32 bits.
int gadr_compare_u32(const gadr* a, uint32_t n);
/// True when a < n.
bool gadr_lt_u32(const gadr* a, uint32_t n);
/// True when a <= n.
bool gadr_le_u32(const gadr* a, uint32_t n);

/// True when a is at or before b, allowing one wrap past the top of the address space.
bool gadr_cmp_le_wrap(const gadr* a, const gadr* b);
/// gadr_cmp_le_wrap.
bool gadr_le_wrap(const gadr* a, const gadr* b);
/// The negation of gadr_cmp_le_wrap.
bool gadr_gt_wrap(const gadr* a, const gadr* b);

// ---- Arithmetic (wrapping at the mode's width) ----

/// dst = a + b.
gadr* gadr_add(gadr* dst, const gadr* a, const gadr* b);
/// a += b; the segment and hi stay in the narrow modes.
gadr* gadr_add_to(gadr* a, const gadr* b);
/// dst = a + n.
gadr* gadr_add_int(gadr* dst, const gadr* a, int n);
/// a += n.
gadr* gadr_add_int_to(gadr* a, int n);
/// dst = a + n.
gadr* gadr_add_u64(gadr* dst, const gadr* a, uint64_t n);
/// a += n.
gadr* gadr_add_u64_to(gadr* a, uint64_t n);
/// a after gadr_add_to when a is valid; null (a unchanged) for the no-address value.
gadr* gadr_add_to_valid(gadr* a, const gadr* b);
/// a after gadr_add_int_to when a is valid; null (a unchanged) for the no-address value.
gadr* gadr_add_int_to_valid(gadr* a, int n);
/// dst = a - b.
gadr* gadr_sub(gadr* dst, const gadr* a, const gadr* b);
/// a -= b; hi (and in mode 0 the segment) is cleared in the narrow modes.
gadr* gadr_sub_from(gadr* a, const gadr* b);
/// dst = a - n.
gadr* gadr_sub_int(gadr* dst, const gadr* a, int n);
/// a -= n.
gadr* gadr_sub_int_from(gadr* a, int n);
/// dst = a - n.
gadr* gadr_sub_u64(gadr* dst, const gadr* a, uint64_t n);
/// a -= n.
gadr* gadr_sub_u64_from(gadr* a, uint64_t n);
/// a - b as a signed number of the offset or low-word width.
int64_t gadr_diff(const gadr* a, const gadr* b);
/// a - b at the mode's full width.
int64_t gadr_diff64(const gadr* a, const gadr* b);

/// a multiplied by a power-of-two factor in the mode's terms; factor 0 or 1 changes nothing.
gadr* gadr_mul_pow2(gadr* a, unsigned factor);
/// a divided by a power-of-two factor in the mode's terms; factor 0 or 1 changes nothing.
gadr* gadr_div_pow2(gadr* a, unsigned factor);
/// a shifted left by n bits through gadr_mul_pow2.
gadr* gadr_shift_left(gadr* a, int n);
/// a shifted right by n bits through gadr_div_pow2.
gadr* gadr_shift_right(gadr* a, int n);

/// a with both words ANDed with b's.
gadr* gadr_and(gadr* a, const gadr* b);
/// a with both words ORed with b's.
gadr* gadr_or(gadr* a, const gadr* b);
/// a with lo ANDed with mask.
gadr* gadr_and_u32(gadr* a, uint32_t mask);
/// a with lo ORed with value.
gadr* gadr_or_u32(gadr* a, uint32_t value);
/// a with bit 31 of lo copied into hi when the mode is 64-bit and hi is 0.
gadr* gadr_sign_extend(gadr* a);

// ---- Minimum, maximum and ranges ----

/// dst = the smaller of a and b.
gadr* gadr_min(gadr* dst, const gadr* a, const gadr* b);
/// dst = the larger of a and b.
gadr* gadr_max(gadr* dst, const gadr* a, const gadr* b);
/// a when it is below b, else b.
const gadr* gadr_min_of(const gadr* a, const gadr* b);
/// The larger of a and b; on a tie b in modes 0 to 2, a otherwise.
const gadr* gadr_max_of(const gadr* a, const gadr* b);
/// Reports "gadr: unimplemented 16bit case" as an error.
void gadr_unimplemented_16bit();
/// Reports "gadr: invalid range" as a warning.
void gadr_invalid_range();

/// -1, 0 or 1: x below, inside or above [start, end) at 16 bits.
int gadr_range_pos16(uint16_t x, uint16_t start, uint16_t end);
/// -1, 0 or 1: x below, inside or above [start, end) at 32 bits.
int gadr_range_pos32(uint32_t x, uint32_t start, uint32_t end);
/// -1, 0 or 1: x below, inside or above [start, end) at 64 bits.
int gadr_range_pos64(const gadr* x, const gadr* start, const gadr* end);
/// -1, 0 or 1: x against [start, end) at the mode's width.
int gadr_range_pos(const gadr* x, const gadr* start, const gadr* end);
/// -1, 0 or 1: x against [start, end) given as 32-bit numbers.
int gadr_range_pos_u32(const gadr* x, uint32_t start, uint32_t end);
/// -1, 0 or 1: x against [start, start + length).
int gadr_range_pos_len(const gadr* x, const gadr* start, int length);
/// -1, 0 or 1: x against [start, start + length).
int gadr_range_pos_len64(const gadr* x, const gadr* start, uint64_t length);
/// -1, 0 or 1: x against [start, start + length) with a 32-bit start.
int gadr_range_pos_u32_len(const gadr* x, uint32_t start, int length);
/// True when x lies in [start, end).
bool gadr_in_range(const gadr* x, const gadr* start, const gadr* end);
/// True when x lies below [start, end).
bool gadr_below_range(const gadr* x, const gadr* start, const gadr* end);
/// True when x lies above [start, end).
bool gadr_above_range(const gadr* x, const gadr* start, const gadr* end);

// ---- Value operations (on copies) ----

/// The old value of a; a is increased by 1.
gadr gadr_post_inc(gadr& a);
/// The old value of a; a is decreased by 1.
gadr gadr_post_dec(gadr& a);
/// a + b by gadr_add_to.
gadr gadr_plus(const gadr& a, const gadr& b);
/// a - b by gadr_sub_from.
gadr gadr_minus(const gadr& a, const gadr& b);
/// a + n, n sign-extended.
gadr gadr_plus_int(const gadr& a, int n);
/// a - n, n sign-extended.
gadr gadr_minus_int(const gadr& a, int n);
/// a + n, n zero-extended.
gadr gadr_plus_uint(const gadr& a, unsigned n);
/// a - n, n zero-extended.
gadr gadr_minus_uint(const gadr& a, unsigned n);
/// a + n over the full 64 bits in every mode.
gadr gadr_plus_u64(const gadr& a, uint64_t n);
/// a - n over the full 64 bits in every mode.
gadr gadr_minus_u64(const gadr& a, uint64_t n);
/// a + n over the full 64 bits in every mode.
gadr gadr_plus_i64(const gadr& a, int64_t n);
/// a - n over the full 64 bits in every mode.
gadr gadr_minus_i64(const gadr& a, int64_t n);
/// a with lo ANDed with mask.
gadr gadr_masked(const gadr& a, uint32_t mask);
/// a shifted right by n bits.
gadr gadr_shifted_right(const gadr& a, int n);
/// a shifted left by n bits.
gadr gadr_shifted_left(const gadr& a, int n);
