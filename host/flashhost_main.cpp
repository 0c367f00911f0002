// flashhost: programs the flash of a simulated chip through the C90FL flash driver library.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "host/flashhost_session.h"
#include "shared/indgeninit.h"

namespace {

// An installed flashhost stands in the installation directory beside the library and its
// configuration; one run from the build tree uses the library and database of this build.
flashhost::Installation find_installation() {
  std::error_code error;
  const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  if (!error && std::filesystem::is_regular_file(dir / "c90flFlash.so", error))
    return {(dir / "c90flFlash.so").string(), "c90flFlash_so", (dir / "config").string()};
  return {FLASHHOST_LIBRARY, "c90flFlash_so", FLASHHOST_CONFIG_DIR};
}

}  // namespace

int main(int argc, char** argv) {
  // The host's own base library reads the --db file before the service library does; it
  // takes no switch options from this command line.
  gen_init_from_path(argv[0], 0, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  flashhost::ParsedCommandLine parsed = flashhost::parse_command_line(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "flashhost: %s\n", parsed.error.c_str());
    return flashhost::exit_usage;
  }
  flashhost::Session session(std::move(parsed.options), find_installation());
  return session.run();
}
