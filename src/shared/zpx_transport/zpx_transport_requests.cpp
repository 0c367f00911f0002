// Requests and replies: creating them in their conversation, sending them and making sure
// they left, waiting for replies while other traffic is delivered, transport SYNC packets
// and the process-wide message depth.
#include <cstdint>
#include <functional>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Carries a request from creation to its reply. sendMessage queues the packet, raises the message
// depth, pushes the message's conversation and waits until the output has left; awaitResponse then
// takes the matching reply out of _responses and undoes the depth and the conversation. A request
// sent without the one-way flag therefore needs one awaitResponse after a successful sendMessage.
// The waits share waitUntil, which alternates a check with a service step or the caller's retry
// policy, and failures are recorded in _error before finish is called.
constexpr int32_t kServiceStepMs = 10000;

// Wakes the in-process peer after a send was queued. Handlers the wake ran may have left
// their own errors on the transport; only a connection closed meanwhile fails the send.
void wake_for_send(ZPXTransport& transport) {
  transport.wakePeer();
  if (!transport.isDead()) transport.getError().reset();
}

}  // namespace

// A request sits one level below the conversation it is made in: a context of depth 2 gives a
// message of depth 3 with the same origin.
ZPXMessage* ZPXTransport::createMessage(int32_t sourceRN, int32_t destinationRN, int32_t type,
                                        int32_t id, int32_t flags) {
  const ZPXConversationContext* context = newConversation();
  return new ZPXMessage(sourceRN, destinationRN, type, id, 0, flags,
                        zpx_conversation_origin(context), context->depth + 1);
}

ZPXMessage* ZPXTransport::createBinaryMessage(int32_t sourceRN, int32_t destinationRN,
                                              int32_t type, int32_t id, int32_t flags) {
  return createMessage(sourceRN, destinationRN, type, id, flags);
}

// A reply stays at the depth of the current conversation, without the + 1 of a request, and is
// matched to its request by replyTo, so its own id is -1.
ZPXMessage* ZPXTransport::createReply(int32_t sourceRN, int32_t destinationRN, int32_t replyTo,
                                      int32_t flags) {
  const ZPXConversationContext* context = currentConversation();
  return new ZPXMessage(sourceRN, destinationRN, ZPX_TYPE_REPLY, -1, replyTo, flags,
                        zpx_conversation_origin(context), context->depth);
}

// Checks in a fixed order: a recorded error, then done, then a closed connection, then the policy.
// Because done comes before isDead, a reply that arrived just before the connection closed is
// still delivered. Without a policy the wait has no time limit and repeats service steps.
ZPXTransport::WaitEnd ZPXTransport::waitUntil(RetryHandler* retry,
                                              const std::function<bool()>& done) {
  if (retry != nullptr) retry->begin();
  WaitEnd end = WaitEnd::Done;
  for (;;) {
    if (_error.code != 0) {
      end = WaitEnd::Failed;
      break;
    }
    if (done()) break;
    // A closed connection ends the wait at once, whether or not a policy would go on.
    if (isDead()) {
      end = WaitEnd::Dead;
      break;
    }
    if (retry != nullptr && !retry->retryOp()) {
      end = WaitEnd::GaveUp;
      break;
    }
    if (retry != nullptr) {
      retry->waitOnce();
    } else {
      serviceOnce(kServiceStepMs);
    }
  }
  // Reached from each way out of the loop, so begin and end stay paired.
  if (retry != nullptr) retry->end();
  return end;
}

int32_t ZPXTransport::refuseDeadSend(ZPXError* error) {
  _error.set(ZPX_ERR_CLOSED, "[send]: physical connection is down");
  finish(error);
  return 0;
}

// Undoes the depth increment and the conversation push of sendMessage, and so must run exactly
// once for each such pair.
void ZPXTransport::leaveConversation() {
  decrementMessageDepth();
  popConversation();
}

// Returns the sequence to pass to awaitResponse, or 0 on failure. From depth 0, a request leaves
// the depth at 1 until awaitResponse brings it back to 0; a one-way message is back at 0 on
// return.
int32_t ZPXTransport::sendMessage(ZPXMessage* message, RetryHandler* retry, ZPXError* error) {
  _error.reset();
  // Nothing would ever write a packet queued on a dead connection.
  if (isDead()) return refuseDeadSend(error);
  const int32_t sequence = enqueueMessage(message);
  // Nothing has been pushed yet, so this exit must not call leaveConversation.
  if (sequence == 0) {
    finish(error);
    return 0;
  }
  incrementMessageDepth();
  pushConversation(message->origin, message->depth, message->flags);
  if (_loopback && _peer_wake != nullptr) {
    wake_for_send(*this);
  } else {
    ++writingCount;
    // A first write before the wait: if it empties the queue, waitUntil finishes on its first
    // check without asking the policy or servicing other traffic.
    handleWrite();
    const WaitEnd end = waitUntil(retry, [this] { return !hasSocketOutput(); });
    // Only giving up needs a text here: a failed wait already has its error, and a dead connection
    // gets one below.
    if (end == WaitEnd::GaveUp) {
      _error.set(ZPX_ERR_TIMEOUT, "[sendMessage]: reached timeout while waiting to send message");
    }
    --writingCount;
  }
  // A peer woken in process may have closed the connection while it ran.
  const bool sent = _error.code == 0 && !isDead();
  if (!sent && _error.code == 0) _error.set(ZPX_ERR_CLOSED, "[send]: physical connection is down");
  // The conversation stays open only for a sent message that expects a reply.
  if (!sent || (message->flags & ZPX_FLAG_ONEWAY) != 0) leaveConversation();
  finish(error);
  return sent ? sequence : 0;
}

// Pushes no conversation and leaves the depth alone, so no awaitResponse may follow. A nonzero
// result means the packet was queued; after the given number of write attempts, part of it may
// still be waiting in the output.
int32_t ZPXTransport::sendImmediate(ZPXMessage* message, int32_t attempts, ZPXError* error) {
  _error.reset();
  if (isDead()) return refuseDeadSend(error);
  const int32_t sequence = enqueueMessage(message);
  if (sequence != 0 && _loopback && _peer_wake != nullptr) {
    wake_for_send(*this);
  } else if (sequence != 0) {
    ++writingCount;
    for (int32_t i = 0; i < attempts && _error.code == 0 && hasSocketOutput(); ++i) handleWrite();
    --writingCount;
  }
  finish(error);
  return sequence;
}

// Unlinks the first reply to this sequence and hands it to the caller; null when none has arrived.
ZPXReceivedMessage* ZPXTransport::takeResponse(int32_t sequence) {
  for (LinkedListNode* n = _responses->head(); n != nullptr; n = n->next) {
    ZPXReceivedMessage* reply = LinkedList<ZPXReceivedMessage*>::valueOf(n);
    if (reply->replyTo != sequence) continue;
    _responses->erase(n);
    return reply;
  }
  return nullptr;
}

ZPXReceivedMessage* ZPXTransport::awaitResponse(int32_t sequence, RetryHandler* retry,
                                                RetryCondition* condition, ZPXError* error) {
  _error.reset();
  // The reply may already have come in while the send was waiting, in which case no wait is set
  // up.
  ZPXReceivedMessage* reply = takeResponse(sequence);
  if (reply == nullptr) {
    const bool exclusive = (currentConversation()->flags & ZPX_FLAG_EXCLUSIVE) != 0;
    if (exclusive) ++exclusiveWaits;
    // Queued for this caller even when a listener exists for the reply's key.
    _awaited->insert(sequence);
    // Remembered because only a condition that was really installed may be uninstalled after the
    // wait.
    const bool installed =
        retry != nullptr && condition != nullptr && retry->installCondition(condition);
    const WaitEnd end = waitUntil(retry, [&] {
      reply = takeResponse(sequence);
      return reply != nullptr;
    });
    // eraseRoot takes no key and relies on the find just before it. The check is needed because
    // dropResponses may have emptied the set during the wait.
    if (_awaited->find(sequence) != _awaited->end()) _awaited->eraseRoot();
    if (installed) retry->uninstallCondition(condition);
    if (exclusive) --exclusiveWaits;
    if (end == WaitEnd::Dead) {
      _error.set(ZPX_ERR_CLOSED,
                 "[awaitResponse]: connection closed while waiting to receive response");
    } else if (end == WaitEnd::GaveUp) {
      _error.set(ZPX_ERR_TIMEOUT,
                 "[awaitResponse]: reached timeout while waiting to receive response");
    }
  }
  // Closes the conversation sendMessage left open, on failure as well as on success.
  leaveConversation();
  finish(error);
  return reply;
}

void ZPXTransport::dropResponses() {
  clearMessages(*_responses);
  _awaited->clear();
}

void ZPXTransport::sendSync(int32_t sourceRN, int32_t destinationRN) {
  ZPXMessage sync(sourceRN, destinationRN, ZPX_TYPE_SYNC, 0, 0, 0, 0, 0);
  enqueueMessage(&sync);
}

// Sends its own SYNC first, then waits for the peer's, whose addresses are swapped: after sending
// 1 to 2 it looks for one from 2 to 1.
void ZPXTransport::awaitSync(int32_t sourceRN, int32_t destinationRN, RetryHandler* retry,
                             ZPXError* error) {
  _error.reset();
  sendSync(sourceRN, destinationRN);
  bool seen = false;
  const WaitEnd end = waitUntil(retry, [&] {
    // Once found, the packet is not looked for again, since the wait may have to go on until the
    // own output has left.
    seen = seen || takeSync(destinationRN, sourceRN);
    return seen && !hasSocketOutput();
  });
  if (end == WaitEnd::Dead) {
    _error.set(ZPX_ERR_CLOSED, "[awaitSync]: connection closed while waiting to receive sync packet");
  } else if (end == WaitEnd::GaveUp) {
    _error.set(ZPX_ERR_TIMEOUT, "[awaitSync]: reached timeout while waiting to receive sync packet");
  }
  finish(error);
}

void ZPXTransport::incrementMessageDepth() {
  if (messageDepth < 0) gen_fatal(1, "Incrementing with negative message depth! %d", messageDepth);
  ++messageDepth;
}

// Checked after the step, so an unmatched decrement from 0 is fatal at once, with -1 in the
// message.
void ZPXTransport::decrementMessageDepth() {
  --messageDepth;
  if (messageDepth < 0) gen_fatal(1, "Decrement with negative message depth! %d", messageDepth);
}
