// The process-wide caches of the installation and configuration directories.
#pragma once

#include <cstdint>

namespace indconfig {

inline constexpr int32_t type_count = 3;

struct State {
  char* install[type_count] = {};
  char* config[type_count] = {};
  char* site_defaults[type_count] = {};
  char* target = nullptr;
  char* user = nullptr;
  char* user_versioned = nullptr;
  char* progbase = nullptr;
  bool tessaline_tested = false;
  bool tessaline = false;
  bool host_64bit = false;
  bool user_created = false;
  bool user_env_applied = false;
  signed char ide_sequence = -1;
  bool warned_install_type = false;
  bool warned_install_null = false;
  bool warned_config_type = false;
  bool warned_defaults_type = false;
};

/// The caches, as at load until first filled.
State& state();
/// Releases the text and sets the holder to null.
void forget(char*& holder);
/// Replaces the held text by a copy of text.
void replace(char*& holder, const char* text);

}  // namespace indconfig
