// Helpers of the service-router tests: received copies of built messages, a message whose
// tags a peer of another numbering would have written, trace logs that keep their lines, a
// router side that records the plugin's requests, and a plugin side that records the
// router's events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_bmsg.h"

namespace srtest {

inline ZPXMessage new_message() { return ZPXMessage(2, 1, ZPX_TYPE_BINARY, 0, 0, 0, 1, 1); }

/// A received copy of the message, finalized as the transport would.
inline std::unique_ptr<ZPXReceivedMessage> receive(ZPXMessage& message) {
  message.finalize(2);
  int32_t h = 0;
  int32_t b = 0;
  const uint8_t* packet = message.getPacket(&h, &b);
  return std::make_unique<ZPXReceivedMessage>(packet, h, b);
}

/// The tag map of a peer numbered like this side.
inline std::vector<int32_t> identity_map() {
  std::vector<int32_t> map(SR_TAG_COUNT);
  for (int32_t i = 0; i < SR_TAG_COUNT; ++i) map[i] = i;
  return map;
}

/// Adds shift to the tag of every field of the body between begin and end (records
/// included), as a peer whose tag list holds shift more names in front would have tagged it.
inline void shift_tags(uint8_t* packet, int64_t begin, int64_t end, int32_t shift) {
  int64_t at = begin;
  while (at + 4 <= end) {
    uint32_t word;
    std::memcpy(&word, packet + at, 4);
    if (word == 0) return;
    const uint32_t code = word & 0xff;
    const int32_t tag = zpx_tag_of(word);
    word = static_cast<uint32_t>((tag + shift) << 8) | code;
    std::memcpy(packet + at, &word, 4);
    at += 4;
    int64_t size = code & 0xf;
    if (size == 0) {
      uint32_t length;
      std::memcpy(&length, packet + at, 4);
      size = length;
      at += 4;
      if ((code & 0xf0) == ZPX_CODE_RECORD) shift_tags(packet, at, at + size, shift);
    }
    at = (at + size + 3) & ~int64_t{3};
  }
}

/// A received copy of the message as that peer would have sent it.
inline std::unique_ptr<ZPXReceivedMessage> receive_shifted(ZPXMessage& message, int32_t shift) {
  message.finalize(2);
  int32_t h = 0;
  int32_t b = 0;
  uint8_t* packet = message.getPacket(&h, &b);
  shift_tags(packet, h, int64_t{h} + b, shift);
  return std::make_unique<ZPXReceivedMessage>(packet, h, b);
}

/// The tag map of that peer.
inline std::vector<int32_t> shifted_map(int32_t shift) {
  std::vector<int32_t> map(SR_TAG_COUNT);
  for (int32_t i = 0; i < SR_TAG_COUNT; ++i) map[i] = i + shift;
  return map;
}

/// Keeps every finished line.
class LineLog : public ZPXLog {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

/// A copy of a text released with the release hook; "<null>" for null.
inline std::string taken(char* text) {
  std::string copy = text == nullptr ? "<null>" : text;
  gen_free_hook(text);
  return copy;
}

/// A text field's value as a string; "<null>" for null.
inline std::string text_of(const char* text) { return text == nullptr ? "<null>" : text; }

/// The router's side of an in-process connection: records each request's name and the
/// trace of its fields, and answers the calls with what answer writes.
class TestRouter : public ZPXSpecClass {
 public:
  TestRouter() : ZPXSpecClass(kServiceRouterRouterSide) {}
  int32_t defaultLocalRN() override { return 1; }
  int32_t defaultRemoteRN() override { return 2; }
  void handleBinary(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) override {
    const SRReceived values(this, message, kServiceRouterRequestTable[id].name,
                            kServiceRouterRequestShapes[id], getReceiveLogName(id), getTagMap());
    requests.push_back(kServiceRouterRequestTable[id].name);
    LineLog fields;
    fields.logStart(nullptr);
    const SRShape& shape = kServiceRouterRequestShapes[id];
    sr_print_fields(&fields, shape.fields, shape.requestCount, &values[0]);
    fields.logEnd(nullptr);
    std::string line = fields.lines.empty() ? "" : fields.lines.back();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    traces.push_back(line);
    if (answer && reply != nullptr) answer(id, values, reply);
    if (onRequest) onRequest(id);
  }
  void sendEvent(int32_t index, std::initializer_list<SRArg> args) {
    sr_send(this, ZPX_FLAG_ONEWAY, kServiceRouterEventShapes[index], index, args, false, nullptr,
            nullptr);
  }

  std::vector<std::string> requests;
  std::vector<std::string> traces;
  std::function<void(int32_t, const SRReceived&, ZPXMessage*)> answer;
  std::function<void(int32_t)> onRequest;

 protected:
  ~TestRouter() override = default;
};

/// Counts the proxy's shutdown notices.
class CountingShutdown : public SRProxyShutdownListener {
 public:
  void proxyShutdown(ServiceRouter_Proxy*) override { ++calls; }
  int calls = 0;
};

}  // namespace srtest
