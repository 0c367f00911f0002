// Sets the library's program name for a scope.
#pragma once

#include "shared/indgeninit.h"

namespace ktxtest {

class ProgramNameGuard {
 public:
  explicit ProgramNameGuard(const char* name) { gen_setprogname(name); }
  ~ProgramNameGuard() { gen_setprogname(nullptr); }
  ProgramNameGuard(const ProgramNameGuard&) = delete;
  ProgramNameGuard& operator=(const ProgramNameGuard&) = delete;
};

}  // namespace ktxtest
