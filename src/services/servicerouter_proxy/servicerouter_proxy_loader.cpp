// The host's side of the shared-object contract: loading a service library, starting its
// service on an in-process transport paired with this side's, and negotiating with it.
#include <cstdint>
#include <map>
#include <string>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_dll.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Connects this process to a service living in a loaded library, as if it were a remote peer.
// connect() takes a reference on the connection, obtains the library's entry points and calls
// start(), which swaps loopback buffers and wake functions with the service and then negotiates.
// The service knows this side by a number, which the map here turns back into an object when the
// service wakes it. A failed connect() leaves its partial state for the destructor to clear up.
constinit std::map<int32_t, SharedObjectConnection*>* connections = nullptr;
// Raised before use, so the first connection gets 1.
constinit int32_t last_own_id = 0;

constexpr int32_t kQueueSize = 0x8000;
constexpr int32_t kLocalRN = 1;
constexpr int32_t kRemoteRN = 2;

// The name as given first, then the two forms a library's file carries, in the order that
// decides which one loads when both are there.
constexpr const char* kSuffixes[] = {"", ".dll", ".so"};

// The cast is unchecked: Fn must match the signature the library really exports under this name.
template <typename Fn>
bool resolve_one(void* library, const char* name, Fn* entry, const char* failure) {
  *entry = reinterpret_cast<Fn>(ktx_get_shared_library_func_ptr(library, name));
  if (*entry != nullptr) return true;
  gen_error("%s", failure);
  return false;
}

}  // namespace

// The map entry goes first, so a wake that arrives while the service shuts down finds nothing. The
// transport is released only after the service has been told to stop using it.
SharedObjectConnection::~SharedObjectConnection() {
  removeSharedObjectConnection(_own_id);
  gen_free_hook(_library_name);
  if (_entry.shutdownService != nullptr) _entry.shutdownService(_service_id);
  if (_connection != nullptr) _connection->release();
  if (_transport != nullptr) _transport->release();
}

// Runs before the steps of connect() that can fail, so the destructor's release always has this
// reference to give back.
void SharedObjectConnection::attach(ZPXSpecClass* connection) {
  _connection = connection;
  _connection->addRef();
}

bool SharedObjectConnection::load(const char* libraryName) {
  // For "foo" this tries "foo", "foo.dll" and "foo.so"; the name that opened is the one kept.
  for (const char* suffix : kSuffixes) {
    const std::string name = std::string(libraryName) + suffix;
    _library = ktx_open_shared_library(name.c_str(), 0);
    if (_library == nullptr) continue;
    _library_name = gen_strdup(name.c_str());
    return true;
  }
  return false;
}

bool SharedObjectConnection::resolve() {
  // The chain stops at the first missing entry point, so one error is printed and the later
  // pointers are not looked up.
  return resolve_one(_library, "initializeService", &_entry.initializeService,
                     "Failed to get pointer to initialize function.\n") &&
         resolve_one(_library, "shutdownService", &_entry.shutdownService,
                     "Failed to get pointer to shutdownService function.\n") &&
         resolve_one(_library, "negotiate", &_entry.negotiate,
                     "Failed to get pointer to negotiate function.\n") &&
         resolve_one(_library, "driveIdle", &_entry.driveIdle,
                     "Failed to get pointer to driveIdle function.\n");
}

bool SharedObjectConnection::connect(const char* libraryName, const char* serviceName,
                                     ZPXSpecClass* connection) {
  attach(connection);
  if (!load(libraryName) || !resolve()) return false;
  return start(serviceName);
}

// With the entry points supplied, no library is opened; the name is just recorded and handed to
// the service.
bool SharedObjectConnection::connect(const EntryPoints& entryPoints, const char* libraryName,
                                     const char* serviceName, ZPXSpecClass* connection) {
  attach(connection);
  _entry = entryPoints;
  _library_name = gen_strdup(libraryName);
  return start(serviceName);
}

bool SharedObjectConnection::start(const char* serviceName) {
  _transport = new ZPXTransport(kQueueSize);
  _own_id = ++last_own_id;
  int32_t* start = nullptr;
  int32_t* length = nullptr;
  int32_t* capacity = nullptr;
  uint8_t** buffer = nullptr;
  _transport->getLoopbackBuffers(&start, &length, &capacity, &buffer);
  ZPXWakeFunction wake = nullptr;
  int32_t wake_argument = 0;
  if (!_transport->getWakeFunction(&wake, &wake_argument)) return false;

  int32_t* peer_start = nullptr;
  int32_t* peer_length = nullptr;
  int32_t* peer_capacity = nullptr;
  char** peer_buffer = nullptr;
  ZPXWakeFunction peer_wake = nullptr;
  int32_t peer_wake_argument = 0;
  // The service receives the wake function with _own_id rather than a pointer, so a wake for a
  // destroyed connection is a failed lookup instead of a stale access.
  _service_id = _entry.initializeService(
      serviceName, start, length, capacity, reinterpret_cast<char**>(buffer), wake,
      wake_argument, &peer_start, &peer_length, &peer_capacity, &peer_buffer, &peer_wake,
      &peer_wake_argument, wakeSharedObjectConnection, _own_id, _library_name);
  // Entered even when the service returned -1; the destructor removes the entry in both cases.
  addSharedObjectConnection(_own_id, this);
  if (_service_id == -1) {
    gen_error("Unable to get handle to shared object transport.\n");
    return false;
  }
  if (!_transport->setLoopbackPeer(0, peer_start, peer_length, peer_capacity,
                                   reinterpret_cast<uint8_t**>(peer_buffer), peer_wake,
                                   peer_wake_argument)) {
    gen_error("Unable to initialize loopback pair.\n");
    return false;
  }
  _connection->setTransport(_transport, kLocalRN, kRemoteRN, 0);
  ZPXError error;
  // This side's negotiation is sent before the library's negotiate runs, so it is already under
  // way when the service takes its turn.
  _connection->sendNegotiate(true, nullptr, &error);
  if (error.code != ZPX_ERR_NONE) {
    gen_warning("failed to negotiate - %s\n", error.message);
    return false;
  }
  if (_entry.negotiate(_service_id) == 0) return false;
  // The library's description normally came while its negotiate ran; the wait takes it
  // when it did not, and the answer is whether the interface is negotiated now.
  ZPXError wait_error;
  // wait_error is not examined, because isNegotiated() gives the answer.
  _connection->awaitTags(nullptr, &wait_error);
  return _connection->isNegotiated();
}

void addSharedObjectConnection(int32_t ownId, SharedObjectConnection* connection) {
  if (connections == nullptr) connections = new std::map<int32_t, SharedObjectConnection*>;
  (*connections)[ownId] = connection;
}

// Forgets the number only; the connection itself is not deleted. An unknown number is ignored.
void removeSharedObjectConnection(int32_t ownId) {
  if (connections != nullptr) connections->erase(ownId);
}

SharedObjectConnection* findSharedObjectConnection(int32_t ownId) {
  if (connections == nullptr) return nullptr;
  auto found = connections->find(ownId);
  return found == connections->end() ? nullptr : found->second;
}

void wakeSharedObjectConnection(int32_t ownId) {
  SharedObjectConnection* connection = findSharedObjectConnection(ownId);
  if (connection == nullptr) return;
  ZPXTransport* transport = connection->getTransport();
  if (transport == nullptr || !transport->wantsRead()) return;
  // The extra reference keeps the transport alive until handleRead returns, even if the work it
  // sets off destroys the connection.
  transport->addRef();
  transport->handleRead();
  transport->release();
}
