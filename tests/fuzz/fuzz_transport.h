// What the transport harnesses share.
#pragma once

#include "fuzz_support.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace ktxfuzz {

/// Reads the body of every packet that receiver framed and kept.
inline void touch_incoming(ZPXTransport* receiver) {
  for (LinkedListNode* n = receiver->incoming().head(); n != nullptr; n = n->next) {
    ZPXReceivedMessage* message = LinkedList<ZPXReceivedMessage*>::valueOf(n);
    touch(message->getBody(), message->bodyLength);
  }
}

}  // namespace ktxfuzz
