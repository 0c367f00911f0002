// Process handles: a child started through the table is named by a handle that stays valid,
// with the child's exit code, until it is closed, as the original platform's process objects
// are. The handle's value is a descriptor that poll reports readable once the child has
// ended, so event-loop waits can watch it beside other kernel objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_process.h"

namespace plat {

/// The handle value that names no process.
inline constexpr int32_t no_process = 0;
/// The exit code of a process that has not ended, as the original platform reports it.
inline constexpr uint32_t still_active = 259;
/// The time limit of wait_processes that means none.
inline constexpr uint32_t process_wait_forever = 0xFFFFFFFF;

/// Starts a child as spawn does and opens a handle on it (none for a disowned one); 0 with
/// the handle in out, or an errno value with out no_process.
int spawn_process(const SpawnRequest& request, int32_t& out);

/// The system process id of the handle's process in out; 0, or EBADF for an unknown handle.
int process_id_of(int32_t handle, int32_t& out);

/// The exit code in out: still_active while the process runs; else its exit status, 128 +
/// the signal number when a signal ended it, or the code given to terminate_process when that
/// ended it. 0, or an errno value.
int process_exit_code(int32_t handle, uint32_t& out);

/// Ends the process at once; its exit code becomes code. 0, or an errno value (ESRCH once
/// its exit code has been collected).
int terminate_process(int32_t handle, uint32_t code);

/// Closes the handle; a child that still runs goes on and is collected once it has ended.
/// 0, or EBADF for an unknown handle.
int close_process_handle(int32_t handle);

/// Waits up to timeout_ms (process_wait_forever: without limit) for one of count processes
/// to end, or for all of them with wait_all. 0 with the lowest index of an ended process (0
/// with wait_all) in index, or ETIMEDOUT, or an errno value (EBADF for an unknown handle,
/// EINVAL for no handles).
int wait_processes(const int32_t* handles, size_t count, bool wait_all, uint32_t timeout_ms,
                   size_t& index);

}  // namespace plat
