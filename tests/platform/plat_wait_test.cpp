/*
 * Checks a wait that can end through a signalled handle, new window input, socket activity, a
 * queued call or its time limit. Each test goes through the fixture's wait(), which builds the
 * option block for msg_wait and keeps the error number in a member. Input is reported as the index
 * after the last handle: 0 without handles, 1 with one. Queued messages and calls outlive a single
 * wait, so the fixture drains them after each test, and the small wrapper types release events,
 * windows and sockets.
 */
#include "platform/plat_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/plat_event.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates, so 59.9 ms reads as 59 and a lower bound of 60 is met only by 60 full
// milliseconds.
int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An event closed at the end of the test.
class Event {
 public:
  // EXPECT is used because the ASSERT macros contain a return statement, which a constructor
  // cannot take.
  explicit Event(bool signalled = false) { EXPECT_EQ(plat::create_event(signalled, handle), 0); }
  ~Event() { plat::close_event(handle); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  plat::Handle handle = plat::no_handle;
};

// A window destroyed at the end of the test, with a journal of what it was dispatched.
struct Dispatched {
  plat::Window window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};
// It lives outside the fixture because the window procedure is a plain function without access to
// the test object. SetUp clears it, as it outlives each test.
std::vector<Dispatched> dispatched;

// The fixed result 77 lets a test see that dispatch_message passes on what the procedure returned.
int64_t journal_procedure(plat::Window window, uint32_t message, uint64_t wparam,
                          int64_t lparam) {
  dispatched.push_back({window, message, wparam, lparam});
  return 77;
}

class Window {
 public:
  // A test may pass nullptr to get a window without a procedure.
  explicit Window(plat::WindowProcedure procedure = journal_procedure) {
    EXPECT_EQ(plat::create_window(procedure, id), 0);
  }
  ~Window() { plat::destroy_window(id); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  plat::Window id = 0;
};

class PlatWait : public ::testing::Test {
 protected:
  void SetUp() override { dispatched.clear(); }
  void TearDown() override {
    // Leaves no queued call or input behind for the next test.
    int ignored = 0;
    // The zero limit makes this return at once when nothing is queued, so a clean test loses no
    // time here.
    plat::msg_wait({.timeout_ms = 0, .wake_mask = plat::qs_allinput, .flags = plat::mwmo_alertable},
                   ignored);
    plat::Message m;
    // Window 0 with the range 0 to 0 matches any message, and each successful peek removes one, so
    // the loop ends with an empty queue.
    while (plat::peek_message(m, 0, 0, 0)) {
    }
  }

  // The option block only points into the vectors. Temporaries passed by a caller live until the
  // end of the calling expression, which covers the whole wait. With a mask of 0 input is ignored,
  // and without the alertable flag queued calls stay queued.
  uint32_t wait(const std::vector<plat::Handle>& handles, uint32_t ms, uint32_t mask = 0,
                uint32_t flags = 0, const std::vector<plat::SocketWaitEntry>& sockets = {}) {
    return plat::msg_wait({.handles = handles.data(),
                           .handle_count = static_cast<uint32_t>(handles.size()),
                           .sockets = sockets.data(),
                           .socket_count = sockets.size(),
                           .timeout_ms = ms,
                           .wake_mask = mask,
                           .flags = flags},
                          error);
  }

  // Set through msg_wait's output argument, so it is checked directly after the wait it belongs
  // to.
  int error = 0;
};

TEST_F(PlatWait, TimesOutAfterItsLimitAndAtOnceForZero) {
  auto start = Clock::now();
  EXPECT_EQ(wait({}, 60), plat::wait_timeout);
  EXPECT_GE(ms_since(start), 60);
  start = Clock::now();
  EXPECT_EQ(wait({}, 0, plat::qs_allinput, plat::mwmo_alertable), plat::wait_timeout);
  // A zero limit must not block: a wrong wait would be one without an end.
  EXPECT_LT(ms_since(start), 1000);
}

TEST_F(PlatWait, ReportsTheSignalledHandleOfLowestIndex) {
  Event a, b, c;
  ASSERT_EQ(plat::set_event(c.handle), 0);
  EXPECT_EQ(wait({a.handle, b.handle, c.handle}, 1000), plat::wait_object_0 + 2);
  ASSERT_EQ(plat::set_event(b.handle), 0);
  // Both b and c are signalled now; index 1 wins over index 2 although c was set first.
  EXPECT_EQ(wait({a.handle, b.handle, c.handle}, 1000), plat::wait_object_0 + 1);
  // Events stay signalled until they are reset.
  EXPECT_EQ(wait({c.handle}, 1000), plat::wait_object_0);
  ASSERT_EQ(plat::reset_event(b.handle), 0);
  ASSERT_EQ(plat::reset_event(c.handle), 0);
  EXPECT_EQ(wait({a.handle, b.handle, c.handle}, 20), plat::wait_timeout);
}

TEST_F(PlatWait, EventsAreSetUntilResetHoweverOftenTheyWereSet) {
  Event initially_set(true);
  EXPECT_TRUE(plat::event_is_set(initially_set.handle));
  Event e;
  EXPECT_FALSE(plat::event_is_set(e.handle));
  ASSERT_EQ(plat::set_event(e.handle), 0);
  // Setting twice does not count up: the single reset below must clear both.
  ASSERT_EQ(plat::set_event(e.handle), 0);
  EXPECT_TRUE(plat::event_is_set(e.handle));
  ASSERT_EQ(plat::reset_event(e.handle), 0);
  EXPECT_FALSE(plat::event_is_set(e.handle));
  // Resetting an event that is not set is no error.
  EXPECT_EQ(plat::reset_event(e.handle), 0);
  // Event functions return the errno value itself rather than -1.
  EXPECT_EQ(plat::set_event(plat::no_handle), EBADF);
}

TEST_F(PlatWait, InvalidHandlesFailTheWait) {
  EXPECT_EQ(wait({plat::no_handle}, 1000), plat::wait_failed);
  EXPECT_EQ(error, EBADF);
  plat::Handle closed = plat::no_handle;
  ASSERT_EQ(plat::create_event(false, closed), 0);
  ASSERT_EQ(plat::close_event(closed), 0);
  const auto start = Clock::now();
  // The limit of 10 s lies well above the 5 s allowed below, so a wait that overlooked the closed
  // handle and ran into its limit would be noticed.
  EXPECT_EQ(wait({closed}, 10000), plat::wait_failed);
  EXPECT_EQ(error, EBADF);
  EXPECT_LT(ms_since(start), 5000);
  Event e(true);
  // One handle more than the maximum is refused even with a zero limit and a signalled event. The
  // same event fills all places, which shows that duplicates are accepted, and a full list reports
  // index 0.
  const std::vector<plat::Handle> too_many(plat::maximum_wait_handles + 1, e.handle);
  EXPECT_EQ(wait(too_many, 0), plat::wait_failed);
  EXPECT_EQ(error, EINVAL);
  const std::vector<plat::Handle> most(plat::maximum_wait_handles, e.handle);
  EXPECT_EQ(wait(most, 0), plat::wait_object_0);
}

TEST_F(PlatWait, PostedMessagesEndAWaitOnceWhileNew) {
  Window w;
  // The negative lparam checks that the sign survives the queue.
  ASSERT_EQ(plat::post_message(w.id, 0x401, 5, -6), 0);
  // Without a wake mask input does not count.
  EXPECT_EQ(wait({}, 20), plat::wait_timeout);
  EXPECT_EQ(wait({}, 1000, plat::qs_allinput), 0u);
  // The message is still queued but no longer new: the wait does not end at once again.
  const auto start = Clock::now();
  EXPECT_EQ(wait({}, 40, plat::qs_allinput), plat::wait_timeout);
  EXPECT_GE(ms_since(start), 40);
  plat::Message m;
  // Both ends of the range are inclusive, so 0x401 to 0x401 selects exactly this message.
  ASSERT_TRUE(plat::peek_message(m, w.id, 0x401, 0x401));
  EXPECT_EQ(m.window, w.id);
  EXPECT_EQ(m.message, 0x401u);
  EXPECT_EQ(m.wparam, 5u);
  EXPECT_EQ(m.lparam, -6);
  EXPECT_FALSE(plat::peek_message(m, w.id, 0, 0));
}

TEST_F(PlatWait, ObjectsTakePrecedenceOverInput) {
  Window w;
  Event e(true);
  ASSERT_EQ(plat::post_message(w.id, 0x401, 0, 0), 0);
  // The event and the message are both ready here. The handle is reported first, and the message
  // still counts as new for the next wait, which returns 1.
  EXPECT_EQ(wait({e.handle}, 1000, plat::qs_allinput), plat::wait_object_0);
  ASSERT_EQ(plat::reset_event(e.handle), 0);
  EXPECT_EQ(wait({e.handle}, 1000, plat::qs_allinput), 1u);
}

TEST_F(PlatWait, PeekFiltersByWindowAndRangeOldestFirst) {
  Window a, b;
  ASSERT_EQ(plat::post_message(a.id, 0x400, 1, 0), 0);
  ASSERT_EQ(plat::post_message(b.id, 0x400, 2, 0), 0);
  ASSERT_EQ(plat::post_message(a.id, 0x3E0, 3, 0), 0);
  ASSERT_EQ(plat::post_message(a.id, 0x400, 4, 0), 0);
  plat::Message m;
  // The queue holds wparam 1 for a, 2 for b, 3 and 4 for a. The filter on 0x3E0 takes 3 from the
  // middle, the one on b takes 2, the open filter takes 1 as the oldest left, and the range 0x3FF
  // to 0x401 takes 4.
  ASSERT_TRUE(plat::peek_message(m, a.id, 0x3E0, 0x3E0));
  EXPECT_EQ(m.wparam, 3u);
  ASSERT_TRUE(plat::peek_message(m, b.id, 0x400, 0x400));
  EXPECT_EQ(m.wparam, 2u);
  ASSERT_TRUE(plat::peek_message(m, 0, 0, 0));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(plat::peek_message(m, a.id, 0x3FF, 0x401));
  EXPECT_EQ(m.wparam, 4u);
  EXPECT_FALSE(plat::peek_message(m, 0, 0, 0));
}

TEST_F(PlatWait, DispatchCallsTheWindowProcedureAndDestroyDropsItsMessages) {
  Window w;
  ASSERT_EQ(plat::post_message(w.id, plat::wm_timer, 9, 10), 0);
  plat::Message m;
  ASSERT_TRUE(plat::peek_message(m, w.id, 0, 0));
  plat::translate_message(m);
  EXPECT_EQ(plat::dispatch_message(m), 77);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].window, w.id);
  EXPECT_EQ(dispatched[0].message, plat::wm_timer);
  EXPECT_EQ(dispatched[0].wparam, 9u);
  EXPECT_EQ(dispatched[0].lparam, 10);

  Window silent(nullptr);
  EXPECT_EQ(plat::dispatch_message({silent.id, 0x400, 0, 0}), 0);

  // A bare id is used because the test destroys the window itself; the wrapper would destroy it a
  // second time.
  plat::Window gone = 0;
  ASSERT_EQ(plat::create_window(journal_procedure, gone), 0);
  EXPECT_NE(gone, 0u);
  EXPECT_NE(gone, plat::no_window);
  ASSERT_EQ(plat::post_message(gone, 0x400, 0, 0), 0);
  ASSERT_EQ(plat::destroy_window(gone), 0);
  // The message posted before the destruction must be gone, not merely undeliverable.
  EXPECT_FALSE(plat::peek_message(m, 0, 0, 0));
  EXPECT_EQ(plat::post_message(gone, 0x400, 0, 0), EINVAL);
  EXPECT_EQ(plat::destroy_window(gone), EINVAL);
  // Dispatching to a destroyed window yields 0 like a window without a procedure, and the journal
  // keeps its single entry.
  EXPECT_EQ(plat::dispatch_message({gone, 0x400, 0, 0}), 0);
  EXPECT_EQ(dispatched.size(), 1u);
}

// Not cleared by SetUp, so a test that uses it clears it first.
std::vector<uintptr_t> apc_calls;

void record_apc(uintptr_t argument) { apc_calls.push_back(argument); }

// Queues a call from within a call. The argument plus one identifies it: a call with 2 leads to a
// recorded 3.
void requeue_apc(uintptr_t argument) {
  apc_calls.push_back(argument);
  plat::queue_apc(record_apc, argument + 1);
}

TEST_F(PlatWait, AlertableWaitsRunQueuedCalls) {
  apc_calls.clear();
  ASSERT_EQ(plat::queue_apc(record_apc, 1), 0);
  ASSERT_EQ(plat::queue_apc(requeue_apc, 2), 0);
  // A wait that is not alertable leaves them queued.
  EXPECT_EQ(wait({}, 20), plat::wait_timeout);
  EXPECT_TRUE(apc_calls.empty());
  EXPECT_EQ(wait({}, 1000, 0, plat::mwmo_alertable), plat::wait_io_completion);
  // One alertable wait runs both calls in the order they were queued. The 3 queued while they ran
  // is not among them.
  EXPECT_EQ(apc_calls, (std::vector<uintptr_t>{1, 2}));
  // The call queued by a call runs in the next alertable wait.
  EXPECT_EQ(wait({}, 1000, 0, plat::mwmo_alertable), plat::wait_io_completion);
  EXPECT_EQ(apc_calls, (std::vector<uintptr_t>{1, 2, 3}));
  EXPECT_EQ(wait({}, 0, 0, plat::mwmo_alertable), plat::wait_timeout);
}

// A connected pair of sockets, closed at the end of the test.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    // The descriptors are still -1 if socketpair failed, and then there is nothing to close.
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int fds[2] = {-1, -1};
};

TEST_F(PlatWait, SocketActivityCountsAsInput) {
  SocketPair pair;
  const std::vector<plat::SocketWaitEntry> reading = {
      {.fd = pair.fds[0], .wanted = plat::socket_readable, .ready = 0}};
  EXPECT_EQ(wait({}, 20, plat::qs_allinput, 0, reading), plat::wait_timeout);
  ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
  // Sockets notify only waits that take input.
  EXPECT_EQ(wait({}, 20, 0, 0, reading), plat::wait_timeout);
  Event e;
  // The socket is reported like other input, so with one unsignalled handle in the list the result
  // is 1.
  EXPECT_EQ(wait({e.handle}, 1000, plat::qs_allinput, 0, reading), 1u);
  const std::vector<plat::SocketWaitEntry> writing = {
      {.fd = pair.fds[1], .wanted = plat::socket_writable, .ready = 0}};
  // A single byte was written and the buffer still has room, so this end is writable at once.
  EXPECT_EQ(wait({}, 1000, plat::qs_allinput, 0, writing), 0u);
}

TEST_F(PlatWait, SocketsThatAreNotOpenNeverEndAWait) {
  int closed[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, closed), 0);
  ::close(closed[0]);
  ::close(closed[1]);
  const std::vector<plat::SocketWaitEntry> sockets = {
      {.fd = closed[0], .wanted = plat::socket_readable, .ready = 0},
      {.fd = -1, .wanted = plat::socket_readable, .ready = 0}};
  const auto start = Clock::now();
  // A closed handle makes a wait fail, but a closed or negative socket is passed over and the full
  // limit runs out. No descriptor may be opened after the closes above, or it could take over one
  // of the numbers.
  EXPECT_EQ(wait({}, 60, plat::qs_allinput, 0, sockets), plat::wait_timeout);
  EXPECT_GE(ms_since(start), 60);
}

TEST_F(PlatWait, AMessageFromAnotherThreadWakesABlockedWait) {
  Window w;
  // The delay gives the main thread time to block first. Should the post come earlier, the message
  // is still new and ends the wait as well. The id is captured by value, so the thread needs no
  // access to the wrapper.
  std::thread poster([id = w.id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat::post_message(id, 0x401, 0, 0);
  });
  const auto start = Clock::now();
  const uint32_t result = wait({}, 5000, plat::qs_allinput);
  // Joined before any check, so the thread has finished with the window before w is destroyed.
  poster.join();
  EXPECT_EQ(result, 0u);
  // The bound lies below the limit of 5000 ms, so waking only at the limit would not pass.
  EXPECT_LT(ms_since(start), 4000);
}

TEST_F(PlatWait, RestoresBlockingMode) {
  SocketPair pair;
  // The current flags are read first so that only O_NONBLOCK is added.
  ASSERT_EQ(::fcntl(pair.fds[0], F_SETFL, ::fcntl(pair.fds[0], F_GETFL) | O_NONBLOCK), 0);
  EXPECT_EQ(plat::restore_blocking_mode(pair.fds[0]), 0);
  EXPECT_EQ(::fcntl(pair.fds[0], F_GETFL) & O_NONBLOCK, 0);
  // A descriptor that already blocks is accepted and stays as it is.
  EXPECT_EQ(plat::restore_blocking_mode(pair.fds[0]), 0);
  EXPECT_EQ(plat::restore_blocking_mode(-1), EBADF);
}

}  // namespace
