/*
 * Carries calls both ways: an incoming host function is resolved to an id and handed to the
 * DebuggerHost, while each outgoing request is a generated method that packs its arguments into a
 * frame for fd_call.
 */
#include "host/host_endpoint.h"

#include "services/flash/flashdriver_server_calls.h"

namespace flashhost {

const ZPXInterface kHostInterface = fd_interface("client", false);

HostEndpoint::HostEndpoint(DebuggerHost& host) : ZPXSpecClass(kHostInterface), _host(host) {}

HostEndpoint::~HostEndpoint() = default;

int32_t HostEndpoint::defaultLocalRN() { return 1; }

int32_t HostEndpoint::defaultRemoteRN() { return 2; }

// The receive table is the interface's whole table of host functions, so an id is a row.
void HostEndpoint::handleAscii(ZPXReceivedMessage* request, ZPXMessage* reply, int32_t id) {
  int32_t length = 0;
  const char* word = request->asciiNextWord(&length);
  if (id == -1) id = getReceiveIdByWord(word, length);
  // An id outside the table, passed in or looked up, leaves reply untouched; the cast below needs
  // this bound.
  if (id < 0 || id >= FD_HOST_FUNCTION_COUNT) return;
  _host.answer(static_cast<FdHostFunction>(id), request, reply, this);
}

// The body uses rt and zpx_status, so FD_REQUEST_SEND_PARAMS has to name both for every row.
#define FLASHHOST_DEFINE_REQUEST(row)                                  \
  void HostEndpoint::send_##row(FD_REQUEST_SEND_PARAMS(row)) {         \
    fd_request::called::row frame{FD_REQUEST_CALLED_INIT(row)};        \
    fd_call(this, frame, rt, zpx_status);                              \
  }
FD_REQUESTS(FLASHHOST_DEFINE_REQUEST)

}  // namespace flashhost
