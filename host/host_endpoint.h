// flashhost's endpoint of the FlashDriver interface: it receives the 54 host functions, which
// the debugger host answers, and sends the 18 requests, each a blocking call with the same
// contract as the driver's host calls.
#pragma once

#include <cstdint>

#include "host/debugger_host.h"
#include "services/flash/flashdriver_server_frames.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace flashhost {

/// The interface as the host sees it: host functions in, requests out.
extern const ZPXInterface kHostInterface;

/// Created with one reference; release it, never delete it. The host must outlive it.
class HostEndpoint : public ZPXSpecClass {
 public:
  explicit HostEndpoint(DebuggerHost& host);

  /// 1.
  int32_t defaultLocalRN() override;
  /// 2.
  int32_t defaultRemoteRN() override;
  /// Has the debugger host answer a host function (id -1: looked up by its first word).
  void handleAscii(ZPXReceivedMessage* request, ZPXMessage* reply, int32_t id) override;

#define FLASHHOST_DECLARE_REQUEST(row) void send_##row(FD_REQUEST_SEND_PARAMS(row));
  FD_REQUESTS(FLASHHOST_DECLARE_REQUEST)
#undef FLASHHOST_DECLARE_REQUEST

 protected:
  ~HostEndpoint() override;

 private:
  DebuggerHost& _host;
};

}  // namespace flashhost
