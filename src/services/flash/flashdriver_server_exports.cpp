// The library's service entry points and the mark that its start-up ran. The mark is set by
// a constructor function of this file, which every build of the library links whole.
#include <cstdint>

#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_testing.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/genout.h"
#include "shared/indgeninit.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

constinit int32_t init_called = 0;

constexpr int32_t kViewpathMode = 2;

// Before every other static initializer of the library, so that anything they start
// already sees the library initialised.
__attribute__((constructor(101))) void setInitCalled() { init_called = 1; }

}  // namespace

FD_EXPORT int32_t initializeService(const char* serviceName, int32_t* hostStart,
                                    int32_t* hostLength, int32_t* hostCapacity,
                                    char** hostBuffer, void (*hostWake)(int32_t),
                                    int32_t hostWakeArgument, int32_t** start, int32_t** length,
                                    int32_t** capacity, char*** buffer,
                                    void (**wake)(int32_t), int32_t* wakeArgument,
                                    void (*hostCallback)(int32_t), int32_t hostCallbackArgument,
                                    const char* libraryPath) {
  if (init_called == 0) {
    gen_error("_init not called in shared object.\n");
    return -1;
  }
  // The host made the calling thread's trace record itself.
  gen_init_thread_log_done = 1;
  gen_init_from_path(libraryPath, 0, kViewpathMode);
  return SharedObjectServiceList::obtain()->initializeService(
      serviceName, hostStart, hostLength, hostCapacity, hostBuffer, hostWake, hostWakeArgument,
      start, length, capacity, buffer, wake, wakeArgument, hostCallback, hostCallbackArgument);
}

FD_EXPORT unsigned char negotiate(int32_t id) {
  SharedObjectServiceList* services = SharedObjectServiceList::instance();
  ZPXSpecClass* connection = services == nullptr ? nullptr : services->getConnection(id);
  if (connection == nullptr) return 0;
  connection->negotiate(nullptr, nullptr);
  return connection->isNegotiated() ? 1 : 0;
}

FD_EXPORT void driveIdle(int32_t id) {
  if (SharedObjectServiceList* services = SharedObjectServiceList::instance()) {
    services->driveIdle(id);
  }
}

FD_EXPORT void shutdownService(int32_t id) {
  SharedObjectServiceList* services = SharedObjectServiceList::instance();
  if (services == nullptr) return;
  services->shutdownService(id);
  if (services->size() == 0) SharedObjectServiceList::destroy();
}

void shared_object_set_init_called_for_testing(int32_t value) { init_called = value; }
