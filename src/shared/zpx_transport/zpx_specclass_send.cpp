// The send bracket every generated send passes through: the refusals, the send trace, the
// retry handler and condition of a waiting send, the wait for a call's reply, and the
// bracket object that holds all of it for one send.
#include <cstdint>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

// Brackets one outgoing message between a check and a cleanup. ZPXSendBracket calls send(), which
// refuses or opens the trace line and, for a waiting send, raises _handler_depth and installs the
// retry condition. The caller then builds a message, gives it to transmit, ends the bracket with
// done and, for a call, takes the answer with awaitReply. sendDone undoes what send() set up, so
// an accepted waiting send needs exactly one, which the bracket's destructor supplies if done was
// not called.
bool traced(const ZPXLog* log, const ZPXMessageEntry* entry) {
  return log != nullptr && (entry->flags & ZPX_MSG_NO_SEND_TRACE) == 0;
}

}  // namespace

void ZPXSpecClass::traceSendFailure(const ZPXMessageEntry* entry, const char* text) {
  if (!traced(_send_log, entry)) return;
  _send_log->logStart(this);
  _send_log->appendFormat("SEND FAILED: %s (%s)\n", entry->name, text);
  _send_log->logEnd(this);
}

// The order of the tests counts: the transport must be known to exist before isDead is asked, and
// ids and peer flags mean something only after negotiation.
bool ZPXSpecClass::refuseSend(const ZPXMessageEntry* entry, ZPXError* status) {
  if (_transport == nullptr) {
    status->set(ZPX_ERR_STATE, "Attempted send on NULL transport.");
  } else if (!_negotiated) {
    // A call needs the receiving side as well, since its reply comes in there; a one-way message
    // needs only the sending side.
    status->set(ZPX_ERR_STATE, "Attempted send before negotiation is complete.");
  } else if (!_send_up || ((entry->flags & ZPX_MSG_CALL) != 0 && !_receive_up)) {
    status->set(ZPX_ERR_IO, "[send]: virtual connection is down");
  } else if (_transport->isDead()) {
    status->set(ZPX_ERR_CLOSED, "[send]: physical connection is down");
  } else if (entry->id == -1 && (_peer_flags & ZPX_NEGOTIATE_ACCEPT_UNKNOWN) == 0) {
    status->set(ZPX_ERR_UNSUPPORTED, "[send]: sending a message the other side does not support");
  } else {
    return false;
  }
  traceSendFailure(entry, status->message);
  return true;
}

// On true the trace line is left open after the message name for the caller to complete. rt is
// both input and output: an empty slot receives the endpoint's own handler, which sendDone must
// then be given.
bool ZPXSpecClass::send(const ZPXMessageEntry* entry, bool wait, RetryHandler** rt,
                        RetryCondition* condition, ZPXError* status) {
  ZPXError own;
  if (status == nullptr) status = &own;
  status->reset();
  if (refuseSend(entry, status)) return false;
  if (traced(_send_log, entry)) {
    _send_log->logStart(this);
    _send_log->append("SEND: ");
    _send_log->append(entry->name);
    _send_log->append(": ");
  }
  markTraffic(true);
  if (rt != nullptr && *rt == nullptr) {
    *rt = getRetryHandler();
    gen_assert(*rt != nullptr, "*pRt != NULL", "zpx_specclass", 1492, 0);
  }
  // A send that only queues returns before the depth and the condition are touched, which is why
  // sendDone must get the same wait value.
  if (!wait) return true;
  if (condition != nullptr) {
    gen_assert(rt != nullptr && *rt != nullptr, "(pRt != NULL) && (*pRt != NULL)",
               "zpx_specclass", 1499, 0);
    (*rt)->installCondition(condition);
  }
  ++_handler_depth;
  return true;
}

// Sequence 0 stands for a failed send and gives false. The depth and the condition are undone on
// failure too.
bool ZPXSpecClass::sendDone(const ZPXMessageEntry* entry, bool wait, RetryHandler* rt,
                            RetryCondition* condition, int32_t sequence) {
  if (sequence == 0 && traced(_send_log, entry)) {
    _send_log->logStart(this);
    _send_log->appendFormat("\tFAILED TO SEND: %s, transport indicates error", entry->name);
    _send_log->logEnd(this);
  }
  if (wait) {
    --_handler_depth;
    if (rt != nullptr && condition != nullptr) rt->uninstallCondition(condition);
  }
  return sequence != 0;
}

ZPXReceivedMessage* ZPXSpecClass::awaitReply(int32_t sequence, RetryHandler* rt,
                                             RetryCondition* condition, ZPXError* status) {
  if (_transport == nullptr) return nullptr;
  // A handler that runs during the wait may release the endpoint, and the depth is still written
  // afterwards. The caller must delete the reply.
  addRef();
  ++_handler_depth;
  ZPXReceivedMessage* reply = _transport->awaitResponse(sequence, rt, condition, status);
  --_handler_depth;
  if (reply != nullptr) markTraffic(false);
  release();
  return reply;
}

ZPXSendBracket::ZPXSendBracket(ZPXSpecClass* endpoint, int32_t sendIndex, bool wait,
                               RetryHandler* rt, ZPXError* status)
    : _endpoint(endpoint),
      _condition(endpoint),
      _entry(&endpoint->getSendEntry(sendIndex)),
      _wait(wait),
      _rt(rt),
      _status(status != nullptr ? status : &_own_status),
      _accepted(false),
      _open(false) {
  // Keeps the endpoint alive until the destructor, which still calls it.
  _endpoint->addRef();
  _accepted = _endpoint->send(_entry, _wait, &_rt, &_condition, _status);
  // _accepted remembers the verdict for transmit, while _open turns false once done has run.
  _open = _accepted;
  const ZPXLog* log = _endpoint->getSendLog();
  if (_accepted && traced(log, _entry)) _trace = _endpoint->getSendLog();
}

ZPXSendBracket::~ZPXSendBracket() {
  // _condition is a member of the bracket, so it has to leave the retry handler before the bracket
  // is gone.
  if (_open) done(_sequence);
  _endpoint->release();
}

ZPXMessage* ZPXSendBracket::createMessage(int32_t type, int32_t headerFlags) const {
  return ZPXTransport::createMessage(_endpoint->getLocalRN(), _endpoint->getRemoteRN(), type,
                                     _entry->id, headerFlags);
}

// Takes the message over and deletes it on every path, a refused send included; there the result
// is 0 and status keeps the reason set by send().
int32_t ZPXSendBracket::transmit(ZPXMessage* message) {
  ZPXTransport* transport = _endpoint->getTransport();
  if (!_accepted) {
    _sequence = 0;
  } else if (_wait) {
    _sequence = transport->sendMessage(message, _rt, _status);
  } else {
    _sequence = transport->enqueueMessage(message);
    if (_sequence == 0) *_status = transport->getError();
  }
  delete message;
  return _sequence;
}

bool ZPXSendBracket::done(int32_t sequence) {
  // Makes a second call harmless: the depth would otherwise be lowered twice.
  if (!_open) return false;
  _open = false;
  return _endpoint->sendDone(_entry, _wait, _rt, &_condition, sequence);
}

ZPXReceivedMessage* ZPXSendBracket::awaitReply(int32_t sequence) {
  return _endpoint->awaitReply(sequence, _rt, &_condition, _status);
}
