// A peer's interface description as an endpoint merges it: the input's first byte picks the
// endpoint's interface (bits 0-1) and whether the description comes twice (bit 2), as a
// peer that negotiates again would send it; the rest is the body of the control message.
// Afterwards every mapped tag and every name the peer brought is read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "services/flash/flashdriver_server.h"
#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

class Endpoint : public ZPXSpecClass {
 public:
  explicit Endpoint(const ZPXInterface& interface) : ZPXSpecClass(interface) {}
  int32_t defaultLocalRN() override { return 1; }
  int32_t defaultRemoteRN() override { return 2; }

 protected:
  ~Endpoint() override = default;
};

const ZPXInterface& interface_of(uint8_t choice) {
  switch (choice & 3) {
    case 0: return ServiceRouter_plugin_Impl::kInterface;
    case 1: return kServiceRouterRouterSide;
    default: return kFlashDriverServerInterface;
  }
}

void check_merged(const Endpoint* endpoint, int32_t bodyLength) {
  for (int32_t i = 0; i < endpoint->getTagCount(); ++i) {
    // A peer's tag number is a position in its list, which the body bounds.
    if (endpoint->getTagMap()[i] < -1 || endpoint->getTagMap()[i] > bodyLength) __builtin_trap();
  }
  for (int32_t i = 0; i < endpoint->getExtraCount(); ++i) {
    const char* name = endpoint->getExtraEntry(i).name;
    ktxfuzz::touch(name, static_cast<int64_t>(__builtin_strlen(name)) + 1);
    if (endpoint->findSendEntry(name) == nullptr) __builtin_trap();
  }
  for (const char* text : {endpoint->getPeerRoleWord(), endpoint->getPeerVersionStamp()}) {
    ktxfuzz::touch(text, static_cast<int64_t>(__builtin_strlen(text)) + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto bodyLength = static_cast<int32_t>(size - 1);
  const std::vector<uint8_t> packet =
      ktxfuzz::packet_around(data + 1, size - 1, ZPX_TYPE_CONTROL, ZPX_FLAG_ONEWAY);
  auto* endpoint = new Endpoint(interface_of(data[0]));
  for (int round = (data[0] & 4) != 0 ? 2 : 1; round > 0; --round) {
    ZPXReceivedMessage message(packet.data(), ZPX_HEADER_LENGTH, bodyLength);
    endpoint->handleNegotiate(&message);
    check_merged(endpoint, bodyLength);
  }
  endpoint->release();
  return 0;
}
