// The in-process pair: each side reads the other's output queue straight from memory; the
// two sides of a pair made here also learn of each other's close.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "shared/zpx_transport/zpx_transport.h"

// Joins two transports in one process so that each reads the other's _out queue through pointers
// to its start, length, capacity and buffer fields. linkLoopbackPair gets these from
// getLoopbackBuffers and installs them with setLoopbackPeer, once in each direction. Because they
// point at the live fields, they follow a queue that is regrown, but they must not be used after
// the peer is gone; forgetLoopbackPeer clears them.
bool ZPXTransport::setLoopbackPeer(int32_t, int32_t* peerStart, int32_t* peerLength,
                                   int32_t* peerCapacity, uint8_t** peerBuffer,
                                   ZPXWakeFunction wake, int32_t wakeArgument) {
  detachPairedPeer();
  _loopback = true;
  _peer_start = peerStart;
  _peer_length = peerLength;
  _peer_capacity = peerCapacity;
  _peer_buffer = peerBuffer;
  _peer_wake = wake;
  _peer_wake_argument = wakeArgument;
  _connected = true;
  return true;
}

void ZPXTransport::getLoopbackBuffers(int32_t** start, int32_t** length, int32_t** capacity,
                                      uint8_t*** buffer) {
  *start = &_out.start;
  *length = &_out.length;
  *capacity = &_out.capacity;
  *buffer = &_out.buffer;
}

bool ZPXTransport::linkLoopbackPair(ZPXTransport* first, ZPXTransport* second, bool waking) {
  if (first == nullptr || second == nullptr) return false;
  for (auto [self, peer] : {std::pair{first, second}, std::pair{second, first}}) {
    int32_t* start;
    int32_t* length;
    int32_t* capacity;
    uint8_t** buffer;
    peer->getLoopbackBuffers(&start, &length, &capacity, &buffer);
    // Without waking, the null function stays in place and wakePeer does nothing.
    ZPXWakeFunction wake = nullptr;
    int32_t wake_id = 0;
    if (waking) peer->getWakeFunction(&wake, &wake_id);
    self->setLoopbackPeer(0, start, length, capacity, buffer, wake, wake_id);
  }
  // Set after the loop because setLoopbackPeer detaches any existing pair, which would undo links
  // made earlier.
  first->_paired_peer = second;
  second->_paired_peer = first;
  return true;
}

ZPXTransport* ZPXTransport::detachPairedPeer() {
  ZPXTransport* peer = _paired_peer;
  _paired_peer = nullptr;
  // The peer may have been paired with another transport since, and that link must survive.
  if (peer != nullptr && peer->_paired_peer == this) peer->_paired_peer = nullptr;
  return peer;
}

void ZPXTransport::forgetLoopbackPeer() {
  _peer_start = nullptr;
  _peer_length = nullptr;
  _peer_capacity = nullptr;
  _peer_buffer = nullptr;
  _peer_wake = nullptr;
  _peer_wake_argument = 0;
}

bool ZPXTransport::createLoopbackPair(ZPXTransport** first, ZPXTransport** second) {
  if (first == nullptr || second == nullptr) return false;
  *first = new ZPXTransport(0x8000);
  *second = new ZPXTransport(0x8000);
  return linkLoopbackPair(*first, *second);
}

void ZPXTransport::wakePeer() {
  if (_loopback && _peer_wake != nullptr) _peer_wake(_peer_wake_argument);
}
