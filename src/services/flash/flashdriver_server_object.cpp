// The FlashDriver endpoint class, the server object drivers derive from, the factory with a
// delegate and the idle-connection retry policy.
#include <cstdint>

#include "services/flash/flashdriver_server.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/skeld_log.h"

namespace {

constexpr int32_t kIdleRetryLimitMs = 10000;
constexpr int32_t kIdleRetryWaitMs = 500;

// A factory of this kind is always offered by a library loaded as a shared object.
constexpr int32_t isSharedObject = 1;

}  // namespace

const ZPXInterface kFlashDriverServerInterface = fd_interface("server", true);

// ---- FlashDriver_server_Impl ----

FlashDriver_server_Impl::FlashDriver_server_Impl() : ZPXSpecClass(kFlashDriverServerInterface) {}

FlashDriver_server_Impl::~FlashDriver_server_Impl() = default;

void FlashDriver_server_Impl::onConnectionDown() {}

int32_t FlashDriver_server_Impl::defaultLocalRN() { return 2; }

int32_t FlashDriver_server_Impl::defaultRemoteRN() { return 1; }

// ---- FlashDriver_Server ----

FlashDriver_Server::FlashDriver_Server(ZPXTransport* transport, int32_t localRN,
                                       int32_t remoteRN) {
  setTransport(transport, localRN, remoteRN, 0);
  _idle_retry = new IdleConnRetryHandler(this, kIdleRetryLimitMs, kIdleRetryWaitMs);
  _error = new ZPXError;
}

FlashDriver_Server::~FlashDriver_Server() {
  delete _idle_retry;
  delete _error;
}

void FlashDriver_Server::onConnectionDown() {}

// ---- FlashDriver_ServiceFactory ----

FlashDriver_ServiceFactory::FlashDriver_ServiceFactory(FlashDriverServerCreator* delegate,
                                                       const char* name)
    : ServiceFactory(name, -1, true), _delegate(delegate) {
  gen_assert(isSharedObject, "isSharedObject", __FILE__, __LINE__, 0);
}

ZPXSpecClass* FlashDriver_ServiceFactory::createService(ZPXTransport* transport, int32_t localRN,
                                                        int32_t remoteRN) {
  return _delegate->createServer(transport, localRN, remoteRN);
}

// ---- IdleConnRetryHandler ----

IdleConnRetryHandler::IdleConnRetryHandler(ZPXSpecClass* connection, int32_t limitMs,
                                           int32_t waitMs)
    : TimeoutZPXRetryHandler(connection->getTransport(), limitMs),
      _connection(connection),
      _wait_ms(waitMs) {}

IdleConnRetryHandler::~IdleConnRetryHandler() = default;

bool IdleConnRetryHandler::retryOp() {
  if (_connection != nullptr && _connection->isConnectionDown()) {
    SKELD_LogText("retryOp", "bool IdleConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return ZPXRetryHandler::retryOp();
}

void IdleConnRetryHandler::end() {}

void IdleConnRetryHandler::waitOnce() {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  if (notifier == nullptr) return;
  // A service's own listener has no socket and counts as ready at once, so the socket pass
  // does not block; a step that had nothing to pull must not spin.
  const bool idle = _transport != nullptr && _transport->isLoopback() && !_transport->wantsRead();
  notifier->notifyIdle(false);
  notifier->notifyTimers(true);
  notifier->notifySocketActivity(_wait_ms, true, true);
  if (idle) gen_sleep_ms(1);
}

bool IdleConnRetryHandler::isCancelled() { return false; }
