// The library's what-strings, its build-information table and the version numbers and
// texts read from the product stamp.
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "gen_printf.h"
#include "indconfig.h"
#include "indconfig_testing.h"
#include "indgen.h"

namespace {

// Holds the product's identification stamps and build table in fixed-size writable fields, and
// derives version numbers, version texts and a sequence number. The vstamp functions hand out
// pointers into the stamps, and the parser reads the product text once and caches its numbers for
// the gen_ functions. Callers must not release the returned texts. The caches are plain globals
// without locking.
constexpr size_t stamp_size = 384;
// The stamp size less the four marker bytes, so that default byte k lines up with stamp byte k +
// 4.
constexpr size_t default_size = 380;
constexpr size_t marker_length = 4;  // "@(#)"

template <size_t Size>
using Field = std::array<char, Size>;

// Text, blanks up to the last byte, and a terminating NUL: a release tool overwrites the
// field in place, so its size never depends on the text.
template <size_t Size>
consteval Field<Size> padded(std::initializer_list<const char*> parts) {
  Field<Size> field{};
  size_t at = 0;
  // Text that does not fit is cut so that the last byte stays free for the NUL: a 384-byte field
  // holds at most 383 characters.
  for (const char* part : parts) {
    for (const char* c = part; *c != '\0' && at + 1 < Size; ++c) field[at++] = *c;
  }
  while (at + 1 < Size) field[at++] = ' ';
  field[Size - 1] = '\0';
  return field;
}

// Days from 1970-01-01 to a civil date.
consteval int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end. For 1970-01-01 y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

consteval int64_t digits(const char* text, int count) {
  int64_t value = 0;
  // A blank counts as 0 because __DATE__ pads days below 10 with a space: " 7" gives 7.
  for (int i = 0; i < count; ++i) value = value * 10 + (text[i] == ' ' ? 0 : text[i] - '0');
  return value;
}

// The compiler's "Mmm dd yyyy" and "hh:mm:ss" as Unix seconds.
consteval uint32_t build_time() {
  constexpr const char* date = __DATE__;
  constexpr const char* time = __TIME__;
  constexpr const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t month = 1;
  while (std::string_view(months + 3 * (month - 1), 3) != std::string_view(date, 3)) ++month;
  // The date and time are used as the compiler gives them, with no time-zone correction.
  const int64_t days = days_from_civil(digits(date + 7, 4), month, digits(date + 4, 2));
  return static_cast<uint32_t>(days * 86400 + digits(time, 2) * 3600 +
                               digits(time + 3, 2) * 60 + digits(time + 6, 2));
}

// Word i lies big-endian at bytes 36 - 4i to 39 - 4i.
consteval std::array<unsigned char, 40> build_table() {
  std::array<unsigned char, 40> table{};
  // Words 0 and 6 both receive the build time, at bytes 36 to 39 and 12 to 15; the other words
  // stay 0.
  for (int word : {0, 6}) {
    const uint32_t value = build_time();
    for (int b = 0; b < 4; ++b) {
      table[static_cast<size_t>(36 - 4 * word + b)] =
          static_cast<unsigned char>(value >> (24 - 8 * b));
    }
  }
  return table;
}

// Writable, so that reads see what a release tool wrote into the file.
constinit Field<stamp_size> product_stamp =
    padded<stamp_size>({"@(#)", "Norvale, ", "6.6.4", " ", "Vaskor"});
constinit Field<stamp_size> customer_stamp =
    padded<stamp_size>({"@(#)", "[Customer version stamp space]"});
constinit Field<stamp_size> directory_stamp =
    padded<stamp_size>({"@(#)", "[Directory] ", __FILE__});
constinit Field<stamp_size> vcinfo_stamp =
    padded<stamp_size>({"@(#)", "[VCInfo] ", "unknown@0 (built by unknown)"});
constinit std::array<unsigned char, 40> build_info = build_table();

constexpr Field<default_size> product_default =
    padded<default_size>({"Norvale, Version 6.6p Vaskor"});
constexpr Field<default_size> customer_default =
    padded<default_size>({"[Customer version stamp space]"});
constexpr Field<default_size> directory_default = padded<default_size>({"[Directory]"});
constexpr Field<default_size> vcinfo_default = padded<default_size>({"[VCInfo]"});

struct Version {
  int32_t major;
  int32_t minor;
  int32_t patch;
};

// A major number above 0 marks the numbers as parsed.
constinit Version version = {};
// -1 means not yet determined.
constinit int32_t sequence = -1;
// Shared by the gen_getversiontext calls that build a text, so each of them overwrites the
// previous result.
constinit char version_text[160];

constexpr int32_t unparsed_major = 7;

// The offset of the version number: after the maker's name and its ", ".
int32_t version_offset() {
  const char* text = product_stamp.data() + marker_length;
  const char* comma = std::strstr(text, ", ");
  // For "@(#)Norvale, 6.6.4" the comma is at 11 and the result 13; without ", " it is 4, just past
  // the marker. It is computed on each call because the stamp can be rewritten with another
  // maker's name.
  return static_cast<int32_t>((comma != nullptr ? comma + 2 : text) - product_stamp.data());
}

const char* stamp_kind(const Field<stamp_size>& stamp, const Field<default_size>& dflt,
                       int32_t kind) {
  if (kind == 1) return stamp.data() + marker_length;
  if (kind == 3) return vstamp_patched_text(stamp.data(), dflt.data(), marker_length);
  // Kind 2 has no special form for these stamps and yields the whole text, marker included.
  return stamp.data();
}

void cut_trailing_blanks(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  text[length] = '\0';
}

}  // namespace

const char* vstamp_product(int32_t kind) {
  switch (kind) {
    case 1:
      return product_stamp.data() + marker_length;
    case 2:
      return product_stamp.data() + version_offset();
    case 3:
      return vstamp_patched_text(product_stamp.data(), product_default.data(), version_offset());
    default:
      return product_stamp.data();
  }
}

const char* vstamp_customer(int32_t kind) {
  return stamp_kind(customer_stamp, customer_default, kind);
}

const char* vstamp_directory(int32_t kind) {
  return stamp_kind(directory_stamp, directory_default, kind);
}

const char* vstamp_vcinfo(int32_t kind) { return stamp_kind(vcinfo_stamp, vcinfo_default, kind); }

const char* vstamp_patched_text(const char* stamp, const char* dflt, int32_t skip) {
  for (size_t k = 0; k + 1 < default_size; ++k) {
    const char s = stamp[k + marker_length];
    // Byte k of the default is compared with the stamp byte after the marker. "[VCInfo] unknown@0"
    // matches "[VCInfo]" and its first blank, then differs at 'u', so the stamp text is returned;
    // the untouched customer stamp matches throughout and gives null.
    if (s == dflt[k]) continue;
    if (s != '\0') return stamp + skip;
    // The stamp ends here: unchanged when the default goes on only with padding.
    const char d = dflt[k + marker_length];
    return d == ' ' || d == '\0' ? nullptr : stamp + skip;
  }
  return nullptr;
}

uint32_t vstamp_buildinfo_word(int32_t i) {
  // Ten words fill the 40 bytes; any other index yields all ones.
  if (i < 0 || i > 9) return 0xFFFFFFFFu;
  const unsigned char* bytes = build_info.data() + (36 - 4 * i);
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

void vstamp_nop() {}

// Includes the "@(#)" marker and the trailing blanks.
const char* gen_whatstring() { return vstamp_product(0); }

int gen_parseversion() {
  // A stored fallback also counts as parsed, so only the call that did the parsing can return 0.
  if (version.major > 0) return 1;
  const char* text = vstamp_product(2);
  while (text != nullptr && *text != '\0' && !(*text >= '0' && *text <= '9')) ++text;
  if (text == nullptr || *text == '\0') {
    version.major = unparsed_major;
    return 0;
  }
  char* end = nullptr;
  // Base 0 follows the C prefixes: a component written 010 is read as octal 8.
  version.major = gen_strtoi(text, &end, 0);
  if (version.major == 0) {
    version.major = unparsed_major;
    return 0;
  }
  // Parsing stops at the first missing dot and leaves the remaining numbers 0: "6.6p" gives 6, 6,
  // 0, and "6.6.4 Vaskor" gives 6, 6, 4.
  if (*end != '.') return 1;
  version.minor = gen_strtoi(end + 1, &end, 0);
  if (*end == '\0' && version.minor < 0) {
    version.minor = 0;
    return 1;
  }
  if (*end != '.') return 1;
  version.patch = gen_strtoi(end + 1, &end, 0);
  // A number too large for 32 bits comes back as all ones, which is -1 here.
  if (version.patch < 0) {
    version.patch = 0;
    return 0;
  }
  return 1;
}

int32_t gen_getversion(int32_t* minor, int32_t* patch) {
  // The result can be ignored, since a failed parse has already stored usable numbers.
  gen_parseversion();
  if (minor != nullptr) *minor = version.minor;
  if (patch != nullptr) *patch = version.patch;
  return version.major;
}

int32_t gen_getmajorversion() { return gen_getversion(nullptr, nullptr); }

const char* gen_getversiontext(unsigned char short_form) {
  const char* text = vstamp_product(2);
  if (text != nullptr && !gen_isblankstr(text)) {
    // The long form points straight into the stamp, so its padding blanks are still there.
    if (!short_form) return text;
    if (gen_strncasecmp(text, "Version ", 8) == 0) {
      // Only the copy may be trimmed, as the stamp must keep its size. "Version 6.6p Vaskor"
      // becomes "V6.6p Vaskor"; the precision keeps the text well within the buffer.
      gen_snprintf(version_text, sizeof version_text, "V%.120s", text + 8);
      cut_trailing_blanks(version_text);
      return version_text;
    }
  }
  // Reached for a blank stamp, or for a short form not starting with "Version ": "6.6.4 Vaskor"
  // gives "V6.6.4", and a patch number of 0 is left out, as in "V6.6".
  gen_parseversion();
  const char* prefix = short_form ? "V" : "Version ";
  if (version.patch != 0) {
    gen_snprintf(version_text, sizeof version_text, "%s%d.%d.%d", prefix, version.major,
                 version.minor, version.patch);
  } else {
    gen_snprintf(version_text, sizeof version_text, "%s%d.%d", prefix, version.major,
                 version.minor);
  }
  return version_text;
}

int32_t gen_getsequence() {
  if (sequence != -1) return sequence;
  const char* dir = gen_getdefaultconfigdir(2);
  char* line = nullptr;
  if (dir != nullptr) {
    line = gen_firstline_in(dir, ".comp_sequence", nullptr, nullptr);
    // Consulted only when the first file yields no line; a first line that is not a number does
    // not lead here.
    if (line == nullptr) line = gen_firstline_in(dir, ".sequence", nullptr, nullptr);
  }
  int32_t number = line != nullptr ? gen_strtoi(line, nullptr, 10) : 0;
  if (line != nullptr) gen_free_hook(line);
  // A missing file, unreadable number, zero or negative value all fall back to 149, so the cached
  // value is positive and never looks unset.
  if (number <= 0) number = gen_release_sequence("v50");
  sequence = number;
  return sequence;
}

int32_t gen_release_sequence(const char* release) {
  if (release != nullptr && std::strcmp(release, "v50") == 0) return 149;
  if (release != nullptr && std::strcmp(release, "v54") == 0) return 219;
  // An unknown or null release ranks above both listed ones.
  return 1000000;
}

void vstamp_reset_for_testing() {
  // A zero major number makes the next query read the stamp again.
  version = {};
  sequence = -1;
}
