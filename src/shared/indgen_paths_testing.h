// Test-only control of the process-wide path separator.
#pragma once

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
