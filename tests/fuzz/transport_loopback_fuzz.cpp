// The received-packet path of an in-process transport: the input is what the peer queued,
// handed over in pieces (the first byte's low seven bits set their size) with a read after
// each piece. With the first byte's bit 7 set, the next eight bytes are a start and a length
// that a faulty peer leaves in its queue cells after queuing the rest, which is then read
// once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "fuzz_transport.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Queues up to n bytes in sender's output cells as the peer's own queue writer would; the
// number queued.
size_t queue_bytes(ZPXTransport* sender, const uint8_t* bytes, size_t n) {
  int32_t* start = nullptr;
  int32_t* length = nullptr;
  int32_t* capacity = nullptr;
  uint8_t** buffer = nullptr;
  sender->getLoopbackBuffers(&start, &length, &capacity, &buffer);
  const size_t room = static_cast<size_t>(*capacity - *start - *length);
  const size_t count = std::min(n, room);
  std::memcpy(*buffer + *start + *length, bytes, count);
  *length += static_cast<int32_t>(count);
  return count;
}

// Overwrites the start and length cells of sender's output queue with the bytes at cells.
void spoil_cells(ZPXTransport* sender, const uint8_t* cells) {
  int32_t* start = nullptr;
  int32_t* length = nullptr;
  int32_t* capacity = nullptr;
  uint8_t** buffer = nullptr;
  sender->getLoopbackBuffers(&start, &length, &capacity, &buffer);
  std::memcpy(start, cells, 4);
  std::memcpy(length, cells + 4, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + static_cast<size_t>(data[0] & 0x7f) * 16;
  const bool spoiled = (data[0] & 0x80) != 0 && size >= 9;
  ZPXTransport* sender = nullptr;
  ZPXTransport* receiver = nullptr;
  if (!ZPXTransport::createLoopbackPair(&sender, &receiver)) __builtin_trap();
  if (spoiled) {
    queue_bytes(sender, data + 9, size - 9);
    spoil_cells(sender, data + 1);
    receiver->handleRead();
  }
  for (size_t offset = 1; !spoiled && offset < size && receiver->isConnected();) {
    const size_t queued = queue_bytes(sender, data + offset, std::min(piece, size - offset));
    receiver->handleRead();
    if (queued == 0) break;
    offset += queued;
  }
  ktxfuzz::touch_incoming(receiver);
  sender->release();
  receiver->release();
  if (ZPXTransport::liveTransportCount() != 0) __builtin_trap();
  return 0;
}
