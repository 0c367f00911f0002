// Endpoints: construction from an interface's tables, the reference count, binding to a
// transport and its listener, connection sides, retry handlers, traces and table lookups.
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/plat_system.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/skeld_log.h"
#include "shared/zpx_transport/zpx_bmsg.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

// Sets up an endpoint, ties it to a transport and answers its name lookups. The constructor copies
// the send table, because negotiation rewrites its ids, and checks that the tables are sorted,
// because the lookups are binary searches. setTransport then binds the connection numbers and
// creates the listener, through which incoming messages reach deliver. The endpoint lives by its
// reference count: the release that brings it to zero deletes it, and with it the listener, the
// formats and the extras.
constexpr int32_t kListenedTypes[] = {ZPX_TYPE_CONTROL, ZPX_TYPE_COMMAND, ZPX_TYPE_TEXT,
                                      ZPX_TYPE_BINARY};

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

int32_t word_length(const char* name) {
  return name == nullptr ? 0 : static_cast<int32_t>(std::strlen(name));
}

// The merges of negotiation and the lookups rely on the order, so a table out of order is
// a fault of the interface's definition.
template <typename Name>
void assert_sorted(int32_t count, Name name, const char* what) {
  for (int32_t i = 1; i < count; ++i) {
    // The comparison is strict, so two equal names fail as well as two out of order.
    gen_assert(std::strcmp(name(i - 1), name(i)) < 0, what, "zpx_specclass", __LINE__, 0);
  }
}

}  // namespace

// Gives the sign of the word against the name, in the byte order strcmp uses for the tables. For
// the word "ab", the name "abc" gives -1, because the name goes on after 2 equal bytes; for "abc"
// against "ab" the name ends first and the result is 1. length must not be negative.
int zpx_compare_word(const char* text, int32_t length, const char* name) {
  // All length bytes of the word count, a NUL among them too, and nothing of the name is
  // read past its end.
  const size_t word = static_cast<size_t>(length);
  const auto* end = static_cast<const char*>(std::memchr(name, '\0', word));
  const size_t common = end != nullptr ? static_cast<size_t>(end - name) : word;
  const int c = std::memcmp(text, name, common);
  if (c != 0) return c;
  if (common < word) return 1;
  return name[word] == '\0' ? 0 : -1;
}

// Binary search that returns a position, or -1 for a null, empty or unknown word. Looking for "d"
// in a, c, e: the middle is 1 and "d" is above "c", so low becomes 2; "d" is below "e", so high
// becomes 1 and the loop ends with -1.
int32_t zpx_find_sorted_word(int32_t count, const std::function<const char*(int32_t)>& name,
                             const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return -1;
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = zpx_compare_word(text, length, name(middle));
    if (c == 0) return middle;
    if (c < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return -1;
}

// A tag map entry of -1 means that the peer has no such tag known yet. _send_fmts runs parallel to
// the send table and owns the formats learned from the peer.
ZPXSpecClass::ZPXSpecClass(const ZPXInterface& interface)
    : _retry_handler(new ZPXRetryHandler()),
      _default_log(new ZPXLog()),
      _interface(interface),
      _tag_map(static_cast<size_t>(interface.tagCount), -1),
      _send_table(interface.sendTable, interface.sendTable + interface.sendCount),
      _send_fmts(static_cast<size_t>(interface.sendCount), nullptr) {
  _log_name.format("Uninitialized ZPXSpecClass: 0x%I64x", reinterpret_cast<uintptr_t>(this));
  // The plain ZPXLog writes no line of its own, but its logEnd still passes the text to skeld_log.
  _send_log = _default_log;
  _receive_log = _default_log;
  assert_sorted(
      interface.receiveCount, [&](int32_t i) { return interface.receiveTable[i].name; },
      "receive table sorted by name");
  assert_sorted(
      interface.sendCount, [&](int32_t i) { return interface.sendTable[i].name; },
      "send table sorted by name");
  assert_sorted(
      interface.tagCount, [&](int32_t i) { return interface.tagNames[i]; }, "tag names sorted");
  nameLogs();
}

ZPXSpecClass::~ZPXSpecClass() {
  // Deleting an endpoint directly while somebody holds a reference fails here; the regular way is
  // release.
  gen_assert(_ref_count == 0, "refCount == 0", "zpx_specclass", 461, 0);
  delete _retry_handler;
  if (_transport != nullptr) {
    // The listener's destructor takes itself off the transport, so it has to go before the
    // transport reference does. A listener exists only while there is a transport.
    delete _listener;
    _transport->release();
  }
  for (char* fmt : _send_fmts) gen_free_hook(fmt);
  for (ExtraEntry& extra : _extras) {
    gen_free_hook(extra.name);
    gen_free_hook(extra.fmt);
  }
  // Only the default log is owned; one given to setLog stays with its caller.
  delete _default_log;
}

void ZPXSpecClass::addRef() {
  if (!_destroyed) ++_ref_count;
}

// Deletes the object at zero, so a caller must not touch the endpoint after its own release.
void ZPXSpecClass::release() {
  if (_destroyed) return;
  if (--_ref_count > 0) return;
  // Set before the delete, so that pairs of addRef and release made during destruction do nothing
  // and cannot delete a second time.
  _destroyed = true;
  delete this;
}

// Builds the trace names once instead of per message: with group "G", numbers 3 and 4 and an entry
// Foo, the name is "G[3,4]::msg_Foo". The numbers are part of the text, so a rebinding must run
// this again.
void ZPXSpecClass::nameLogs() {
  const char* group = text_or_empty(_interface.groupName);
  SharedString numbers;
  if (_transport != nullptr) {
    numbers.format("[%d,%d]", _local_rn, _remote_rn);
  } else {
    numbers = "[?,?]";
  }
  _receive_log_names.resize(static_cast<size_t>(_interface.receiveCount));
  for (int32_t i = 0; i < _interface.receiveCount; ++i) {
    _receive_log_names[i].format("%s%s::msg_%s", group, numbers.c_str(),
                                 _interface.receiveTable[i].name);
  }
  _send_log_names.resize(_send_table.size());
  for (size_t i = 0; i < _send_table.size(); ++i) {
    _send_log_names[i].format("%s%s::send_%s", group, numbers.c_str(), _send_table[i].name);
  }
}

void ZPXSpecClass::setTransport(ZPXTransport* transport, int32_t localRN, int32_t remoteRN,
                                int32_t loggingConnectionId) {
  // The new reference is taken before the old one is dropped, so that passing the current
  // transport again cannot destroy it in between.
  if (transport != nullptr) transport->addRef();
  if (_transport != nullptr) {
    delete _listener;
    _listener = nullptr;
    _transport->release();
  }
  _transport = transport;
  // A number of 0 asks for the endpoint's default.
  _local_rn = localRN != 0 ? localRN : defaultLocalRN();
  _remote_rn = remoteRN != 0 ? remoteRN : defaultRemoteRN();
  _logging_connection_id = loggingConnectionId;
  // The listener reads the transport and both numbers from the endpoint in its constructor, so
  // they must be set by now.
  if (_transport != nullptr) _listener = new ZPXSpecClass_HandleMessages(this);
  const char* group = _interface.groupName != nullptr ? _interface.groupName : "UnknownGroupName";
  _log_name.format("ZPX__%s [%d,%d]", group, _local_rn, _remote_rn);
  _log_name_from_transport = true;
  nameLogs();
  setDefaultRetryHandler(new ZPXRetryHandler(_transport));
}

void ZPXSpecClass::setConnectionDown() {
  if (isConnectionDown()) return;
  // Both flags fall before the hook runs, so a send attempted from an override is already refused.
  _send_up = false;
  _receive_up = false;
  onConnectionDown();
}

// Takes ownership in either case: once setRetryHandler has installed a handler, a default one is
// deleted instead of replacing it.
void ZPXSpecClass::setDefaultRetryHandler(RetryHandler* handler) {
  gen_assert(handler != nullptr, "rt != NULL", "zpx_specclass", 588, 0);
  if (_user_retry_handler) {
    delete handler;
    return;
  }
  delete _retry_handler;
  _retry_handler = handler;
}

void ZPXSpecClass::setRetryHandler(RetryHandler* handler) {
  gen_assert(handler != nullptr, "rt != NULL", "zpx_specclass", 611, 0);
  // Passing the handler already in place is allowed; it is kept and merely marked as the user's.
  if (handler != _retry_handler) delete _retry_handler;
  _retry_handler = handler;
  _user_retry_handler = true;
}

RetryHandler* ZPXSpecClass::getRetryHandler() { return _retry_handler; }

// Null brings back the default log. Both directions share the one log from here on.
void ZPXSpecClass::setLog(ZPXLog* log) {
  _send_log = log != nullptr ? log : _default_log;
  _receive_log = _send_log;
}

void ZPXSpecClass::setLogGrowable(bool growable) {
  if (_send_log != nullptr) _send_log->setGrowable(growable);
  if (_receive_log != nullptr) _receive_log->setGrowable(growable);
}

void ZPXSpecClass::markTraffic(bool sending) {
  SKELD_MarkConnection(_logging_connection_id, sending ? 0 : 1);
}

// The index is not checked and must lie within the receive table; getReceiveName is the lookup
// that accepts any id and answers "" outside the range.
const ZPXMessageEntry& ZPXSpecClass::getReceiveEntry(int32_t index) const {
  return _interface.receiveTable[index];
}

const char* ZPXSpecClass::getReceiveLogName(int32_t index) const {
  return _receive_log_names[static_cast<size_t>(index)];
}

const char* ZPXSpecClass::getReceiveName(int32_t id) const {
  if (id < 0 || id >= _interface.receiveCount) return "";
  return _interface.receiveTable[id].name;
}

int32_t ZPXSpecClass::getReceiveIdByName(const char* name) const {
  return getReceiveIdByWord(name, word_length(name));
}

int32_t ZPXSpecClass::getReceiveIdByWord(const char* text, int32_t length) const {
  const int32_t index = zpx_find_sorted_word(
      _interface.receiveCount, [this](int32_t i) { return _interface.receiveTable[i].name; }, text,
      length);
  // Returns the entry's id and not its position. deliver and getReceiveName use an id as an index
  // into this same table, so each entry's id has to equal its position.
  return index < 0 ? -1 : _interface.receiveTable[index].id;
}

// Returns a position in _send_table, not the peer's id stored there; _send_fmts uses the same
// position.
int32_t ZPXSpecClass::sendIndexByWord(const char* text, int32_t length) const {
  return zpx_find_sorted_word(
      getSendCount(), [this](int32_t i) { return _send_table[static_cast<size_t>(i)].name; }, text,
      length);
}

int32_t ZPXSpecClass::tagIndexByWord(const char* text, int32_t length) const {
  return zpx_find_sorted_word(
      _interface.tagCount, [this](int32_t i) { return _interface.tagNames[i]; }, text, length);
}

ZPXSpecClass::ExtraEntry* ZPXSpecClass::findExtra(const char* text, int32_t length) {
  // The extras stand in the order the peer named them, so the search is linear. Callers make sure
  // the word is neither null nor empty.
  for (ExtraEntry& extra : _extras) {
    if (zpx_compare_word(text, length, extra.name) == 0) return &extra;
  }
  return nullptr;
}

const ZPXMessageEntry& ZPXSpecClass::getSendEntry(int32_t index) const {
  return _send_table[static_cast<size_t>(index)];
}

const char* ZPXSpecClass::getSendLogName(int32_t index) const {
  return _send_log_names[static_cast<size_t>(index)];
}

const ZPXMessageEntry& ZPXSpecClass::getExtraEntry(int32_t index) const {
  return _extras[static_cast<size_t>(index)].entry;
}

const ZPXMessageEntry* ZPXSpecClass::findSendEntry(const char* name) const {
  return findSendEntryByWord(name, word_length(name));
}

// The endpoint's own send table comes first, then the extras. A result from the extras lasts only
// until the next negotiation, which frees or moves them.
const ZPXMessageEntry* ZPXSpecClass::findSendEntryByWord(const char* text, int32_t length) const {
  const int32_t index = sendIndexByWord(text, length);
  if (index >= 0) return &_send_table[static_cast<size_t>(index)];
  if (text == nullptr || length <= 0) return nullptr;
  // The cast is only there because findExtra is not const; nothing is changed through it.
  const ExtraEntry* extra = const_cast<ZPXSpecClass*>(this)->findExtra(text, length);
  return extra != nullptr ? &extra->entry : nullptr;
}

int32_t ZPXSpecClass::getPeerTag(int32_t local) const {
  return zpx_peer_tag(_tag_map.data(), _interface.tagCount, local);
}

void ZPXSpecClass::onConnectionDown() {}

// runHandler calls this pair around command, text and binary handlers, but not around control
// messages.
void ZPXSpecClass::enterHandler() {}

void ZPXSpecClass::leaveHandler() {}

void ZPXSpecClass::handleAscii(ZPXReceivedMessage*, ZPXMessage*, int32_t) {
  gen_warning("unexpected zpx ascii message");
}

void ZPXSpecClass::handleBinary(ZPXReceivedMessage*, ZPXMessage*, int32_t) {
  gen_warning("unexpected zpx binary message");
}

uint8_t ZPXSpecClass::handleCommand(ZPXReceivedMessage*, ZPXMessage*, int32_t, int32_t) {
  gen_warning("unexpected zpx command message");
  // For a call, runHandler puts this 0 into the reply as "__ret".
  return 0;
}

// The reference lets canRetry ask the endpoint for as long as the condition exists.
ZPX_RetryCondition::ZPX_RetryCondition(ZPXSpecClass* endpoint) : _endpoint(endpoint) {
  _endpoint->addRef();
}

ZPX_RetryCondition::~ZPX_RetryCondition() { _endpoint->release(); }

bool ZPX_RetryCondition::canRetry() { return !_endpoint->isConnectionDown(); }

ZPXSpecClass_HandleMessages::ZPXSpecClass_HandleMessages(ZPXSpecClass* endpoint)
    : _endpoint(endpoint), _transport(endpoint->getTransport()) {
  // Registers once per type for messages from the remote number to the local one. The destructor
  // removes the listener with a single call.
  for (int32_t type : kListenedTypes) {
    _transport->addResponseListener(endpoint->getRemoteRN(), endpoint->getLocalRN(), this, type);
  }
}

ZPXSpecClass_HandleMessages::~ZPXSpecClass_HandleMessages() {
  _transport->removeResponseListener(this);
}

bool ZPXSpecClass_HandleMessages::handleMessage(ZPXReceivedMessage* message, bool) {
  // False means that deliver has delayed the message, because the transport does not allow its
  // delivery now.
  return _endpoint->deliver(message, message->type, message->id);
}

const char* ZPXSpecClass_HandleMessages::getName() { return _endpoint->getGroupName(); }

const char* ZPXSpecClass_HandleMessages::getMessageName(ZPXReceivedMessage* message) {
  // Control and command messages get no name here. A text message whose id is still -1, before
  // deliver has looked up its first word, gets "".
  if (message->type != ZPX_TYPE_TEXT && message->type != ZPX_TYPE_BINARY) return nullptr;
  return _endpoint->getReceiveName(message->id);
}

void zpx_set_foreground_window() { plat::set_foreground_window(); }

void zpx_allow_set_foreground_window() { plat::allow_set_foreground_window(); }
