// The received-packet path of a socket transport: the input is what the peer sent over a
// connected socket, in pieces (the first byte sets their size) with reads after each piece,
// and then the peer closes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "fuzz_transport.h"
#include "platform/plat_socket.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Reads what the socket holds; a bounded number of passes, since each read takes at most
// what one receive gives.
void read_all(ZPXTransport* receiver) {
  for (int pass = 0; pass < 8 && receiver->isConnected(); ++pass) receiver->handleRead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + static_cast<size_t>(data[0]) * 8;
  int sockets[2] = {-1, -1};
  if (plat::socket_pair(sockets) != 0) __builtin_trap();
  auto* receiver = new ZPXTransport(0x8000);
  if (!receiver->bindFD(sockets[0])) __builtin_trap();
  for (size_t offset = 1; offset < size && receiver->isConnected();) {
    int error = 0;
    const int64_t sent =
        plat::socket_send(sockets[1], data + offset, std::min(piece, size - offset), error);
    read_all(receiver);
    if (sent <= 0) break;
    offset += static_cast<size_t>(sent);
  }
  plat::socket_close(sockets[1]);
  read_all(receiver);
  ktxfuzz::touch_incoming(receiver);
  receiver->release();
  return 0;
}
