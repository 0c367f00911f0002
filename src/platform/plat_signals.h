// Termination requests of a program: SIGTERM and SIGINT turned into a kernel-object handle
// that an event-loop wait sees as signalled, so the program ends its loop cleanly. For
// programs only: a library never changes how its host's signals are delivered.
#pragma once

#include "platform/plat_wait.h"

namespace plat {

/// Makes SIGTERM and SIGINT of this (single-threaded) program pending instead of ending it,
/// and gives the handle that is signalled once either arrived. 0, or an errno value.
int catch_termination_signals(Handle& out);
/// True once a termination signal arrived on the handle.
bool termination_requested(Handle handle);

}  // namespace plat
