// Events: kernel objects that a wait sees as signalled while they are set.
#pragma once

#include "platform/plat_wait.h"

namespace plat {

/// Creates a manual-reset event, signalled from set_event until reset_event; 0 with its
/// handle in out, or an errno value.
int create_event(bool signalled, Handle& out);
/// Signals the event; 0, or an errno value.
int set_event(Handle event);
/// Clears the event's signal; 0, or an errno value.
int reset_event(Handle event);
/// True while the event is signalled.
bool event_is_set(Handle event);
/// Closes the event's handle; 0, or an errno value.
int close_event(Handle event);

}  // namespace plat
