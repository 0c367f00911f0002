// Delivery of a peer's message to an endpoint: classification by the receive table, the
// delivery rule with its delayed messages, the conversation of the handler, the handler
// itself and the reply of a call.
#include <cstdint>

#include "shared/genout.h"
#include "shared/skeld_log.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

constexpr int32_t kReplyWriteAttempts = 2;
constexpr int32_t kHighestAlwaysDeliveredControl = 8;

// The "__action" of a command, which follows the command's name. The reader is left at the
// start of the body, where the command handler expects it.
int32_t command_action(ZPXReceivedMessage* message) {
  message->asciiRewind();
  int32_t length = 0;
  message->asciiFirstWord(&length);
  const auto action = static_cast<int32_t>(message->asciiGetNum("__action"));
  message->asciiRewind();
  return action;
}

}  // namespace

bool ZPXSpecClass::deliver(ZPXReceivedMessage* message, int32_t type, int32_t id) {
  addRef();
  if (id == -1 && (type == ZPX_TYPE_COMMAND || type == ZPX_TYPE_TEXT)) {
    int32_t length = 0;
    const char* word = message->asciiFirstWord(&length);
    id = getReceiveIdByWord(word, length);
    message->id = id;
  }
  const ZPXMessageEntry* entry = nullptr;
  if (type == ZPX_TYPE_CONTROL) {
    message->flags |=
        id > kHighestAlwaysDeliveredControl ? ZPX_FLAG_IN_CONVERSATION : ZPX_FLAG_ALWAYS_DELIVER;
  } else if (id >= 0 && id < _interface.receiveCount) {
    entry = &_interface.receiveTable[id];
    message->flags |= entry->flags & (ZPX_FLAG_IN_CONVERSATION | ZPX_FLAG_ALWAYS_DELIVER);
  }
  const char* name = entry != nullptr ? entry->name : "N/A";
  if (_transport != nullptr && !_transport->canDeliverNow(message)) {
    skeld_log_textf(getLogName(), "Note: Delaying delivery of %s (%d,%d)", name,
                    message->sequence, message->origin);
    // A message counts once however often it is refused, so that the reference held for
    // the delayed messages goes with the last of them.
    if (!message->delayedMark) {
      message->delayedMark = true;
      if (++_delayed_count == 1) addRef();
    }
    release();
    return false;
  }
  if (!_receive_up) {
    skeld_log_textf(getLogName(), "Note: Delivering when receiving is down: %s (%d,%d)", name,
                    message->sequence, message->origin);
  }
  ZPXTransport::incrementMessageDepth();
  ZPXTransport::pushConversation(message->origin, message->depth, message->flags);
  ZPXMessage* reply = nullptr;
  if ((message->flags & ZPX_FLAG_CALL) != 0) {
    reply = ZPXTransport::createReply(_local_rn, _remote_rn, message->sequence, 0);
  }
  if (entry != nullptr && (entry->flags & ZPX_MSG_FOREGROUND) != 0) zpx_set_foreground_window();
  ++_handler_depth;
  runHandler(message, reply, type, id);
  --_handler_depth;
  if (reply != nullptr) {
    // The handler may have dropped the transport or the sending side meanwhile.
    if (_send_up && _transport != nullptr) {
      markTraffic(true);
      _transport->sendImmediate(reply, kReplyWriteAttempts, nullptr);
    }
    delete reply;
  }
  ZPXTransport::popConversation();
  ZPXTransport::decrementMessageDepth();
  noteDelivered(message, name);
  release();
  return true;
}

void ZPXSpecClass::runHandler(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t type,
                              int32_t id) {
  switch (type) {
    case ZPX_TYPE_CONTROL:
      if (id < CTL_MID_NEGOTIATE || id > CTL_MID_SYNC) return;
      markTraffic(false);
      if (id == CTL_MID_NEGOTIATE) return handleNegotiate(message);
      if (id == CTL_MID_INTERFACE) return handleInterfaceRequest(message, reply);
      return handleSync();
    case ZPX_TYPE_COMMAND: {
      const int32_t action = command_action(message);
      enterHandler();
      const uint8_t result = handleCommand(message, reply, id, action);
      leaveHandler();
      if (reply != nullptr) reply->asciiPutNum("__ret", result);
      return;
    }
    case ZPX_TYPE_TEXT:
      enterHandler();
      markTraffic(false);
      handleAscii(message, reply, id);
      return leaveHandler();
    case ZPX_TYPE_BINARY:
      enterHandler();
      markTraffic(false);
      handleBinary(message, reply, id);
      return leaveHandler();
    default:
      gen_warning("Unknown ZPX message type received");
  }
}

void ZPXSpecClass::noteDelivered(ZPXReceivedMessage* message, const char* name) {
  if (_delayed_count <= 0 || !message->delayedMark) return;
  skeld_log_textf(getLogName(), "Note: Delivered delayed message %s (%d,%d)", name,
                  message->sequence, message->origin);
  if (--_delayed_count > 0) return;
  // This delivery's own reference and the one kept for the delayed messages.
  const bool last = _ref_count <= 2;
  skeld_log_text(getLogName(),
                 last ? "Note: Destroying ZPXSpecClass after delivering last delayed message on "
                        "connection"
                      : "Note: Finished delivering all delayed messages on connection");
  release();
}
