// The request dispatcher: each received request is served by the handler of its row.
#include <cstdint>

#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_calls.h"

namespace {

using Dispatch = void (*)(FlashDriver_server_Impl* server, ZPXReceivedMessage* request,
                          ZPXMessage* reply);

// The lambda spreads the frame's fields into the arguments of the handler named like the row.
// fd_serve gets no receiveIndex, so names and trace logs are looked up at the row's own kIndex.
#define FD_DISPATCH(row)                                                                   \
  void dispatch_##row(FlashDriver_server_Impl* server, ZPXReceivedMessage* request,        \
                      ZPXMessage* reply) {                                                 \
    fd_serve<fd_request::served::row>(                                                     \
        server, request, reply, [server](fd_request::served::row& frame) {                 \
          server->row(FD_REQUEST_FRAME_ARGS(row));                                         \
        });                                                                                \
  }
FD_REQUESTS(FD_DISPATCH)

#define FD_DISPATCH_ENTRY(row) dispatch_##row,
constexpr Dispatch kDispatch[] = {FD_REQUESTS(FD_DISPATCH_ENTRY)};
// Checks only the number of entries; handleAscii indexes the table by id, so the rows must also
// stand in id order.
static_assert(std::size(kDispatch) == FD_REQUEST_COUNT);

}  // namespace

void FlashDriver_server_Impl::handleAscii(ZPXReceivedMessage* request, ZPXMessage* reply,
                                          int32_t id) {
  int32_t length = 0;
  // fd_call writes the message name ahead of the fields, so the word is taken even when id is
  // already given.
  const char* word = request->asciiNextWord(&length);
  if (id == -1) id = getReceiveIdByWord(word, length);
  // Bounds the table index: an id outside 0 to FD_REQUEST_COUNT - 1 runs no handler and leaves
  // reply unwritten.
  if (id < 0 || id >= FD_REQUEST_COUNT) return;
  kDispatch[id](this, request, reply);
}
