// What a call does when the peer's answer is not what the message promises.
#include <cstdint>
#include <string>

#include "services/flash/flashdriver_server_calls.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// A reply is stray when its replyTo matches no key in the transport's awaited table.
bool is_stray(ZPXTransport* transport, const ZPXReceivedMessage* reply) {
  return transport->awaited().find(reply->replyTo) == transport->awaited().end();
}

}  // namespace

// Refuses another retry once a single stray reply is queued, since has_stray_reply stops at the
// first one.
bool FdStrayReplyCondition::canRetry() { return !has_stray_reply(_transport); }

bool FdStrayReplyCondition::has_stray_reply(ZPXTransport* transport) {
  if (transport == nullptr) return false;
  for (LinkedListNode* node = transport->responses().head(); node != nullptr; node = node->next) {
    if (is_stray(transport, LinkedList<ZPXReceivedMessage*>::valueOf(node))) return true;
  }
  return false;
}

void FdStrayReplyCondition::drop_stray_replies(ZPXTransport* transport) {
  LinkedList<ZPXReceivedMessage*>& replies = transport->responses();
  // The loop has no step of its own: a kept reply moves on through next, a dropped one through the
  // node that erase returns.
  for (LinkedListNode* node = replies.head(); node != nullptr;) {
    ZPXReceivedMessage* reply = LinkedList<ZPXReceivedMessage*>::valueOf(node);
    if (!is_stray(transport, reply)) {
      node = node->next;
      continue;
    }
    // The list holds plain pointers, so erasing the node does not free the reply; it is deleted
    // separately.
    node = replies.erase(node);
    delete reply;
  }
}

void fd_set_einfo(FlashDriverEinfo* einfo, const char* name, const char* text) {
  // Frees any earlier text before str is overwritten, so text must not point into the old str.
  einfo->reset();
  einfo->id = -1;
  einfo->str = gen_strdup((std::string(name) + ": " + text).c_str());
}
