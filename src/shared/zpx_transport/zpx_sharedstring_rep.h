// Representation of a SharedString: the header word before the characters, the builder's
// end and capacity pointers before it, and the two static representations.
#pragma once

#include <cstdint>

namespace sstr {

constexpr uint64_t ref_unit = 32;
constexpr uint64_t header_size_mask = ref_unit - 1;
constexpr uint64_t plain_header = 8;
constexpr uint64_t builder_header = 24;
/// The header word of a plain representation with one reference.
constexpr uint64_t plain_one = ref_unit + plain_header;
/// The header word of a builder with one reference: the only one changed in place.
constexpr uint64_t builder_one = ref_unit + builder_header;

/// The header word of the representation whose characters start at text.
inline uint64_t& word(const char* text) {
  return *reinterpret_cast<uint64_t*>(const_cast<char*>(text) - sizeof(uint64_t));
}
/// True for a builder representation.
inline bool is_builder(const char* text) {
  return (word(text) & header_size_mask) == builder_header;
}
/// A builder's end pointer: the address of its terminating NUL.
inline char*& end_ptr(const char* text) {
  return *reinterpret_cast<char**>(const_cast<char*>(text) - builder_header);
}
/// A builder's capacity pointer: one past the last byte of its block.
inline char*& capacity_ptr(const char* text) {
  return *reinterpret_cast<char**>(const_cast<char*>(text) - builder_header + sizeof(char*));
}
/// Takes one more reference on the representation; returns text.
inline char* take(char* text) {
  word(text) += ref_unit;
  return text;
}

/// The characters of the shared null representation.
char* null_text();
/// The characters of the shared empty representation.
char* empty_text();
/// A new plain representation of n characters, copied from bytes unless it is null (then
/// zero); returns its characters.
char* new_plain(const char* bytes, int64_t n);
/// A new builder for a required size (length + 1) with the NUL at size - 1; returns its
/// characters.
char* new_builder(int64_t required);
/// The length of the representation: end - start for a builder, strlen otherwise.
int32_t rep_length(const char* text);

}  // namespace sstr
