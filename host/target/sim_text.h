// printf-style formatting into a std::string, for the simulated target's and the host's
// messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace sim {

/// The text printf would print for format and the arguments.
[[gnu::format(printf, 1, 2)]] inline std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace sim
