// The two halves of every FlashDriver message over an endpoint, written once for all rows:
// serving a received message (read the inputs, trace them, run the handler, write and trace
// the outputs) and calling the peer (write the inputs, send, wait for the reply, read the
// outputs). The driver serves requests and calls host functions; a host does the reverse
// with the same code.
#pragma once

#include <cstdint>
#include <type_traits>

#include "services/flash/flashdriver_server_frames.h"
#include "shared/skeld_log.h"
#include "shared/zpx_transport/zpx_specclass.h"

/// Header flags of a call: a reply is expected (0x1) and awaited exclusively (0x40), so that
/// requests of other conversations wait until it came.
inline constexpr int32_t FD_CALL_HEADER_FLAGS = ZPX_FLAG_CALL | ZPX_FLAG_EXCLUSIVE;

/// Appends the fields of direction Dir as "name:value", separated by ", ".
template <class Dir, class Frame>
void fd_trace_fields(Frame& frame, ZPXLog* log) {
  bool first = true;
  frame.visit([log, &first](auto direction, const char* name, auto& slot) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if constexpr (std::is_same_v<decltype(direction), Dir>) {
      if (!first) log->append(", ");
      first = false;
      log->append(name);
      log->append(":");
      Slot::Kind::print(log, slot.value());
    }
  });
}

/// Writes one whole trace line "<what><name>: <fields of Dir>\n" when log is not null.
template <class Dir, class Frame>
void fd_trace_line(ZPXLog* log, ZPXSpecClass* endpoint, const char* what, const char* name,
                   Frame& frame) {
  if (log == nullptr) return;
  log->logStart(endpoint);
  log->append(what);
  log->append(name);
  log->append(": ");
  fd_trace_fields<Dir>(frame, log);
  log->append("\n");
  log->logEnd(endpoint);
}

/// Keeps a block open on the "Stack" trace log for its scope.
class FdStackBlock {
 public:
  explicit FdStackBlock(const char* text) { SKELD_BeginBlock(&SKELD_StackLog, text); }
  ~FdStackBlock() { SKELD_EndBlock(&SKELD_StackLog); }
  FdStackBlock(const FdStackBlock&) = delete;
  FdStackBlock& operator=(const FdStackBlock&) = delete;
};

/// Serves the received message of the row of Frame, which is the endpoint's receive entry
/// receiveIndex (an endpoint that receives fewer messages than the interface has keeps its
/// rows at other places): its inputs are read by name (a missing one reads as its kind's
/// empty value), handle(frame) fills the outputs, and a reply (when the sender expects one)
/// gets them. Everything the frame holds is freed after the reply was written.
template <class Frame, class Handle>
void fd_serve(ZPXSpecClass* endpoint, ZPXReceivedMessage* request, ZPXMessage* reply,
              Handle&& handle, int32_t receiveIndex = Frame::kIndex) {
  Frame frame;
  fd_decode_fields<FdDir_in>(frame, request);
  const char* name = endpoint->getReceiveName(receiveIndex);
  {
    FdStackBlock block(endpoint->getReceiveLogName(receiveIndex));
    fd_trace_line<FdDir_in>(endpoint->getReceiveLog(), endpoint, "RECV: ", name, frame);
    handle(frame);
    if (reply == nullptr) return;
    fd_encode_fields<FdDir_out>(frame, reply);
    fd_trace_line<FdDir_out>(endpoint->getSendLog(), endpoint, "REPLY: ", name, frame);
  }
}

// ---- Calls ----

/// What a call reports when the peer's reply does not hold what the message promises, or
/// when the peer answered another request than the one awaited.
inline constexpr const char* FD_INCOMPLETE_REPLY = "[call]: the peer's reply is incomplete";
inline constexpr const char* FD_STRAY_REPLY = "[call]: the peer replied to a request nobody awaits";

/// Ends a wait as soon as the transport holds a reply that no one awaits: a peer that
/// answers with a wrong sequence number would otherwise be waited for forever.
class FdStrayReplyCondition : public RetryCondition {
 public:
  explicit FdStrayReplyCondition(ZPXTransport* transport) : _transport(transport) {}
  bool canRetry() override;

  /// True when a queued reply answers a sequence number nobody awaits.
  static bool has_stray_reply(ZPXTransport* transport);
  /// Deletes the queued replies that nobody awaits.
  static void drop_stray_replies(ZPXTransport* transport);

 private:
  ZPXTransport* _transport;
};

/// Fills einfo with id -1 and the text "<name>: <text>".
void fd_set_einfo(FlashDriverEinfo* einfo, const char* name, const char* text);

/// Records a failure of the peer in the call's status and, where the message has an error
/// record among its outputs, in that record (id -1 and a text naming the message), so that
/// the caller sees it as an error the peer reported.
template <class Frame>
void fd_report_peer_error(Frame& frame, const char* name, const char* text, ZPXError* status) {
  status->set(ZPX_ERR_IO, text);
  frame.visit([name, text](auto direction, const char*, auto& slot) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if constexpr (std::is_same_v<decltype(direction), FdDir_out> &&
                  std::is_same_v<typename Slot::Kind, FdKind_einfo>) {
      fd_set_einfo(&slot.value(), name, text);
    }
  });
}

/// Calls the peer with send entry Frame::kIndex: clears the outputs, sends the inputs as a
/// call, waits with rt (null: the endpoint's handler) for the reply and reads the outputs
/// from it. status (may be null) gets code 0 on success; a refused send, a failed send or a
/// wait without reply leave the outputs cleared, and an incomplete reply is reported as the
/// peer's error.
template <class Frame>
void fd_call(ZPXSpecClass* endpoint, Frame& frame, RetryHandler* rt, ZPXError* status) {
  ZPXError own;
  if (status == nullptr) status = &own;
  fd_clear_fields<FdDir_out>(frame);
  if (rt == nullptr) rt = endpoint->getRetryHandler();
  ZPXSendBracket bracket(endpoint, Frame::kIndex, true, rt, status);
  if (!bracket.accepted()) return;
  const char* name = endpoint->getSendEntry(Frame::kIndex).name;
  ZPXReceivedMessage* reply = nullptr;
  bool complete = false;
  {
    FdStackBlock block(endpoint->getSendLogName(Frame::kIndex));
    if (ZPXLog* log = bracket.openTrace()) {
      fd_trace_fields<FdDir_in>(frame, log);
      log->append("\n");
      log->logEnd(endpoint);
    }
    ZPXMessage* request = bracket.createMessage(ZPX_TYPE_TEXT, FD_CALL_HEADER_FLAGS);
    request->asciiPutBareWord(name);
    fd_encode_fields<FdDir_in>(frame, request);
    const int32_t sequence = bracket.transmit(request);
    if (!bracket.done(sequence)) return;
    FdStrayReplyCondition stray(endpoint->getTransport());
    rt->installCondition(&stray);
    reply = bracket.awaitReply(sequence);
    rt->uninstallCondition(&stray);
    if (reply == nullptr) {
      if (!FdStrayReplyCondition::has_stray_reply(endpoint->getTransport())) return;
      FdStrayReplyCondition::drop_stray_replies(endpoint->getTransport());
      fd_report_peer_error(frame, name, FD_STRAY_REPLY, status);
      return;
    }
    complete = fd_decode_fields<FdDir_out>(frame, reply);
  }
  fd_trace_line<FdDir_out>(endpoint->getReceiveLog(), endpoint, "RECV: ", name, frame);
  delete reply;
  if (!complete) fd_report_peer_error(frame, name, FD_INCOMPLETE_REPLY, status);
}
