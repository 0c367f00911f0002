// Termination requests of a program: SIGTERM and SIGINT turned into a kernel-object handle
// that an event-loop wait sees as signalled, so the program ends its loop cleanly. For
// programs only: a library never changes how its host's signals are delivered.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_wait.h"

namespace plat {

/// Makes SIGTERM and SIGINT of this (single-threaded) program pending instead of ending it,
/// and gives the handle that is signalled once either arrived. 0, or an errno value.
int catch_termination_signals(Handle& out);
/// True once a termination signal arrived on the handle.
bool termination_requested(Handle handle);

/// Has SIGTERM and SIGINT first remove paths (files or empty directories, in the order
/// given) and then end the program as they would have; an empty list removes nothing.
/// Replaces the list of an earlier call. 0, or an errno value (too many or too long paths).
int remove_on_termination(const std::vector<std::string>& paths);

}  // namespace plat
