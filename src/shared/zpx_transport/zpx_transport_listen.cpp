// Socket connections: connecting, listening and accepting, adopting sockets, the address
// queries and one round of waiting on sockets.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plat_socket.h"
#include "platform/plat_socketwait.h"
#include "platform/plat_system.h"
#include "shared/indgensys.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Opens and accepts sockets through the platform layer and drives a transport from idle to
// listening to connected. connectToServer and getListenSocket give back a plain descriptor or -1,
// and bindFD makes a descriptor the transport's connection. On the server side startListenOnFD
// marks the transport as listening, a service round sees the listener readable, handleRead notes
// that in _accept_pending, and tryAccept then takes the client. serviceOnce runs one such round
// for a single transport and serviceFirst for a list. The methods share _error, and loops such as
// the one in listenOnFD stop on it.
constexpr int32_t kServiceStepMs = 10000;
constexpr uint32_t kIdleStepMs = 1;

void report(ZPXError* error, int32_t code, const char* message) {
  if (error != nullptr) error->set(code, message);
}

const char* connect_failure(int code) {
  switch (code) {
    case plat::wsa_eaddrinuse:
      return "[ConnectToServer]: address in use";
    case plat::wsa_econnrefused:
      return "[ConnectToServer]: connection refused";
    case plat::wsa_notinitialised:
      return "[ConnectToServer]: WSA not initialized";
    // A connect still in progress when its waiting ended also lands here.
    default:
      return "[ConnectToServer]: connection failed";
  }
}

const char* listen_failure(plat::ListenStep step) {
  switch (step) {
    case plat::ListenStep::create:
      return "[ZPXTransport::getListenSocket]: Could not create listen socket";
    case plat::ListenStep::bind:
      return "[ZPXTransport::getListenSocket]: Could not bind to port.";
    case plat::ListenStep::listen:
      break;
  }
  return "[ZPXTransport::getListenSocket]: Could not listen on socket";
}

bool is_dotted_quad(const char* text) {
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) {
    return false;
  }
  for (unsigned part : parts) {
    if (part > 255) return false;
  }
  return true;
}

void copy_text(char* cache, const char* text) {
  // The cache must have room for 1024 bytes; longer text is cut to 1023 characters and a
  // terminator.
  std::snprintf(cache, 1024, "%s", text);
}

// A negative time stays the mark -1 instead of being scaled. The multiplication is done in 64
// bits, since anything above 2147483 ms would overflow 32 bits.
int64_t micros(int32_t ms) { return ms < 0 ? -1 : int64_t{ms} * 1000; }

// Waits for a connect under way in steps of at most one service step: without a policy one
// step is all it gets, with one as many as its time limit and conditions allow. The
// transport is still dead while it connects, so only the policy's own limits are asked.
int await_connect(int socket, RetryHandler* retry) {
  int32_t step_ms = kServiceStepMs;
  if (retry != nullptr && retry->getTimeLimit() >= 0) {
    // A limit of 3000 gives steps of 3000 ms, 60000 is cut to 10000, and 0 becomes 1. A negative
    // limit does not get here and keeps the full step.
    step_ms = std::clamp(retry->getTimeLimit(), 1, kServiceStepMs);
  }
  if (retry != nullptr) retry->begin();
  int code = plat::wsa_einprogress;
  for (;;) {
    code = plat::socket_connect_finish(socket, micros(step_ms));
    if (code != plat::wsa_einprogress) break;
    // The qualified call bypasses any override of retryOp in a derived handler.
    if (retry == nullptr || !retry->RetryHandler::retryOp()) break;
  }
  if (retry != nullptr) retry->end();
  // Giving up while the connect is still in progress closes the socket too, so the caller has
  // nothing to close after a nonzero code.
  if (code != 0) zpx_close_socket(socket, true);
  return code;
}

}  // namespace

int32_t ZPXTransport::connectToServer(const char* host, int32_t port, ZPXError* error,
                                      RetryHandler* retry) {
  uint8_t address[4];
  if (host == nullptr || !plat::resolve_ipv4(host, address)) {
    report(error, ZPX_ERR_IO, "[connectToServer]: Unable to resolve host");
    return -1;
  }
  int socket = -1;
  int code = plat::socket_connect_start(address, port, socket);
  // A connect that finished or failed at once skips the wait, and the policy is then not started
  // at all.
  if (code == plat::wsa_einprogress) code = await_connect(socket, retry);
  if (code != 0) {
    report(error, ZPX_ERR_IO, connect_failure(code));
    return -1;
  }
  return socket;
}

int32_t ZPXTransport::getListenSocket(int32_t port, ZPXError* error, bool loopbackOnly) {
  int socket = -1;
  plat::ListenStep step{};
  if (plat::socket_listen(port, !loopbackOnly, socket, step) != 0) {
    report(error, ZPX_ERR_IO, listen_failure(step));
    return -1;
  }
  return socket;
}

int32_t ZPXTransport::getListenSocket(int32_t* port, ZPXError* error, bool loopbackOnly) {
  // Port 0 lets the system pick a free port, which is read back from the socket below. The
  // caller's port is written only on success.
  const int32_t socket = getListenSocket(0, error, loopbackOnly);
  if (socket < 0) return -1;
  int bound = 0;
  if (plat::socket_local_port(socket, bound) != 0) {
    zpx_close_socket(socket, true);
    report(error, ZPX_ERR_IO, "[ZPXTransport::getListenSocket] Failed to getsockname.");
    return -1;
  }
  *port = bound;
  return socket;
}

int32_t ZPXTransport::acceptClient(int32_t listenSocket, bool closeListenSocket, ZPXError* error) {
  int socket = -1;
  const int code = plat::socket_accept(listenSocket, socket);
  // A peer refused for its address, or one that went away before it was taken, is no
  // failure of the listener: it goes on waiting for a client it may serve.
  if (code == plat::wsa_eacces || code == plat::wsa_ewouldblock) return -1;
  // The listener is closed after a hard accept failure as well as after a success; tryAccept
  // relies on this when it drops its descriptor.
  if (closeListenSocket) zpx_close_socket(listenSocket, true);
  if (code != 0) {
    report(error, ZPX_ERR_IO, "[acceptClient]: Could not accept");
    return -1;
  }
  return socket;
}

void ZPXTransport::closeListenSocket(int32_t socket, ZPXError* error) {
  if (error != nullptr) error->reset();
  zpx_close_socket(socket, true);
}

// Returns true when the transport is already in use. _error is cleared first, so the answer
// reflects this check alone, and an earlier error is lost even when the transport turns out to be
// free.
bool ZPXTransport::refuseWhenBusy(const char* connected, const char* listening,
                                  ZPXError* error) {
  _error.reset();
  if (_connected) _error.set(ZPX_ERR_STATE, connected);
  if (!_connected && _listening) _error.set(ZPX_ERR_STATE, listening);
  finish(error);
  return _error.code != 0;
}

bool ZPXTransport::connect(const char* host, int32_t port, ZPXError* error, RetryHandler* retry) {
  if (refuseWhenBusy("[connect]: Already connected", "[connect]: Already listening as server",
                     error)) {
    return false;
  }
  const int32_t socket = connectToServer(host, port, &_error, retry);
  if (socket >= 0) bindFD(socket);
  finish(error);
  return _connected;
}

bool ZPXTransport::listen(int32_t port, RetryHandler* retry, ZPXError* error) {
  if (refuseWhenBusy("[listen]: Already connected", "[listen]: Already listening as server",
                     error)) {
    return false;
  }
  // Served on this machine only: the address a caller must ask for explicitly is wider.
  const int32_t socket = getListenSocket(port, &_error, true);
  if (socket < 0) {
    finish(error);
    return false;
  }
  // The listening socket was made here, so it is to be closed once a client is accepted.
  return listenOnFD(socket, true, retry, error);
}

bool ZPXTransport::listenOnFD(int32_t listenSocket, bool closeListenSocket, RetryHandler* retry,
                              ZPXError* error) {
  if (!startListenOnFD(listenSocket, error)) return false;
  if (retry != nullptr) retry->begin();
  bool accepted = false;
  while (!accepted && _error.code == 0) {
    if (retry != nullptr) {
      retry->waitOnce();
    } else {
      // Without a policy there is no overall limit: the loop repeats steps of 10000 ms until a
      // client is accepted or an error is set.
      serviceOnce(kServiceStepMs);
    }
    // With no client pending this returns false and sets no error, which keeps the loop going.
    accepted = tryAccept(closeListenSocket);
    if (accepted || _error.code != 0) break;
    if (retry != nullptr && !retry->retryOp()) break;
  }
  if (retry != nullptr) retry->end();
  // No client and no error means that the policy declined another round, which is reported as a
  // timeout.
  if (!accepted && _error.code == 0) {
    _error.set(ZPX_ERR_TIMEOUT, "[listenOnFD]: timed out waiting for client");
  }
  finish(error);
  return accepted;
}

bool ZPXTransport::startListenOnFD(int32_t listenSocket, ZPXError* error) {
  if (refuseWhenBusy("[startListenOnFD]: Already connected",
                     "[startListenOnFD]: Already listening as server", error)) {
    return false;
  }
  _listening = true;
  _listen_socket = listenSocket;
  // Readiness noted for an earlier listener must not count for this one.
  _accept_pending = false;
  return true;
}

bool ZPXTransport::tryAccept(bool closeListenSocket, ZPXError* error) {
  if (_connected || !_listening) {
    _error.set(ZPX_ERR_STATE,
               _connected ? "[tryAccept]: Already connected" : "[tryAccept]: Not listening as server");
    finish(error);
    return false;
  }
  // Accepting waits until handleRead has seen the listener readable. Until then this is a plain
  // "not yet", not an error.
  if (!_accept_pending) return false;
  _error.reset();
  const int32_t socket = acceptClient(_listen_socket, closeListenSocket, &_error);
  // The readiness is used up whatever acceptClient returned; another attempt needs a new service
  // round.
  _accept_pending = false;
  // No socket and no error is the refused or vanished peer: the transport stays listening.
  if (socket < 0 && _error.code == 0) return false;
  // Must come before bindFD, which refuses a transport that is still listening. A hard accept
  // failure also ends the listening state here.
  _listening = false;
  if (closeListenSocket) _listen_socket = -1;
  if (socket >= 0) bindFD(socket);
  finish(error);
  return _connected;
}

bool ZPXTransport::bindFD(int32_t socket, ZPXError* error) {
  if (refuseWhenBusy("[bindFD]: Already bound", "[bindFD]: Already listening", error)) {
    return false;
  }
  _socket = socket;
  _connected = true;
  return true;
}

void ZPXTransport::listenAndServe(int32_t port, ZPXError* error) {
  // A listen that fails or is refused leaves _error set, which keeps the loop below from running,
  // even on a transport that was already connected.
  listen(port, nullptr);
  while (_connected && _error.code == 0) serviceOnce(kServiceStepMs);
  finish(error);
}

int32_t ZPXTransport::watchedSocket() const {
  if (_connected) return _socket;
  return _listening ? _listen_socket : -1;
}

void ZPXTransport::serviceOnce(int32_t ms, ZPXError* error) {
  _error.reset();
  if (isDead()) {
    closeWith(ZPX_ERR_IO, "[serviceOnce]: not bound and not listening.");
    return finish(error);
  }
  // An in-process step never blocks on the peer: it pulls what the peer has queued. A step
  // that finds nothing still gives the processor away, so that a wait without a limit on a
  // peer that answers later does not spin a core.
  if (_loopback) {
    // Taken before handleRead, which drains the peer's queue and would make a busy step look idle.
    const bool idle = !wantsRead() && !hasWork();
    handleRead(error);
    if (idle) plat::sleep_ms(kIdleStepMs);
    return;
  }
  plat::SocketWaitEntry entry{.fd = watchedSocket(), .wanted = plat::socket_readable, .ready = 0};
  // Writability is asked for only with output waiting; an idle connection is normally writable and
  // would end each wait at once.
  if (hasPendingOutput()) entry.wanted |= plat::socket_writable;
  int32_t timeout = ms;
  if (writingCount == 0 && hasWork()) {
    processInput();
    // Input already buffered has just been handled, so the sockets are only polled instead of
    // waited on for the full time.
    timeout = 0;
  }
  int ready = 0;
  const int code = plat::wait_sockets(&entry, 1, micros(timeout), ready);
  // A signal cut the wait short. That is no error, and the connection stays open.
  if (code == EINTR) return finish(error);
  if (code != 0) {
    closeWith(ZPX_ERR_IO, "[serviceOnce]: select error, closing connection");
    return finish(error);
  }
  if ((entry.ready & plat::socket_writable) != 0) handleWrite();
  // handleRead begins by resetting _error, so reading after a failed write would wipe out the
  // write's error.
  if ((entry.ready & plat::socket_readable) != 0 && _error.code == 0) handleRead();
  finish(error);
}

void ZPXTransport::serviceFirst(int32_t ms, LinkedList<ZPXTransport*>* transports,
                                ZPXError* error) {
  if (error != nullptr) error->reset();
  std::vector<plat::SocketWaitEntry> entries;
  std::vector<ZPXTransport*> owners;
  int32_t timeout = ms;
  for (LinkedListNode* n = transports->head(); n != nullptr; n = n->next) {
    ZPXTransport* t = LinkedList<ZPXTransport*>::valueOf(n);
    // Stops at the first dead transport, before any socket is waited on; transports earlier in the
    // list may already have processed input.
    if (t->isDead()) return report(error, ZPX_ERR_IO, "[serviceFirst]: not bound and not listening.");
    if (t->hasWork()) {
      t->processInput();
      // Work found on one transport turns the wait for all of them into a poll.
      timeout = 0;
    }
    uint8_t wanted = t->wantsRead() ? plat::socket_readable : 0;
    if (t->hasSocketOutput()) wanted |= plat::socket_writable;
    // An in-process transport has no socket to wait on. Its buffered input was still processed
    // above.
    if (t->_loopback || wanted == 0) continue;
    entries.push_back({.fd = t->watchedSocket(), .wanted = wanted, .ready = 0});
    // Kept in step with entries: owners[i] is the transport behind entries[i].
    owners.push_back(t);
  }
  int ready = 0;
  const int code = plat::wait_sockets(entries.data(), entries.size(), micros(timeout), ready);
  if (code == EINTR) return;
  if (code != 0) return report(error, ZPX_ERR_IO, "[serviceFirst]: select error");
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((entries[i].ready & plat::socket_writable) != 0) owners[i]->handleWrite();
    if ((entries[i].ready & plat::socket_readable) != 0) owners[i]->handleRead();
  }
}

const char* ZPXTransport::getPeerAddress(bool useCache) {
  if (!_connected || _loopback) return nullptr;
  // The cache is filled by uncached calls too. The returned pointer is the member buffer itself,
  // so a later query can overwrite the text.
  if (useCache && _peer_address[0] != '\0') return _peer_address;
  char text[plat::ipv4_text_size];
  if (!plat::socket_address(_socket, false, text)) return nullptr;
  copy_text(_peer_address, text);
  return _peer_address;
}

const char* ZPXTransport::getLocalAddress(bool useCache) {
  if (!_connected || _loopback) return nullptr;
  if (useCache && _local_address[0] != '\0') return _local_address;
  char text[plat::ipv4_text_size];
  if (!plat::socket_address(_socket, true, text)) return nullptr;
  copy_text(_local_address, text);
  return _local_address;
}

const char* ZPXTransport::getPeerHost(bool useCache) {
  // Asked before the host cache is looked at, so a transport that is not connected gives null even
  // if a host was cached earlier.
  const char* peer = getPeerAddress(useCache);
  if (peer == nullptr) return nullptr;
  if (useCache && _peer_host[0] != '\0') return _peer_host;
  // A remote peer is reported by its address text, with no name lookup. Only a peer on this
  // machine goes on to be replaced by the machine's own name or address.
  if (std::strcmp(peer, "127.0.0.1") != 0 && std::strcmp(peer, "localhost") != 0) {
    copy_text(_peer_host, peer);
    return _peer_host;
  }
  const char* name = gen_gethostfqdn();
  if (name == nullptr) return nullptr;
  if (is_dotted_quad(name)) return name;
  uint8_t address[4];
  // A name that does not resolve is returned as it is and not cached, so the next call tries
  // again.
  if (!plat::resolve_ipv4(name, address)) return name;
  std::snprintf(_peer_host, sizeof _peer_host, "%u.%u.%u.%u", address[0], address[1], address[2],
                address[3]);
  return _peer_host;
}
