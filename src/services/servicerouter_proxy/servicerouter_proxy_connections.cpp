// Service connections through the router: accepting a connection another plugin asks for,
// finishing its negotiation at idle time, requesting one of another plugin's services and
// setting it up when the router's reply comes, and closing and dropping connections.
#include <cstdint>
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"

namespace {

// Both direct-connection helpers below pass this size to the ZPXTransport constructor.
constexpr int32_t kQueueBytes = 0x8000;

// A direct connection to a requester's socket, or null when it cannot be made.
DirectConnect_ZPXSocketListener* connect_direct(const char* address, int32_t port,
                                                ServiceRouter_Proxy* proxy, ZPXLog* log) {
  // This function holds the transport's first reference and gives it up on both paths. On success
  // the listener holds its own, which is why callers can still use getTransport() after the
  // release here.
  auto* transport = new ZPXTransport(kQueueBytes);
  ZPXError error;
  // A null address counts as a failed connect, and the transport is released before anything else
  // can refer to it.
  if (address == nullptr || !transport->connect(address, port, &error)) {
    transport->release();
    return nullptr;
  }
  auto* listener = new DirectConnect_ZPXSocketListener(transport, proxy, log);
  transport->release();
  return listener;
}

// A listen socket for the providing plugin to connect to, on the loopback address only.
DirectConnect_ZPXSocketListener* listen_direct(ServiceRouter_Proxy* proxy, ZPXLog* log,
                                               int32_t* port) {
  ZPXError error;
  // The chosen port comes back through the port argument. requestConnection sends it to the router
  // so that the provider knows where to connect.
  const int32_t socket = ZPXTransport::getListenSocket(port, &error, true);
  if (socket < 0) return nullptr;
  auto* transport = new ZPXTransport(kQueueBytes);
  // Until startListenOnFD succeeds the socket does not belong to the transport, so the failure
  // path has to close the socket and release the transport separately.
  if (!transport->startListenOnFD(socket, &error)) {
    ZPXTransport::closeListenSocket(socket, nullptr);
    transport->release();
    return nullptr;
  }
  auto* listener = new DirectConnect_ZPXSocketListener(transport, proxy, log);
  transport->release();
  return listener;
}

// Routed connections have no listener, so the shared cleanup paths can call this without testing
// for null first.
void release_listener(DirectConnect_ZPXSocketListener* listener) {
  if (listener != nullptr) listener->release();
}

// The caller receives its own copy, which stays valid after waitForConnection releases the reply
// it came from. A null out means the caller does not want the text.
void give_text(char** out, const char* text) {
  if (out != nullptr) *out = gen_strdup(text);
}

}  // namespace

// ---- Accepting ----

void ServiceRouter_Proxy::onConnectionRequestedEvent(int32_t requesting_plugin_id,
                                                     int32_t requesting_plugin_pid,
                                                     int32_t serviceRN, int32_t remoteRN,
                                                     ServiceRouterStringArray name_value_pairs,
                                                     bool direct_connect,
                                                     int32_t direct_connect_port,
                                                     const char* direct_connect_addr) {
  // A refusal is still sent as an answer, with accepted set to false, so that the requester gets a
  // reply instead of waiting until its time runs out.
  const auto refuse = [&] {
    sendConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
  };
  // The value -1 stands for no plugin, as it does in getPluginIdOfConnection, so there is no
  // requester to connect to.
  if (requesting_plugin_id == -1) return refuse();
  auto found = _rn_services->find(serviceRN);
  if (found == _rn_services->end()) return refuse();
  ServiceFactory* factory = found->second;
  DirectConnect_ZPXSocketListener* listener = nullptr;
  ZPXTransport* transport = ZPXSpecClass::getTransport();
  // The direct link is made before the factory is asked for a connection, so when it fails there
  // is no connection object to undo, only a refusal to send.
  if (direct_connect) {
    listener = connect_direct(direct_connect_addr, direct_connect_port, this, _log);
    if (listener == nullptr) return refuse();
    transport = listener->getTransport();
  }
  // The factory gives one reference with the new connection. It either passes to the negotiator or
  // is released at the end of this method.
  ZPXSpecClass* connection = factory->createConnection(transport, serviceRN, remoteRN);
  if (connection == nullptr) {
    // The direct transport goes with its listener on this path too.
    release_listener(listener);
    return refuse();
  }
  if (_log != nullptr) connection->setLog(_log);
  connection->setTransport(transport, serviceRN, remoteRN, requesting_plugin_pid);
  // The acceptance goes out before any negotiation, because the requester sits in
  // waitForConnection and starts its own side in acceptRouted only once this reply has arrived.
  sendConnectionAcceptedEvent(serviceRN, remoteRN, true, false, nullptr, nullptr);
  addNegotiatingConnection(connection, requesting_plugin_id, true, listener);
  // The negotiating entry has taken its own reference to the listener, so the one from
  // connect_direct can go.
  release_listener(listener);
  // The array alternates names and values. With a count of 5 the pairs at 0 and 2 are read, and
  // the element at 4 is skipped because it has no value after it.
  for (int32_t i = 0; i + 1 < name_value_pairs.count; i += 2) {
    const char* name = name_value_pairs.data[i];
    const char* value = name_value_pairs.data[i + 1];
    if (name == nullptr || value == nullptr) continue;
    // The slot is bound by reference so that the old text is freed and the new copy stored in the
    // same entry. A later request from the same plugin with the same name replaces the value.
    char*& cached = _value_cache[PluginNameKey(requesting_plugin_id, name)];
    gen_free_hook(cached);
    cached = gen_strdup(value);
  }
  if (requesting_plugin_id != _plugin_id) {
    // The negotiator takes over the reference from createConnection, so this path must not release
    // the connection.
    _negotiator->addConnection(connection, requesting_plugin_id, factory);
    return;
  }
  // A plugin that uses its own service has both ends in this process, where the requesting end may
  // be waiting in waitForConnection further up the stack. Negotiation is skipped here, and
  // acceptRouted has a matching branch for its end.
  connection->skipNegotiate(nullptr);
  // The same entry moves from the negotiating list to the established one, so its references carry
  // over. While connectionReady runs, the connection is in neither list.
  ServiceConnectionEntry* entry = takeNegotiatingEntry(connection);
  factory->connectionReady(connection);
  appendEstablishedEntry(entry);
  // This drops the factory's reference. The entry appended just before holds its own, so the
  // connection stays alive.
  connection->release();
  noteAccepted(entry);
}

// The count raised here is lowered again when an incoming established connection is removed or
// dropped. Negotiator::finish raises it separately for connections that finish at idle time.
void ServiceRouter_Proxy::noteAccepted(ServiceConnectionEntry*) {
  _connections_changed = true;
  ++_num_accepted;
}

Negotiator::Negotiator(ServiceRouter_Proxy* proxy) : _proxy(proxy) {}

Negotiator::~Negotiator() {
  if (_pending.empty()) return;
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeIdler(this);
  // The references that createConnection gave are this record's to drop.
  for (LinkedListNode* n = _pending.head(); n != nullptr; n = n->next) {
    LinkedList<PendingNegotiation>::valueOf(n).connection->release();
  }
}

// Takes over the caller's reference to the connection. On success the record keeps it until
// finish() releases it or the destructor does.
void Negotiator::addConnection(ZPXSpecClass* connection, int32_t pluginId,
                               ServiceFactory* factory) {
  // idle() unregisters the negotiator once nothing is pending, so the first record of a new batch
  // has to register it again.
  if (_pending.empty()) {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->addIdler(this);
  }
  ZPXError error;
  // The outcome is not waited for here. finish() asks isNegotiated() on later idle passes, which
  // keeps the event handler from blocking on the other plugin.
  connection->sendNegotiate(false, nullptr, &error);
  if (error.code != 0) {
    gen_warning("failed to negotiate - %s\n", error.message);
    connection->release();
    return;
  }
  _pending.pushBack({connection, pluginId, factory});
}

// Returns true when the record is done with and its reference released, and false when the
// negotiation is still running and must be looked at again on a later pass.
bool Negotiator::finish(const PendingNegotiation& record) {
  ZPXSpecClass* connection = record.connection;
  // The down state is tested first, so a connection that negotiated and then died is not put among
  // the established ones. The factory is still called and can see the state for itself. A drop
  // event may already have removed the entry, and removeNegotiatingConnection accepts that.
  if (connection->isConnectionDown()) {
    record.factory->connectionReady(connection);
    _proxy->removeNegotiatingConnection(connection);
  } else if (connection->isNegotiated()) {
    // The entry is unlinked before the callback. If the callback closes the connection,
    // closeConnection finds no established entry to delete or uncount, and this method keeps
    // control of the entry.
    ServiceConnectionEntry* entry = _proxy->takeNegotiatingEntry(connection);
    record.factory->connectionReady(connection);
    // connectionReady may have closed the connection, so the state is read again. Only a
    // connection that is still up is listed and counted.
    if (entry != nullptr && !connection->isConnectionDown()) {
      _proxy->appendEstablishedEntry(entry);
      ++_proxy->_num_accepted;
    } else {
      _proxy->deleteEntry(entry);
    }
  } else {
    return false;
  }
  // This is the reference the record held since addConnection. An established entry has its own.
  connection->release();
  _proxy->noteConnectionsChanged();
  return true;
}

void Negotiator::idle(IdleNotifier*) {
  for (LinkedListNode* node = _pending.head(); node != nullptr;) {
    // The record is copied because finish() calls out to the factory, and the node itself is
    // erased afterwards.
    const PendingNegotiation record = LinkedList<PendingNegotiation>::valueOf(node);
    // The next node is read only after finish() returns, so a record that a callback appends to
    // the end is still reached in this pass.
    node = finish(record) ? _pending.erase(node) : node->next;
  }
  if (!_pending.empty()) return;
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeIdler(this);
}

bool Negotiator::runWhenNested() { return false; }

// ---- Requesting ----

bool ServiceRouter_Proxy::requestServiceConnection(const char* serviceName,
                                                   ZPXSpecClass* connection, bool* found,
                                                   bool* accepted, RetryHandler* rt,
                                                   const char* working_dir, bool local_only,
                                                   bool no_reuse, bool client_start,
                                                   bool direct_connect, char** errorText) {
  // The -1 leaves the providing plugin open, whereas connectToService names a particular one.
  const ServiceRequest request{serviceName, -1, working_dir, local_only, no_reuse, client_start,
                               direct_connect};
  return requestConnection(request, connection, found, accepted, rt, errorText);
}

bool ServiceRouter_Proxy::connectToService(const char* serviceName, ZPXSpecClass* connection,
                                           int32_t providingPluginId, RetryHandler* rt,
                                           bool direct_connect, char** errorText) {
  const ServiceRequest request{serviceName, providingPluginId, nullptr, false, false, false,
                               direct_connect};
  // The caller passes no flags of its own, so both are kept here and folded into the single
  // result. A service that was found but refused the connection therefore gives false, with the
  // reason in errorText if the router sent one.
  bool found = false;
  bool accepted = false;
  const bool ready = requestConnection(request, connection, &found, &accepted, rt, errorText);
  return ready && found && accepted;
}

bool ServiceRouter_Proxy::requestConnection(const ServiceRequest& request,
                                            ZPXSpecClass* connection, bool* found, bool* accepted,
                                            RetryHandler* rt, char** errorText) {
  // Waiting for a direct connection needs a retry handler, so this is checked before a socket is
  // opened or a request sent. The early returns in this method leave found, accepted and errorText
  // as the caller set them, because waitForConnection is what clears them.
  if (request.direct_connect && rt == nullptr) return false;
  if (!ensureConnected(rt) || ZPXSpecClass::getTransport() == nullptr) return false;
  // The cookie travels with the request and comes back in the reply, which lets waitForConnection
  // tell its own reply from others in the shared queue.
  const int32_t cookie = nextClientCookie();
  int32_t port = -1;
  DirectConnect_ZPXSocketListener* listener = nullptr;
  if (request.direct_connect) {
    // The socket must be listening before the request goes out, since the provider may connect as
    // soon as it learns the port.
    listener = listen_direct(this, _log, &port);
    if (listener == nullptr) return false;
  }
  sendRequestServiceConnection(request.serviceName, request.providingPluginId, request.working_dir,
                               request.local_only, cookie, request.no_reuse, request.client_start,
                               request.direct_connect, port, false, nullptr, nullptr);
  // The listener's reference passes to waitForConnection, which releases it or hands it on along
  // each of its paths, so it must not be touched here afterwards.
  return waitForConnection(request.serviceName, connection, found, accepted, cookie, rt, listener,
                           errorText);
}

void ServiceRouter_Proxy::onConnectionReplyEvent(const char* serviceName, int32_t localRN,
                                                 bool wasFound, bool is_shared_object,
                                                 bool wasAccepted, int32_t serviceRN,
                                                 int32_t plugin_id, int32_t plugin_pid,
                                                 const char* shared_object_name,
                                                 int32_t client_cookie, const char* error_msg) {
  // The event only queues the reply, and waitForConnection picks it up later. The texts are copied
  // because they must outlast this call, and ConnectionReply::release frees them.
  _connection_replies->pushBack({gen_strdup(serviceName), localRN, wasFound, is_shared_object,
                                 wasAccepted, serviceRN, plugin_id, plugin_pid,
                                 gen_strdup(shared_object_name), client_cookie,
                                 gen_strdup(error_msg)});
}

bool ServiceRouter_Proxy::waitForConnection(const char* serviceName, ZPXSpecClass* connection,
                                            bool* found, bool* accepted, int32_t cookie,
                                            RetryHandler* rt,
                                            DirectConnect_ZPXSocketListener* listener,
                                            char** errorText) {
  // The outputs are cleared before the first possible return, so each failure below leaves false
  // flags and either no text or a fresh one.
  if (found != nullptr) *found = false;
  if (accepted != nullptr) *accepted = false;
  if (errorText != nullptr) *errorText = nullptr;
  ZPXTransport* router = ZPXSpecClass::getTransport();
  // With a listener the wait also watches the direct transport. Without one, transport and router
  // are the same object.
  ZPXTransport* transport = listener != nullptr ? listener->getTransport() : router;
  if ((listener != nullptr && rt == nullptr) || router == nullptr || transport == nullptr) {
    release_listener(listener);
    return false;
  }
  LinkedListNode* reply_node = nullptr;
  // Both cookie and name must match. If the queue holds cookie 7 and then cookie 8 for the same
  // service, a wait for 8 passes over the first and stops at the second. A dead transport also
  // ends the wait, so the result alone does not show that a reply came; reply_node does.
  const auto find_reply = [&] {
    for (LinkedListNode* n = _connection_replies->head(); n != nullptr; n = n->next) {
      const ConnectionReply& r = LinkedList<ConnectionReply>::valueOf(n);
      if (r.client_cookie == cookie && gen_strcmp(r.serviceName, serviceName) == 0) {
        reply_node = n;
        return true;
      }
    }
    return transport->isDead();
  };
  waitLoop(rt, true, find_reply);
  if (reply_node == nullptr) {
    // The router is tested first because on a routed connection both pointers are the same, and
    // the second text is meant for a direct transport only. A timeout is what remains when none of
    // the other causes applies.
    const char* reason = router->isDead()         ? "Transport died while waiting for connection."
                         : transport->isDead()    ? "Connection transport died while waiting for connection."
                         : isConnectionDown()     ? "Connection was marked down while waiting for connection."
                                                  : "Timed out while waiting for connection.";
    give_text(errorText, reason);
    release_listener(listener);
    return false;
  }
  // The struct is copied out before its node is erased. The copy now owns the three texts, and the
  // release() near the end frees them whichever branch is taken.
  ConnectionReply reply = LinkedList<ConnectionReply>::valueOf(reply_node);
  _connection_replies->erase(reply_node);
  if (found != nullptr) *found = reply.wasFound;
  if (accepted != nullptr) *accepted = reply.wasAccepted;
  bool result = false;
  // A shared-object reply goes ahead even without wasAccepted, since no providing plugin takes
  // part and the service is reached inside this process.
  if (reply.wasFound && (reply.wasAccepted || reply.is_shared_object)) {
    if (_log != nullptr) connection->setLog(_log);
    result = reply.is_shared_object ? acceptShared(reply, serviceName, connection, listener)
                                    : acceptRouted(reply, connection, rt, listener);
  } else {
    give_text(errorText, reply.error_msg);
    release_listener(listener);
  }
  reply.release();
  return result;
}

bool ServiceRouter_Proxy::acceptShared(const ConnectionReply& reply, const char* serviceName,
                                       ZPXSpecClass* connection,
                                       DirectConnect_ZPXSocketListener* listener) {
  // A service in a shared object needs no socket, so a listener opened for the request is dropped
  // at once.
  release_listener(listener);
  // The path is null when the name does not lead to something inside the program directory, and
  // then connect is not attempted.
  char* path = servicerouter_shared_object_path(reply.shared_object_name, gen_getprogdir());
  auto* shared = new SharedObjectConnection();
  if (path == nullptr || !shared->connect(path, serviceName, connection)) {
    gen_error("Unable to setup connection to shared object service.\n");
    delete shared;
    gen_free_hook(path);
    return false;
  }
  gen_free_hook(path);
  // From here the entry owns the SharedObjectConnection and deletes it with itself. The plugin id
  // is -1 because no plugin provides the service.
  addEstablishedConnection(connection, true, -1, false, shared, nullptr);
  return true;
}

bool ServiceRouter_Proxy::acceptRouted(const ConnectionReply& reply, ZPXSpecClass* connection,
                                       RetryHandler* rt,
                                       DirectConnect_ZPXSocketListener* listener) {
  _used_rns[reply.localRN] = true;
  ZPXTransport* transport = ZPXSpecClass::getTransport();
  // A transport that is still listening has had no peer connect to it. Clearing the pointer makes
  // the rest of the method, and the entry, treat the connection as routed.
  if (listener != nullptr && listener->getTransport()->isListening()) {
    // The providing plugin did not connect directly: the router carries the connection.
    listener->release();
    listener = nullptr;
  }
  if (listener != nullptr) transport = listener->getTransport();
  connection->setTransport(transport, reply.localRN, reply.serviceRN, reply.plugin_pid);
  ZPXError error;
  // A remote number that is in use here means the service lives in this same process. Its end
  // skips negotiation in onConnectionRequestedEvent, so this end must skip it too. The error stays
  // untouched then, and the check below passes.
  if (usesRN(reply.serviceRN)) {
    connection->skipNegotiate(nullptr);
  } else {
    connection->negotiate(rt, &error);
  }
  if (error.code != 0) {
    release_listener(listener);
    return false;
  }
  addEstablishedConnection(connection, false, reply.plugin_id, false, nullptr, listener);
  // The entry made just above holds its own reference to the listener, so the one handed down from
  // requestConnection ends here.
  release_listener(listener);
  return true;
}

// ---- Closing and dropping ----

bool ServiceRouter_Proxy::closeConnection(ZPXSpecClass* connection, RetryHandler* rt, bool force) {
  // A depth above zero means one of the connection's handlers is still running. Unless forced, the
  // call then changes nothing and the caller can try again later.
  if (!force && connection->getHandlerDepth() > 0) return false;
  // The connection is marked down before anything is sent, so code that runs meanwhile, such as
  // ServiceConnRetryHandler::retryOp or Negotiator::finish, already sees it as closed.
  connection->setConnectionDown();
  sendDropServiceConnection(connection->getLocalRN(), connection->getRemoteRN(), true, rt, nullptr);
  // The direction is read from the connection's entry, so this has to come before removeConnection
  // deletes that entry.
  if (isOutgoingConnection(connection)) {
    sendReleaseRN(connection->getLocalRN(), false, rt, nullptr);
  }
  // Listeners are told while the entry still exists, so they can look up the plugin id. The
  // entry's reference may be the last one, which is why the connection is not used after
  // removeConnection.
  notifyConnectionDied(connection);
  removeConnection(connection);
  return true;
}

void ServiceRouter_Proxy::onConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) {
  // The entry is unlinked before it is handled, so listeners called during the drop no longer find
  // it. The direction is passed along because a lookup by connection would now fail.
  if (ServiceConnectionEntry* entry = unlinkByRNs(_established, serviceRN, remoteRN)) {
    return dropConnectionEntry(entry, true, !entry->isIncoming());
  }
  if (ServiceConnectionEntry* entry = unlinkByRNs(_negotiating, serviceRN, remoteRN)) {
    dropConnectionEntry(entry, false, !entry->isIncoming());
  }
}

void ServiceRouter_Proxy::dropConnectionEntry(ServiceConnectionEntry* entry, bool wasEstablished,
                                              bool outgoing) {
  ZPXSpecClass* connection = entry->getConnection();
  if (outgoing || isOutgoingConnection(connection)) {
    sendReleaseRN(connection->getLocalRN(), false, nullptr, nullptr);
  } else if (wasEstablished) {
    // Only established incoming connections were counted, so one dropped during negotiation leaves
    // the count alone.
    --_num_accepted;
  }
  connection->setConnectionDown();
  notifyConnectionDied(connection);
  // The entry goes last because its reference keeps the connection alive through the notification.
  // A connection dropped while negotiating also has the negotiator's reference, and finish() later
  // sees it as down.
  deleteEntry(entry);
}

void ServiceRouter_Proxy::notifyConnectionDied(ZPXSpecClass* connection) {
  // Listeners to be removed are collected and taken off after the walk, since erasing the current
  // node would break the step to the next one.
  OwnedList<ConnectionDiedListener*> done;
  for (LinkedListNode* n = _died_listeners->head(); n != nullptr; n = n->next) {
    ConnectionDiedListener* listener = LinkedList<ConnectionDiedListener*>::valueOf(n);
    listener->connectionDied(connection);
    // Each registered listener hears of each death, but removeAfterNotify counts only when the
    // listener's own connection died. One made without a connection stays registered.
    if (listener->getConnection() == connection && listener->removeAfterNotify()) {
      done.pushBack(listener);
    }
  }
  for (LinkedListNode* n = done.head(); n != nullptr; n = n->next) {
    removeConnectionDiedListener(LinkedList<ConnectionDiedListener*>::valueOf(n));
  }
}

void ServiceRouter_Proxy::addConnectionDiedListener(ConnectionDiedListener* listener) {
  _died_listeners->pushBack(listener);
}

bool ServiceRouter_Proxy::removeConnectionDiedListener(ConnectionDiedListener* listener) {
  return sr_erase_first(*_died_listeners, listener);
}
