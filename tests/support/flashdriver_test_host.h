// A debugger host for tests: the host's endpoint of the FlashDriver interface, which sends
// the 18 requests and answers the 54 host functions through a table of handlers, and the
// host itself, which starts a service library's service and negotiates with it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "services/flash/flashdriver_server_frames.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace fdtest {

/// The interface as the host's side sees it: it receives the host functions and sends the
/// requests.
extern const ZPXInterface kFlashDriverHostInterface;

/// One handler per host function, given the function's frame with the inputs read; what it
/// stores into the outputs is the reply. A function without a handler is answered with its
/// outputs cleared.
struct FlashDriverHostHandlers {
#define FDTEST_HOST_HANDLER(row) std::function<void(fd_host::served::row&)> row;
  FD_HOST_FUNCTIONS(FDTEST_HOST_HANDLER)
#undef FDTEST_HOST_HANDLER
};

/// The host's endpoint. Created with one reference; release it, never delete it.
class FlashDriverHostEndpoint : public ZPXSpecClass {
 public:
  /// An endpoint that receives the host functions of interface (all of them by default);
  /// the interface's tables must outlive the endpoint.
  explicit FlashDriverHostEndpoint(const ZPXInterface& interface = kFlashDriverHostInterface);

  /// 1.
  int32_t defaultLocalRN() override;
  /// 2.
  int32_t defaultRemoteRN() override;
  /// Serves a host function through its handler (id -1: looked up by its first word).
  void handleAscii(ZPXReceivedMessage* request, ZPXMessage* reply, int32_t id) override;

  // One blocking call per request, the same contract as the driver's host calls.
#define FDTEST_DECLARE_REQUEST(row) void send_##row(FD_REQUEST_SEND_PARAMS(row));
  FD_REQUESTS(FDTEST_DECLARE_REQUEST)
#undef FDTEST_DECLARE_REQUEST

  FlashDriverHostHandlers handlers;
  /// When set and true for a host function that expects a reply, the function is answered
  /// with whatever it wrote into the reply (any text, any replyTo) instead of its handler.
  std::function<bool(FdHostFunction, ZPXMessage* reply)> raw;
  /// The host functions served, in order of arrival.
  std::vector<FdHostFunction> served;

 protected:
  ~FlashDriverHostEndpoint() override;
};

/// The host's interface without the host function named name, whose table (the host's own
/// ids renumbered by position) is kept in storage.
ZPXInterface host_interface_without(const char* name, std::vector<ZPXMessageEntry>& storage);

/// The entry points of the library linked into this program.
SharedObjectConnection::EntryPoints linked_entry_points();

/// A host of one service: its endpoint and the connection to the service library.
class FlashDriverTestHost {
 public:
  /// A host whose endpoint receives the host functions of interface.
  explicit FlashDriverTestHost(const ZPXInterface& interface = kFlashDriverHostInterface);
  /// Ends the service and releases the endpoint.
  ~FlashDriverTestHost();
  FlashDriverTestHost(const FlashDriverTestHost&) = delete;
  FlashDriverTestHost& operator=(const FlashDriverTestHost&) = delete;

  /// Loads library and starts its service serviceName; true when negotiated.
  bool start(const char* library, const char* serviceName);
  /// Starts serviceName through the entry points linked into this program.
  bool startLinked(const char* serviceName);

  /// Starts serviceName through entry points of the caller's choosing.
  bool startWith(const SharedObjectConnection::EntryPoints& entryPoints, const char* serviceName);

  FlashDriverHostEndpoint& endpoint() { return *_endpoint; }
  SharedObjectConnection& connection() { return *_connection; }
  /// Ends the service now (as the destructor would); the endpoint stays.
  void stop();

 private:
  FlashDriverHostEndpoint* _endpoint;
  SharedObjectConnection* _connection;
};

}  // namespace fdtest
