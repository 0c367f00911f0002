// The socket activity pass: the wait on sockets, kernel objects, window input and
// asynchronous calls, the poll that marks the ready sockets, and the dispatch of socket,
// object and completion listeners.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plat_socketwait.h"
#include "platform/plat_wait.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_linkedlist.h"

namespace {

constexpr const char* kSource = "ut_idle";
// The notification message of the original platform's socket window, pumped after each
// wait.
constexpr uint32_t kSocketWindowMessage = 0x3E0;

// Adds a wanted condition of a socket to a poll set, one entry per descriptor.
void want(std::vector<plat::SocketWaitEntry>& entries, int fd, uint8_t condition) {
  if (fd < 0) return;
  for (plat::SocketWaitEntry& entry : entries) {
    if (entry.fd != fd) continue;
    entry.wanted |= condition;
    return;
  }
  entries.push_back({.fd = fd, .wanted = condition, .ready = 0});
}

uint8_t ready_conditions(const std::vector<plat::SocketWaitEntry>& entries, int fd) {
  for (const plat::SocketWaitEntry& entry : entries) {
    if (entry.fd == fd) return entry.ready;
  }
  return 0;
}

struct SocketWants {
  uint8_t watched;
  bool marked;
};

// The conditions an active listener wants watched; an inactive listener gets the
// conditions it wants marked ready instead.
SocketWants sort_wants(SocketListenerTable& sockets, SocketListener* listener, int index,
                       bool& any) {
  const bool active = listener->isActive();
  SocketWants wants = {.watched = 0, .marked = false};
  auto sort = [&](bool wanted, uint8_t condition, SocketFlag flag) {
    if (!wanted) return;
    if (active) {
      wants.watched |= condition;
      return;
    }
    sockets.flag(flag, index) = 1;
    wants.marked = any = true;
  };
  sort(listener->wantsWrite(), plat::socket_writable, write_ready);
  sort(listener->wantsExcept(), plat::socket_exception, exception_ready);
  sort(listener->wantsRead(), plat::socket_readable, read_ready);
  return wants;
}

// The sockets the wait watches, and those to put back into blocking mode after it; true
// when a listener is ready already or has pending work, so the wait must not block.
bool watch_sockets(SocketListenerTable& sockets, std::vector<plat::SocketWaitEntry>& watched,
                   LinkedList<int>& blocking, bool& any) {
  bool ready = false;
  for (int i = 0; i < sockets.len(); ++i) {
    SocketListener* listener = sockets.at(i);
    if (listener == nullptr) continue;
    const SocketWants wants = sort_wants(sockets, listener, i, any);
    if (wants.marked) ready = true;
    if (listener->hasPendingWork()) ready = any = true;
    if (wants.watched == 0 || !listener->isActive()) continue;
    const int socket = listener->getSocket();
    if (listener->needsBlockingMode()) blocking.pushFront(socket);
    want(watched, socket, wants.watched);
  }
  return ready;
}

// The handles of the active object listeners, with their indices in the table.
void collect_handles(ObjectListenerTable& objects, std::vector<int>& indices,
                     std::vector<plat::Handle>& handles) {
  for (int k = 0; k < objects.len(); ++k) {
    ObjectListener* object = objects.at(k);
    if (object == nullptr || !object->isActive()) continue;
    indices.push_back(k);
    handles.push_back(object->getHandle());
  }
}

// Marks every socket that is ready now, and every condition an inactive listener wants.
void poll_sockets(SocketListenerTable& sockets, bool& any) {
  std::vector<plat::SocketWaitEntry> polled;
  for (int l = 0; l < sockets.len(); ++l) {
    SocketListener* listener = sockets.at(l);
    if (listener == nullptr) continue;
    const SocketWants wants = sort_wants(sockets, listener, l, any);
    if (wants.watched != 0) want(polled, listener->getSocket(), wants.watched);
    if (listener->hasPendingWork()) any = true;
  }
  int ready = 0;
  if (polled.empty() || plat::wait_sockets(polled.data(), polled.size(), 0, ready) != 0) return;
  if (ready <= 0) return;
  for (int m = 0; m < sockets.len(); ++m) {
    SocketListener* listener = sockets.at(m);
    if (listener == nullptr || !listener->isActive()) continue;
    const uint8_t conditions = ready_conditions(polled, listener->getSocket());
    auto mark = [&](uint8_t condition, SocketFlag flag) {
      if ((conditions & condition) == 0) return;
      sockets.flag(flag, m) = 1;
      any = true;
    };
    mark(plat::socket_readable, read_ready);
    mark(plat::socket_exception, exception_ready);
    mark(plat::socket_writable, write_ready);
  }
}

// The wait takes at most maximum_wait_handles objects and fails at once with more, which made
// a loop of passes spin. Past the limit the failure is reported once, and the pass waits for
// its time without the objects, still woken by sockets, window input and calls.
void limit_object_wait(bool& reported, std::vector<int>& indices,
                       std::vector<plat::Handle>& handles) {
  if (handles.size() <= plat::maximum_wait_handles) return;
  if (!reported) gen_fprintf(stderr, "Wait failed: %s\n", std::strerror(EINVAL));
  reported = true;
  indices.clear();
  handles.clear();
}

void dispatch_pending(plat::Window window, uint32_t message) {
  plat::Message m;
  while (plat::peek_message(m, window, message, message)) {
    plat::translate_message(m);
    plat::dispatch_message(m);
  }
}

}  // namespace

void IdleNotifier::notifySocketActivity(int ms, bool dispatch, bool nested) {
  IdlePassTrace trace(notify_socket_activity_site);
  if (dispatch) {
    if (dispatchSocketEvents()) return;
    if (fix_socket_activity_starvation() && dispatchObjectEvents()) ms = 0;
  } else if (hasPendingSocketEvents()) {
    ms = 0;
  }
  if (ms > 0) {
    const int t = msUntilNextTimer(nested);
    if (t >= 0 && t < ms) ms = t;
  }
  if (!dispatch && ms <= 0 && !_always_poll) return;

  _sockets.beginPass();
  if (_sockwin == plat::no_window) createSocketWindow();
  bool any = false;
  LinkedList<int> blocking;
  std::vector<plat::SocketWaitEntry> watched;
  if (watch_sockets(_sockets, watched, blocking, any)) ms = 0;
  std::vector<int> indices;
  std::vector<plat::Handle> handles;
  collect_handles(_objects, indices, handles);
  limit_object_wait(_reported_object_overflow, indices, handles);

  int error = 0;
  const uint32_t result = plat::msg_wait(
      {.handles = handles.data(),
       .handle_count = static_cast<uint32_t>(handles.size()),
       .sockets = watched.data(),
       .socket_count = watched.size(),
       // A negative time waits without limit, as its unsigned form does.
       .timeout_ms = static_cast<uint32_t>(ms),
       .wake_mask = plat::qs_allinput,
       .flags = plat::mwmo_alertable},
      error);
  for (LinkedListNode* n = blocking.head(); n != nullptr; n = n->next) {
    plat::restore_blocking_mode(LinkedList<int>::valueOf(n));
  }
  blocking.clear();
  evaluateWait(result, error, indices.data(), static_cast<uint32_t>(handles.size()), any);
  pumpMessages();
  poll_sockets(_sockets, any);
  if (dispatch && any) dispatchSocketEvents();
  _sockets.endPass();
}

void IdleNotifier::createSocketWindow() {
  plat::create_window(nullptr, _sockwin);
  gen_assert(_sockwin != 0, "_sockwin != NULL", kSource, 1449, 0);
  gen_assert(_created_sockwin == plat::no_window, "_created_sockwin == (HWND)0xffffffff",
             kSource, 1450, 0);
  _created_sockwin = _sockwin;
}

void IdleNotifier::evaluateWait(uint32_t result, int error, const int* indices, uint32_t count,
                                bool& any) {
  if (result == plat::wait_failed) {
    gen_fprintf(stderr, "Wait failed: %s\n", std::strerror(error));
    return;
  }
  if (result == plat::wait_timeout) return;
  const bool window_input = result == count;
  const uint32_t marked_below = fix_notify_socket_activity_object_signal() ? count : count - 1;
  if (!window_input && count > 0 && result < marked_below) {
    _objects.flag(signalled_flag, indices[result]) = 1;
    any = true;
    return;
  }
  if (!window_input && result == plat::wait_io_completion) return;
  if (_message_callback != nullptr) _message_callback(_sockwin);
}

void IdleNotifier::pumpMessages() {
  dispatch_pending(_sockwin, kSocketWindowMessage);
  for (plat::Window window : _timer_windows) dispatch_pending(window, plat::wm_timer);
}

bool IdleNotifier::dispatchSocketEvents() {
  bool ran = false;
  _sockets.beginPass();
  for (int i = 0; i < _sockets.len(); ++i) {
    SocketListener* listener = _sockets.at(i);
    if (listener == nullptr) continue;
    // A listener that a callback removed gets no further call.
    auto still = [&] { return _sockets.at(i) == listener; };
    auto serve = [&](SocketFlag flag, void (SocketListener::*callback)()) {
      if (!still() || _sockets.flag(flag, i) == 0) return;
      _sockets.flag(flag, i) = 0;
      (listener->*callback)();
      ran = true;
    };
    serve(read_ready, &SocketListener::onReadable);
    serve(exception_ready, &SocketListener::onException);
    serve(write_ready, &SocketListener::onWritable);
    if (still() && listener->hasPendingWork()) {
      listener->processPending();
      ran = true;
    }
    if (still() && listener->isDead()) {
      listener->onDead();
      ran = true;
    }
  }
  _sockets.endPass();
  if (fix_socket_activity_starvation()) return ran;
  return dispatchObjectEvents() || ran;
}

bool IdleNotifier::dispatchObjectEvents() {
  bool ran = false;
  _objects.beginPass();
  for (int k = 0; k < _objects.len(); ++k) {
    ObjectListener* object = _objects.at(k);
    if (object == nullptr || _objects.flag(signalled_flag, k) == 0) continue;
    _objects.flag(signalled_flag, k) = 0;
    object->onSignaled();
    ran = true;
  }
  _objects.endPass();
  _completions.beginPass();
  for (int m = 0; m < _completions.len(); ++m) {
    CompletionListener* completion = _completions.at(m);
    if (completion == nullptr || _completions.flag(signalled_flag, m) == 0) continue;
    if (!completion->isReady()) continue;
    _completions.flag(signalled_flag, m) = 0;
    completion->onSignaled();
    ran = true;
  }
  _completions.endPass();
  return ran;
}

bool IdleNotifier::hasPendingSocketEvents() {
  for (int i = 0; i < _sockets.len(); ++i) {
    SocketListener* listener = _sockets.at(i);
    if (listener == nullptr) continue;
    if (_sockets.flag(read_ready, i) || _sockets.flag(exception_ready, i) ||
        _sockets.flag(write_ready, i)) {
      return true;
    }
    if (listener->hasPendingWork() || listener->isDead()) return true;
  }
  return false;
}
