// Byte-level views of a marshalling buffer for its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_bytebuffer.h"

namespace ktxtest {

using Bytes = std::vector<uint8_t>;

/// The bytes from the start of the block to the write end.
inline Bytes written(const ByteBuffer& buffer) { return Bytes(buffer._begin, buffer._end); }

/// The written bytes as a string, for text conversions.
inline std::string written_text(const ByteBuffer& buffer) {
  return std::string(buffer._begin, buffer._end);
}

inline int capacity_of(const ByteBuffer& buffer) {
  return static_cast<int>(buffer._limit - buffer._begin);
}
inline int read_offset(const ByteBuffer& buffer) {
  return static_cast<int>(buffer._cursor - buffer._begin);
}
inline int write_offset(const ByteBuffer& buffer) {
  return static_cast<int>(buffer._end - buffer._begin);
}

/// A buffer holding a copy of the bytes, ready to be read.
inline std::unique_ptr<ByteBuffer> stream_of(const Bytes& bytes, bool low_word_first = false) {
  auto buffer = std::make_unique<ByteBuffer>(bytes.data(), static_cast<int>(bytes.size()));
  buffer->_low_word_first = low_word_first;
  return buffer;
}

}  // namespace ktxtest
