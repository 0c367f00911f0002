// Test-only control of the process-wide path separator.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "indgen.h"

/// Makes separator the path separator while it lives and restores the one before it.
class PathSeparatorScope {
 public:
  explicit PathSeparatorScope(char separator) : _saved(gen_getpathsep()) {
    gen_setpathsep(separator);
  }
  ~PathSeparatorScope() { gen_setpathsep(_saved); }
  PathSeparatorScope(const PathSeparatorScope&) = delete;
  PathSeparatorScope& operator=(const PathSeparatorScope&) = delete;

 private:
  char _saved;
};

/// A path written with '\\' separators as it reads with separator; nullopt for null.
inline std::optional<std::string> with_path_separator(const char* path, char separator) {
  if (path == nullptr) return std::nullopt;
  std::string converted = path;
  std::replace(converted.begin(), converted.end(), '\\', separator);
  return converted;
}
