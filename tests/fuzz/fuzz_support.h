// What the fuzz harnesses share: a quiet message hook, NUL-terminated copies of an input,
// and a private directory for the harnesses that hand their input over as a file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/indgen.h"

namespace ktxfuzz {

/// Formats every message as the default hook would, so format faults still show, but prints
/// nothing: a harness that filled its log with warnings would run many times slower. The
/// harnesses' LLVMFuzzerInitialize installs it.
inline void quiet_message(unsigned, const char* format, va_list args) {
  char buffer[1024];
  if (format != nullptr) std::vsnprintf(buffer, sizeof buffer, format, args);
}

/// Traps unless p lies within text or at its NUL: no scan may stop beyond what it read.
inline void check_within(const std::string& text, const char* p) {
  if (p != nullptr && (p < text.c_str() || p > text.c_str() + text.size())) __builtin_trap();
}

/// Where touch leaves its sum, so that its reads are not optimised away.
inline volatile uint8_t touch_sink = 0;

/// Reads every byte of a result that points into the input, so a length that reaches past
/// the received bytes shows as a sanitizer report.
inline void touch(const void* bytes, int64_t length) {
  if (bytes == nullptr || length <= 0) return;
  const auto* p = static_cast<const volatile uint8_t*>(bytes);
  uint8_t sum = 0;
  for (int64_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  touch_sink = sum;
}

/// Reads a new text up to its NUL and releases it.
inline void consume(char* text) {
  if (text == nullptr) return;
  touch(text, static_cast<int64_t>(__builtin_strlen(text)) + 1);
  gen_free_hook(text);
}

/// The input as a text: its bytes up to the first NUL, terminated.
inline std::string text_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size).c_str();
}

/// An input that scripts calls: the first byte's low six bits count them (cut to what the
/// input holds), its bit 6 is a flag, each call takes width bytes, and the rest is the data
/// that the calls read.
struct Script {
  const uint8_t* calls;
  size_t count;
  bool flag;
  const uint8_t* rest;
  size_t rest_size;
};
/// The script of a non-empty input.
Script split_script(const uint8_t* data, size_t size, size_t width);

/// A packet as a peer frames it: a 44-byte header stating its lengths and flags, then body.
std::vector<uint8_t> packet_around(const uint8_t* body, size_t size, int32_t type,
                                   int32_t flags);

/// A directory that exists for the life of the process and is removed with it.
const std::string& scratch_dir();
/// Replaces the file name below scratch_dir() with the bytes; returns its path.
std::string write_scratch(const char* name, const uint8_t* data, size_t size);

}  // namespace ktxfuzz
