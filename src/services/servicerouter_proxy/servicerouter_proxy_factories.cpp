// Service factories and the process-wide list they register in.
#include <cstdint>
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"
#include "shared/indgen.h"

namespace {

// Factories are static objects constructed while the library loads, so the list and the
// flag must be usable before any constructor of this file has run.
constinit ServiceFactoryList* factory_list = nullptr;
constinit bool service_created = false;

}  // namespace

ServiceFactory::ServiceFactory(const char* name, int32_t maximum, bool registerFactory)
    : _name(gen_strdup(name)), _maximum(maximum) {
  // The process's router client exists from the first factory on; nothing here starts it.
  servicerouter_proxy_ensure_global();
  if (!registerFactory) return;
  if (factory_list == nullptr) factory_list = new ServiceFactoryList;
  factory_list->append(this);
}

ServiceFactory::ServiceFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t maximum)
    : _name(gen_strdup(name)), _maximum(maximum) {
  if (proxy != nullptr) proxy->addService(this, nullptr);
}

ServiceFactory::~ServiceFactory() { gen_free_hook(_name); }

bool ServiceFactory::canCreate() { return _maximum == -1 || _instance_count < _maximum; }

void ServiceFactory::connectionReady(ZPXSpecClass*) {}

ZPXSpecClass* ServiceFactory::createConnection(ZPXTransport* transport, int32_t localRN,
                                               int32_t remoteRN) {
  if (!canCreate()) return nullptr;
  ZPXSpecClass* connection = createService(transport, localRN, remoteRN);
  if (connection != nullptr) {
    service_created = true;
    _used = true;
  }
  return connection;
}

bool anyServiceCreated() { return service_created; }

ServiceFactoryList* ServiceFactoryList::instance() { return factory_list; }

ServiceFactory* ServiceFactoryList::find(const char* name) const {
  if (name == nullptr) return nullptr;
  for (LinkedListNode* node = _factories.head(); node != nullptr; node = node->next) {
    ServiceFactory* factory = LinkedList<ServiceFactory*>::valueOf(node);
    if (std::strcmp(factory->getName(), name) == 0) return factory;
  }
  return nullptr;
}

void service_factories_reset_for_testing() {
  delete factory_list;
  factory_list = nullptr;
  service_created = false;
}
