// Where a framed packet goes: replies to the waiting caller, requests to the endpoint that
// listens for them now or later, by the delivery rule; delayed messages offered again.
#include <cstdint>

#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"

KSWITCH_DEFINE(RefTransportForDeliver, 1);

namespace {

bool same_low16(int32_t a, int32_t b) { return static_cast<uint16_t>(a) == static_cast<uint16_t>(b); }

}  // namespace

bool ZPXTransport::holdForDelivery() {
  if (KSwitch_GetValue(&RefTransportForDeliver) == 0) return false;
  addRef();
  return true;
}

void ZPXTransport::finishInput(ZPXError* error, bool held) {
  finish(error);
  // The last reference may go here: nothing of this transport is touched afterwards.
  if (held) release();
}

void ZPXTransport::dispatchMessage(ZPXReceivedMessage* message) {
  switch (message->type) {
    case ZPX_TYPE_IGNORED:
      delete message;
      return;
    case ZPX_TYPE_SYNC:
      recordSync(message);
      delete message;
      return;
    case ZPX_TYPE_CHANNEL:
      gen_warning("Channels are not supported.");
      delete message;
      return;
    default:
      break;
  }
  // An awaited reply is kept for its caller whatever listens for its key.
  const bool awaited = message->replyTo != 0 && _awaited->find(message->replyTo) != _awaited->end();
  const ZPXListenerKey key{message->sourceRN, message->destinationRN, message->type};
  int32_t listeners = 0;
  ResponseListener* listener = nullptr;
  for (auto& entry : *_listeners) {
    if (entry.key < key || key < entry.key) continue;
    listener = entry.value;
    ++listeners;
  }
  // Several endpoints for one key would each be offered the message and could each keep it
  // delayed, which nothing would ever deliver or free.
  gen_assert(awaited || listeners <= 1, "one listener per key", "zpx_transport", __LINE__, 0);
  if (awaited || listener == nullptr) {
    (message->replyTo != 0 ? _responses : _incoming)->pushBack(message);
    return;
  }
  if (!listener->handleMessage(message, true)) {
    _delayed->pushBack(message);
    return;
  }
  delete message;
}

bool ZPXTransport::canDeliverNow(const ZPXReceivedMessage* message) {
  if (writingCount > 0) return false;
  if (messageDepth == 0) return true;
  if (message->replyTo != 0) return true;
  for (LinkedListNode* n = _responses->head(); n != nullptr; n = n->next) {
    const ZPXReceivedMessage* reply = LinkedList<ZPXReceivedMessage*>::valueOf(n);
    if (reply->sourceRN == message->sourceRN && same_low16(reply->depth, message->depth)) {
      return false;
    }
  }
  if ((message->flags & ZPX_FLAG_ALWAYS_DELIVER) != 0) return true;
  if ((message->flags & ZPX_FLAG_IN_CONVERSATION) == 0 && exclusiveWaits == 0) return true;
  if (zpx_conversation_stack_empty()) return false;
  const ZPXConversationContext* top = currentConversation();
  return zpx_conversation_origin(top) == message->origin &&
         static_cast<uint16_t>(top->depth) < static_cast<uint16_t>(message->depth);
}

bool ZPXTransport::hasDeliverableDelayed() {
  for (LinkedListNode* n = _delayed->head(); n != nullptr; n = n->next) {
    if (canDeliverNow(LinkedList<ZPXReceivedMessage*>::valueOf(n))) return true;
  }
  return false;
}

void ZPXTransport::offerDelayed() {
  // The oldest deliverable message goes first; each dispatch may change what else can be
  // delivered, so the search starts at the head again. A message its endpoint refuses once
  // more ends the walk, so that it is not offered again and again.
  for (;;) {
    ZPXReceivedMessage* message = nullptr;
    for (LinkedListNode* n = _delayed->head(); n != nullptr; n = n->next) {
      ZPXReceivedMessage* candidate = LinkedList<ZPXReceivedMessage*>::valueOf(n);
      if (!canDeliverNow(candidate)) continue;
      message = candidate;
      _delayed->erase(n);
      break;
    }
    if (message == nullptr) return;
    dispatchMessage(message);
    if (!_delayed->empty() &&
        LinkedList<ZPXReceivedMessage*>::valueOf(_delayed->tail()) == message) {
      return;
    }
  }
}

bool ZPXTransport::deliverQueuedRequest(int32_t sourceRN, int32_t destinationRN, int32_t type) {
  for (LinkedListNode* n = _incoming->head(); n != nullptr; n = n->next) {
    ZPXReceivedMessage* message = LinkedList<ZPXReceivedMessage*>::valueOf(n);
    if (message->sourceRN != sourceRN || message->destinationRN != destinationRN ||
        message->type != type) {
      continue;
    }
    // Off the list before its handler runs, whose waits may walk the list again.
    _incoming->erase(n);
    dispatchMessage(message);
    return true;
  }
  return false;
}
