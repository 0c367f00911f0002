// Interface negotiation: the control messages that describe an endpoint's interface, the
// merge of the peer's description into the tag map and the send table, the interface
// request and the synchronisation messages.
//
// The peer's lists are merged by name lookups in this side's sorted tables rather than by a
// cursor that trusts the peer's order: a peer list out of order, or naming an entry twice,
// maps every name it holds and keeps the first announcement of a name. A new description
// replaces the previous one. Nothing is sized by a count the peer announces.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

// Trades interface descriptions between two endpoints and turns the peer's into what later sends
// use. sendNegotiate lists this side's tags and receive table. The peer's list arrives in
// handleNegotiate, which fills _tag_map, the ids and flags of _send_table, and _extras for names
// this side does not send, and then sets _negotiated, the flag awaitTags waits for.
// requestInterface fetches the peer's format texts in a call of its own and belongs after the
// merge, since storeFormat drops a name found in neither _send_table nor _extras. synchronize
// matches an outgoing CTL_MID_SYNC with an incoming one through _sync_pending.
const char* group_or(const char* group, const char* fallback) {
  return group != nullptr ? group : fallback;
}

// The length of the word value at p: up to a blank, a closing bracket or the end.
int32_t word_length_at(const char* p) {
  // A word inside a message is ended by a delimiter and not by a NUL: for "Foo Bar]" the length is
  // 3 at the F and 3 again at the B.
  const char* end = p;
  while (*end != '\0' && *end != ' ' && *end != ']' && *end != '}') ++end;
  return static_cast<int32_t>(end - p);
}

// The frame of a control operation: a reference on the endpoint for its duration and a
// reset status record, the caller's or one of its own.
class Operation {
 public:
  // _status may point at this object's own _own, so status() is never null, but the pointer is
  // good only while the Operation lives.
  Operation(ZPXSpecClass* endpoint, ZPXError* callers)
      : _endpoint(endpoint), _status(callers != nullptr ? callers : &_own) {
    _endpoint->addRef();
    _status->reset();
  }
  // This may drop the last reference and delete the endpoint, so a method that opens with an
  // Operation must not touch its members once the frame is gone.
  ~Operation() { _endpoint->release(); }
  // A copy would release the endpoint a second time and could keep a _status that points into the
  // other object.
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ZPXError* status() const { return _status; }

 private:
  ZPXSpecClass* _endpoint;
  ZPXError _own;
  ZPXError* _status;
};

// Walks the records of the array field name of message, calling visit inside each.
template <typename Visit>
void for_each_record(ZPXReceivedMessage* message, const char* name, Visit visit) {
  // The count comes from the peer and is only an upper bound: the walk also stops at the first
  // missing value. A value that is not a record is skipped and the walk goes on.
  const char* saved = nullptr;
  const int32_t count = message->asciiEnterArray(&saved, name);
  for (int32_t k = 0; k < count; ++k) {
    const char* value = message->asciiNextValue();
    if (value == nullptr) break;
    if (*value != '{') continue;
    const char* inner = nullptr;
    // visit runs only when the record was really entered, so its field lookups see this record and
    // not the enclosing message.
    if (message->asciiEnterBareStruct(&inner) != nullptr) visit();
    message->asciiLeaveStruct(inner);
  }
  message->asciiLeaveArray(saved);
}

}  // namespace

// Sends first and waits second, so that two endpoints negotiating with each other do not both wait
// for a description neither has sent. A failed send skips the wait.
void ZPXSpecClass::negotiate(RetryHandler* rt, ZPXError* status) {
  // The code is read after sendNegotiate returns, so a record is needed even when the caller
  // passes none.
  ZPXError own;
  if (status == nullptr) status = &own;
  sendNegotiate(true, rt, status);
  if (status->code == 0) awaitTags(rt, status);
}

// Does not go through send(), because refuseSend turns everything away until _negotiated is set
// and this is the message that leads there. The transport and the sending side are therefore
// checked here.
void ZPXSpecClass::sendNegotiate(bool wait, RetryHandler*, ZPXError* status) {
  const Operation operation(this, status);
  status = operation.status();
  if (_transport == nullptr) {
    return status->set(ZPX_ERR_STATE, "[sendNegotiate]: cannot send with NULL transport");
  }
  if (!_send_up) return status->set(ZPX_ERR_IO, "[sendNegotiate]: virtual connection is down");
  ZPXMessage* message = ZPXTransport::createMessage(_local_rn, _remote_rn, ZPX_TYPE_CONTROL,
                                                    CTL_MID_NEGOTIATE, ZPX_FLAG_ONEWAY);
  message->asciiPutWord("name", _interface.roleWord);
  message->asciiPutStr("vstamp", _interface.versionStamp);
  message->asciiPutNum("flags", static_cast<uint32_t>(_interface.flags));
  // Only the order of the tags matters: the position of a name in this list is the number the peer
  // stores for it in mergeTags.
  message->asciiBeginArray("tags", _interface.tagCount);
  for (int32_t i = 0; i < _interface.tagCount; ++i) message->asciiPutBareWord(_interface.tagNames[i]);
  message->asciiEndArray();
  message->asciiBeginArray("msgs", _interface.receiveCount);
  for (int32_t i = 0; i < _interface.receiveCount; ++i) {
    const ZPXMessageEntry& entry = _interface.receiveTable[i];
    message->asciiBeginBareStruct();
    // The peer writes this id into its own send table under the same name, and its later messages
    // carry it back to deliver, which uses it as an index into this receive table.
    message->asciiPutNum("id", static_cast<uint32_t>(entry.id));
    message->asciiPutWord("name", entry.name);
    message->asciiPutNum("flags", static_cast<uint32_t>(entry.flags));
    message->asciiEndStruct();
  }
  message->asciiEndArray();
  // The waiting form writes at once with a single attempt and has the error put in status. The
  // other form only queues, and a result of 0 means that the error has to be fetched from the
  // transport.
  if (wait) {
    ++_handler_depth;
    _transport->sendImmediate(message, 1, status);
    --_handler_depth;
  } else if (_transport->enqueueMessage(message) == 0) {
    *status = _transport->getError();
  }
  delete message;
}

// Blocks until flag turns true, which happens when a handler of this endpoint runs during the
// wait. The flag is a member taken by reference, so the caller must hold a reference on the
// endpoint throughout; awaitTags and synchronize do so through their Operation.
void ZPXSpecClass::waitForFlag(const bool& flag, RetryHandler* rt, ZPXError* status) {
  // An error the transport kept from an earlier operation is not this wait's.
  _transport->getError().reset();
  // The depth is raised for the wait just as deliver raises it around a handler, and must come
  // down again whichever way the wait ends.
  ++_handler_depth;
  const ZPXTransport::WaitEnd end = _transport->waitUntil(rt, [&flag] { return flag; });
  --_handler_depth;
  switch (end) {
    case ZPXTransport::WaitEnd::Done:
      break;
    case ZPXTransport::WaitEnd::Failed:
      *status = _transport->getError();
      break;
    case ZPXTransport::WaitEnd::Dead:
      status->set(ZPX_ERR_CLOSED, "awaitNegotiate: connection closed while waiting for reply.");
      break;
    case ZPXTransport::WaitEnd::GaveUp:
      status->set(ZPX_ERR_TIMEOUT, "awaitNegotiate: timed out waiting for reply.");
      break;
  }
}

// Needs the receiving side up, where sendNegotiate needs the sending side. It returns with an
// untouched, zero status once handleNegotiate has set _negotiated.
void ZPXSpecClass::awaitTags(RetryHandler* rt, ZPXError* status) {
  const Operation operation(this, status);
  status = operation.status();
  if (_transport == nullptr) {
    return status->set(ZPX_ERR_STATE, "[awaitTags]: cannot receive tags on NULL transport");
  }
  if (!_receive_up) return status->set(ZPX_ERR_IO, "[awaitTags]: virtual connection is down");
  // The peer's description may have come before this endpoint listened for it.
  _transport->deliverQueuedRequest(_remote_rn, _local_rn, ZPX_TYPE_CONTROL);
  waitForFlag(_negotiated, rt, status);
}

// Assumes that both sides have identical tables: local tag 2 maps to peer tag 2, and the send
// entry at position 5 gets id 5. Nothing is sent or awaited, and sends are accepted from here on
// as far as negotiation goes.
void ZPXSpecClass::skipNegotiate(RetryHandler*) {
  for (int32_t i = 0; i < _interface.tagCount; ++i) _tag_map[static_cast<size_t>(i)] = i;
  for (size_t i = 0; i < _send_table.size(); ++i) _send_table[i].id = static_cast<int32_t>(i);
  _negotiated = true;
}

// Clears only what the merges add to. The ids in _send_table need no reset, because mergeMessages
// writes each one, either from the peer's list or as -1.
void ZPXSpecClass::resetNegotiation() {
  std::fill(_tag_map.begin(), _tag_map.end(), -1);
  for (ExtraEntry& extra : _extras) {
    // name is also what entry.name points at, and fmt, once stored, what entry.fmt points at, so
    // each text is freed once, through the owning field. Entry pointers handed out by
    // findSendEntryByWord for an extra end here.
    gen_free_hook(extra.name);
    gen_free_hook(extra.fmt);
  }
  _extras.clear();
}

// The order matters: the old maps go first, because mergeTags fills only slots that hold -1 and
// mergeOneMessage ignores an extra it already knows. _negotiated comes last, when the tables are
// complete.
void ZPXSpecClass::handleNegotiate(ZPXReceivedMessage* message) {
  if (_receive_log != nullptr) {
    _receive_log->logStart(this);
    _receive_log->appendFormat(
        "RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ",
        group_or(_interface.groupName, "NULL groupName"), static_cast<unsigned>(_local_rn),
        static_cast<unsigned>(_remote_rn));
  }
  int32_t length = 0;
  const char* role = message->asciiGetWord("name", &length);
  // The role is a word inside the message, so its length is passed along rather than relying on a
  // terminator.
  _peer_role.assign(role, length);
  char* vstamp = message->asciiGetStr("vstamp");
  _peer_vstamp = vstamp;
  // The text returned by asciiGetStr belongs to this method, unlike the word above, which still
  // lies in the message.
  gen_free_hook(vstamp);
  _peer_flags = static_cast<int32_t>(message->asciiGetNum("flags"));
  if (_receive_log != nullptr) {
    _receive_log->appendFormat("name: \"%s\", vstamp: \"%s\", flags: %d\n", _peer_role.c_str(),
                               _peer_vstamp.c_str(), _peer_flags);
    _receive_log->logEnd(this);
  }
  resetNegotiation();
  mergeTags(message);
  mergeMessages(message);
  _negotiated = true;
}

// Maps local tag positions to the peer's. With local tags a, c and a peer list of a, b, c, the map
// becomes 0, 2: b is unknown here but still uses up position 1. A local tag the peer does not list
// stays at -1.
void ZPXSpecClass::mergeTags(ZPXReceivedMessage* message) {
  const char* saved = nullptr;
  const int32_t count = message->asciiEnterArray(&saved, "tags");
  for (int32_t j = 0; j < count; ++j) {
    const char* value = message->asciiNextValue();
    if (value == nullptr) break;
    const int32_t i = tagIndexByWord(value, word_length_at(value));
    // The test for -1 is what makes the first of two equal names win.
    if (i >= 0 && _tag_map[static_cast<size_t>(i)] == -1) _tag_map[static_cast<size_t>(i)] = j;
  }
  message->asciiLeaveArray(saved);
}

void ZPXSpecClass::mergeMessages(ZPXReceivedMessage* message) {
  // Marks the send entries this description has named. It serves both to ignore a repeated name
  // and to find the entries left out.
  std::vector<bool> named(_send_table.size(), false);
  for_each_record(message, "msgs", [&] {
    const auto id = static_cast<int32_t>(message->asciiGetNum("id"));
    int32_t length = 0;
    const char* name = message->asciiGetWord("name", &length);
    const auto flags = static_cast<int32_t>(message->asciiGetNum("flags"));
    if (length > 0) mergeOneMessage(name, length, id, flags, named);
  });
  // The peer does not receive what it did not name.
  for (size_t i = 0; i < _send_table.size(); ++i) {
    // refuseSend answers an id of -1 with ZPX_ERR_UNSUPPORTED, unless the peer's flags accept
    // unknown messages.
    if (!named[i]) _send_table[i].id = -1;
  }
}

// A name from the send table takes the peer's id and flags in place; another name becomes an
// extra, so that findSendEntry can still find it. In both cases a repeated name changes nothing.
void ZPXSpecClass::mergeOneMessage(const char* name, int32_t length, int32_t id, int32_t flags,
                                   std::vector<bool>& named) {
  const int32_t index = sendIndexByWord(name, length);
  if (index >= 0) {
    if (named[static_cast<size_t>(index)]) return;
    named[static_cast<size_t>(index)] = true;
    _send_table[static_cast<size_t>(index)].id = id;
    // These flags replace the ones from the interface, so refuseSend and the trace test go by the
    // peer's value from now on.
    _send_table[static_cast<size_t>(index)].flags = flags;
    return;
  }
  if (findExtra(name, length) != nullptr) return;
  char* copy = gen_strndup(name, length);
  // The one copy serves as both the owning name and entry.name. Adding an extra may move the
  // vector, so a pointer to an earlier extra must not be kept across a merge.
  _extras.push_back({.name = copy, .fmt = nullptr, .entry = {copy, "", id, flags}});
}

void ZPXSpecClass::handleInterfaceRequest(ZPXReceivedMessage*, ZPXMessage* reply) {
  const char* group = group_or(_interface.groupName, "NULL groupName");
  if (_receive_log != nullptr) {
    _receive_log->logStart(this);
    _receive_log->appendFormat("RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n",
                               group, static_cast<unsigned>(_local_rn),
                               static_cast<unsigned>(_remote_rn));
    _receive_log->logEnd(this);
  }
  // deliver creates a reply only for a message flagged as a call, and sends and deletes it after
  // this handler returns. Without one there is nobody to answer.
  if (reply == nullptr) return;
  reply->asciiBeginArray("msgs", _interface.receiveCount);
  for (int32_t i = 0; i < _interface.receiveCount; ++i) {
    reply->asciiBeginBareStruct();
    reply->asciiPutWord("name", _interface.receiveTable[i].name);
    reply->asciiPutQuotedRaw("fmt", _interface.receiveTable[i].fmt);
    reply->asciiEndStruct();
  }
  reply->asciiEndArray();
  if (_send_log == nullptr) return;
  _send_log->logStart(this);
  _send_log->append("SEND: msgs:");
  _send_log->appendFormat("(%d)[", _interface.receiveCount);
  for (int32_t i = 0; i < _interface.receiveCount; ++i) {
    _send_log->appendFormat("{ name:%s fmt:\"%s\"  } ", _interface.receiveTable[i].name,
                            _interface.receiveTable[i].fmt);
  }
  _send_log->append(" ] ");
  _send_log->logEnd(this);
}

// A blocking call: it sends the request, waits for the reply with the same sequence number, and
// stores each format under its name. On any failure status holds the reason and the formats known
// so far stay as they are.
void ZPXSpecClass::requestInterface(RetryHandler* rt, ZPXError* status) {
  const Operation operation(this, status);
  status = operation.status();
  if (_transport == nullptr) {
    return status->set(ZPX_ERR_STATE, "[requestInterface]: cannot send with NULL transport");
  }
  ZPXMessage* request = ZPXTransport::createMessage(_local_rn, _remote_rn, ZPX_TYPE_CONTROL,
                                                    CTL_MID_INTERFACE, ZPX_FLAG_CALL);
  ++_handler_depth;
  const int32_t sequence = _transport->sendMessage(request, rt, status);
  --_handler_depth;
  delete request;
  // Sequence 0 means the request was not sent, so there is no reply to wait for.
  if (sequence == 0) return;
  // A control exchange: no traffic marker, unlike the reply of an interface call.
  ++_handler_depth;
  ZPXReceivedMessage* reply = _transport->awaitResponse(sequence, rt, nullptr, status);
  --_handler_depth;
  if (reply == nullptr) return;
  for_each_record(reply, "msgs", [&] {
    int32_t length = 0;
    const char* name = reply->asciiGetWord("name", &length);
    int32_t fmt_length = 0;
    const char* fmt = reply->asciiGetQuotedRaw("fmt", &fmt_length);
    if (length > 0) storeFormat(name, length, fmt, fmt_length);
  });
  _interface_received = true;
  delete reply;
}

// Takes a copy of the format and hands it to the matching entry. A name that comes twice keeps its
// last format, unlike the ids in mergeOneMessage, where the first one wins.
void ZPXSpecClass::storeFormat(const char* name, int32_t length, const char* fmt,
                               int32_t fmtLength) {
  char* copy = gen_strndup(fmt, fmtLength);
  const int32_t index = sendIndexByWord(name, length);
  if (index >= 0) {
    // Only _send_fmts is freed, never _send_table's fmt: that field may still point at the text
    // from the interface's own table, which this endpoint does not own.
    gen_free_hook(_send_fmts[static_cast<size_t>(index)]);
    _send_fmts[static_cast<size_t>(index)] = copy;
    _send_table[static_cast<size_t>(index)].fmt = copy;
    return;
  }
  ExtraEntry* extra = findExtra(name, length);
  if (extra == nullptr) {
    gen_free_hook(copy);
    return;
  }
  gen_free_hook(extra->fmt);
  extra->fmt = copy;
  extra->entry.fmt = copy;
}

// Sends its own marker before waiting for the peer's, so two sides that call this together both
// get through.
void ZPXSpecClass::synchronize(RetryHandler* rt, ZPXError* status) {
  const Operation operation(this, status);
  status = operation.status();
  // Used here for its refusals and to fill in rt when the caller gave none. With wait false it
  // raises no depth and installs no condition, so there is nothing to undo.
  if (!send(&kSynchronizeEntry, false, &rt, nullptr, status)) return;
  ZPXMessage* message = ZPXTransport::createMessage(_local_rn, _remote_rn, ZPX_TYPE_CONTROL,
                                                    CTL_MID_SYNC, ZPX_FLAG_ONEWAY);
  if (_send_log != nullptr) {
    _send_log->logStart(this);
    _send_log->appendFormat("SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n",
                            group_or(_interface.groupName, "NULL groupName"),
                            static_cast<unsigned>(_local_rn), static_cast<unsigned>(_remote_rn));
    _send_log->logEnd(this);
  }
  _transport->enqueueMessage(message);
  delete message;
  waitForFlag(_sync_pending, rt, status);
  // Clearing the flag consumes the peer's marker, so that the next synchronize waits for a new
  // one. After a failed wait it is left alone.
  if (status->code == 0) _sync_pending = false;
}

void ZPXSpecClass::handleSync() {
  if (_receive_log != nullptr) {
    _receive_log->logStart(this);
    _receive_log->appendFormat("RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n",
                               group_or(_interface.groupName, "NULL groupName"),
                               static_cast<unsigned>(_local_rn), static_cast<unsigned>(_remote_rn));
    _receive_log->logEnd(this);
  }
  if (_sync_pending) {
    static constexpr char kWarning[] =
        "Received synchronize when we already have a pending unhandled synchronize.\n";
    gen_warning("%s", kWarning);
    if (_receive_log != nullptr) {
      _receive_log->logStart(this);
      _receive_log->appendFormat("WARNING: %s", kWarning);
      _receive_log->logEnd(this);
    }
  }
  // One flag and not a count: two markers that arrive before a synchronize consumes the first are
  // worth only one.
  _sync_pending = true;
}
