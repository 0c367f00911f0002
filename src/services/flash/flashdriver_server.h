// The driver's side of the FlashDriver interface: the endpoint class that dispatches the 18
// requests to its handlers and calls the host's 54 functions, the server object a driver
// derives from, a factory that hands server creation to a delegate, and the retry policy
// that gives up once the connection is down.
#pragma once

#include <cstdint>

#include "services/flash/flashdriver_server_frames.h"
#include "services/flash/flashdriver_server_records.h"
#include "services/flash/flashdriver_server_table.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport.h"

/// The interface as the driver's side sees it: it receives the requests and sends the host
/// functions.
extern const ZPXInterface kFlashDriverServerInterface;

/// The driver's endpoint of the FlashDriver interface. A driver implements the 18 handlers;
/// inputs come by value (arrays by reference: the handler neither frees nor keeps their
/// data), outputs by pointer, cleared before the call. Heap blocks a handler stores into an
/// output (texts, array data, error texts) are freed after the reply was written.
class FlashDriver_server_Impl : public ZPXSpecClass {
 public:
  /// An unbound endpoint of the interface.
  FlashDriver_server_Impl();

  /// Does nothing.
  void onConnectionDown() override;
  /// 2.
  int32_t defaultLocalRN() override;
  /// 1.
  int32_t defaultRemoteRN() override;
  /// Dispatches one request (id -1: looked up by its first word) to its handler and writes
  /// its outputs into reply when there is one; ids outside the table are dropped unseen.
  void handleAscii(ZPXReceivedMessage* request, ZPXMessage* reply, int32_t id) override;

#define FD_DECLARE_HANDLER(row) virtual void row(FD_REQUEST_PARAMS(row)) = 0;
  FD_REQUESTS(FD_DECLARE_HANDLER)
#undef FD_DECLARE_HANDLER

  // One blocking call per host function: the inputs are sent, the host's reply is awaited
  // and its outputs stored into the caller's variables (heap blocks become the caller's).
  // A call that fails leaves the outputs cleared (an address output as preset) and says why
  // in zpx_status; a reply that lacks an output is the host's error, in zpx_status and, where
  // the function has one, in its einfo.
#define FD_DECLARE_HOST_CALL(row) void send_##row(FD_HOST_SEND_PARAMS(row));
  FD_HOST_FUNCTIONS(FD_DECLARE_HOST_CALL)
#undef FD_DECLARE_HOST_CALL

 protected:
  ~FlashDriver_server_Impl() override;
};

/// A retry policy that stops as soon as its connection is down on both sides and waits by
/// pumping the process-wide event loop.
class IdleConnRetryHandler : public TimeoutZPXRetryHandler {
 public:
  /// Waits on the connection's transport for at most limitMs, each step at most waitMs.
  IdleConnRetryHandler(ZPXSpecClass* connection, int32_t limitMs, int32_t waitMs);
  ~IdleConnRetryHandler() override;

  /// False, noted on the "retryOp" trace channel, once the connection is down; otherwise
  /// what the transport's policy says.
  bool retryOp() override;
  /// Does nothing.
  void end() override;
  /// One idle, timer and socket pass of the process-wide event loop (nothing once it is
  /// gone); a step that had nothing to pull gives the processor away.
  void waitOnce() override;
  /// False.
  bool isCancelled() override;

 private:
  ZPXSpecClass* _connection;
  int32_t _wait_ms;
};

/// The server object a FlashDriver driver derives from: bound to its transport at creation,
/// owning an idle-connection retry policy and an error record.
class FlashDriver_Server : public FlashDriver_server_Impl {
 public:
  /// Binds to transport with the routing numbers (0: the defaults 2 and 1).
  FlashDriver_Server(ZPXTransport* transport, int32_t localRN, int32_t remoteRN);

  /// Does nothing.
  void onConnectionDown() override;

 protected:
  ~FlashDriver_Server() override;

 private:
  IdleConnRetryHandler* _idle_retry;
  ZPXError* _error;
};

/// What a FlashDriver_ServiceFactory hands server creation to.
class FlashDriverServerCreator {
 public:
  /// A new server object bound to transport with those routing numbers, or null.
  virtual ZPXSpecClass* createServer(ZPXTransport* transport, int32_t localRN,
                                     int32_t remoteRN) = 0;

 protected:
  ~FlashDriverServerCreator() = default;
};

/// A registered factory without a limit whose servers come from a delegate.
class FlashDriver_ServiceFactory : public ServiceFactory {
 public:
  /// Registers name; delegate is not owned and must outlive the factory.
  FlashDriver_ServiceFactory(FlashDriverServerCreator* delegate, const char* name);

  /// What the delegate returns.
  ZPXSpecClass* createService(ZPXTransport* transport, int32_t localRN,
                              int32_t remoteRN) override;

 private:
  FlashDriverServerCreator* _delegate;
};

// ---- The library's entry points ----

#define FD_EXPORT extern "C" __attribute__((visibility("default")))

/// Starts the service named serviceName on a new in-process transport paired with the
/// host's: the host's output-queue cells, wake function and its argument come in; the new
/// transport's cells, the library's wake function and its argument go out (valid only when
/// the result is not -1). hostCallback(hostCallbackArgument) is called when output waits
/// after input was processed; libraryPath is the program path of the library's start-up.
/// The new service id (from 1), or -1.
FD_EXPORT int32_t initializeService(const char* serviceName, int32_t* hostStart,
                                    int32_t* hostLength, int32_t* hostCapacity,
                                    char** hostBuffer, void (*hostWake)(int32_t),
                                    int32_t hostWakeArgument, int32_t** start, int32_t** length,
                                    int32_t** capacity, char*** buffer,
                                    void (**wake)(int32_t), int32_t* wakeArgument,
                                    void (*hostCallback)(int32_t), int32_t hostCallbackArgument,
                                    const char* libraryPath);
/// 1 when the service's interface is negotiated after sending its description and waiting
/// for the host's; 0 otherwise or when there is no such service.
FD_EXPORT unsigned char negotiate(int32_t id);
/// Pulls and delivers what the host queued for the service, if anything.
FD_EXPORT void driveIdle(int32_t id);
/// Ends the service; the last one ends the registry.
FD_EXPORT void shutdownService(int32_t id);
