// The transport object: life, reference count, the id registry, the list of live
// transports, closing, response listeners and SYNC records.
#include <cstdint>

#include "platform/plat_socket.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

using Registry = SplayMap<int32_t, ZPXTransport*>;

constinit Registry* g_registry = nullptr;
constinit int32_t g_next_id = 0;
// findById keeps its last hit here. Ids start at 1, so 0 marks the cache as empty.
constinit int32_t g_cached_id = 0;
constinit ZPXTransport* g_cached_transport = nullptr;
constinit LinkedList<ZPXTransport*>* g_live = nullptr;

int32_t register_id(ZPXTransport* transport) {
  if (g_registry == nullptr) g_registry = new Registry();
  // The counter is not reset when the registry is freed: after ids 1 and 2 are gone, the next
  // transport gets 3. A late wake for an old id therefore finds nothing instead of reaching a
  // newer transport.
  const int32_t id = ++g_next_id;
  g_registry->insert(id, transport);
  return id;
}

void unregister_id(int32_t id) {
  // The cache must be dropped along with the entry, or findById would go on returning a pointer to
  // a deleted transport.
  if (g_cached_id == id) {
    g_cached_id = 0;
    g_cached_transport = nullptr;
  }
  if (g_registry == nullptr) return;
  // eraseRoot takes no key and relies on findScratch having just brought the entry to the root, so
  // no other lookup may come between them.
  if (g_registry->findScratch(id) != nullptr) g_registry->eraseRoot();
  if (!g_registry->empty()) return;
  delete g_registry;
  g_registry = nullptr;
  // The conversation records live as long as some transport does.
  zpx_free_conversations();
}

}  // namespace

ResponseListener::~ResponseListener() = default;

ZPXForwardingResolver::~ZPXForwardingResolver() = default;

// Orders by source, then destination, then type: (1, 5, 9) comes before (1, 6, 0) because the
// sources tie and 5 is less than 6. The dispatch code treats two keys as the same when neither is
// less than the other, so a new field must be compared here too.
bool operator<(const ZPXListenerKey& a, const ZPXListenerKey& b) {
  if (a.sourceRN != b.sourceRN) return a.sourceRN < b.sourceRN;
  if (a.destinationRN != b.destinationRN) return a.destinationRN < b.destinationRN;
  return a.type < b.type;
}

ZPXTransport::ZPXTransport(int32_t bufferSize)
    : _responses(new LinkedList<ZPXReceivedMessage*>()),
      _incoming(new LinkedList<ZPXReceivedMessage*>()),
      _delayed(new LinkedList<ZPXReceivedMessage*>()),
      _awaited(new SplaySet<int32_t>()),
      _listeners(new SplayMap<ZPXListenerKey, ResponseListener*>()),
      _syncs(new LinkedList<ZPXSyncRecord>()),
      _forwarding_blocked_by_set(new SplaySet<ZPXTransport*>()),
      _forwarding_blocking_set(new SplaySet<ZPXTransport*>()) {
  allocQueue(_out, bufferSize);
  allocQueue(_in, bufferSize);
  _id = register_id(this);
  plat::sockets_start();
  registerTransport(this);
}

ZPXTransport::~ZPXTransport() {
  // Closing comes first because it still uses the lists, sets and queues freed below, and
  // allocates new queue buffers if a connection was open. It also releases the forwarding blocks
  // that the asserts expect to be gone.
  close();
  // Nothing else would ever close it once the transport is gone.
  if (_listening) zpx_close_socket(_listen_socket, true);
  gen_assert(_forwarding_blocking_set->empty(), "_forwarding_blocking_set->empty()",
             "zpx_transport", 351, 0);
  gen_assert(_forwarding_blocked_by_set->empty(), "_forwarding_blocked_by_set->empty()",
             "zpx_transport", 355, 0);
  unregister_id(_id);
  gen_free_hook(_out.buffer);
  gen_free_hook(_in.buffer);
  clearMessages(*_responses);
  clearMessages(*_incoming);
  clearMessages(*_delayed);
  delete _responses;
  delete _incoming;
  delete _delayed;
  delete _awaited;
  delete _listeners;
  _syncs->clear();
  delete _syncs;
  delete _forwarding_blocked_by_set;
  delete _forwarding_blocking_set;
  plat::sockets_stop();
  unregisterTransport(this);
}

// The list owns its messages through plain pointers, so each is deleted before the nodes holding
// them are dropped.
void ZPXTransport::clearMessages(LinkedList<ZPXReceivedMessage*>& list) {
  for (LinkedListNode* n = list.head(); n != nullptr; n = n->next) {
    delete LinkedList<ZPXReceivedMessage*>::valueOf(n);
  }
  list.clear();
}

void ZPXTransport::addRef() {
  if (!_destroyed) ++_ref_count;
}

void ZPXTransport::release() {
  if (_destroyed) return;
  if (--_ref_count > 0) return;
  // Set before the delete so that an addRef or release made while the destructor runs does
  // nothing; otherwise it could start a second delete. A caller must not touch the transport after
  // giving up its reference.
  _destroyed = true;
  delete this;
}

ZPXTransport* ZPXTransport::findById(int32_t id) {
  if (g_cached_id == id && g_cached_transport != nullptr) return g_cached_transport;
  if (g_registry == nullptr) return nullptr;
  auto* node = g_registry->findScratch(id);
  if (node == nullptr) return nullptr;
  g_cached_id = id;
  g_cached_transport = node->value;
  return node->value;
}

void ZPXTransport::wakeById(int32_t id) {
  if (ZPXTransport* transport = findById(id)) transport->handleRead();
}

// Hands out an id rather than a pointer, so a wake that arrives after the transport is gone is
// simply dropped by wakeById.
bool ZPXTransport::getWakeFunction(ZPXWakeFunction* function, int32_t* id) {
  const bool registered = findById(_id) == this;
  *function = registered ? &ZPXTransport::wakeById : nullptr;
  *id = registered ? _id : 0;
  return registered;
}

int32_t ZPXTransport::getSocket() const {
  if (_connected) return _socket;
  return _listening ? _listen_socket : -1;
}

bool ZPXTransport::getLastEnqueued(int32_t* type, int32_t* id) const {
  *type = _last_type;
  *id = _last_id;
  return _last_present;
}

bool ZPXTransport::wantsRead() const {
  // A loopback transport is judged by its peer's length cell alone; forwarding blocks and isDead
  // count only for the others.
  if (_loopback) return _peer_length != nullptr && *_peer_length != 0;
  if (!_forwarding_blocked_by_set->empty()) return false;
  return !isDead();
}

void ZPXTransport::finish(ZPXError* error) {
  if (error != nullptr) *error = _error;
}

void ZPXTransport::closeWith(int32_t code, const char* message) {
  close();
  // Set after close(), which resets the error and would wipe it out.
  _error.set(code, message);
}

// Closes the connection but leaves a listening socket open. For a pair A and B, A is already
// marked unconnected when it calls B's closeWith, so if B's own close leads back to A, the check
// on _connected stops the recursion.
void ZPXTransport::close(ZPXError* error) {
  _error.reset();
  if (_connected) {
    if (!_loopback) zpx_close_socket(_socket, _close_without_shutdown);
    ZPXTransport* peer = detachPairedPeer();
    resetConnection();
    forgetLoopbackPeer();
    _peer_address[0] = '\0';
    _peer_host[0] = '\0';
    _local_address[0] = '\0';
    releaseForwardingBlocks();
    // The other side of an in-process pair sees the close as a socket's peer would; it
    // must not go on reading cells that may be about to go away.
    if (peer != nullptr && peer->_connected) {
      peer->closeWith(ZPX_ERR_CLOSED, "[handleRead]: peer has closed connection");
    }
  }
  finish(error);
}

void ZPXTransport::resetConnection() {
  if (!_connected) return;
  // Only replies are dropped, along with the ids awaited. Requests in _incoming and _delayed
  // outlive the connection and can still be delivered.
  clearMessages(*_responses);
  _awaited->clear();
  _sequence = 1;
  _socket = -1;
  _connected = false;
  for (Queue* queue : {&_out, &_in}) {
    gen_free_hook(queue->buffer);
    allocQueue(*queue, queue->initial);
  }
  _incomplete = false;
}

void ZPXTransport::setCloseWithoutShutdown() {
  // The connection open now is closed under the old setting; the new one applies to later closes.
  close();
  _close_without_shutdown = true;
}

void ZPXTransport::addResponseListener(int32_t sourceRN, int32_t destinationRN,
                                       ResponseListener* listener, int32_t type) {
  if (listener == nullptr) return;
  // Several listeners may share a key, and dispatch offers a message to each of them. They stay
  // the caller's property: the destructor frees the map, not the listeners.
  _listeners->insertEqual({.key = {sourceRN, destinationRN, type}, .value = listener});
}

void ZPXTransport::removeResponseListener(ResponseListener* listener) {
  auto it = _listeners->begin();
  while (it != _listeners->end()) {
    // The successor is taken before erase invalidates the current position. The walk covers the
    // whole map because one listener may be registered under several keys.
    auto next = it;
    ++next;
    if (it->value == listener) _listeners->erase(it);
    it = next;
  }
  forgetDelayedListener(listener);
}

void ZPXTransport::recordSync(const ZPXMessage* message) {
  _syncs->pushFront({message->sourceRN, message->destinationRN});
}

// Uses up one record per call, so two SYNCs from the same pair satisfy two calls and a third
// returns false. Direction matters: a record for 3 to 7 does not match 7 to 3.
bool ZPXTransport::takeSync(int32_t sourceRN, int32_t destinationRN) {
  for (LinkedListNode* n = _syncs->head(); n != nullptr; n = n->next) {
    const ZPXSyncRecord& record = LinkedList<ZPXSyncRecord>::valueOf(n);
    if (record.sourceRN != sourceRN || record.destinationRN != destinationRN) continue;
    _syncs->erase(n);
    return true;
  }
  return false;
}

void ZPXTransport::registerTransport(ZPXTransport* transport) {
  if (g_live == nullptr) g_live = new LinkedList<ZPXTransport*>();
  g_live->pushBack(transport);
}

void ZPXTransport::unregisterTransport(ZPXTransport* transport) {
  // The list itself is kept when it becomes empty, unlike the id registry. The destructor calls
  // this last, so a transport still counts as live while it is being torn down.
  if (g_live != nullptr) g_live->removeValue(transport);
}

int32_t ZPXTransport::liveTransportCount() { return g_live == nullptr ? 0 : g_live->count(); }
