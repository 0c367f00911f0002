// A FlashDriver service for tests: a driver whose handlers record the inputs they were given
// and answer every output with its sample value, and the factory that offers it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/flash/flashdriver_server.h"

namespace fdtest {

/// The name the fake service is registered under.
inline constexpr const char* kFakeServiceName = "fake_flash_so";

/// A driver that records each request and answers it with the samples of its outputs.
class FakeFlashDriver : public FlashDriver_Server {
 public:
  /// One request as the handler saw it: its row and its inputs as "name=value".
  struct Call {
    FdRequest request;
    std::vector<std::string> inputs;
  };

  FakeFlashDriver(ZPXTransport* transport, int32_t localRN, int32_t remoteRN);

#define FDTEST_FAKE_HANDLER(row) void row(FD_REQUEST_PARAMS(row)) override;
  FD_REQUESTS(FDTEST_FAKE_HANDLER)
#undef FDTEST_FAKE_HANDLER

  /// The requests handled, in order.
  std::vector<Call> calls;
  /// When false, the outputs are left as the dispatcher cleared them.
  bool answer = true;
  /// Runs inside every handler after the outputs were filled (host calls, for instance).
  std::function<void(FakeFlashDriver&, FdRequest)> during;

 protected:
  ~FakeFlashDriver() override;

 private:
  template <class Frame>
  void handle(FdRequest request, Frame& frame);
};

/// Offers FakeFlashDriver under kFakeServiceName while it lives and keeps the last one made.
class FakeFlashService : public FlashDriverServerCreator {
 public:
  FakeFlashService();

  ZPXSpecClass* createServer(ZPXTransport* transport, int32_t localRN, int32_t remoteRN) override;

  /// The last driver created (not referenced), or null.
  FakeFlashDriver* last = nullptr;
  /// Drivers created.
  int created = 0;
  /// When set, createServer declines.
  bool decline = false;

 private:
  FlashDriver_ServiceFactory _factory;
};

}  // namespace fdtest
