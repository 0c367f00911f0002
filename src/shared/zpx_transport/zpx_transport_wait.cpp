// Waits of the transport: its retry handlers, the message-depth guard and nested waits.
#include <cstdint>

#include "platform/plat_socketwait.h"
#include "shared/skeld_log.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Supplies the policies that waitUntil consults between checks, and the guard that counts a nested
// wait in the message depth. retryOp decides whether to go on, and waitOnce then services the
// transport or, without one, pauses briefly.
constexpr int32_t kServiceStepMs = 10000;
constexpr int64_t kIdlePauseUs = 50000;
constexpr int32_t kMillisecondLimitBase = 1000000;

}  // namespace

// Without a transport retryOp always refuses, so a wait under this policy gives up after its first
// unsuccessful check.
ZPXRetryHandler::ZPXRetryHandler() : _transport(nullptr) {}

ZPXRetryHandler::ZPXRetryHandler(ZPXTransport* transport) : _transport(transport) {}

ZPXRetryHandler::ZPXRetryHandler(int32_t limitCode)
    : RetryHandler(limitCode), _transport(nullptr) {}

ZPXRetryHandler::ZPXRetryHandler(ZPXTransport* transport, int32_t limitCode)
    : RetryHandler(limitCode), _transport(transport) {}

ZPXRetryHandler::~ZPXRetryHandler() = default;

// The base class's limit is asked first; a false from here becomes GaveUp in waitUntil.
bool ZPXRetryHandler::retryOp() {
  if (!RetryHandler::retryOp()) return false;
  if (_transport == nullptr || _transport->isDead()) {
    SKELD_LogText("retryOp", "bool ZPXRetryHandler::retryOp(): Transport dead");
    return false;
  }
  if (_transport->getError().code != 0) {
    SKELD_LogTextf("retryOp", "bool ZPXRetryHandler::retryOp(): Transport error: %s",
                   _transport->getError().message);
    return false;
  }
  return true;
}

void ZPXRetryHandler::waitOnce() {
  if (_transport != nullptr) return _transport->serviceOnce(kServiceStepMs);
  int ready = 0;
  // With no sockets to watch this is a plain pause of 50 ms.
  plat::wait_sockets(nullptr, 0, kIdlePauseUs, ready);
}

bool ZPXRetryHandler::isCancelled() { return false; }

// The time is passed as an offset in the limit code: 250 gives 1000250, while 0 or less is raised
// to 1 and gives 1000001.
TimeoutZPXRetryHandler::TimeoutZPXRetryHandler(ZPXTransport* transport, int32_t ms)
    : ZPXRetryHandler(transport, kMillisecondLimitBase + (ms < 1 ? 1 : ms)) {}

TimeoutZPXRetryHandler::~TimeoutZPXRetryHandler() = default;

ZPXMessageDepthGuard::ZPXMessageDepthGuard(bool enabled) : _enabled(enabled) {
  if (_enabled) ZPXTransport::enterNestedWait();
}

ZPXMessageDepthGuard::~ZPXMessageDepthGuard() {
  if (_enabled) ZPXTransport::leaveNestedWait();
}

// Leaves the depth alone while no transport is alive.
void ZPXTransport::enterNestedWait() {
  if (liveTransportCount() > 0) incrementMessageDepth();
}

void ZPXTransport::leaveNestedWait() {
  if (liveTransportCount() > 0) decrementMessageDepth();
}
