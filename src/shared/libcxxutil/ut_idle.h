// The single-threaded event loop: idlers, timers, socket, object and completion listeners,
// driven by whoever waits through three passes (idle, timers, socket activity), and the
// retry policy whose wait step pumps it. Passes nest: a callback may wait and so run
// further passes before it returns.
#pragma once

#include <cstdint>
#include <set>

#include "platform/plat_wait.h"
#include "shared/libcxxutil/ut_deleteable.h"
#include "shared/libcxxutil/ut_retryhandler.h"

class IdleNotifier;

// ---- Listener interfaces ---------------------------------------------------------------

/// Called on every idle pass. The notifier never deletes one.
class Idler {
 public:
  /// One idle call from notifier.
  virtual void idle(IdleNotifier* notifier) = 0;
  /// True when nested idle passes call it too.
  virtual bool runWhenNested() = 0;

 protected:
  ~Idler() = default;
};

/// Called when its interval has passed; periodic until its timers are removed, which a
/// derived class must do before it is destroyed.
class TimerListener {
 public:
  TimerListener() = default;
  virtual ~TimerListener();
  TimerListener(const TimerListener&) = delete;
  TimerListener& operator=(const TimerListener&) = delete;

  /// The timer is due; now is the tick of the pass.
  virtual void timeout(int now) = 0;
  /// True: the timer may fire in nested timer passes.
  virtual bool runWhenNested();

  /// Sets the notifier the listener was last added to.
  void setNotifier(IdleNotifier* notifier) { _notifier = notifier; }
  /// The notifier the listener was last added to, or null.
  IdleNotifier* getNotifier() const { return _notifier; }

 protected:
  IdleNotifier* _notifier = nullptr;
};

/// A one-shot timer on the global notifier, made with new: fires once, at the first timer
/// pass that is not nested after its interval, and then deletes itself; deleting it before
/// it fires cancels it.
class AlarmHandler : public TimerListener {
 public:
  /// Arms the alarm ms from now; ends the process when there is no global notifier.
  explicit AlarmHandler(int ms);
  ~AlarmHandler() override;
  /// Marks the alarm fired, removes its timer, runs alarm() and deletes the handler.
  void timeout(int now) override;
  /// False: an alarm never fires inside a nested pass.
  bool runWhenNested() override;
  /// The action of the alarm.
  virtual void alarm() = 0;
  /// Makes an armed alarm due a full interval from now; nothing once it fired.
  void restart();

 private:
  bool _fired = false;
};

/// Called when its socket is ready, when it reports pending work or a dead connection. It
/// registers itself and must be removed before it is destroyed.
class SocketListener {
 public:
  virtual ~SocketListener();
  /// True when the socket takes part in the wait; an inactive listener that wants a
  /// condition counts as ready without waiting.
  virtual bool isActive() = 0;
  /// The socket.
  virtual int getSocket() = 0;
  /// True to watch for readability and incoming connections.
  virtual bool wantsRead() = 0;
  /// True to watch for writability.
  virtual bool wantsWrite() = 0;
  /// True to watch for out-of-band data; false.
  virtual bool wantsExcept();
  /// True when work is pending without socket activity: the wait must not block.
  virtual bool hasPendingWork() = 0;
  /// True when the connection is gone.
  virtual bool isDead() = 0;
  /// True when the socket must be put back into blocking mode after every wait; false.
  virtual bool needsBlockingMode();
  virtual void onReadable() = 0;
  virtual void onWritable() = 0;
  /// Does nothing.
  virtual void onException();
  virtual void processPending() = 0;
  virtual void onDead() = 0;
};

/// Called when the kernel object it names is signalled. It registers itself and must be
/// removed before it is destroyed.
class ObjectListener : public DeleteAble {
 public:
  /// A listener without a handle.
  ObjectListener();
  /// A listener of handle.
  explicit ObjectListener(plat::Handle handle);
  ~ObjectListener() override;
  /// True when the handle takes part in the wait now.
  virtual bool isActive() = 0;
  /// The handle to wait for.
  virtual plat::Handle getHandle() = 0;
  /// The handle was signalled.
  virtual void onSignaled() = 0;

 protected:
  plat::Handle _handle;
};

/// Flagged by signalCompletion (normally from an asynchronous procedure call) and served by
/// the dispatch or the completion waits.
class CompletionListener {
 public:
  virtual ~CompletionListener();
  /// The value signalCompletion compares and findCompletionValue returns.
  virtual uintptr_t getValue() = 0;
  /// The completion was signalled.
  virtual void onSignaled() = 0;
  /// Takes the new value of signalCompletion.
  virtual void setValue(uintptr_t value) = 0;
  /// True when the dispatch may serve the flagged listener.
  virtual bool isReady() = 0;
  /// The key findCompletionValue compares.
  virtual uintptr_t getKey() = 0;
};

// ---- Listener tables -------------------------------------------------------------------

/// Listeners with per-entry byte flags. Removal turns an entry null; the holes are filled
/// when the outermost pass ends, so loops inside a pass may add and remove listeners.
template <class Listener, int FlagArrays>
class ListenerTable {
 public:
  ListenerTable() : _entries(new Listener*[16]()), _len(0), _capacity(16), _depth(0) {
    for (uint8_t*& flags : _flags) flags = new uint8_t[16]();
  }
  ~ListenerTable() {
    delete[] _entries;
    for (uint8_t* flags : _flags) delete[] flags;
  }
  ListenerTable(const ListenerTable&) = delete;
  ListenerTable& operator=(const ListenerTable&) = delete;

  /// Appends listener with every flag clear.
  void add(Listener* listener) {
    if (_len == _capacity) grow();
    _entries[_len] = listener;
    for (uint8_t* flags : _flags) flags[_len] = 0;
    ++_len;
  }
  /// True when entries equal to listener were found and turned null (their flags stay).
  bool remove(Listener* listener) {
    bool found = false;
    for (int i = 0; i < _len; ++i) {
      if (_entries[i] != listener) continue;
      _entries[i] = nullptr;
      found = true;
    }
    return found;
  }
  void beginPass() { ++_depth; }
  /// Ends a pass; the outermost one fills the holes, moving entries from the end.
  void endPass() {
    if (--_depth == 0) compact();
  }
  /// Entries in use, holes included.
  int len() const { return _len; }
  /// Entry i, null for a hole.
  Listener* at(int i) const { return _entries[i]; }
  /// Flag array a of entry i.
  uint8_t& flag(int a, int i) { return _flags[a][i]; }
  /// Index of the first entry equal to listener, or -1.
  int indexOf(const Listener* listener) const {
    for (int i = 0; i < _len; ++i) {
      if (_entries[i] == listener) return i;
    }
    return -1;
  }

 private:
  void grow() {
    const int capacity = _capacity * 2;
    _entries = resized(_entries, capacity);
    for (uint8_t*& flags : _flags) flags = resized(flags, capacity);
    _capacity = capacity;
  }
  template <class T>
  T* resized(T* old, int capacity) {
    T* fresh = new T[capacity]();
    for (int i = 0; i < _len; ++i) fresh[i] = old[i];
    delete[] old;
    return fresh;
  }
  void compact() {
    for (int i = 0; i < _len; ++i) {
      while (i < _len && _entries[i] == nullptr) {
        --_len;
        _entries[i] = _entries[_len];
        for (uint8_t* flags : _flags) flags[i] = flags[_len];
        if (_len != i) _entries[_len] = nullptr;
      }
    }
  }

  uint8_t* _flags[FlagArrays];
  Listener** _entries;
  int _len;
  int _capacity;
  int _depth;
};

/// Flag arrays of the socket table.
enum SocketFlag { read_ready = 0, write_ready = 1, exception_ready = 2, socket_registered = 3 };
using SocketListenerTable = ListenerTable<SocketListener, 4>;
/// The one flag array of the object and completion tables: signalled, or flagged.
inline constexpr int signalled_flag = 0;
using ObjectListenerTable = ListenerTable<ObjectListener, 1>;
using CompletionListenerTable = ListenerTable<CompletionListener, 1>;

/// The timers, ordered by due tick relative to the time of insertion; equal due ticks keep
/// their insertion order. A listener may hold several nodes.
class TimerQueue {
 public:
  struct Node {
    TimerListener* listener;
    Node* next;
    int32_t interval;
    int32_t due;
    // Tells a node from a later one that happens to get the same address.
    uint64_t serial;
  };

  TimerQueue() = default;
  /// Frees every node; no listener is told.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  /// The first node, or null.
  Node* first() const { return _head.next; }
  /// The first node (nested: the first whose listener runs when nested), or null.
  Node* firstCandidate(bool nested) const;
  /// The number of nodes.
  int count() const;
  /// A new node of listener, due interval ms after now, linked in order.
  void add(TimerListener* listener, int32_t interval, int32_t now);
  /// Links node in order of its due tick relative to now.
  void insert(Node* node, int32_t now);
  /// Takes node out of the queue without freeing it.
  void unlink(Node* node);
  /// True when nodes of listener were found and freed.
  bool removeListener(TimerListener* listener);
  /// The listener's first node, or null.
  Node* findListener(const TimerListener* listener) const;
  /// The node with that serial while it is in the queue, or null.
  Node* findSerial(uint64_t serial) const;

 private:
  Node _head = {nullptr, nullptr, 0, 0, 0};
  uint64_t _next_serial = 1;
};

// ---- The notifier ----------------------------------------------------------------------

/// Called when a wait ends for window input.
using IdleMessageCallback = void (*)(plat::Window window);

/// The event loop. It has no thread and no run method: whoever waits calls notifyIdle,
/// notifyTimers and notifySocketActivity, normally in that order, always on one thread.
class IdleNotifier : public DeleteAble {
 public:
  /// An empty notifier; global asserts that no global notifier exists yet.
  explicit IdleNotifier(bool global = false);
  /// Frees the registrations (telling no listener) and the notifier's own window.
  ~IdleNotifier() override;
  IdleNotifier(const IdleNotifier&) = delete;
  IdleNotifier& operator=(const IdleNotifier&) = delete;

  /// The process-wide notifier, made on first use; null once it has been destroyed.
  static IdleNotifier* getGlobalNotifier();

  /// Adds idler (no effect when present).
  void addIdler(Idler* idler);
  /// Removes idler.
  void removeIdler(Idler* idler);

  /// Drops an earlier entry of listener and appends it with every ready flag clear.
  void addSocketListener(SocketListener* listener);
  /// Empties the listener's entry; safe during a pass.
  void removeSocketListener(SocketListener* listener);

  /// A timer of listener due every ms milliseconds from now; sets its notifier.
  void addTimer(TimerListener* listener, int ms);
  /// True when timers of listener were found and freed.
  bool removeTimer(TimerListener* listener);
  /// The interval of the listener's first timer, -1 when it has none.
  int getTimerInterval(TimerListener* listener);
  /// True when the listener's timers were replaced by one due every ms from now; false
  /// (nothing added) when it had none.
  bool resetTimer(TimerListener* listener, int ms);
  /// Milliseconds until the first timer (nested: the first that runs nested) is due, at
  /// least 0; -1 when there is none.
  int msUntilNextTimer(bool nested);

  /// Appends listener with its flag clear (no test for duplicates).
  void addObjectListener(ObjectListener* listener);
  /// True when entries of listener were found and emptied.
  bool removeObjectListener(ObjectListener* listener);

  /// Appends listener with its flag clear (no test for duplicates).
  void addCompletionListener(CompletionListener* listener);
  /// True when entries of listener were found and emptied.
  bool removeCompletionListener(CompletionListener* listener);
  /// getValue of the first listener whose getKey is key; 0 for key 0 or when none matches.
  uintptr_t findCompletionValue(uintptr_t key);
  /// Flags every listener whose getValue is value and gives it new_value.
  void signalCompletion(uintptr_t value, uintptr_t new_value);
  /// Sleeps alertably until listener is flagged, serving the other listeners flagged
  /// meanwhile, but not listener itself; at once for null or an unregistered listener.
  void waitForCompletion(CompletionListener* listener);
  /// Sleeps alertably until listener is flagged, then serves it alone.
  void waitForCompletionOnly(CompletionListener* listener);

  /// Idlers + socket entries (holes included) + timers.
  int getListenerCount();
  /// True when a socket listener has pending work.
  bool hasPendingWork();

  /// The default message callback: drops the window's pending WM_USER messages.
  static void clearInputMessages(plat::Window window);
  /// Makes window the notifier's socket window, so it makes none of its own.
  void useSocketWindow(plat::Window window);
  /// Sets the message callback; null means none.
  void setMessageCallback(IdleMessageCallback callback);
  /// Adds a window whose pending WM_TIMER messages every wait dispatches.
  void addTimerWindow(plat::Window window);
  /// Removes a timer window.
  void removeTimerWindow(plat::Window window);
  /// Makes notifySocketActivity wait and poll even when it would skip both.
  void setAlwaysPoll(bool always);
  /// Whether notifySocketActivity always waits and polls.
  bool getAlwaysPoll() const { return _always_poll; }

  /// Calls every idler once (nested: only those that run nested), on a copy of the set.
  void notifyIdle(bool nested);
  /// Re-arms every due timer (nested: only those that run nested) and then calls those
  /// still registered.
  void notifyTimers(bool nested);
  /// Waits up to ms (negative: without limit; less when a timer is due sooner, 0 when work
  /// is pending) for sockets, objects, window input and asynchronous calls, marks what is
  /// ready and, with dispatch, serves it.
  void notifySocketActivity(int ms, bool dispatch, bool nested);

 private:
  bool dispatchSocketEvents();
  bool dispatchObjectEvents();
  bool hasPendingSocketEvents();
  void createSocketWindow();
  void evaluateWait(uint32_t result, int error, const int* indices, uint32_t count, bool& any);
  void pumpMessages();

  std::set<Idler*> _idlers;
  SocketListenerTable _sockets;
  TimerQueue _timers;
  bool _always_poll;
  ObjectListenerTable _objects;
  CompletionListenerTable _completions;
  plat::Window _sockwin;
  plat::Window _created_sockwin;
  IdleMessageCallback _message_callback;
  std::set<plat::Window> _timer_windows;
  bool _reported_object_overflow = false;
};

// ---- The retry policy that pumps notifiers ---------------------------------------------

/// A retry handler whose wait step runs one idle, timer and socket pass on each of its
/// notifiers, or sleeps when it has none.
class IdleNotifierRetryHandler : public RetryHandler {
 public:
  /// No time limit; steps of wait_ms; pumps notifier when it is not null.
  IdleNotifierRetryHandler(int wait_ms, IdleNotifier* notifier);
  /// The limit from limit_code (as RetryHandler's); steps of wait_ms.
  IdleNotifierRetryHandler(int limit_code, int wait_ms, IdleNotifier* notifier);
  ~IdleNotifierRetryHandler() override;

  /// One step: each notifier in address order gets notifyIdle(false), notifyTimers(true)
  /// and notifySocketActivity(wait, true, true); without notifiers a sleep of the wait.
  void waitOnce() override;
  /// False.
  bool isCancelled() override;

  /// Sets the wait of one step in milliseconds.
  void setWait(int ms) { _wait_ms = ms; }
  /// Adds a notifier to pump.
  void addNotifier(IdleNotifier* notifier);
  /// True when notifier was pumped and is no longer.
  bool removeNotifier(IdleNotifier* notifier);

 private:
  int _wait_ms;
  std::set<IdleNotifier*> _notifiers;
};

// ---- Switches the loop reads -----------------------------------------------------------

/// FixSocketActivityStarvation (compiled-in: on): the socket dispatch serves sockets only.
bool fix_socket_activity_starvation();
/// FixNotifySocketActivityObjectSignal (compiled-in: on): a signal of the last handle of a
/// wait marks its listener instead of counting as window input.
bool fix_notify_socket_activity_object_signal();

// ---- Trace blocks of the passes --------------------------------------------------------

class LogRateLimiter;

/// The trace site of one pass: the name of its block and of its call statistics, and its
/// log-rate limiter, made on the pass's first call.
struct IdlePassTraceSite {
  const char* name;
  const char* stats_name;
  LogRateLimiter* limiter;
};

/// Keeps the pass's trace block open on the "Stack" log while the pass runs, when the
/// site's log-rate limiter allows it.
class IdlePassTrace {
 public:
  explicit IdlePassTrace(IdlePassTraceSite& site);
  ~IdlePassTrace();
  IdlePassTrace(const IdlePassTrace&) = delete;
  IdlePassTrace& operator=(const IdlePassTrace&) = delete;

 private:
  bool _entered;
};

inline constinit IdlePassTraceSite notify_idle_site = {
    "void IdleNotifier::notifyIdle(bool)", "Stats__void IdleNotifier::notifyIdle(bool)",
    nullptr};
inline constinit IdlePassTraceSite notify_timers_site = {
    "void IdleNotifier::notifyTimers(bool)", "Stats__void IdleNotifier::notifyTimers(bool)",
    nullptr};
inline constinit IdlePassTraceSite notify_socket_activity_site = {
    "void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
    "Stats__void IdleNotifier::notifySocketActivity(signed int, bool, bool)", nullptr};
