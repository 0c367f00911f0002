// The output queue and the input buffer: queuing packets, reading, pulling from an
// in-process peer, framing, dispatching and forwarding.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/plat_socket.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"
#include "shared/zpx_transport/zpx_transport_testing.h"

namespace {

constinit int64_t g_output_cap = ZPXTransport::kMaxQueuedOutput;

constexpr int64_t kReadReserve = 1024;
constexpr int32_t kFramedWorkBytes = 40;

int64_t padded(int64_t size) { return (size + 3) & ~int64_t{3}; }

int32_t header_word(const uint8_t* packet, int index) {
  uint32_t word;
  std::memcpy(&word, packet + 4 * index, 4);
  return static_cast<int32_t>(ut_wire_to_host32(word));
}

}  // namespace

void ZPXTransport::allocQueue(Queue& queue, int32_t capacity) {
  queue.start = 0;
  queue.length = 0;
  queue.initial = std::max(capacity, 0);
  queue.capacity = queue.initial;
  queue.buffer = static_cast<uint8_t*>(gen_calloc_hook(1, static_cast<uint64_t>(queue.capacity)));
}

void ZPXTransport::regrow(Queue& queue, int64_t capacity) {
  // Queues are addressed with 32-bit offsets; a peer that got this far is refused earlier.
  if (capacity > INT32_MAX) gen_fatal(1, "transport queue of %lld bytes\n", (long long)capacity);
  auto* buffer = static_cast<uint8_t*>(gen_calloc_hook(1, static_cast<uint64_t>(capacity)));
  if (queue.length > 0) std::memcpy(buffer, queue.buffer + queue.start, queue.length);
  gen_free_hook(queue.buffer);
  queue.buffer = buffer;
  queue.capacity = static_cast<int32_t>(capacity);
  queue.start = 0;
}

void ZPXTransport::appendToQueue(Queue& queue, const uint8_t* bytes, int64_t size) {
  const int64_t stored = padded(size);
  if (int64_t{queue.start} + queue.length + stored > queue.capacity) {
    regrow(queue, int64_t{queue.length} + std::max<int64_t>(queue.length, stored));
  }
  uint8_t* at = queue.buffer + queue.start + queue.length;
  std::memcpy(at, bytes, static_cast<size_t>(size));
  std::memset(at + size, 0, static_cast<size_t>(stored - size));
  queue.length += static_cast<int32_t>(stored);
}

void ZPXTransport::shrinkEmpty(Queue& queue) {
  queue.start = 0;
  if (queue.capacity <= kShrinkCapacity) return;
  // allocQueue takes the new capacity for the initial size too; a reset must still go back
  // to the size the queue began with.
  const int32_t initial = queue.initial;
  gen_free_hook(queue.buffer);
  allocQueue(queue, kShrinkCapacity);
  queue.initial = std::min(initial, kShrinkCapacity);
}

bool ZPXTransport::queueOutput(const uint8_t* bytes, int64_t size) {
  if (int64_t{_out.length} + padded(size) > g_output_cap) {
    // A peer that never reads would otherwise grow the queue until memory runs out.
    closeWith(ZPX_ERR_IO, zpx_write_error_text(plat::wsa_enobufs));
    return false;
  }
  appendToQueue(_out, bytes, size);
  _bytes_sent += static_cast<uint64_t>(padded(size));
  return true;
}

int32_t ZPXTransport::enqueueMessage(ZPXMessage* message) {
  _error.reset();
  if (message->type == ZPX_TYPE_INVALID) {
    _error.set(ZPX_ERR_STATE, "[enqueueMessage]: invalid message header");
    return 0;
  }
  const int32_t sequence = zpx_next_sequence(&_sequence);
  message->finalize(sequence);
  int32_t headerLength = 0;
  int32_t bodyLength = 0;
  const uint8_t* packet = message->getPacket(&headerLength, &bodyLength);
  if (!queueOutput(packet, int64_t{headerLength} + bodyLength)) return 0;
  _last_present = true;
  _last_type = message->type;
  _last_id = message->id;
  if (hasSocketOutput() && _out.length > kEagerWriteBytes) {
    const ZPXError kept = _error;
    handleWrite();
    _error = kept;
  }
  return sequence;
}

void ZPXTransport::handleRead(ZPXError* error) {
  _error.reset();
  if (_listening) {
    _accept_pending = true;
    return finish(error);
  }
  if (!_connected) return finish(error);
  if (_loopback) {
    // The handlers that the pulled packets run may drop the last reference to this
    // transport; it stays alive until the pull is over.
    const bool held = holdForDelivery();
    pullFromPeer(error);
    return finishInput(nullptr, held);
  }
  makeReadRoom();
  readSocket();
  if (!_connected) return finish(error);
  processInput(error);
}

void ZPXTransport::makeReadRoom() {
  if (int64_t{_in.start} + _in.length + kReadReserve < _in.capacity) return;
  // At least the reserve stays free, so that a read can never be asked for 0 bytes.
  regrow(_in, std::max(2 * int64_t{_in.length} + _in.initial, _in.length + 2 * kReadReserve));
}

bool ZPXTransport::peerCellsValid() const {
  if (_peer_start == nullptr || _peer_length == nullptr || _peer_buffer == nullptr) return false;
  const int64_t start = *_peer_start;
  const int64_t length = *_peer_length;
  if (start < 0 || length < 0) return false;
  if (length == 0) return true;
  return *_peer_buffer != nullptr && _peer_capacity != nullptr && start + length <= *_peer_capacity;
}

void ZPXTransport::pullFromPeer(ZPXError* error) {
  // The peer's queue is taken as a socket's stream would be: at most the room the input
  // buffer has, framed after each piece, so that a length the peer announces is refused
  // before the buffer grows toward it.
  while (_connected && _loopback) {
    if (!peerCellsValid()) {
      closeWith(ZPX_ERR_IO, "[handleRead]: remote host sent invalid packet");
      return finish(error);
    }
    if (*_peer_length == 0) break;
    makeReadRoom();
    const int64_t room = int64_t{_in.capacity} - _in.start - _in.length;
    const auto n = static_cast<int32_t>(std::min<int64_t>(room, *_peer_length));
    std::memcpy(_in.buffer + _in.start + _in.length, *_peer_buffer + *_peer_start,
                static_cast<size_t>(n));
    _in.length += n;
    _bytes_received += static_cast<uint64_t>(n);
    *_peer_length -= n;
    *_peer_start = *_peer_length == 0 ? 0 : *_peer_start + n;
    _incomplete = false;
    processInput(error);
    if (_error.code != 0) return;
  }
  finish(error);
}

void ZPXTransport::processInput(ZPXError* error) {
  _error.reset();
  const bool held = holdForDelivery();
  offerDelayed();
  // Each dispatch may run a handler whose nested wait reads, frames or resets this input, so
  // the queue's position, length and buffer are taken afresh for every packet.
  while (_connected && _in.length > 0 && !_incomplete) {
    if (!frameOne()) break;
  }
  if (_in.length == 0) {
    _incomplete = false;
    shrinkEmpty(_in);
  }
  // A delivery that ended here may have lifted what held delayed messages back; an
  // in-process peer that sends nothing more would otherwise never see them answered.
  if (_connected && _error.code == 0) offerDelayed();
  finishInput(error, held);
}

bool ZPXTransport::frameOne() {
  const uint8_t* at = _in.buffer + _in.start;
  ZPXFrame frame{};
  const ZPXFrameStatus status = zpx_frame_packet(at, _in.length, &frame);
  // An oversized body is refused as soon as its length is seen, before the input grows.
  if (status == ZPXFrameStatus::Invalid ||
      (_in.length >= 8 && header_word(at, 1) > kMaxBodyLength)) {
    closeWith(ZPX_ERR_IO, "[handleRead]: remote host sent invalid packet");
    return false;
  }
  if (status == ZPXFrameStatus::Incomplete) {
    _incomplete = true;
    return false;
  }
  if (_resolver != nullptr) {
    if (ZPXTransport* target = _resolver->resolve(header_word(at, 3))) {
      forwardPacket(target, frame.headerLength, frame.bodyLength);
      return true;
    }
  }
  auto* message = new ZPXReceivedMessage(at, frame.headerLength, frame.bodyLength);
  _in.start += static_cast<int32_t>(frame.streamSize);
  _in.length -= static_cast<int32_t>(frame.streamSize);
  dispatchMessage(message);
  return true;
}

bool ZPXTransport::hasWork() {
  if (isDead() || writingCount > 0) return false;
  if (_in.length >= kFramedWorkBytes && !_incomplete) return true;
  return hasDeliverableDelayed();
}

void ZPXTransport::forwardPacket(ZPXTransport* target, int32_t headerLength, int32_t bodyLength) {
  const int64_t size = int64_t{headerLength} + bodyLength;
  const bool queued = target->queueOutput(_in.buffer + _in.start, size);
  _in.start += static_cast<int32_t>(padded(size));
  _in.length -= static_cast<int32_t>(padded(size));
  if (!queued || target->_out.length <= kForwardingBlockBytes) return;
  _forwarding_blocked_by_set->insert(target);
  target->_forwarding_blocking_set->insert(this);
}

void ZPXTransport::leaveSets(SplaySet<ZPXTransport*>& mine,
                             SplaySet<ZPXTransport*>* ZPXTransport::*theirs) {
  for (auto& node : mine) {
    SplaySet<ZPXTransport*>& other = *(node.key->*theirs);
    if (other.find(this) != other.end()) other.eraseRoot();
  }
  mine.clear();
}

void ZPXTransport::unblockReaders() {
  if (_out.length >= kForwardingBlockBytes) return;
  leaveSets(*_forwarding_blocking_set, &ZPXTransport::_forwarding_blocked_by_set);
}

void ZPXTransport::releaseForwardingBlocks() {
  leaveSets(*_forwarding_blocking_set, &ZPXTransport::_forwarding_blocked_by_set);
  leaveSets(*_forwarding_blocked_by_set, &ZPXTransport::_forwarding_blocking_set);
}

int64_t zpx_set_output_cap_for_testing(int64_t bytes) {
  const int64_t previous = g_output_cap;
  g_output_cap = bytes;
  return previous;
}
