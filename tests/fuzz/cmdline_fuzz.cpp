// The Windows-style command-line splitter and the environment-block reader: the input up to
// its first NUL is a command line, and the whole input (with the block's closing NULs
// added) an environment block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/plat_cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line = ktxfuzz::text_of(data, size);
  const std::vector<std::string> arguments = plat::parse_command_line(line.c_str());
  size_t total = 0;
  for (const std::string& argument : arguments) total += argument.size();
  // No argument is longer than the line it came from.
  if (total > line.size()) __builtin_trap();
  std::string block(reinterpret_cast<const char*>(data), size);
  block.append(2, '\0');
  plat::environment_block_entries(block.c_str());
  return 0;
}
