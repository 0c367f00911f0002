// svc_router's request handlers, fed by two plugins over in-process transports to a router
// with a small budget: both negotiate, then the input scripts their requests. Each record
// is one byte choosing the request (its low five bits, modulo the number of requests), the
// plugin (bit 5), whether the fields are built from the record's bytes or the bytes are the
// body as they stand (bit 6), and whether the plugin then reads what the router sent (bit 7);
// one byte of length; and that many bytes. Launches and plugin connects are left out: they
// start programs and open sockets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "router.h"
#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

constexpr int64_t kBudget = 256 * 1024;
constexpr size_t kMaxArray = 4;

class FuzzPlugin : public ZPXSpecClass {
 public:
  FuzzPlugin() : ZPXSpecClass(ServiceRouter_plugin_Impl::kInterface) {}
  int32_t defaultLocalRN() override { return 2; }
  int32_t defaultRemoteRN() override { return 1; }

 protected:
  ~FuzzPlugin() override = default;
};

/// Takes bytes from the front of a record; past its end everything reads as 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}
  uint8_t byte() { return _at < _size ? _data[_at++] : 0; }
  uint64_t number(int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= uint64_t{byte()} << (8 * i);
    return value;
  }
  std::string text() {
    const size_t n = std::min<size_t>(byte(), _size - std::min(_at, _size));
    std::string value(reinterpret_cast<const char*>(_data + _at), n);
    _at += n;
    return value;
  }

 private:
  const uint8_t* _data;
  size_t _size;
  size_t _at = 0;
};

/// Values for a request's fields taken from a record; the storage they borrow lives here.
class FieldValues {
 public:
  FieldValues(const SRShape& shape, Bytes& bytes) {
    for (int32_t i = 0; i < shape.requestCount; ++i) fill(shape.fields[i].kind, values[i], bytes);
  }
  SRValue values[kSRMaxFields];

 private:
  const char* keep(std::string text) { return _texts.emplace_back(std::move(text)).c_str(); }
  void fill(SRKind kind, SRValue& value, Bytes& bytes) {
    switch (kind) {
      case SRKind::Flag:
        value.number = bytes.byte();
        return;
      case SRKind::Word:
        value.number = bytes.number(4);
        return;
      case SRKind::Wide:
        value.number = bytes.number(8);
        return;
      case SRKind::Text:
      case SRKind::Path:
        value.text = (bytes.byte() & 1) != 0 ? keep(bytes.text()) : nullptr;
        return;
      case SRKind::Strings: {
        std::vector<char*>& texts = _arrays.emplace_back();
        for (size_t n = bytes.byte() % (kMaxArray + 1); n > 0; --n) {
          texts.push_back(const_cast<char*>(keep(bytes.text())));
        }
        value.strings = {static_cast<int32_t>(texts.size()), texts.data()};
        return;
      }
      case SRKind::Numbers: {
        std::vector<uint32_t>& words = _words.emplace_back();
        for (size_t n = bytes.byte() % (kMaxArray + 1); n > 0; --n) {
          words.push_back(static_cast<uint32_t>(bytes.number(4)));
        }
        value.numbers = {static_cast<int32_t>(words.size()), words.data()};
        return;
      }
      case SRKind::PluginInfos:
        return;
    }
  }

  std::deque<std::string> _texts;
  std::deque<std::vector<char*>> _arrays;
  std::deque<std::vector<uint32_t>> _words;
};

/// One plugin: its side of the pair, its endpoint, and the router's side.
struct Peer {
  ZPXTransport* mine = nullptr;
  ZPXTransport* routers = nullptr;
  FuzzPlugin* endpoint = nullptr;
};

Peer connect(Router& router) {
  Peer peer;
  ZPXTransport::createLoopbackPair(&peer.mine, &peer.routers);
  router.addPlugin(peer.routers, 0);
  peer.endpoint = new FuzzPlugin();
  peer.endpoint->setTransport(peer.mine, 2, 1, 0);
  peer.endpoint->sendNegotiate(false, nullptr, nullptr);
  peer.mine->handleRead();
  peer.routers->handleRead();
  router.housekeep();
  peer.mine->handleRead();
  return peer;
}

void release(Peer& peer) {
  peer.endpoint->release();
  peer.mine->close();
  peer.mine->release();
  peer.routers->release();
}

bool left_out(int32_t request) {
  return request == SR_RQ_RequestPluginLaunch || request == SR_RQ_RequestPluginConnect;
}

void send(Peer& peer, int32_t request, bool built, const uint8_t* data, size_t size) {
  ZPXMessage message(2, 1, ZPX_TYPE_BINARY, request, 0,
                     sr_header_flags(kServiceRouterRequestTable[request]), 1, 1);
  if (built) {
    Bytes bytes(data, size);
    const SRShape& shape = kServiceRouterRequestShapes[request];
    FieldValues fields(shape, bytes);
    sr_encode_fields(&message, shape.fields, shape.requestCount, fields.values);
  } else {
    for (size_t i = 0; i < size; ++i) message.buffer().putU8(data[i]);
  }
  peer.mine->enqueueMessage(&message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RouterOptions options;
  options.budget_bytes = kBudget;
  Router router(options);
  Peer peers[2] = {connect(router), connect(router)};
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t choice = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* record = data + at + 2;
    at += 2 + length;
    const int32_t request = (choice & 0x1f) % SR_RQ_COUNT;
    if (left_out(request)) continue;
    Peer& peer = peers[(choice >> 5) & 1];
    if (!peer.mine->isConnected()) continue;
    send(peer, request, (choice & 0x40) != 0, record, length);
    peer.routers->handleRead();
    router.enforceBudget();
    router.housekeep();
    if ((choice & 0x80) != 0) peer.mine->handleRead();
  }
  for (Peer& peer : peers) release(peer);
  return 0;
}
