// The debugger host's decoding of the driver's host calls, as flashhost's endpoint serves
// them on a freshly reset simulated chip: the input's first byte picks the host function
// (below 0x80 its row, else the row named by the body's first word), the rest is the text
// body. Inputs and outputs are traced, which reads every text and array decoded. A run of
// the target is only decoded: its time limit is the peer's to choose.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "host/debugger_host.h"
#include "host/host_endpoint.h"
#include "host/target/chips.h"
#include "services/flash/flashdriver_server_calls.h"

namespace {

class NullLog : public ZPXLog {};

sim::TargetOptions quiet_target() {
  sim::TargetOptions options;
  options.keep_logs = false;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> packet =
      ktxfuzz::packet_around(data + 1, size - 1, ZPX_TYPE_TEXT, ZPX_FLAG_CALL);
  ZPXReceivedMessage request(packet.data(), ZPX_HEADER_LENGTH, static_cast<int32_t>(size - 1));
  sim::SimTarget target(*sim::find_chip("p5604"), {}, quiet_target());
  flashhost::DebuggerHost host(target);
  auto* endpoint = new flashhost::HostEndpoint(host);
  NullLog log;
  endpoint->setLog(&log);
  int32_t length = 0;
  const char* word = request.asciiFirstWord(&length);
  const int32_t id =
      data[0] >= 0x80 ? endpoint->getReceiveIdByWord(word, length) : data[0] % FD_HOST_FUNCTION_COUNT;
  if (id == static_cast<int32_t>(FdHostFunction::target_run)) {
    fd_host::served::target_run frame;
    fd_decode_fields<FdDir_in>(frame, &request);
  } else if (id >= 0) {
    ZPXMessage reply(1, 2, ZPX_TYPE_REPLY, -1, 1, 0, 0, 0);
    endpoint->handleAscii(&request, &reply, id);
  }
  endpoint->setLog(nullptr);
  endpoint->release();
  return 0;
}
