// The registry of services started through the shared-object entry points, their records
// and the event-loop listener of each.
#include <cstdint>
#include <map>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

constinit SharedObjectServiceList* service_list = nullptr;

constexpr int32_t kQueueSize = 0x8000;
constexpr int32_t kLocalRN = 2;
constexpr int32_t kRemoteRN = 1;

}  // namespace

// ---- HostFuncListener ----

HostFuncListener::HostFuncListener(SharedObjectHostCallback callback, int32_t argument,
                                   ZPXTransport* transport)
    : _callback(callback), _argument(argument), _transport(transport) {
  _transport->addRef();
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
    notifier->addSocketListener(this);
  }
}

HostFuncListener::~HostFuncListener() {
  _transport->release();
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
    notifier->removeSocketListener(this);
  }
}

bool HostFuncListener::isActive() { return false; }
int HostFuncListener::getSocket() { return -1; }
bool HostFuncListener::wantsRead() { return true; }
bool HostFuncListener::wantsWrite() { return false; }
bool HostFuncListener::hasPendingWork() { return false; }
bool HostFuncListener::isDead() { return false; }

void HostFuncListener::onReadable() {
  // The host may end the service from its callback or from what is delivered, and with it
  // this listener: from the callback on only the transport reference held here is used.
  ZPXTransport* transport = _transport;
  transport->addRef();
  _callback(_argument);
  if (transport->wantsRead()) transport->handleRead();
  transport->release();
}

void HostFuncListener::onWritable() {}
void HostFuncListener::processPending() {}
void HostFuncListener::onDead() {}

// ---- SharedObjectService ----

SharedObjectService::SharedObjectService(ZPXSpecClass* connection, HostFuncListener* listener,
                                         SharedObjectHostCallback callback, int32_t argument)
    : _connection(connection), _listener(listener), _callback(callback), _argument(argument) {
  _connection->addRef();
}

SharedObjectService::~SharedObjectService() {
  // The service may end while one of its calls waits for the host (the host ends it from
  // inside its answer). Closing the transport first ends that wait, which would otherwise
  // go on reading the host's queue cells after the host freed them.
  if (ZPXTransport* transport = _connection->getTransport()) transport->close();
  _connection->release();
  delete _listener;
}

void SharedObjectService::callHost() const { _callback(_argument); }

// ---- SharedObjectServiceList ----

SharedObjectServiceList* SharedObjectServiceList::instance() { return service_list; }

SharedObjectServiceList* SharedObjectServiceList::obtain() {
  if (service_list == nullptr) service_list = new SharedObjectServiceList;
  return service_list;
}

void SharedObjectServiceList::destroy() {
  delete service_list;
  service_list = nullptr;
}

SharedObjectServiceList::~SharedObjectServiceList() {
  for (auto& [id, service] : _services) delete service;
}

int32_t SharedObjectServiceList::initializeService(
    const char* serviceName, int32_t* hostStart, int32_t* hostLength, int32_t* hostCapacity,
    char** hostBuffer, void (*hostWake)(int32_t), int32_t hostWakeArgument, int32_t** start,
    int32_t** length, int32_t** capacity, char*** buffer, void (**wake)(int32_t),
    int32_t* wakeArgument, SharedObjectHostCallback hostCallback, int32_t hostCallbackArgument) {
  if (ServiceFactoryList::instance() == nullptr) return -1;
  auto* transport = new ZPXTransport(kQueueSize);
  transport->setLoopbackPeer(0, hostStart, hostLength, hostCapacity,
                             reinterpret_cast<uint8_t**>(hostBuffer), hostWake, hostWakeArgument);
  transport->getLoopbackBuffers(start, length, capacity, reinterpret_cast<uint8_t***>(buffer));
  ServiceFactory* factory = nullptr;
  ZPXSpecClass* connection = nullptr;
  if (transport->getWakeFunction(wake, wakeArgument)) {
    factory = ServiceFactoryList::instance()->find(serviceName);
  }
  if (factory != nullptr) connection = factory->createConnection(transport, kLocalRN, kRemoteRN);
  if (connection == nullptr) {
    transport->release();
    return -1;
  }
  const int32_t id = ++_last_id;
  auto* listener = new HostFuncListener(hostCallback, hostCallbackArgument, transport);
  _services[id] = new SharedObjectService(connection, listener, hostCallback,
                                          hostCallbackArgument);
  connection->release();
  transport->release();
  gen_assert(connection->getNumRefs() == 1, "conn->getNumRefs() == 1", __FILE__, __LINE__, 0);
  gen_assert(transport->getRefCount() == 2, "t->getRefCount() == 2", __FILE__, __LINE__, 0);
  return id;
}

SharedObjectService* SharedObjectServiceList::find(int32_t id) const {
  auto found = _services.find(id);
  return found == _services.end() ? nullptr : found->second;
}

bool SharedObjectServiceList::shutdownService(int32_t id) {
  auto found = _services.find(id);
  if (found == _services.end()) return false;
  SharedObjectService* service = found->second;
  _services.erase(found);
  delete service;
  return true;
}

ZPXSpecClass* SharedObjectServiceList::getConnection(int32_t id) const {
  SharedObjectService* service = find(id);
  return service == nullptr ? nullptr : service->getConnection();
}

ZPXTransport* SharedObjectServiceList::getTransport(int32_t id) const {
  ZPXSpecClass* connection = getConnection(id);
  return connection == nullptr ? nullptr : connection->getTransport();
}

void SharedObjectServiceList::driveIdle(int32_t id) {
  SharedObjectService* service = find(id);
  if (service == nullptr) return;
  ZPXSpecClass* connection = service->getConnection();
  ZPXTransport* transport = connection->getTransport();
  if (transport == nullptr || !transport->wantsRead()) return;
  // What is delivered may end this service, or the last one and with it this registry:
  // after the delivery only the references held here are used, and the host is called back
  // only when the registry still holds this very server object under the id.
  connection->addRef();
  transport->addRef();
  transport->handleRead();
  const bool output_queued = transport->hasPendingOutput();
  SharedObjectServiceList* services = instance();
  SharedObjectService* still = services == nullptr ? nullptr : services->find(id);
  if (output_queued && still != nullptr && still->getConnection() == connection) still->callHost();
  transport->release();
  connection->release();
}
