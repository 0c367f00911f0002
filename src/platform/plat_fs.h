// File-system queries: the current directory.
#pragma once

#include <string>

namespace plat {

/// Stores the process's current directory in out; returns 0, or an errno value.
int current_directory(std::string& out);

}  // namespace plat
