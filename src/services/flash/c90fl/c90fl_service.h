// The C90FL flash service: the factory the library registers at load and the server object
// it creates for each host connection, whose request handlers run the driver's operations.
#pragma once

#include <cstdint>

#include "services/flash/flashdriver_server.h"

/// The name the service is offered under.
inline constexpr const char* C90FL_SERVICE_NAME = "c90flFlash_so";

/// A FlashDriver server whose handlers run the C90FL operations. Each handler that reaches
/// the target makes this object the current connection of the host-function layer for the
/// length of the operation and restores the one before it afterwards.
class C90FLFlash_Server : public FlashDriver_Server {
 public:
  /// Bound to transport with the routing numbers (0: the defaults 2 and 1).
  C90FLFlash_Server(ZPXTransport* transport, int32_t localRN, int32_t remoteRN);

  /// Does nothing.
  void onConnectionDown() override;

#define C90FL_DECLARE_HANDLER(row) void row(FD_REQUEST_PARAMS(row)) override;
  FD_REQUESTS(C90FL_DECLARE_HANDLER)
#undef C90FL_DECLARE_HANDLER

 protected:
  ~C90FLFlash_Server() override;
};

/// The factory of C90FLFlash_Server objects, registered under C90FL_SERVICE_NAME.
class C90FLFlash_ServiceFactory : public ServiceFactory {
 public:
  C90FLFlash_ServiceFactory();

  /// A new server bound to transport.
  ZPXSpecClass* createService(ZPXTransport* transport, int32_t localRN, int32_t remoteRN) override;
};

/// The library's one factory, constructed at load.
extern C90FLFlash_ServiceFactory c90fl_service_factory;
