// The service library of the loader's tests: the fake service, offered from load on as a
// real service library offers its own, and probes of what the library saw.
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgeninit.h"
#include "shared/zpx_transport/zpx_transport.h"
#include "support/fake_flash_service.h"

namespace {

fdtest::FakeFlashService service;

}  // namespace

/// The program path the library's start-up recorded, or null before it ran.
extern "C" __attribute__((visibility("default"))) const char* fdtest_program_path() {
  return gen_getprogpath();
}

/// The number of fake drivers the library created.
extern "C" __attribute__((visibility("default"))) int fdtest_created() { return service.created; }

/// Queues a one-way message of the service for its host without waking the host.
extern "C" __attribute__((visibility("default"))) void fdtest_queue_output(int32_t serviceId) {
  ZPXMessage* message = ZPXTransport::createMessage(2, 1, ZPX_TYPE_TEXT, 0, ZPX_FLAG_ONEWAY);
  SharedObjectServiceList::instance()->getTransport(serviceId)->enqueueMessage(message);
  delete message;
}
