/*
 * Drives a flash service through its plain entry points initializeService, driveIdle and
 * shutdownService, with the test playing the host. At the start both sides exchange pointers to
 * their loopback queues; the host then queues a request in its own transport, and either driveIdle
 * or the global idle notifier makes the service pull and serve it. The registry of running
 * services exists while at least one service runs, so a test has to end each service it started.
 * The tests follow ids, reference counts, listener counts and callbacks through normal use, failed
 * starts, and a service ended in the middle of its own work.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "services/flash/flashdriver_server.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_transport.h"
#include "support/fake_flash_service.h"
#include "support/flashdriver_service_fixture.h"

namespace {

// A host that calls the entry points itself, with a wake function and a callback that only
// count, so that nothing is pulled behind the test's back.
class RawHost {
 public:
  // The service gets pointers to the transport's queue variables, not copies, so it sees whatever
  // is queued later. The counters are static because the callbacks are plain functions, so making
  // another host also zeroes the counts of earlier ones.
  RawHost() : _transport(new ZPXTransport(0x8000)) {
    _transport->getLoopbackBuffers(&_start, &_length, &_capacity, &_buffer);
    wakes = 0;
    callbacks = 0;
  }
  // Gives back the host's transport and nothing more; a service that was started must be ended
  // with shutdownService.
  ~RawHost() { _transport->release(); }
  RawHost(const RawHost&) = delete;
  RawHost& operator=(const RawHost&) = delete;

  int32_t start(const char* serviceName, void (*callback)(int32_t) = count_callback,
                int32_t callbackArgument = 41) {
    // Passes the host's queue in and receives the service's queue and wake function through the
    // peer fields. The result is the service's id, or -1 when the start failed.
    id = initializeService(serviceName, _start, _length, _capacity,
                           reinterpret_cast<char**>(_buffer), count_wake, 0, &_peer_start,
                           &_peer_length, &_peer_capacity, &_peer_buffer, &_peer_wake,
                           &_peer_wake_argument, callback, callbackArgument, "raw");
    return id;
  }
  /// Queues a call of request without waking the service.
  void queue(FdRequest request, const char* body) {
    ZPXMessage* message =
        ZPXTransport::createMessage(1, 2, ZPX_TYPE_TEXT, static_cast<int32_t>(request),
                                    ZPX_FLAG_CALL);
    message->asciiAppendText(body);
    // The message still belongs to the caller after it is queued, hence the delete.
    _transport->enqueueMessage(message);
    delete message;
  }
  /// Whether the service has queued output for the host.
  bool serviceQueued() const { return _peer_length != nullptr && *_peer_length > 0; }

  static void count_wake(int32_t) { ++wakes; }
  static void count_callback(int32_t argument) {
    ++callbacks;
    last_argument = argument;
  }
  /// A host that ends the service its callback was given as argument.
  static void shutdown_callback(int32_t argument) {
    count_callback(argument);
    shutdownService(argument);
  }
  static inline int wakes = 0;
  static inline int callbacks = 0;
  static inline int32_t last_argument = 0;

  int32_t id = 0;

 private:
  ZPXTransport* _transport;
  int32_t* _start = nullptr;
  int32_t* _length = nullptr;
  int32_t* _capacity = nullptr;
  uint8_t** _buffer = nullptr;
  int32_t* _peer_start = nullptr;
  int32_t* _peer_length = nullptr;
  int32_t* _peer_capacity = nullptr;
  char** _peer_buffer = nullptr;
  void (*_peer_wake)(int32_t) = nullptr;
  int32_t _peer_wake_argument = 0;
};

class SharedObjectServiceTest : public testing::Test {
 protected:
  SharedObjectServiceList& services() { return *SharedObjectServiceList::instance(); }
  int listeners() { return IdleNotifier::getGlobalNotifier()->getListenerCount(); }

  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
};

TEST_F(SharedObjectServiceTest, IdsCountTheSuccessfulStartsOfOneRegistry) {
  // The starts give 1, -1, -1 and 2: a failed start uses up no id. Ending both services removes
  // the registry, and the next one counts from 1 again.
  RawHost a, b, c, d;
  EXPECT_EQ(a.start(fdtest::kFakeServiceName), 1);
  EXPECT_EQ(b.start("no_such_service"), -1);
  service.decline = true;
  EXPECT_EQ(b.start(fdtest::kFakeServiceName), -1);
  service.decline = false;
  EXPECT_EQ(c.start(fdtest::kFakeServiceName), 2);
  EXPECT_EQ(services().size(), 2);
  shutdownService(a.id);
  shutdownService(c.id);
  EXPECT_EQ(SharedObjectServiceList::instance(), nullptr);
  EXPECT_EQ(d.start(fdtest::kFakeServiceName), 1);
  shutdownService(d.id);
}

TEST_F(SharedObjectServiceTest, AStartHoldsItsServerOnceAndItsTransportTwice) {
  // Both baselines are taken before the host exists. The one transport left over at the end is the
  // host's own, so the service's has gone.
  const int transports = ZPXTransport::liveTransportCount();
  const int before = listeners();
  RawHost host;
  ASSERT_EQ(host.start(fdtest::kFakeServiceName), 1);
  ZPXSpecClass* server = services().getConnection(host.id);
  ASSERT_EQ(server, service.last);
  EXPECT_EQ(server->getNumRefs(), 1);
  EXPECT_EQ(services().getTransport(host.id), server->getTransport());
  EXPECT_EQ(server->getTransport()->getRefCount(), 2);
  EXPECT_EQ(listeners(), before + 1);
  shutdownService(host.id);
  EXPECT_EQ(listeners(), before);
  EXPECT_EQ(ZPXTransport::liveTransportCount(), transports + 1);
}

TEST_F(SharedObjectServiceTest, AFailedStartLeavesNoTransportListenerOrRecord) {
  RawHost first;
  ASSERT_EQ(first.start(fdtest::kFakeServiceName), 1);
  // Counted before the refused host is made, whose own transport is the one extra. Anything left
  // behind by the failed start would raise the number further.
  const int transports = ZPXTransport::liveTransportCount();
  const int before = listeners();
  service.decline = true;
  RawHost refused;
  EXPECT_EQ(refused.start(fdtest::kFakeServiceName), -1);
  EXPECT_EQ(services().size(), 1);
  EXPECT_EQ(listeners(), before);
  EXPECT_EQ(ZPXTransport::liveTransportCount(), transports + 1);
  shutdownService(first.id);
}

TEST_F(SharedObjectServiceTest, DriveIdleServesOnlyWhatTheHostQueued) {
  RawHost host;
  ASSERT_EQ(host.start(fdtest::kFakeServiceName), 1);
  // Output of the service that is already queued does not make an idle call the host back.
  ZPXMessage* unsolicited = ZPXTransport::createMessage(2, 1, ZPX_TYPE_TEXT, 0, ZPX_FLAG_ONEWAY);
  services().getTransport(host.id)->enqueueMessage(unsolicited);
  delete unsolicited;
  ASSERT_TRUE(host.serviceQueued());
  driveIdle(host.id);
  EXPECT_EQ(RawHost::callbacks, 0);

  host.queue(FdRequest::get_detect_rank, "get_detect_rank ");
  driveIdle(host.id);
  ASSERT_EQ(service.last->calls.size(), 1u);
  EXPECT_EQ(service.last->calls[0].request, FdRequest::get_detect_rank);
  EXPECT_EQ(RawHost::callbacks, 1);
  EXPECT_EQ(RawHost::last_argument, 41);
  // The queue is empty by now, so the request must not be served a second time.
  driveIdle(host.id);
  EXPECT_EQ(service.last->calls.size(), 1u);
  shutdownService(host.id);
}

TEST_F(SharedObjectServiceTest, TheListenerCallsTheHostAndPullsItsQueue) {
  RawHost host;
  ASSERT_EQ(host.start(fdtest::kFakeServiceName), 1);
  host.queue(FdRequest::get_flash_type, "get_flash_type bi:0x1 ");
  // Stands in for real socket activity, which reaches the service through the listener it
  // registered at its start.
  IdleNotifier::getGlobalNotifier()->notifySocketActivity(0, true, false);
  EXPECT_EQ(RawHost::callbacks, 1);
  ASSERT_EQ(service.last->calls.size(), 1u);
  EXPECT_EQ(service.last->calls[0].request, FdRequest::get_flash_type);
  shutdownService(host.id);
}

// The host may end a service (the last one, and with it the registry) from inside what the
// service is serving or from inside its callback; nothing of the service, its listener or the
// registry is touched after that.
TEST_F(SharedObjectServiceTest, AServiceEndedWhileItIsServedIsNotTouchedAgain) {
  struct Case {
    const char* name;
    bool endInHandler;
    bool throughListener;
  };
  const Case cases[] = {
      {"driveIdle, ended by the request's handler", true, false},
      {"listener, ended by the request's handler", true, true},
      {"listener, ended by the host's callback", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHost host;
    // The last argument is the id this service will get. It is 1 in each case, because the case
    // before ended its service and with it the registry.
    ASSERT_EQ(host.start(fdtest::kFakeServiceName,
                         c.endInHandler ? RawHost::count_callback : RawHost::shutdown_callback, 1),
              1);
    int served = 0;
    // Can be set just after the start, since service.last is the server which that start created.
    service.last->during = [&host, &served, &c](fdtest::FakeFlashDriver&, FdRequest) {
      ++served;
      if (c.endInHandler) shutdownService(host.id);
    };
    host.queue(FdRequest::get_flash_type, "get_flash_type bi:0x1 ");
    if (c.throughListener) {
      IdleNotifier::getGlobalNotifier()->notifySocketActivity(0, true, false);
    } else {
      driveIdle(host.id);
    }
    EXPECT_EQ(SharedObjectServiceList::instance(), nullptr);
    // When the callback ends the service nothing is served, so the listener calls the host before
    // it pulls the queue.
    EXPECT_EQ(served, c.endInHandler ? 1 : 0);
    // With driveIdle the callback would follow a served request, as in the test of driveIdle
    // above, but here the handler has already ended the service, so the count stays 0. Through the
    // listener the callback has run once before the end.
    EXPECT_EQ(RawHost::callbacks, c.throughListener ? 1 : 0);
  }
}

}  // namespace
