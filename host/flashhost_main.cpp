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

namespace fs = std::filesystem;

constexpr const char* library_name = "c90flFlash.so";
constexpr const char* database_in_config = "flash/flash_chips_c90fl.odb";

// The library and the chip database are found relative to the program: beside it where it
// is installed, at their places in the build tree where it was built. Nothing is taken
// from a fixed path, so a copy moved away never uses the files of another tree.
flashhost::Installation find_installation() {
  std::error_code error;
  const fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path();
  // Without its own directory, relative names would find files in the working directory.
  if (error || !dir.is_absolute()) return {{}, "c90flFlash_so", {}, "cannot find the directory of flashhost itself"};
  const std::pair<fs::path, fs::path> places[] = {
      {dir / library_name, dir / "config"},
      {dir / FLASHHOST_BUILD_LIBRARY, dir / FLASHHOST_BUILD_CONFIG_DIR},
  };
  std::string looked_for;
  for (const auto& [library, config] : places) {
    if (fs::is_regular_file(library, error) && fs::is_regular_file(config / database_in_config, error)) {
      return {library.lexically_normal().string(), "c90flFlash_so", config.lexically_normal().string(), {}};
    }
    looked_for += (looked_for.empty() ? "" : " and ") + library.lexically_normal().string() + " with " +
                  (config / database_in_config).lexically_normal().string();
  }
  return {{}, "c90flFlash_so", {}, "cannot find the service library and its chip database: looked for " + looked_for};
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
