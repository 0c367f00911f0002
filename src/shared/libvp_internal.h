// The viewpath state and the helpers its operations share; not part of the interface.
#pragma once

#include <cstdint>

namespace libvp {

inline constexpr int32_t max_nodes = 128;
inline constexpr int list_capacity = 1024;

/// The process's viewpath state.
struct State {
  bool active = false;
  bool slow = true;
  char** nodes = nullptr;
  int32_t count = 0;
  char* cwd = nullptr;
  char* alternate_root = nullptr;
  bool pairwise = false;
  bool debug = false;
  int32_t switch_options = 0;
  bool list_read = false;
  char list[list_capacity] = {};
};

/// The one state of the process.
State& state();

/// A new copy of name with a node-0 name ("^" or "^/...") expanded.
char* expand_node0(const char* name);
/// True when name exists (plain access test); errno is left as that test sets it.
bool exists_plainly(const char* name);
/// True when an access failure with err means the name is missing rather than refused.
bool is_missing(int err);
/// The directory part of name when it is missing locally; null otherwise.
char* missing_local_dir(const char* name);

}  // namespace libvp
