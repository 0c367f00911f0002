// Where a framed packet goes: replies to the waiting caller, requests to the endpoint that
// listens for them now or later, by the delivery rule; delayed messages offered again.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"

KSWITCH_DEFINE(RefTransportForDeliver, 1);

namespace {

using ListenerMark = ZPXReceivedMessage::ListenerMark;

bool same_low16(int32_t a, int32_t b) { return static_cast<uint16_t>(a) == static_cast<uint16_t>(b); }

bool same_key(const ZPXListenerKey& a, const ZPXListenerKey& b) { return !(a < b) && !(b < a); }

const ListenerMark* mark_of(const ZPXReceivedMessage* message, const ResponseListener* listener) {
  for (const ListenerMark& mark : message->listenerMarks) {
    if (mark.listener == listener) return &mark;
  }
  return nullptr;
}

void set_mark(ZPXReceivedMessage* message, const ResponseListener* listener, bool taken) {
  for (ListenerMark& mark : message->listenerMarks) {
    if (mark.listener != listener) continue;
    mark.taken = taken;
    return;
  }
  message->listenerMarks.push_back({listener, taken});
}

void forget_listener(ZPXReceivedMessage* message, const ResponseListener* listener) {
  // A refusal of a listener that is gone counts no more; its delivery still does, under no
  // listener, so that a later listener at the same address is not taken for it.
  std::erase_if(message->listenerMarks, [listener](const ListenerMark& mark) {
    return mark.listener == listener && !mark.taken;
  });
  for (ListenerMark& mark : message->listenerMarks) {
    if (mark.listener == listener) mark.listener = nullptr;
  }
}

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
  const std::vector<ResponseListener*> listeners = listenersOf(key);
  if (awaited || listeners.empty()) return keepUnclaimed(message, awaited);
  deliverToListeners(key, message, listeners);
  const bool refused = std::any_of(message->listenerMarks.begin(), message->listenerMarks.end(),
                                   [](const ListenerMark& mark) { return !mark.taken; });
  if (refused) {
    _delayed->pushBack(message);
    return;
  }
  delete message;
}

std::vector<ResponseListener*> ZPXTransport::listenersOf(const ZPXListenerKey& key) const {
  std::vector<ResponseListener*> found;
  for (auto& entry : *_listeners) {
    if (same_key(entry.key, key)) found.push_back(entry.value);
  }
  return found;
}

bool ZPXTransport::isListening(const ZPXListenerKey& key, const ResponseListener* listener) const {
  for (auto& entry : *_listeners) {
    if (entry.value == listener && same_key(entry.key, key)) return true;
  }
  return false;
}

void ZPXTransport::deliverToListeners(const ZPXListenerKey& key, ZPXReceivedMessage* message,
                                      const std::vector<ResponseListener*>& listeners) {
  const bool alone = listeners.size() == 1;
  for (ResponseListener* listener : listeners) {
    // An earlier listener's handler may have removed this one.
    if (!isListening(key, listener)) continue;
    const ListenerMark* mark = mark_of(message, listener);
    if (mark != nullptr && mark->taken) continue;
    // The mark tells each listener whether it already counted this message as delayed.
    message->delayedMark = mark != nullptr;
    const bool taken = listener->handleMessage(message, alone);
    set_mark(message, listener, taken);
  }
  std::vector<const ResponseListener*> gone;
  for (const ListenerMark& mark : message->listenerMarks) {
    if (mark.listener != nullptr && !isListening(key, mark.listener)) gone.push_back(mark.listener);
  }
  for (const ResponseListener* listener : gone) forget_listener(message, listener);
}

void ZPXTransport::keepUnclaimed(ZPXReceivedMessage* message, bool awaited) {
  const bool delivered = std::any_of(message->listenerMarks.begin(), message->listenerMarks.end(),
                                     [](const ListenerMark& mark) { return mark.taken; });
  message->listenerMarks.clear();
  // A request that its listeners took before they went is not handed to a later one.
  if (delivered && !awaited) {
    delete message;
    return;
  }
  (message->replyTo != 0 ? _responses : _incoming)->pushBack(message);
}

void ZPXTransport::forgetDelayedListener(const ResponseListener* listener) {
  for (LinkedListNode* n = _delayed->head(); n != nullptr; n = n->next) {
    forget_listener(LinkedList<ZPXReceivedMessage*>::valueOf(n), listener);
  }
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
