// Packet framing on a byte stream: the input is what a peer sent. Every packet framed is
// copied into a received message as the transport does, and framing goes on behind it.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "shared/zpx_transport/zpx_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t offset = 0;
  const int64_t total = static_cast<int64_t>(size);
  while (offset < total) {
    ZPXFrame frame{};
    if (zpx_frame_packet(data + offset, total - offset, &frame) != ZPXFrameStatus::Complete) {
      break;
    }
    // A complete frame must lie within what was available and must be one the header check
    // accepts; anything else would let the copy below read beyond the stream.
    if (frame.streamSize <= 0 || frame.streamSize > total - offset ||
        !zpx_header_lengths_valid(frame.headerLength, frame.bodyLength) ||
        zpx_stream_size(frame.headerLength, frame.bodyLength) != frame.streamSize) {
      __builtin_trap();
    }
    ZPXReceivedMessage message(data + offset, frame.headerLength, frame.bodyLength);
    ktxfuzz::touch(message.getBody(), message.bodyLength);
    offset += frame.streamSize;
  }
  return 0;
}
