// The FlashDriver server's decoding of a host's request: the input's first byte picks the
// request (below 0x80 its row, else the row named by the body's first word, as a request
// sent with id -1), the rest is the text body. The inputs are traced as the dispatcher does,
// which reads every text and array decoded, and the reply is written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_calls.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

// Leaves every output as the dispatcher cleared it.
class Driver : public FlashDriver_Server {
 public:
  Driver() : FlashDriver_Server(nullptr, 0, 0) {}
#define FUZZ_HANDLER(row)                                         \
  void row(FD_REQUEST_PARAMS(row)) override {                     \
    const fd_request::called::row frame{FD_REQUEST_CALLED_INIT(row)}; \
    static_cast<void>(frame);                                     \
  }
  FD_REQUESTS(FUZZ_HANDLER)
#undef FUZZ_HANDLER

 protected:
  ~Driver() override = default;
};

class NullLog : public ZPXLog {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t id = data[0] >= 0x80 ? -1 : data[0] % FD_REQUEST_COUNT;
  const std::vector<uint8_t> packet =
      ktxfuzz::packet_around(data + 1, size - 1, ZPX_TYPE_TEXT, ZPX_FLAG_CALL);
  ZPXReceivedMessage request(packet.data(), ZPX_HEADER_LENGTH, static_cast<int32_t>(size - 1));
  ZPXMessage reply(2, 1, ZPX_TYPE_REPLY, -1, 1, 0, 0, 0);
  NullLog log;
  auto* driver = new Driver();
  driver->setLog(&log);
  driver->handleAscii(&request, &reply, id);
  driver->setLog(nullptr);
  driver->release();
  return 0;
}
