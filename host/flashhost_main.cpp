// flashhost: programs the flash of a simulated chip through the C90FL flash driver library.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "host/flashhost_session.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  flashhost::ParsedCommandLine parsed = flashhost::parse_command_line(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "flashhost: %s\n", parsed.error.c_str());
    return flashhost::exit_usage;
  }
  flashhost::Session session(std::move(parsed.options), {FLASHHOST_LIBRARY, "c90flFlash_so", FLASHHOST_CONFIG_DIR});
  return session.run();
}
