// The proxy's lists of service connections and their entries, the direct-connection
// listener, the connection-aware retry policy, the listener bases, and the check that keeps
// a shared object the router names inside the installation.
#include <cstdint>
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/skeld_log.h"

// ---- Entries ----

ServiceConnectionEntry::ServiceConnectionEntry(ZPXSpecClass* connection, bool isSharedObject,
                                               int32_t pluginId, bool isIncoming,
                                               SharedObjectConnection* sharedObject,
                                               DirectConnect_ZPXSocketListener* listener)
    : _connection(connection),
      _plugin_id(pluginId),
      _is_shared_object(isSharedObject),
      _is_incoming(isIncoming),
      _shared_object(sharedObject),
      _direct_listener(listener) {
  // The entry adds its own references to the connection and the listener, so callers still have to
  // release theirs. The shared object has no count: the entry simply takes it over.
  _connection->addRef();
  if (_direct_listener != nullptr) _direct_listener->addRef();
}

ServiceConnectionEntry::~ServiceConnectionEntry() {
  _connection->release();
  delete _shared_object;
  if (_direct_listener == nullptr) return;
  // The transport is closed explicitly because the listener may live on for a while, for example
  // when onReadable holds a reference to it further up the stack.
  _direct_listener->getTransport()->close();
  _direct_listener->release();
}

// Freeing is an explicit call because replies are copied by value out of the queue, and a
// destructor that freed the texts would do so once per copy. Clearing the pointers lets a second
// call do no harm.
void ConnectionReply::release() {
  gen_free_hook(serviceName);
  gen_free_hook(shared_object_name);
  gen_free_hook(error_msg);
  serviceName = shared_object_name = error_msg = nullptr;
}

// ---- Lists ----

ServiceConnectionEntry* ServiceRouter_Proxy::findEntry(LinkedList<ServiceConnectionEntry*>& list,
                                                       ZPXSpecClass* connection) const {
  // Connections are compared by address. The returned entry stays in the list, which still owns
  // it.
  for (LinkedListNode* n = list.head(); n != nullptr; n = n->next) {
    ServiceConnectionEntry* entry = LinkedList<ServiceConnectionEntry*>::valueOf(n);
    if (entry->getConnection() == connection) return entry;
  }
  return nullptr;
}

// The entry leaves the list but is not deleted. The caller now owns it and must either append it
// to a list or pass it to deleteEntry. Null means the connection was not listed.
ServiceConnectionEntry* ServiceRouter_Proxy::unlinkEntry(LinkedList<ServiceConnectionEntry*>& list,
                                                         ZPXSpecClass* connection) {
  ServiceConnectionEntry* entry = findEntry(list, connection);
  if (entry != nullptr) list.erase(list.findValue(entry));
  return entry;
}

ServiceConnectionEntry* ServiceRouter_Proxy::unlinkByRNs(LinkedList<ServiceConnectionEntry*>& list,
                                                         int32_t serviceRN, int32_t remoteRN) {
  for (LinkedListNode* n = list.head(); n != nullptr; n = n->next) {
    ServiceConnectionEntry* entry = LinkedList<ServiceConnectionEntry*>::valueOf(n);
    const ZPXSpecClass* connection = entry->getConnection();
    // Both numbers must match in their roles: a connection with local number 5 and remote number 9
    // is found by (5, 9) and not by (9, 5).
    if (connection->getLocalRN() != serviceRN || connection->getRemoteRN() != remoteRN) continue;
    // Erasing during the walk works here because the method returns at once and does not step on
    // from the erased node.
    list.erase(n);
    return entry;
  }
  return nullptr;
}

void ServiceRouter_Proxy::addEstablishedConnection(ZPXSpecClass* connection, bool isSharedObject,
                                                   int32_t pluginId, bool isIncoming,
                                                   SharedObjectConnection* sharedObject,
                                                   DirectConnect_ZPXSocketListener* listener) {
  appendEstablishedEntry(new ServiceConnectionEntry(connection, isSharedObject, pluginId,
                                                    isIncoming, sharedObject, listener));
}

void ServiceRouter_Proxy::appendEstablishedEntry(ServiceConnectionEntry* entry) {
  // takeNegotiatingEntry can return null, and such a result may be passed straight in.
  if (entry != nullptr) _established.pushBack(entry);
}

void ServiceRouter_Proxy::addNegotiatingConnection(ZPXSpecClass* connection, int32_t pluginId,
                                                   bool isIncoming,
                                                   DirectConnect_ZPXSocketListener* listener) {
  // Negotiating entries have no shared object, because those connections go straight to the
  // established list from acceptShared.
  _negotiating.pushBack(
      new ServiceConnectionEntry(connection, false, pluginId, isIncoming, nullptr, listener));
}

void ServiceRouter_Proxy::removeConnection(ZPXSpecClass* connection) {
  ServiceConnectionEntry* entry = unlinkEntry(_established, connection);
  // A connection that is not listed changes nothing, so a second call for the same one does not
  // lower the count again.
  if (entry == nullptr) return;
  // The direction must be read before the entry is deleted. Outgoing connections were not counted
  // and leave the number as it is.
  if (entry->isIncoming()) --_num_accepted;
  deleteEntry(entry);
}

void ServiceRouter_Proxy::removeNegotiatingConnection(ZPXSpecClass* connection) {
  // The accepted count is not touched, since a connection is counted only once it is established.
  ServiceConnectionEntry* entry = unlinkEntry(_negotiating, connection);
  if (entry != nullptr) deleteEntry(entry);
}

void ServiceRouter_Proxy::deleteEntry(ServiceConnectionEntry* entry) {
  // The connection may outlive the entry in its user's hands, and the log it traces into
  // lives no longer than this proxy.
  if (_log != nullptr) replaceLogOn(entry->getConnection(), _log, nullptr);
  // The log has to be replaced before this line, because the entry's reference may be the last one
  // that keeps the connection alive.
  delete entry;
}

// Ownership passes to the caller, who calls connectionReady and then appends the entry to the
// established list or deletes it.
ServiceConnectionEntry* ServiceRouter_Proxy::takeNegotiatingEntry(ZPXSpecClass* connection) {
  return unlinkEntry(_negotiating, connection);
}

// False means either incoming or not listed at all. Once an entry has been unlinked the answer is
// false whatever its direction was, so the question has to be asked earlier.
bool ServiceRouter_Proxy::isOutgoingConnection(ZPXSpecClass* connection) {
  ServiceConnectionEntry* entry = findEntry(_established, connection);
  if (entry == nullptr) entry = findEntry(_negotiating, connection);
  return entry != nullptr && !entry->isIncoming();
}

// The result is -1 for a connection in neither list, and also for a shared-object service, whose
// entry was made with that id.
int32_t ServiceRouter_Proxy::getPluginIdOfConnection(ZPXSpecClass* connection) {
  ServiceConnectionEntry* entry = findEntry(_established, connection);
  if (entry == nullptr) entry = findEntry(_negotiating, connection);
  return entry != nullptr ? entry->getPluginId() : -1;
}

ZPXSpecClass* ServiceRouter_Proxy::findConnectionByPluginId(int32_t pluginId) {
  // Established connections are searched before negotiating ones, so a usable connection wins when
  // a plugin has both. No reference is added for the caller.
  for (LinkedList<ServiceConnectionEntry*>* list : {&_established, &_negotiating}) {
    for (LinkedListNode* n = list->head(); n != nullptr; n = n->next) {
      ServiceConnectionEntry* entry = LinkedList<ServiceConnectionEntry*>::valueOf(n);
      if (entry->getPluginId() == pluginId) return entry->getConnection();
    }
  }
  return nullptr;
}

// ---- The direct-connection listener ----

DirectConnect_ZPXSocketListener::DirectConnect_ZPXSocketListener(ZPXTransport* transport,
                                                                 ServiceRouter_Proxy* proxy,
                                                                 ZPXLog* log)
    : ZPXSocketListener(transport), _proxy(proxy), _log(log) {
  // The listener keeps the proxy alive for as long as it exists, because onReadable passes the
  // proxy to the log.
  _proxy->addRef();
}

DirectConnect_ZPXSocketListener::~DirectConnect_ZPXSocketListener() {
  // Deleting the object directly, while its count is not zero, ends here. The intended way is
  // release(), which sets the count to zero before it deletes.
  if (_ref_count != 0) gen_fatal(1, "Improper use of reference counting on DirectConnect object.\n");
  _proxy->release();
}

void DirectConnect_ZPXSocketListener::release() {
  // With two holders the first call takes the count from 2 to 1 and returns, and the second takes
  // it to 0 and deletes the object. Callers must not use the listener after giving up their
  // reference.
  if (--_ref_count > 0) return;
  _ref_count = 0;
  delete this;
}

void DirectConnect_ZPXSocketListener::onReadable() {
  // Reading may lead to the connection being dropped and its entry releasing this listener. The
  // extra reference keeps the object valid until the last line of the method.
  addRef();
  ZPXTransport* transport = getTransport();
  transport->handleRead();
  // While the transport is still listening, activity on it means a peer wants to connect. Once one
  // has been accepted, later calls only read.
  if (transport->isListening()) {
    ZPXError error;
    const bool accepted = transport->tryAccept(true, &error);
    if (_log != nullptr) {
      _log->logStart(_proxy);
      if (accepted && error.code == 0) {
        _log->append("Accepted direct connection.\n");
      } else {
        // The line is built in pieces between logStart and logEnd. With code 5 and message
        // "refused" it reads "Failed to accept direct connection: Error code 5: refused."
        _log->append("Failed to accept direct connection");
        if (error.code != 0) _log->appendFormat(": Error code %d", error.code);
        if (error.message != nullptr && *error.message != '\0') {
          _log->appendFormat(": %s", error.message);
        }
        _log->append(".\n");
      }
      _log->logEnd(_proxy);
    }
  }
  // This must stay the last statement, because it may delete the object.
  release();
}

// ---- The connection-aware retry policy ----

ServiceConnRetryHandler::ServiceConnRetryHandler(ZPXSpecClass* connection, int32_t limitMs,
                                                 ServiceRouter_Proxy* proxy)
    : ZPXRetryHandler(proxy->getTransport(), limitMs + 1000000), _connection(connection) {}

// This form takes a transport directly instead of getting it from a proxy. No reference to the
// connection is added, so it has to outlive the handler.
ServiceConnRetryHandler::ServiceConnRetryHandler(ZPXSpecClass* connection, int32_t limitMs,
                                                 ZPXTransport* transport)
    : ZPXRetryHandler(transport, limitMs + 1000000), _connection(connection) {}

ServiceConnRetryHandler::~ServiceConnRetryHandler() = default;

bool ServiceConnRetryHandler::retryOp() {
  // A connection that has gone down ends the retries at once, before the base class applies its
  // own rules. The connection may be null, and then the base class decides alone.
  if (_connection != nullptr && _connection->isConnectionDown()) {
    SKELD_LogText("retryOp", "bool ServiceConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return ZPXRetryHandler::retryOp();
}

bool ServiceConnRetryHandler::isCancelled() { return false; }

// ---- Listener bases ----

ConnectionDiedListener::ConnectionDiedListener() : _connection(nullptr) {}

ConnectionDiedListener::ConnectionDiedListener(ZPXSpecClass* connection) : _connection(connection) {
  // The reference keeps the connection valid until the listener is destroyed, so the comparison in
  // notifyConnectionDied cannot meet a new connection at a reused address.
  if (_connection != nullptr) _connection->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener() {
  if (_connection != nullptr) _connection->release();
}

void ConnectionDiedListener::connectionDied(ZPXSpecClass*) {}

// By default a listener stays registered. A derived class that returns true is removed after its
// own connection has died.
bool ConnectionDiedListener::removeAfterNotify() { return false; }

SRProxyShutdownListener::~SRProxyShutdownListener() = default;

// ---- Shared objects named by the router ----

char* servicerouter_shared_object_path(const char* name, const char* serviceDir) {
  // Without a name or a directory there is nothing to compare, and an empty directory would make
  // the prefix test below match trivially.
  if (name == nullptr || *name == '\0' || serviceDir == nullptr || *serviceDir == '\0') {
    return nullptr;
  }
  char* dir = gen_strdup(serviceDir);
  gen_normpath(dir);
  // An absolute name is taken as it is and a bare file name is placed in the directory. A relative
  // name with a directory part is neither, and gives null.
  char* path = gen_isabspath(name) ? gen_strdup(name)
               : gen_isbarename_any(name) ? gen_joinpath(dir, name)
                                          : nullptr;
  // Both sides are normalised before they are compared, so that different spellings of one
  // location do not upset the prefix test.
  if (path != nullptr) gen_normpath(path);
  // Inside the directory, compared exactly: a path that only differs in case is elsewhere.
  const size_t length = std::strlen(dir);
  // The separator check stops a longer sibling name from matching. For the directory "/opt/app",
  // of length 8, "/opt/app/x.so" has a separator at 8 and a name at 9 and passes, while
  // "/opt/apple/x.so" has 'l' at 8 and fails. Equal prefixes guarantee that index 8 exists, and 9
  // is read only after a separator was found.
  const bool inside = path != nullptr && std::strncmp(path, dir, length) == 0 &&
                      gen_ispathsep(path[length]) && path[length + 1] != '\0';
  gen_free_hook(dir);
  // The caller owns the returned text and frees it with gen_free_hook, as acceptShared does.
  if (inside) return path;
  gen_free_hook(path);
  return nullptr;
}
