// The calling process itself.
#pragma once

namespace plat {

/// Ends the process at once: no exit handlers, no flushing.
[[noreturn]] void exit_immediately(int code);

}  // namespace plat
