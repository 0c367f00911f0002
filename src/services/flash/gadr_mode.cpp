// The address mode, its names and encodings, construction, the no-address tests,
// validation and alignment.
#include "services/flash/gadr.h"
#include "services/flash/gadr_internal.h"
#include "services/flash/gadr_testing.h"
#include "shared/genout.h"

using namespace gadr_detail;

// The operations read this at each call, so changing the mode also changes how addresses already
// stored are interpreted. constinit gives it its value before any dynamic initialiser runs.
constinit int32_t gadr_mode = GADR_MODE_32BIT;

namespace {

struct ModeRow {
  const char* name;
  uint8_t encoding;
};

// Rows are indexed by the mode number, so their order must follow the enum; the assertion below
// checks only their count.
constexpr ModeRow kModeRows[] = {
    {.name = "16bit", .encoding = 0x02},
    {.name = "16bit-16seg", .encoding = 0x42},
    {.name = "32bit", .encoding = 0x04},
    {.name = "64bit", .encoding = 0x08},
};
static_assert(sizeof kModeRows / sizeof kModeRows[0] == GADR_MODE_64BIT + 1);

bool is_table_mode(int mode) { return mode >= GADR_MODE_16BIT && mode <= GADR_MODE_64BIT; }

/// The text of an invalid address in the current mode.
const char* invalid_format_text() {
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
      return "gadr: invalid 16bit address format";
    case GADR_MODE_16BIT_16SEG:
      return "gadr: invalid 16bit_16seg address format";
    // fits_mode accepts every address in mode 3, so of the four named modes only the 32-bit one
    // brings a rejected address here.
    default:
      return "gadr: invalid 32bit address format";
  }
}

/// True when a fits the current mode (the all-ones value aside).
bool fits_mode(const gadr* a) {
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
      // With hi at 0, 0x00002345 and 0xFFFFFFFF fit, while 0x00012345 does not because its segment
      // is 1.
      return a->hi == 0 && (segment_of(a) == 0 || a->lo == kAllOnes);
    case GADR_MODE_16BIT_16SEG:
    case GADR_MODE_32BIT:
      return a->hi == 0;
    default:
      return true;
  }
}

}  // namespace

void gadr_reset_for_testing() { gadr_mode = GADR_MODE_32BIT; }

int gadr_set_mode(int mode) {
  // Handing back the old mode lets a caller switch for a while and restore it with a second call.
  const int previous = gadr_mode;
  if (mode != previous) gadr_mode = mode;
  return previous;
}

int gadr_get_mode() { return gadr_mode; }
bool gadr_mode_is_16bit() { return gadr_mode == GADR_MODE_16BIT; }
bool gadr_mode_is_16bit_16seg() { return gadr_mode == GADR_MODE_16BIT_16SEG; }
bool gadr_mode_is_32bit() { return gadr_mode == GADR_MODE_32BIT; }
bool gadr_mode_is_64bit() { return gadr_mode == GADR_MODE_64BIT; }

const char* adr_name_from_mode(int mode) {
  if (is_table_mode(mode)) return kModeRows[mode].name;
  gen_error("[adr_name_from_mode]: unknown mode!");
  return "unknown";
}

int gadr_get_mode_for_adr_byte_size(int adr_bytes, int seg_bytes) {
  // A segment size is accepted only beside a 2-byte address: (2, 2) gives mode 1, while (4, 2)
  // ends in the error.
  if (seg_bytes == 0) {
    if (adr_bytes == 2) return GADR_MODE_16BIT;
    if (adr_bytes == 4) return GADR_MODE_32BIT;
    if (adr_bytes == 8) return GADR_MODE_64BIT;
  } else if (seg_bytes == 2 && adr_bytes == 2) {
    return GADR_MODE_16BIT_16SEG;
  }
  gen_error("[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
  return GADR_MODE_32BIT;
}

uint8_t gadr_encoding_from_mode(int mode) {
  if (is_table_mode(mode)) return kModeRows[mode].encoding;
  gen_error("[gadr_encoding_from_mode]: unknown mode!");
  return kModeRows[GADR_MODE_32BIT].encoding;
}

int gadr_mode_from_encoding(int encoding) {
  // Higher bits are ignored: 0x142 is looked up as 0x42 and gives mode 1.
  const unsigned byte = static_cast<unsigned>(encoding) & 0xFFu;
  for (int mode = GADR_MODE_16BIT; mode <= GADR_MODE_64BIT; ++mode) {
    if (kModeRows[mode].encoding == byte) return mode;
  }
  gen_error("[gadr_mode_from_encoding]: unknown mode!");
  return GADR_MODE_32BIT;
}

gadr* gadr_copy(gadr* dst, const gadr* src) {
  *dst = *src;
  return dst;
}

gadr* gadr_from_u32(gadr* dst, uint32_t n) {
  dst->lo = n;
  dst->hi = 0;
  return dst;
}

gadr* gadr_from_u64(gadr* dst, uint64_t n) { return set_full(dst, n); }

gadr* gadr_zero(gadr* dst) { return gadr_from_u32(dst, 0); }

// Filling both words makes the value pass gadr_is_none in every mode, whichever part that mode
// looks at.
gadr* gadr_set_none(gadr* dst) {
  dst->lo = kAllOnes;
  dst->hi = kAllOnes;
  return dst;
}

uint64_t gadr_to_u64(const gadr* a) { return full_of(a); }

bool gadr_is_none(const gadr* a) {
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
    case GADR_MODE_16BIT_16SEG:
      // The segment does not matter, so 0x1234FFFF is also no address in these modes.
      return offset_of(a) == kOffsetMask;
    case GADR_MODE_32BIT:
      return a->lo == kAllOnes;
    default:
      return a->lo == kAllOnes && a->hi == kAllOnes;
  }
}

bool gadr_is_valid(const gadr* a) { return !gadr_is_none(a); }

bool gadr_validate(gadr* a, bool report) {
  // This must come before fits_mode, which would reject the no-address value in modes 0 to 2 for
  // its non-zero hi.
  if (a->lo == kAllOnes && a->hi == kAllOnes) return true;
  if (fits_mode(a)) return true;
  if (report) gen_warning("%s", invalid_format_text());
  // A 16-bit address with a segment half keeps it: only the high word is known to be junk.
  a->hi = 0;
  return false;
}

gadr* gadr_align_up(gadr* a, int alignment) {
  // Without this exit, alignment 0 would give a mask of 0 and clear lo, and the no-address value
  // would wrap round to a low address.
  if (alignment == 0 || gadr_is_none(a)) return a;
  // Unsigned from here on: the mask -alignment of a negative or extreme int stays defined.
  const uint32_t align = static_cast<uint32_t>(alignment);
  if ((align & (align - 1)) != 0) gen_warning("gadr_align_up: expected alignment to be power of 2");
  // For alignment 16 the mask is 0xFFFFFFF0, so 0x1234 becomes 0x1243 after adding 15 and then
  // 0x1240.
  const uint32_t mask = 0u - align;
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
    case GADR_MODE_16BIT_16SEG:
      // A carry out of the offset is dropped and the segment stays: offset 0xFFF8 aligned to 16
      // becomes 0.
      a->lo = with_offset(a->lo, (offset_of(a) + align - 1) & mask);
      break;
    case GADR_MODE_32BIT:
      a->lo = (a->lo + align - 1) & mask;
      break;
    default:
      // The 64-bit sum carries into hi before lo is masked: 0xFFFFFFF8 aligned to 16 gives lo 0
      // and hi 1.
      gadr_add_int_to(a, static_cast<int>(align - 1));
      a->lo &= mask;
      break;
  }
  return a;
}

gadr* gadr_align_down(gadr* a, unsigned alignment) {
  // The zero test also guards the divisions below.
  if (alignment == 0 || gadr_is_none(a)) return a;
  switch (gadr_mode) {
    case GADR_MODE_16BIT:
    case GADR_MODE_16BIT_16SEG:
      a->lo = with_offset(a->lo, offset_of(a) / alignment * alignment);
      break;
    default:
      // hi needs no change for a power-of-two alignment, because 2^32 is a multiple of it.
      a->lo = a->lo / alignment * alignment;
      break;
  }
  return a;
}
