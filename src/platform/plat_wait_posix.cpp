// POSIX back end of the event loop's waits: one poll() over the handles' descriptors, the
// sockets and the calling thread's wake-up eventfd. Each thread has a queue of messages and
// of asynchronous procedure calls behind that eventfd; windows are entries of a
// process-wide table that name the queue of the thread that created them. Nothing stays
// registered between waits.
#include "platform/plat_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/plat_system.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

struct Apc {
  ApcFunction fn;
  uintptr_t argument;
};

// One thread's queues. The eventfd is written whenever something is queued, so that a wait
// of the owning thread wakes up.
struct ThreadQueue {
  int wake_fd = -1;
  // Input queued since the thread last looked at its queue.
  bool new_input = false;
  std::deque<Message> messages;
  std::deque<Apc> apcs;

  ~ThreadQueue() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

struct WindowRecord {
  WindowProcedure procedure;
  std::shared_ptr<ThreadQueue> queue;
};

// Window handles start well away from 0 (a failed creation) and no_window.
constexpr Window first_window = 0x10000;

struct WaitState {
  std::mutex mutex;
  std::map<Window, WindowRecord> windows;
  Window next_window = first_window;
};

// Never destroyed: windows may be destroyed by exit-time code after static destructors ran.
WaitState& wait_state() {
  static WaitState* state = new WaitState;
  return *state;
}

thread_local std::shared_ptr<ThreadQueue> this_thread_queue;

// The calling thread's queue, made on first use; null with an errno value when its eventfd
// cannot be made.
ThreadQueue* current_queue(int& error) {
  if (this_thread_queue) return this_thread_queue.get();
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  this_thread_queue = std::make_shared<ThreadQueue>();
  this_thread_queue->wake_fd = fd;
  return this_thread_queue.get();
}

void wake(const ThreadQueue& queue) {
  const uint64_t one = 1;
  // A full counter already wakes the thread; nothing else can fail on an eventfd.
  while (::write(queue.wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void drain(const ThreadQueue& queue) {
  uint64_t count = 0;
  while (::read(queue.wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool matches(const Message& m, Window window, uint32_t first, uint32_t last) {
  if (window != 0 && m.window != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Runs the calls queued when the wait looked; calls they queue wait for the next wait.
bool run_apcs(ThreadQueue& queue) {
  std::deque<Apc> batch;
  {
    std::lock_guard<std::mutex> lock(wait_state().mutex);
    batch.swap(queue.apcs);
  }
  for (const Apc& apc : batch) apc.fn(apc.argument);
  return !batch.empty();
}

bool has_new_input(const ThreadQueue& queue) {
  std::lock_guard<std::mutex> lock(wait_state().mutex);
  return queue.new_input;
}

bool take_new_input(ThreadQueue& queue) {
  std::lock_guard<std::mutex> lock(wait_state().mutex);
  return std::exchange(queue.new_input, false);
}

class Deadline {
 public:
  explicit Deadline(uint32_t timeout_ms)
      : _limited(timeout_ms != wait_infinite),
        _end(Clock::now() + std::chrono::milliseconds(_limited ? timeout_ms : 0)) {}
  // Milliseconds for poll(): -1 without a limit, rounded up so a wait lasts its full time.
  int remaining_ms() const {
    if (!_limited) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(_end - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
  }
  bool passed() const { return _limited && Clock::now() >= _end; }

 private:
  bool _limited;
  Clock::time_point _end;
};

short socket_events(uint8_t wanted) {
  short events = 0;
  if (wanted & socket_readable) events |= POLLIN;
  if (wanted & socket_writable) events |= POLLOUT;
  if (wanted & socket_exception) events |= POLLPRI;
  return events;
}

// The poll array: the handles first, then the wake-up eventfd, then the sockets.
struct PollSet {
  std::vector<struct pollfd> fds;
  size_t wake_index;
  size_t first_socket;
};

PollSet build_poll_set(const MsgWaitRequest& request, const ThreadQueue& queue, bool input) {
  PollSet set;
  set.fds.reserve(request.handle_count + 1 + request.socket_count);
  for (uint32_t i = 0; i < request.handle_count; ++i) {
    set.fds.push_back({.fd = static_cast<int>(request.handles[i]), .events = POLLIN, .revents = 0});
  }
  set.wake_index = set.fds.size();
  set.fds.push_back({.fd = queue.wake_fd, .events = POLLIN, .revents = 0});
  set.first_socket = set.fds.size();
  for (size_t i = 0; input && i < request.socket_count; ++i) {
    const SocketWaitEntry& s = request.sockets[i];
    // poll() skips negative descriptors, as a notification request for them would fail.
    const int fd = s.fd < 0 ? -1 : s.fd;
    set.fds.push_back({.fd = fd, .events = socket_events(s.wanted), .revents = 0});
  }
  return set;
}

int check_handles(const MsgWaitRequest& request) {
  if (request.handle_count > maximum_wait_handles) return EINVAL;
  for (uint32_t i = 0; i < request.handle_count; ++i) {
    if (request.handles[i] > static_cast<Handle>(INT_MAX)) return EBADF;
  }
  return 0;
}

// True when a socket showed activity. A descriptor that is not open never notifies: it is
// left out of the following polls instead of ending every one of them at once.
bool take_socket_activity(PollSet& set) {
  bool active = false;
  for (size_t i = set.first_socket; i < set.fds.size(); ++i) {
    struct pollfd& p = set.fds[i];
    if (p.revents & POLLNVAL) {
      p.fd = -1;
    } else if (p.revents != 0) {
      active = true;
    }
  }
  return active;
}

}  // namespace

int create_window(WindowProcedure procedure, Window& out) {
  out = 0;
  int error = 0;
  ThreadQueue* queue = current_queue(error);
  if (queue == nullptr) return error;
  WaitState& state = wait_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  out = state.next_window++;
  state.windows.emplace(out, WindowRecord{procedure, this_thread_queue});
  return 0;
}

int destroy_window(Window window) {
  WaitState& state = wait_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto found = state.windows.find(window);
  if (found == state.windows.end()) return EINVAL;
  std::erase_if(found->second.queue->messages,
                [window](const Message& m) { return m.window == window; });
  state.windows.erase(found);
  return 0;
}

int post_message(Window window, uint32_t message, uint64_t wparam, int64_t lparam) {
  std::shared_ptr<ThreadQueue> queue;
  {
    WaitState& state = wait_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.windows.find(window);
    if (found == state.windows.end()) return EINVAL;
    queue = found->second.queue;
    queue->messages.push_back({window, message, wparam, lparam});
    queue->new_input = true;
  }
  wake(*queue);
  return 0;
}

bool peek_message(Message& out, Window window, uint32_t first, uint32_t last) {
  int error = 0;
  ThreadQueue* queue = current_queue(error);
  if (queue == nullptr) return false;
  std::lock_guard<std::mutex> lock(wait_state().mutex);
  queue->new_input = false;
  auto found = std::find_if(queue->messages.begin(), queue->messages.end(),
                            [&](const Message& m) { return matches(m, window, first, last); });
  if (found == queue->messages.end()) return false;
  out = *found;
  queue->messages.erase(found);
  return true;
}

void translate_message(const Message&) {}

int64_t dispatch_message(const Message& message) {
  WindowProcedure procedure = nullptr;
  {
    WaitState& state = wait_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.windows.find(message.window);
    if (found == state.windows.end()) return 0;
    procedure = found->second.procedure;
  }
  if (procedure == nullptr) return 0;
  return procedure(message.window, message.message, message.wparam, message.lparam);
}

int queue_apc(ApcFunction fn, uintptr_t argument) {
  int error = 0;
  ThreadQueue* queue = current_queue(error);
  if (queue == nullptr) return error;
  {
    std::lock_guard<std::mutex> lock(wait_state().mutex);
    queue->apcs.push_back({fn, argument});
  }
  wake(*queue);
  return 0;
}

uint32_t msg_wait(const MsgWaitRequest& request, int& error) {
  error = 0;
  ThreadQueue* queue = current_queue(error);
  if (queue == nullptr) return wait_failed;
  if ((error = check_handles(request)) != 0) return wait_failed;
  const bool input = request.wake_mask != 0;
  const bool alertable = (request.flags & mwmo_alertable) != 0;
  const Deadline deadline(request.timeout_ms);
  PollSet set = build_poll_set(request, *queue, input);
  for (;;) {
    if (alertable && run_apcs(*queue)) return wait_io_completion;
    const int timeout = input && has_new_input(*queue) ? 0 : deadline.remaining_ms();
    if (::poll(set.fds.data(), set.fds.size(), timeout) < 0) {
      if (errno != EINTR) {
        error = errno;
        return wait_failed;
      }
      for (struct pollfd& p : set.fds) p.revents = 0;
    }
    if (set.fds[set.wake_index].revents != 0) drain(*queue);
    for (uint32_t i = 0; i < request.handle_count; ++i) {
      short revents = set.fds[i].revents;
      if (revents & POLLNVAL) {
        error = EBADF;
        return wait_failed;
      }
      if (revents != 0) return wait_object_0 + i;
    }
    const bool sockets_active = take_socket_activity(set);
    if (input && (take_new_input(*queue) || sockets_active)) return request.handle_count;
    if (request.timeout_ms == 0 || deadline.passed()) {
      if (request.timeout_ms == 0) yield_processor();
      return wait_timeout;
    }
  }
}

int restore_blocking_mode(int socket) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_NONBLOCK) == 0) return 0;
  return ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : errno;
}

}  // namespace plat
