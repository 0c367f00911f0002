/*
 * Runs an IdleNotifier against real sockets, kernel timers, events, windows and asynchronous
 * calls, and checks whom it calls, in what order and how long it waits. A pass of
 * notifySocketActivity waits until something is ready or the time is up, marks what it found, and
 * calls the listeners when it may dispatch. The test listeners write their callbacks into a shared
 * journal, and hooks let them change or remove themselves in the middle of a pass. Timings show
 * whether a pass slept. The notifier works with the listeners' addresses, so the tests take most
 * listeners out again before those go out of scope.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/plat_event.h"
#include "platform/plat_wait.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_testing.h"
#include "support/capture.h"

namespace {

using Journal = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The cast drops fractions, so a lower bound of 50 means 50 full milliseconds; the steady clock
// keeps clock changes out of the result.
int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs one socket pass and returns how long it took in milliseconds.
int64_t timed_pass(IdleNotifier& notifier, int ms, bool dispatch, bool nested) {
  const auto start = Clock::now();
  // A time of 0 polls and -1 waits without limit. Dispatch lets callbacks run; nested marks a pass
  // started from within a callback of another.
  notifier.notifySocketActivity(ms, dispatch, nested);
  return ms_since(start);
}

// A socket listener whose answers are fields and whose callbacks write "name:callback"
// into a journal, then run an optional hook.
class TestSocket : public SocketListener {
 public:
  // The journal is kept by reference and must outlive the socket. A descriptor of -1 goes with
  // active = false, so that it is not polled.
  TestSocket(std::string name, Journal& journal, int socket = -1)
      : _name(std::move(name)), _journal(journal), fd(socket) {}
  bool isActive() override { return active; }
  int getSocket() override { return fd; }
  bool wantsRead() override { return read; }
  bool wantsWrite() override { return write; }
  bool wantsExcept() override { return except; }
  bool hasPendingWork() override { return pending; }
  bool isDead() override { return dead; }
  bool needsBlockingMode() override { return blocking; }
  void onReadable() override { note("read"); }
  void onWritable() override { note("write"); }
  void onException() override { note("except"); }
  void processPending() override { note("pending"); }
  void onDead() override { note("dead"); }

 private:
  void note(const char* what) {
    _journal.push_back(_name + ":" + what);
    // Runs after the entry is written, so the journal shows the call even if the hook removes the
    // listener. The hook gets the bare callback name, such as "read".
    if (hook) hook(what);
  }
  std::string _name;
  Journal& _journal;

 public:
  int fd;
  // With active false the notifier does not poll the descriptor but takes the wants as conditions
  // already met, which lets a test make a listener ready without any traffic.
  bool active = true, read = false, write = false, except = false, pending = false,
       dead = false, blocking = false;
  std::function<void(const std::string&)> hook;
};

// A connected pair of sockets, closed at the end of the test.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) ::close(fd);
  }
  // A copy would close both descriptors a second time.
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // Makes fds[0] readable, and it stays so until drain takes the byte out.
  void send() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
  void drain() {
    char c;
    // The pair starts in blocking mode, so a drain without an earlier send would hang the test.
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
  }
  int fds[2] = {-1, -1};
};

// The callback gets nothing but a window, so its calls are collected in this global, which SetUp
// empties.
std::vector<plat::Window> callback_windows;

void record_callback(plat::Window window) { callback_windows.push_back(window); }

class IdleActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { callback_windows.clear(); }
  void TearDown() override {
    ut_idle_reset_for_testing();
    int ignored = 0;
    // An alertable wait without time runs asynchronous calls still queued for this thread; left
    // alone, they would run in the first wait of a later test.
    plat::msg_wait({.timeout_ms = 0, .wake_mask = plat::qs_allinput, .flags = plat::mwmo_alertable},
                   ignored);
    plat::Message m;
    // A peek takes the message it finds off the queue, so the loop ends on an empty one and no
    // leftover can cut short a wait in the next test.
    while (plat::peek_message(m, 0, 0, 0)) {
    }
  }

  IdleNotifier notifier;
  SocketPair pair;
  Journal journal;
};

// ---- Socket listeners --------------------------------------------------------------------

TEST_F(IdleActivityTest, AReadableSocketEndsTheWaitAndIsServed) {
  TestSocket s("s", journal, pair.fds[0]);
  s.read = true;
  notifier.addSocketListener(&s);
  EXPECT_GE(timed_pass(notifier, 50, true, false), 50);
  EXPECT_TRUE(journal.empty());
  pair.send();
  // A limit of 5000 against a bound of 2000 leaves a slow machine much room, yet a pass that
  // sleeps its full time still fails.
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"s:read"});
  pair.drain();
  notifier.removeSocketListener(&s);
  EXPECT_EQ(notifier.getListenerCount(), 0);
}

TEST_F(IdleActivityTest, AWritableSocketIsServed) {
  TestSocket s("s", journal, pair.fds[1]);
  s.write = true;
  // Nothing has been sent on this socket, so its send buffer has room and it is writable at once.
  notifier.addSocketListener(&s);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"s:write"});
  notifier.removeSocketListener(&s);
}

TEST_F(IdleActivityTest, PendingWorkIsProcessedWithoutWaiting) {
  TestSocket s("s", journal, pair.fds[0]);
  s.read = true;
  s.pending = true;
  notifier.addSocketListener(&s);
  EXPECT_TRUE(notifier.hasPendingWork());
  // A pass that does not dispatch only skips its wait.
  EXPECT_LT(timed_pass(notifier, 5000, false, false), 2000);
  EXPECT_TRUE(journal.empty());
  // Plays a listener that finishes its work; without it hasPendingWork would still be true below.
  s.hook = [&](const std::string&) { s.pending = false; };
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"s:pending"});
  EXPECT_FALSE(notifier.hasPendingWork());
  notifier.removeSocketListener(&s);
}

TEST_F(IdleActivityTest, ADeadConnectionIsToldAndItsListenerRemovesItself) {
  TestSocket s("s", journal, pair.fds[0]);
  s.read = true;
  s.dead = true;
  notifier.addSocketListener(&s);
  s.hook = [&](const std::string&) { notifier.removeSocketListener(&s); };
  // The socket itself stays silent, so it is the dead answer that keeps the pass from waiting.
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"s:dead"});
  EXPECT_EQ(notifier.getListenerCount(), 0);
}

TEST_F(IdleActivityTest, OneDispatchCallsEachCallbackOnceInOrder) {
  TestSocket s("s", journal);
  s.active = false;
  s.read = s.write = s.except = true;
  s.hook = [&](const std::string& what) {
    // Both become true only during the read callback, so their calls show that the dispatch asks
    // for them afterwards and does not rely on answers taken before it began.
    if (what == "read") s.pending = s.dead = true;
  };
  notifier.addSocketListener(&s);
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(journal, (Journal{"s:read", "s:except", "s:write", "s:pending", "s:dead"}));
  notifier.removeSocketListener(&s);
}

TEST_F(IdleActivityTest, AListenerRemovedInItsCallbackGetsNoFurtherCall) {
  TestSocket s("s", journal);
  s.active = false;
  s.read = s.write = s.except = s.pending = s.dead = true;
  notifier.addSocketListener(&s);
  s.hook = [&](const std::string&) { notifier.removeSocketListener(&s); };
  // The inactive listener's conditions are marked by a pass that only polls.
  notifier.setAlwaysPoll(true);
  EXPECT_TRUE(notifier.getAlwaysPoll());
  notifier.notifySocketActivity(0, false, false);
  EXPECT_TRUE(journal.empty());
  notifier.notifySocketActivity(0, true, false);
  // All five conditions hold, but the removal in the first callback cancels the other four calls.
  EXPECT_EQ(journal, Journal{"s:read"});
  EXPECT_EQ(notifier.getListenerCount(), 0);
}

TEST_F(IdleActivityTest, AnInactiveListenerThatWantsToReadIsReadyWithoutWaiting) {
  TestSocket s("s", journal);
  s.active = false;
  s.read = true;
  notifier.addSocketListener(&s);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"s:read"});
  notifier.removeSocketListener(&s);
}

TEST_F(IdleActivityTest, APassThatOnlyPollsMarksWhatTheNextDispatchServes) {
  TestSocket s("s", journal, pair.fds[0]);
  s.read = true;
  notifier.addSocketListener(&s);
  pair.send();
  // Without always-poll a pass that neither dispatches nor waits does nothing.
  notifier.notifySocketActivity(0, false, false);
  pair.drain();
  // Had the pass above marked the socket, this one would have returned early and called the
  // listener.
  EXPECT_GE(timed_pass(notifier, 30, true, false), 30);
  EXPECT_TRUE(journal.empty());
  pair.send();
  notifier.setAlwaysPoll(true);
  notifier.notifySocketActivity(0, false, false);
  // The byte is gone before the dispatch, so the read call below can only come from the mark that
  // the poll left; the mark also saves the wait.
  pair.drain();
  notifier.setAlwaysPoll(false);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"s:read"});
  notifier.removeSocketListener(&s);
}

class IdleTimer : public TimerListener {
 public:
  explicit IdleTimer(bool nested) : _nested(nested) {}
  void timeout(int) override {}
  bool runWhenNested() override { return _nested; }

 private:
  bool _nested;
};

TEST_F(IdleActivityTest, TheNextTimerShortensTheWait) {
  IdleTimer soon(false);
  notifier.addTimer(&soon, 100);
  const int64_t clipped = timed_pass(notifier, 5000, true, false);
  // Ten milliseconds of slack below the timer's 100; without the clipping the pass would take
  // 5000.
  EXPECT_GE(clipped, 90);
  EXPECT_LT(clipped, 2000);
  // A nested pass counts only timers that run nested.
  notifier.resetTimer(&soon, 50);
  // If the timer counted here, the pass would be over after about 50 of its 300 milliseconds.
  EXPECT_GE(timed_pass(notifier, 300, true, true), 290);
  notifier.removeTimer(&soon);
}

// An object listener on a kernel timer that is signalled once its time has passed.
class KernelTimer : public ObjectListener {
 public:
  explicit KernelTimer(int ms) {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    EXPECT_GE(fd, 0);
    // The handle is the descriptor itself, which becomes readable when the timer expires.
    _handle = static_cast<plat::Handle>(fd);
    // The nanosecond part must stay below one second, hence the split: 150 gives 0 s and 150000000
    // ns. The zero interval makes it fire once; ms must be above 0, since a zero value disarms the
    // timer.
    struct itimerspec when = {.it_interval = {0, 0},
                              .it_value = {ms / 1000, (ms % 1000) * 1000000L}};
    EXPECT_EQ(::timerfd_settime(fd, 0, &when, nullptr), 0);
  }
  ~KernelTimer() override { ::close(static_cast<int>(_handle)); }
  bool isActive() override { return true; }
  plat::Handle getHandle() override { return _handle; }
  // The expiry is not read, so the handle stays signalled; this serves for a single pass.
  void onSignaled() override {}
};

TEST_F(IdleActivityTest, AWaitWithoutLimitIgnoresTheTimers) {
  IdleTimer soon(true);
  notifier.addTimer(&soon, 10);
  KernelTimer ends_the_wait(150);
  notifier.addObjectListener(&ends_the_wait);
  const int64_t waited = timed_pass(notifier, -1, true, false);
  // The 10 ms timer even runs nested, but only the kernel timer at 150 may end an unlimited wait,
  // so a result near 10 would mean that timers were counted.
  EXPECT_GE(waited, 140);
  EXPECT_LT(waited, 5000);
  notifier.removeObjectListener(&ends_the_wait);
  notifier.removeTimer(&soon);
}

TEST_F(IdleActivityTest, SocketsThatNeedItGoBackIntoBlockingMode) {
  for (int fd : pair.fds) ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  TestSocket needs("needs", journal, pair.fds[0]), keeps("keeps", journal, pair.fds[1]);
  needs.read = keeps.read = true;
  needs.blocking = true;
  notifier.addSocketListener(&needs);
  notifier.addSocketListener(&keeps);
  // One pass without waiting is enough. The two ends have separate status flags, so clearing
  // O_NONBLOCK on one does not touch the other.
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(::fcntl(pair.fds[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(pair.fds[1], F_GETFL) & O_NONBLOCK, 0);
  notifier.removeSocketListener(&needs);
  notifier.removeSocketListener(&keeps);
}

TEST_F(IdleActivityTest, ANestedPassLeavesTheTableUncompactedUntilTheOuterPassEnds) {
  TestSocket a("a", journal), b("b", journal);
  for (TestSocket* s : {&a, &b}) {
    s->active = false;
    s->read = true;
    notifier.addSocketListener(s);
  }
  b.hook = [&](const std::string&) { notifier.removeSocketListener(&b); };
  a.hook = [&](const std::string&) {
    a.hook = nullptr;
    // A reply wait inside a callback runs a nested pass, which serves b.
    notifier.notifySocketActivity(0, true, true);
    // b has been removed, but its slot still counts. The outer pass is in the middle of the table,
    // and closing the gap now could move entries under it.
    EXPECT_EQ(notifier.getListenerCount(), 2);
  };
  notifier.notifySocketActivity(0, true, false);
  // Each is called once: the nested pass does not call a again, and the outer one finds b gone.
  EXPECT_EQ(journal, (Journal{"a:read", "b:read"}));
  EXPECT_EQ(notifier.getListenerCount(), 1);
  notifier.removeSocketListener(&a);
}

TEST_F(IdleActivityTest, ReAddingAListenerOutsideAPassKeepsItsPlace) {
  TestSocket a("a", journal), b("b", journal), c("c", journal);
  for (TestSocket* s : {&a, &b, &c}) {
    s->active = false;
    s->read = true;
    notifier.addSocketListener(s);
  }
  // Adding a listener that is in the table already neither doubles nor moves it.
  notifier.addSocketListener(&a);
  EXPECT_EQ(notifier.getListenerCount(), 3);
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(journal, (Journal{"a:read", "b:read", "c:read"}));
  journal.clear();
  // Removing fills the hole from the end.
  notifier.removeSocketListener(&a);
  // The table a, b, c became c, b when the last entry moved into the first slot; a now goes to the
  // end.
  notifier.addSocketListener(&a);
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(journal, (Journal{"c:read", "b:read", "a:read"}));
  for (TestSocket* s : {&a, &b, &c}) notifier.removeSocketListener(s);
}

// ---- Object listeners --------------------------------------------------------------------

// An object listener on its own event, which writes its name when signalled and resets
// the event.
class EventListener : public ObjectListener {
 public:
  EventListener(std::string name, Journal& journal) : _name(std::move(name)), _journal(journal) {
    EXPECT_EQ(plat::create_event(false, _handle), 0);
  }
  ~EventListener() override { plat::close_event(_handle); }
  bool isActive() override { return active; }
  plat::Handle getHandle() override { return _handle; }
  void onSignaled() override {
    _journal.push_back(_name + ":signalled");
    // Without the reset the event would stay signalled and end each later wait at once.
    plat::reset_event(_handle);
  }
  void signal() { EXPECT_EQ(plat::set_event(_handle), 0); }
  bool active = true;

 private:
  std::string _name;
  Journal& _journal;
};

TEST_F(IdleActivityTest, ASignalledObjectIsServedByTheNextDispatch) {
  EventListener e("e", journal);
  notifier.addObjectListener(&e);
  e.signal();
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  // The signal ended the wait, but this pass does not call the object. The second pass does, and
  // since that resets the event, the third sleeps its full 30 ms.
  EXPECT_TRUE(journal.empty());
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(journal, Journal{"e:signalled"});
  EXPECT_GE(timed_pass(notifier, 30, true, false), 30);
  EXPECT_EQ(journal.size(), 1u);
  EXPECT_TRUE(notifier.removeObjectListener(&e));
  EXPECT_FALSE(notifier.removeObjectListener(&e));
}

TEST_F(IdleActivityTest, WithoutTheStarvationFixTheSocketDispatchServesObjectsToo) {
  ut_idle_set_switches_for_testing({.fix_socket_activity_starvation = false,
                                    .fix_notify_socket_activity_object_signal = true});
  EventListener e("e", journal);
  notifier.addObjectListener(&e);
  e.signal();
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  // With fix_socket_activity_starvation off, the call comes in the same pass that saw the signal,
  // so one pass is enough here.
  EXPECT_EQ(journal, Journal{"e:signalled"});
  notifier.removeObjectListener(&e);
}

TEST_F(IdleActivityTest, TheLastHandleIsWindowInputWithoutTheObjectSignalFix) {
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed);
    ut_idle_set_switches_for_testing({.fix_socket_activity_starvation = true,
                                      .fix_notify_socket_activity_object_signal = fixed});
    journal.clear();
    callback_windows.clear();
    // A notifier per round starts with empty tables, as these listeners are not removed at the end
    // of one.
    IdleNotifier fresh;
    EventListener first("first", journal), second("second", journal), third("third", journal);
    for (EventListener* e : {&first, &second, &third}) fresh.addObjectListener(e);
    fresh.setMessageCallback(record_callback);
    // It has to be the last of the three: only the last handle's wait result can be mistaken for
    // window input.
    third.signal();
    fresh.notifySocketActivity(1000, true, false);
    fresh.notifySocketActivity(0, true, false);
    if (fixed) {
      EXPECT_EQ(journal, Journal{"third:signalled"});
      EXPECT_TRUE(callback_windows.empty());
    } else {
      EXPECT_TRUE(journal.empty());
      // Taken for window input, the third event is neither served nor reset, so it ends the second
      // wait as well and the callback runs once per pass.
      EXPECT_EQ(callback_windows.size(), 2u);
    }
  }
}

TEST_F(IdleActivityTest, InactiveObjectsAreNotWaitedFor) {
  EventListener e("e", journal);
  e.active = false;
  notifier.addObjectListener(&e);
  e.signal();
  EXPECT_GE(timed_pass(notifier, 40, true, false), 40);
  notifier.notifySocketActivity(0, true, false);
  EXPECT_TRUE(journal.empty());
  notifier.removeObjectListener(&e);
}

class BadHandle : public ObjectListener {
 public:
  bool isActive() override { return true; }
  // Hands out the handle as the base class left it, which the wait refuses as a bad descriptor.
  plat::Handle getHandle() override { return _handle; }
  void onSignaled() override {}
};

TEST_F(IdleActivityTest, AFailedWaitIsReportedAndThePassGoesOn) {
  BadHandle bad;
  TestSocket s("s", journal);
  s.active = false;
  // Ready without any wait, so its call shows that the dispatch still ran after the failed wait.
  s.read = true;
  notifier.addObjectListener(&bad);
  notifier.addSocketListener(&s);
  ktxtest::StderrCapture err;
  notifier.notifySocketActivity(1000, true, false);
  EXPECT_EQ(err.text(), "Wait failed: Bad file descriptor\n");
  EXPECT_EQ(journal, Journal{"s:read"});
  notifier.removeObjectListener(&bad);
  notifier.removeSocketListener(&s);
}

TEST_F(IdleActivityTest, MoreObjectsThanAWaitTakesAreReportedOnceAndEachPassWaitsItsTime) {
  // The notifier works with addresses, so the listeners sit behind pointers that stay put while
  // the vector grows.
  std::vector<std::unique_ptr<EventListener>> objects;
  // The <= makes it one object more than a single wait accepts.
  for (uint32_t i = 0; i <= plat::maximum_wait_handles; ++i) {
    objects.push_back(std::make_unique<EventListener>("e" + std::to_string(i), journal));
    notifier.addObjectListener(objects.back().get());
  }
  ktxtest::StderrCapture err;
  // The refused wait must not return at once, or a caller's loop would spin; the three passes each
  // last their 40 ms, yet the message appears once.
  for (int pass = 0; pass < 3; ++pass) EXPECT_GE(timed_pass(notifier, 40, true, false), 40);
  EXPECT_EQ(err.text(), "Wait failed: Invalid argument\n");
  for (const auto& e : objects) notifier.removeObjectListener(e.get());
}

// ---- Windows -----------------------------------------------------------------------------

std::vector<uint32_t> procedure_calls;

int64_t record_procedure(plat::Window, uint32_t message, uint64_t, int64_t) {
  procedure_calls.push_back(message);
  return 0;
}

// A window destroyed at the end of the test.
struct TestWindow {
  TestWindow() { EXPECT_EQ(plat::create_window(record_procedure, id), 0); }
  ~TestWindow() { plat::destroy_window(id); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  plat::Window id = 0;
};

TEST_F(IdleActivityTest, InputOnTheSocketWindowIsPumpedAndRunsTheMessageCallback) {
  procedure_calls.clear();
  TestWindow w;
  notifier.useSocketWindow(w.id);
  notifier.setMessageCallback(record_callback);
  ASSERT_EQ(plat::post_message(w.id, 0x3E0, 0, 0), 0);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(procedure_calls, std::vector<uint32_t>{0x3E0});
  EXPECT_EQ(callback_windows, std::vector<plat::Window>{w.id});

  // The default callback drops the window's WM_USER messages and no others.
  notifier.setMessageCallback(IdleNotifier::clearInputMessages);
  ASSERT_EQ(plat::post_message(w.id, plat::wm_user, 0, 0), 0);
  ASSERT_EQ(plat::post_message(w.id, plat::wm_user + 1, 0, 0), 0);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  plat::Message m;
  // The same number as lower and upper end restricts the peek to that one message. Finding it also
  // removes it, so a later peek cannot see it twice.
  EXPECT_FALSE(plat::peek_message(m, w.id, plat::wm_user, plat::wm_user));
  EXPECT_TRUE(plat::peek_message(m, w.id, plat::wm_user + 1, plat::wm_user + 1));

  notifier.setMessageCallback(nullptr);
  ASSERT_EQ(plat::post_message(w.id, plat::wm_user, 0, 0), 0);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_TRUE(plat::peek_message(m, w.id, plat::wm_user, plat::wm_user));
  // Still the one call from the first part: after the callback was replaced, record_callback is
  // not called again.
  EXPECT_EQ(callback_windows.size(), 1u);
}

TEST_F(IdleActivityTest, TimerMessagesOfTimerWindowsAreDispatched) {
  procedure_calls.clear();
  TestWindow w;
  notifier.addTimerWindow(w.id);
  ASSERT_EQ(plat::post_message(w.id, plat::wm_timer, 0, 0), 0);
  ASSERT_EQ(plat::post_message(w.id, plat::wm_user + 1, 0, 0), 0);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  // The wm_user + 1 message went to the same window but is not dispatched, because a timer window
  // is pumped for timer messages alone.
  EXPECT_EQ(procedure_calls, std::vector<uint32_t>{plat::wm_timer});
  notifier.removeTimerWindow(w.id);
  ASSERT_EQ(plat::post_message(w.id, plat::wm_timer, 0, 0), 0);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  EXPECT_EQ(procedure_calls.size(), 1u);
  plat::Message m;
  // After the removal the timer message ended the wait but was left in the queue.
  EXPECT_TRUE(plat::peek_message(m, w.id, plat::wm_timer, plat::wm_timer));
}

// ---- Completion listeners ------------------------------------------------------------------

class TestCompletion : public CompletionListener {
 public:
  TestCompletion(std::string name, Journal& journal, uintptr_t initial, uintptr_t match = 0)
      : _name(std::move(name)), _journal(journal), value(initial), key(match) {}
  uintptr_t getValue() override { return value; }
  void onSignaled() override { _journal.push_back(_name + ":completed"); }
  void setValue(uintptr_t v) override { value = v; }
  bool isReady() override { return ready; }
  uintptr_t getKey() override { return key; }

 private:
  std::string _name;
  Journal& _journal;

 public:
  // signalCompletion looks for this value and replaces it with the new one; findCompletionValue
  // finds it by the key.
  uintptr_t value;
  uintptr_t key;
  // While false, a flagged listener is not called but keeps its flag.
  bool ready = true;
};

// What an asynchronous call signals: a value of a notifier's completions.
struct Signal {
  IdleNotifier* notifier;
  uintptr_t value;
  uintptr_t new_value;
};

void signal_apc(uintptr_t argument) {
  // An asynchronous call carries one integer, so the address of a Signal travels in it; that
  // Signal must live until the call has run.
  const Signal* s = reinterpret_cast<const Signal*>(argument);
  s->notifier->signalCompletion(s->value, s->new_value);
}

constinit bool sentinel_ran = false;

void sentinel_apc(uintptr_t) { sentinel_ran = true; }

// Queues a call that tells whether a wait slept; the test's tear-down runs it otherwise.
void queue_sentinel() {
  sentinel_ran = false;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(plat::queue_apc(sentinel_apc, 0), 0);
}

TEST_F(IdleActivityTest, SignalCompletionFlagsEveryMatchAndTheDispatchServesReadyOnes) {
  // a and b share the value 5, so one signal turns both into 9, while c keeps its 7. The third
  // number is the key: 60 leads to b and so to 5.
  TestCompletion a("a", journal, 5, 50), b("b", journal, 5, 60), c("c", journal, 7, 70);
  for (TestCompletion* t : {&a, &b, &c}) notifier.addCompletionListener(t);
  EXPECT_EQ(notifier.findCompletionValue(60), 5u);
  EXPECT_EQ(notifier.findCompletionValue(0), 0u);
  // An unknown key gives 0, the same answer as for key 0.
  EXPECT_EQ(notifier.findCompletionValue(99), 0u);
  b.ready = false;
  // An asynchronous call during the wait signals them and ends the wait.
  Signal s = {&notifier, 5, 9};
  ASSERT_EQ(plat::queue_apc(signal_apc, reinterpret_cast<uintptr_t>(&s)), 0);
  notifier.setMessageCallback(record_callback);
  EXPECT_LT(timed_pass(notifier, 5000, true, false), 2000);
  // The wait was ended by the asynchronous call, which must not be mistaken for window input.
  EXPECT_TRUE(callback_windows.empty());
  EXPECT_EQ(a.value, 9u);
  EXPECT_EQ(b.value, 9u);
  EXPECT_EQ(c.value, 7u);
  notifier.notifySocketActivity(0, true, false);
  // b was flagged by the same signal but was not ready, so its call comes once ready is true,
  // without a new signal.
  EXPECT_EQ(journal, Journal{"a:completed"});
  b.ready = true;
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(journal, (Journal{"a:completed", "b:completed"}));
  EXPECT_TRUE(notifier.removeCompletionListener(&a));
  EXPECT_FALSE(notifier.removeCompletionListener(&a));
}

TEST_F(IdleActivityTest, WaitingForAFlaggedCompletionDoesNotSleep) {
  TestCompletion a("a", journal, 5);
  notifier.addCompletionListener(&a);
  notifier.signalCompletion(5, 5);
  queue_sentinel();
  notifier.waitForCompletion(&a);
  // Has the same value as a but was never added. Waiting for it has to return at once, as nothing
  // could ever flag it.
  TestCompletion stranger("stranger", journal, 5);
  notifier.waitForCompletion(&stranger);
  notifier.waitForCompletion(nullptr);
  notifier.waitForCompletionOnly(&stranger);
  notifier.waitForCompletionOnly(nullptr);
  // An alertable sleep in any of the five calls above would have run the sentinel.
  EXPECT_FALSE(sentinel_ran);
  // The flag was cleared and the listener itself not served.
  notifier.notifySocketActivity(0, true, false);
  EXPECT_TRUE(sentinel_ran);
  EXPECT_TRUE(journal.empty());
}

TEST_F(IdleActivityTest, WaitForCompletionServesTheOthersFlaggedBeforeIt) {
  TestCompletion before("before", journal, 1), awaited("awaited", journal, 2),
      after("after", journal, 3);
  for (TestCompletion* t : {&before, &awaited, &after}) notifier.addCompletionListener(t);
  // The awaited value is signalled last, so the other two are already flagged when the wait can
  // end.
  Signal signals[] = {{&notifier, 3, 3}, {&notifier, 1, 1}, {&notifier, 2, 2}};
  for (Signal& s : signals) {
    ASSERT_EQ(plat::queue_apc(signal_apc, reinterpret_cast<uintptr_t>(&s)), 0);
  }
  notifier.waitForCompletion(&awaited);
  // The awaited listener gets no callback here: its flag ends the wait, and the caller goes on by
  // itself.
  EXPECT_EQ(journal, Journal{"before:completed"});
  // The scan stopped at the awaited listener: the one behind it is still flagged.
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(journal, (Journal{"before:completed", "after:completed"}));
}

TEST_F(IdleActivityTest, WaitForCompletionOnlyServesTheAwaitedListenerAlone) {
  TestCompletion other("other", journal, 1), awaited("awaited", journal, 2);
  notifier.addCompletionListener(&other);
  notifier.addCompletionListener(&awaited);
  Signal signals[] = {{&notifier, 1, 1}, {&notifier, 2, 2}};
  for (Signal& s : signals) {
    ASSERT_EQ(plat::queue_apc(signal_apc, reinterpret_cast<uintptr_t>(&s)), 0);
  }
  notifier.waitForCompletionOnly(&awaited);
  // Unlike waitForCompletion, this calls the awaited listener itself and passes over the one ahead
  // of it, which keeps its flag for the next dispatch.
  EXPECT_EQ(journal, Journal{"awaited:completed"});
  notifier.notifySocketActivity(0, true, false);
  EXPECT_EQ(journal, (Journal{"awaited:completed", "other:completed"}));
}

}  // namespace
