// svc_router's rendezvous file: claimed at start unless it names another live router, and
// removed at the end only while it still names this one. Both happen under the zone's lock,
// so that a router starting beside another sees either no file or the other's whole record.
#include <cstdint>

#include "router.h"
#include "shared/genout.h"
#include "shared/indgensys.h"

namespace {

constexpr const char* kProgram = "svc_router";

// Holds the zone's lock for its scope.
class ZoneLock {
 public:
  explicit ZoneLock(const char* zone) : _held(lockRouterFiles(&_lock, zone, kProgram, nullptr)) {}
  ~ZoneLock() { unlockRouterFiles(&_lock); }
  ZoneLock(const ZoneLock&) = delete;
  ZoneLock& operator=(const ZoneLock&) = delete;
  bool held() const { return _held; }

 private:
  RouterFilesLock _lock;
  bool _held;
};

}  // namespace

bool Router::claimRendezvous() {
  const char* zone = _options.zone.empty() ? nullptr : _options.zone.c_str();
  ZoneLock lock(zone);
  if (!lock.held()) {
    gen_error("cannot lock the rendezvous file of this zone\n");
    return false;
  }
  int port = 0;
  int pid = 0;
  if (readRouterRecord(zone, kProgram, nullptr, &port, &pid)) {
    gen_error("the router of process %d already serves this zone on port %d\n", pid,
              port);
    return false;
  }
  _port_file = new RouterPortFile(_port, zone, kProgram, nullptr);
  return _port_file->written();
}

void Router::releaseRendezvous() {
  if (_port_file == nullptr) return;
  const char* zone = _options.zone.empty() ? nullptr : _options.zone.c_str();
  ZoneLock lock(zone);
  int port = 0;
  int pid = 0;
  // A router that replaced ours after it was thought gone keeps its file.
  if (lock.held() && readRouterRecord(zone, kProgram, nullptr, &port, &pid) && port == _port &&
      pid == gen_getpid()) {
    _port_file->remove();
  }
  delete _port_file;
  _port_file = nullptr;
}
