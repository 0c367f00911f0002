/*
 * Provides a fake driver service whose request handlers are generated by macro from the
 * FD_REQUESTS list. They funnel into one template that records the inputs, fills the outputs and
 * runs the test's hook, in that order.
 */
#include "support/fake_flash_service.h"

#include <cstdint>

#include "support/flashdriver_samples.h"

namespace fdtest {

FakeFlashDriver::FakeFlashDriver(ZPXTransport* transport, int32_t localRN, int32_t remoteRN)
    : FlashDriver_Server(transport, localRN, remoteRN) {}

FakeFlashDriver::~FakeFlashDriver() = default;

template <class Frame>
void FakeFlashDriver::handle(FdRequest request, Frame& frame) {
  calls.push_back({request, fields_of<FdDir_in>(frame)});
  if (answer) fill<FdDir_out>(frame);
  // The hook runs last, so it finds its own request already in calls.
  if (during) during(*this, request);
}

#define FDTEST_FAKE_HANDLER(row)                                  \
  void FakeFlashDriver::row(FD_REQUEST_PARAMS(row)) {             \
    fd_request::called::row frame{FD_REQUEST_CALLED_INIT(row)};   \
    handle(FdRequest::row, frame);                                \
  }
FD_REQUESTS(FDTEST_FAKE_HANDLER)

FakeFlashService::FakeFlashService() : _factory(this, kFakeServiceName) {}

ZPXSpecClass* FakeFlashService::createServer(ZPXTransport* transport, int32_t localRN,
                                             int32_t remoteRN) {
  // A declined request leaves created and last unchanged.
  if (decline) return nullptr;
  ++created;
  // The service keeps a plain pointer without owning it, so last must not be used once the driver
  // is gone.
  last = new FakeFlashDriver(transport, localRN, remoteRN);
  return last;
}

}  // namespace fdtest
