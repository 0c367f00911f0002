// The socket side of a transport: reading and writing the queues over TCP, closing sockets
// and the texts of socket errors.
#include <cstdarg>
#include <cstdint>

#include "platform/plat_socket.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

// Moves bytes between a transport's queues and its TCP socket, and lets the idle notifier drive
// that. ZPXSocketListener answers the notifier's questions from the transport's state and forwards
// its events: readable to handleRead, writable to handleWrite, pending work to processInput.
// readSocket appends to _in and writeOnce takes from the front of _out; a would-block result
// leaves the queues alone, while other failures and a peer's close end in closeWith. The error
// table supplies the texts for those closes.
constexpr int32_t kMaxWriteBytes = 0x100000;

// One socket error code with its complete message for either direction.
struct SocketErrorText {
  int code;
  const char* write_text;
  const char* read_text;
};

// Adjacent string literals are joined at compile time, so each entry holds two finished texts and
// nothing is formatted when an error occurs.
#define ZPX_SOCKET_TEXT(code, text)                                  \
  {code, "[handleWrite]: " text,                                     \
   "[handleRead] read failed, closing connection, caused by: " text}

// Full texts, since the error record keeps a static pointer.
constexpr SocketErrorText kSocketErrorTexts[] = {
    ZPX_SOCKET_TEXT(10004, "Call cancelled"),
    ZPX_SOCKET_TEXT(10013, "Cannot broadcast"),
    ZPX_SOCKET_TEXT(10014, "Page fault"),
    ZPX_SOCKET_TEXT(10022, "Socket is not bound"),
    ZPX_SOCKET_TEXT(10035, "Call would block"),
    ZPX_SOCKET_TEXT(10036, "Call in progress"),
    ZPX_SOCKET_TEXT(10038, "Not a valid socket"),
    ZPX_SOCKET_TEXT(10040, "Too big for message-type socket"),
    ZPX_SOCKET_TEXT(10045, "Operation not supported"),
    ZPX_SOCKET_TEXT(10050, "Network subsystem has failed"),
    ZPX_SOCKET_TEXT(10052, "Keep-alive failed"),
    ZPX_SOCKET_TEXT(10053, "Virtual circuit terminated"),
    ZPX_SOCKET_TEXT(10054, "Virtual circuit reset"),
    ZPX_SOCKET_TEXT(10055, "No buffer space is available"),
    ZPX_SOCKET_TEXT(10057, "Not connected"),
    ZPX_SOCKET_TEXT(10058, "The socket has been shut down"),
    ZPX_SOCKET_TEXT(10060, "Low-level timeout failure"),
    ZPX_SOCKET_TEXT(10065, "Host unreachable"),
    ZPX_SOCKET_TEXT(10093, "WSA not initialized"),
};
// Must be changed together with the table; an entry added or lost by accident stops the build.
static_assert(sizeof kSocketErrorTexts / sizeof kSocketErrorTexts[0] == 19);

#undef ZPX_SOCKET_TEXT

// Null for a code outside the table; the callers then use a general text.
const SocketErrorText* find_text(int code) {
  for (const SocketErrorText& entry : kSocketErrorTexts) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Shutdown failures that only say the connection is already gone.
bool silent_shutdown_error(int code) {
  return code == 10022 || code == 10052 || code == 10053 || code == 10054 || code == 10057;
}

void print_stderr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gen_vprintf_hook(format, args);
  va_end(args);
}

}  // namespace

// The result is always a string literal, so it stays valid for as long as an error record points
// to it.
const char* zpx_write_error_text(int code) {
  const SocketErrorText* entry = find_text(code);
  return entry != nullptr ? entry->write_text : "[handleWrite]: write failed";
}

const char* zpx_read_error_text(int code) {
  const SocketErrorText* entry = find_text(code);
  return entry != nullptr ? entry->read_text
                          : "[handleRead] read failed, closing connection, caused by: "
                            "Unknown error type";
}

void zpx_warn(const char* format, ...) {
  const char* name = gen_getprogname();
  // A null program name is replaced because passing null to %s is undefined.
  print_stderr("%s: ", name != nullptr ? name : "");
  va_list args;
  va_start(args, format);
  gen_vprintf_hook(format, args);
  va_end(args);
}

// The socket is closed even when the shutdown failed, and failures are only warned about, so the
// caller gets no result to check.
void zpx_close_socket(int32_t socket, bool withoutShutdown) {
  if (!withoutShutdown) {
    const int code = plat::socket_shutdown(socket);
    if (code != 0 && !silent_shutdown_error(code)) {
      zpx_warn("shutdown of socket %d failed with error: %d\n", socket, code);
    }
  }
  const int code = plat::socket_close(socket);
  if (code != 0) zpx_warn("close of socket %d failed with error: %d\n", socket, code);
}

// Appends behind the unread bytes: with capacity 4096, start 100 and length 50, up to 3946 bytes
// go to offset 150. There must be room left, since a result of 0 is taken as the peer's close.
void ZPXTransport::readSocket() {
  const int64_t free_space = int64_t{_in.capacity} - _in.start - _in.length;
  int code = 0;
  const int64_t n =
      plat::socket_recv(_socket, _in.buffer + _in.start + _in.length, free_space, code);
  if (n > 0) {
    _incomplete = false;
    _in.length += static_cast<int32_t>(n);
    _bytes_received += static_cast<uint64_t>(n);
    return;
  }
  if (n == 0) return closeWith(ZPX_ERR_CLOSED, "[handleRead]: peer has closed connection");
  // No data yet is not an error; the next readable event tries again.
  if (code == plat::wsa_ewouldblock) return;
  closeWith(ZPX_ERR_IO, zpx_read_error_text(code));
}

// Clears the previous error first, so afterwards _error speaks of this call alone. unblockReaders
// runs even when there was nothing to write.
void ZPXTransport::handleWrite(ZPXError* error) {
  _error.reset();
  if (_connected && !_loopback && _out.length > 0) writeOnce();
  unblockReaders();
  finish(error);
}

// Sends at most 1 MiB per call. Of 3000000 queued bytes, 1048576 are offered; if all are taken,
// start advances by that many and 1951424 remain for a later call.
void ZPXTransport::writeOnce() {
  const int32_t count = _out.length < kMaxWriteBytes ? _out.length : kMaxWriteBytes;
  int code = 0;
  const int64_t n = plat::socket_send(_socket, _out.buffer + _out.start, count, code);
  // Must come before the general failure check, or a full send buffer would close the connection.
  if (n < 0 && code == plat::wsa_ewouldblock) return;
  if (n < 0) return closeWith(ZPX_ERR_IO, zpx_write_error_text(code));
  if (n == 0) return closeWith(ZPX_ERR_CLOSED, "[handleWrite]: peer has closed connection");
  if (n == _out.length) {
    _out.length = 0;
    return shrinkEmpty(_out);
  }
  _out.start += static_cast<int32_t>(n);
  _out.length -= static_cast<int32_t>(n);
}

// Holds a reference so that the transport outlives the listener. Without a global notifier the
// listener is simply not registered.
ZPXSocketListener::ZPXSocketListener(ZPXTransport* transport) : _transport(transport) {
  _transport->addRef();
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->addSocketListener(this);
}

ZPXSocketListener::~ZPXSocketListener() {
  // Before the release, so the notifier can no longer reach a listener whose transport may be
  // gone.
  unregister();
  _transport->release();
}

// Can run twice for one listener, from onDead and again from the destructor, so removing an absent
// listener has to be harmless.
void ZPXSocketListener::unregister() {
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
    notifier->removeSocketListener(this);
  }
}

// A loopback transport has no socket traffic to watch.
bool ZPXSocketListener::isActive() { return !_transport->isDead() && !_transport->isLoopback(); }

int ZPXSocketListener::getSocket() { return _transport->getSocket(); }

bool ZPXSocketListener::wantsRead() { return _transport->wantsRead(); }

// Asks for writability only while output is queued; an idle socket is nearly always writable and
// would keep waking the notifier.
bool ZPXSocketListener::wantsWrite() { return _transport->hasSocketOutput(); }

bool ZPXSocketListener::hasPendingWork() { return _transport->hasWork(); }

bool ZPXSocketListener::isDead() { return _transport->isDead(); }

void ZPXSocketListener::onReadable() { _transport->handleRead(); }

void ZPXSocketListener::onWritable() { _transport->handleWrite(); }

void ZPXSocketListener::processPending() { _transport->processInput(); }

// Only ends the notifications; the reference to the transport is kept until destruction.
void ZPXSocketListener::onDead() { unregister(); }
