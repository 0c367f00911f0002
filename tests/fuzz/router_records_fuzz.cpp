// The service-router interface's decoding of a received body, as the plugin's dispatcher and
// the router's endpoint run it. The input's first byte picks the message (below 14 one of
// the router's events, else one of the plugin's requests, reply fields included) and, with
// its top bit, a peer whose tag numbers lie three above this side's; the rest is the body.
// Every decoded value is then traced, which reads every text and array it holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/zpx_transport/zpx_packet.h"

namespace {

constexpr int32_t kShift = 3;
constexpr int32_t kMessages = int32_t{SR_EV_COUNT} + int32_t{SR_RQ_COUNT};

class NullLog : public ZPXLog {};

const SRShape& shape_of(int32_t message) {
  return message < SR_EV_COUNT ? kServiceRouterEventShapes[message]
                               : kServiceRouterRequestShapes[message - SR_EV_COUNT];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SRShape& shape = shape_of((data[0] & 0x7f) % kMessages);
  const bool shifted = (data[0] & 0x80) != 0;
  std::vector<int32_t> map(SR_TAG_COUNT);
  for (int32_t i = 0; i < SR_TAG_COUNT; ++i) map[static_cast<size_t>(i)] = shifted ? i + kShift : i;
  const std::vector<uint8_t> packet =
      ktxfuzz::packet_around(data + 1, size - 1, ZPX_TYPE_BINARY, ZPX_FLAG_ONEWAY);
  ZPXReceivedMessage message(packet.data(), ZPX_HEADER_LENGTH, static_cast<int32_t>(size - 1));
  const int32_t count = shape.requestCount + shape.replyCount;
  SRValue values[kSRMaxFields];
  ConnectedPluginInfoList infos;
  for (SRValue& value : values) value.infos = &infos;
  sr_decode_fields(&message, map.data(), shape.fields, count, values);
  NullLog log;
  log.logStart(nullptr);
  sr_print_fields(&log, shape.fields, count, values);
  log.logEnd(nullptr);
  sr_release_fields(shape.fields, count, values);
  return 0;
}
