// Windows-style command lines and environment blocks, read back the way the Microsoft C
// runtime of the original platform reads them.
#pragma once

#include <string>
#include <vector>

namespace plat {

/// The argument vector of a command line; element 0 is the program name. Empty for null.
std::vector<std::string> parse_command_line(const char* line);

/// The "NAME=value" entries of an environment block (entries ended by NUL, the block by an
/// empty entry). An entry whose name came before is left out: the original platform's lookup
/// finds the first, where the dynamic loader and shells here would take the last. Empty for
/// null.
std::vector<std::string> environment_block_entries(const char* block);

}  // namespace plat
