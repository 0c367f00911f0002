/*
 * Plays the debugger's side of the FlashDriver interface: it answers incoming host functions and
 * sends requests through one endpoint. An incoming call reaches handleAscii, which finds the
 * function's row and jumps through kServe to its serve function; that one logs the call, then lets
 * the raw hook or the handler answer. FlashDriverTestHost pairs the endpoint with a connection,
 * and each start variant passes the endpoint to connect.
 */
#include "support/flashdriver_test_host.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_calls.h"

namespace fdtest {

const ZPXInterface kFlashDriverHostInterface = fd_interface("client", false);

namespace {

// id is the function's place in the endpoint's own receive table.
using Serve = void (*)(FlashDriverHostEndpoint* host, ZPXReceivedMessage* request,
                       ZPXMessage* reply, int32_t id);

// The call is logged before anything answers it, so served also lists calls that raw takes over.
// raw is tried only when a reply is expected; if it returns false, the handler path runs as usual.
// An unset handler leaves the frame untouched.
#define FDTEST_SERVE(row)                                                                     \
  void serve_##row(FlashDriverHostEndpoint* host, ZPXReceivedMessage* request,              \
                   ZPXMessage* reply, int32_t id) {                                         \
    host->served.push_back(FdHostFunction::row);                                            \
    if (reply != nullptr && host->raw && host->raw(FdHostFunction::row, reply)) return;     \
    fd_serve<fd_host::served::row>(                                                         \
        host, request, reply,                                                               \
        [host](fd_host::served::row& frame) {                                               \
          if (host->handlers.row) host->handlers.row(frame);                                \
        },                                                                                  \
        id);                                                                                \
  }
FD_HOST_FUNCTIONS(FDTEST_SERVE)

#define FDTEST_SERVE_ENTRY(row) serve_##row,
constexpr Serve kServe[] = {FD_HOST_FUNCTIONS(FDTEST_SERVE_ENTRY)};
// handleAscii indexes kServe with a row of kFlashDriverHostFunctions, so both must keep the same
// order; this checks only the count.
static_assert(std::size(kServe) == FD_HOST_FUNCTION_COUNT);

}  // namespace

FlashDriverHostEndpoint::FlashDriverHostEndpoint(const ZPXInterface& interface)
    : ZPXSpecClass(interface) {}

FlashDriverHostEndpoint::~FlashDriverHostEndpoint() = default;

int32_t FlashDriverHostEndpoint::defaultLocalRN() { return 1; }

int32_t FlashDriverHostEndpoint::defaultRemoteRN() { return 2; }

void FlashDriverHostEndpoint::handleAscii(ZPXReceivedMessage* request, ZPXMessage* reply,
                                          int32_t id) {
  int32_t length = 0;
  const char* word = request->asciiNextWord(&length);
  if (id == -1) id = getReceiveIdByWord(word, length);
  // An unknown word or an id outside the table is dropped: nothing is logged and the reply stays
  // as it was.
  if (id < 0 || id >= getReceiveCount()) return;
  // The endpoint may receive fewer functions than the interface has; its ids are positions
  // in its own table, so the function is found by name.
  const char* name = getReceiveName(id);
  // For example, with the first host function left out, id 0 names row 1 of the full table, so
  // kServe[1] must run, not kServe[0].
  for (int32_t row = 0; row < FD_HOST_FUNCTION_COUNT; ++row) {
    if (std::strcmp(kFlashDriverHostFunctions[row].name, name) == 0) {
      return kServe[row](this, request, reply, id);
    }
  }
}

#define FDTEST_DEFINE_REQUEST(row)                                          \
  void FlashDriverHostEndpoint::send_##row(FD_REQUEST_SEND_PARAMS(row)) {   \
    fd_request::called::row frame{FD_REQUEST_CALLED_INIT(row)};             \
    fd_call(this, frame, rt, zpx_status);                                   \
  }
FD_REQUESTS(FDTEST_DEFINE_REQUEST)

FlashDriverTestHost::FlashDriverTestHost(const ZPXInterface& interface)
    : _endpoint(new FlashDriverHostEndpoint(interface)), _connection(new SharedObjectConnection) {}

ZPXInterface host_interface_without(const char* name, std::vector<ZPXMessageEntry>& storage) {
  storage.clear();
  for (const ZPXMessageEntry& entry : kFlashDriverHostFunctions) {
    if (std::strcmp(entry.name, name) == 0) continue;
    storage.push_back(entry);
    // Ids stay equal to positions: if entry 2 is skipped, the former entry 3 gets id 2.
    storage.back().id = static_cast<int32_t>(storage.size()) - 1;
  }
  ZPXInterface partial = kFlashDriverHostInterface;
  // Taken only after the loop, since push_back may move the entries. The caller must keep storage
  // alive and unchanged while the interface is in use.
  partial.receiveTable = storage.data();
  partial.receiveCount = static_cast<int32_t>(storage.size());
  return partial;
}

FlashDriverTestHost::~FlashDriverTestHost() {
  // The connection was given the endpoint, so it goes first, while the endpoint still exists.
  stop();
  _endpoint->release();
}

bool FlashDriverTestHost::start(const char* library, const char* serviceName) {
  return _connection->connect(library, serviceName, _endpoint);
}

bool FlashDriverTestHost::startLinked(const char* serviceName) {
  return startWith(linked_entry_points(), serviceName);
}

bool FlashDriverTestHost::startWith(const SharedObjectConnection::EntryPoints& entryPoints,
                                    const char* serviceName) {
  return _connection->connect(entryPoints, "linked", serviceName, _endpoint);
}

SharedObjectConnection::EntryPoints linked_entry_points() {
  return {
      .initializeService = initializeService,
      .shutdownService = shutdownService,
      .negotiate = negotiate,
      .driveIdle = driveIdle,
  };
}

// A second call does nothing, because deleting null has no effect; the destructor relies on this
// after an explicit stop. No start may follow, as each one dereferences _connection.
void FlashDriverTestHost::stop() {
  delete _connection;
  _connection = nullptr;
}

}  // namespace fdtest
