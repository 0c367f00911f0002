// The event loop's waits, in the terms of the original platform's message wait: kernel
// objects, sockets, the calling thread's message queue with its windows, and the thread's
// queue of asynchronous procedure calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_socketwait.h"

namespace plat {

/// A kernel-object handle: a descriptor that poll reports readable once the object is
/// signalled (an event's eventfd, a process's pidfd).
using Handle = uintptr_t;
/// The value of a handle field that holds no handle.
inline constexpr Handle no_handle = 0xffffffff;

/// A window: a target of messages, owned by the thread that created it, whose messages
/// queue on that thread.
using Window = uintptr_t;
/// The value of a window field that holds no window.
inline constexpr Window no_window = 0xffffffff;

// Results of msg_wait.
inline constexpr uint32_t wait_object_0 = 0;
inline constexpr uint32_t wait_io_completion = 0xC0;
inline constexpr uint32_t wait_timeout = 0x102;
inline constexpr uint32_t wait_failed = 0xFFFFFFFF;

/// The most handles one msg_wait takes: beyond them wait_object_0 + i would read as the
/// other results.
inline constexpr uint32_t maximum_wait_handles = 63;

/// The time limit of a wait without one.
inline constexpr uint32_t wait_infinite = 0xFFFFFFFF;
/// Wake mask: every kind of input ends the wait.
inline constexpr uint32_t qs_allinput = 0x4FF;
/// Wait flag: queued asynchronous procedure calls run during the wait and end it.
inline constexpr uint32_t mwmo_alertable = 0x2;

// Message numbers the event loop uses.
inline constexpr uint32_t wm_timer = 0x113;
inline constexpr uint32_t wm_user = 0x400;
inline constexpr uint32_t wm_app = 0x8000;

/// One queued message.
struct Message {
  Window window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};

/// A window's procedure: handles one dispatched message and returns its result.
using WindowProcedure = int64_t (*)(Window window, uint32_t message, uint64_t wparam,
                                    int64_t lparam);
/// An asynchronous procedure call.
using ApcFunction = void (*)(uintptr_t argument);

/// Creates a window on the calling thread; a null procedure ignores every message (returns
/// 0). 0 with the window in out, or an errno value.
int create_window(WindowProcedure procedure, Window& out);
/// Destroys a window and drops its queued messages; 0, or EINVAL for an unknown window.
int destroy_window(Window window);
/// Queues a message for the window on its thread, from any thread, and wakes that thread's
/// wait; 0, or EINVAL for an unknown window.
int post_message(Window window, uint32_t message, uint64_t wparam, int64_t lparam);
/// Takes the calling thread's oldest queued message for window (0: any window) whose number
/// lies in first..last (both 0: any number); true when one was taken into out. Looking
/// makes the thread's queued input no longer new to msg_wait.
bool peek_message(Message& out, Window window, uint32_t first, uint32_t last);
/// Translates keyboard input; there is none here, so it does nothing.
void translate_message(const Message& message);
/// The result of the window's procedure for the message; 0 when the window is gone.
int64_t dispatch_message(const Message& message);

/// Queues fn(argument) to run in the calling thread's next alertable wait; 0, or an errno
/// value.
int queue_apc(ApcFunction fn, uintptr_t argument);

/// What one msg_wait watches.
struct MsgWaitRequest {
  const Handle* handles = nullptr;
  uint32_t handle_count = 0;
  /// Sockets whose wanted conditions (and a closed peer or an error) count as input, as a
  /// socket's notification messages would; invalid descriptors are left out.
  const SocketWaitEntry* sockets = nullptr;
  size_t socket_count = 0;
  uint32_t timeout_ms = wait_infinite;
  /// Not 0: input ends the wait.
  uint32_t wake_mask = 0;
  /// mwmo_alertable or 0.
  uint32_t flags = 0;
};

/// Waits up to timeout_ms (wait_infinite: without limit). Returns, in this order of
/// precedence: wait_io_completion after running the queued calls of an alertable wait;
/// wait_object_0 + i for the signalled handle of lowest index; handle_count when input
/// arrived (a message posted since the thread last looked at its queue, or socket
/// activity); wait_timeout; or wait_failed with an errno value in error (EBADF for an
/// invalid handle, EINVAL for more than maximum_wait_handles). A zero-time wait that finds
/// nothing yields the processor.
uint32_t msg_wait(const MsgWaitRequest& request, int& error);

/// Puts a socket back into blocking mode after a wait; 0, or an errno value.
int restore_blocking_mode(int socket);

}  // namespace plat
