// A proxy negotiated (plugin id 5) with a scripted router over a waking in-process pair:
// the router records every request and answers the calls through answer, and each wait of
// either side is bounded. Besides: the process-wide proxy for a scope, and argument vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "servicerouter_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"

namespace srtest {

/// A bounded wait on one side of the pair that also lets the other side serve, so that a
/// router answers while the proxy waits.
class PairRetryHandler : public TimeoutZPXRetryHandler {
 public:
  PairRetryHandler(ZPXTransport* own, ZPXTransport* peer, int32_t ms)
      : TimeoutZPXRetryHandler(own, ms), _peer(peer) {}
  void waitOnce() override {
    TimeoutZPXRetryHandler::waitOnce();
    _peer->serviceOnce(0);
  }

 private:
  ZPXTransport* _peer;
};

class RouterPair : public ::testing::Test {
 protected:
  static constexpr int32_t kPluginId = 5;

  void SetUp() override {
    service_factories_reset_for_testing();
    ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, true));
    proxy->setRetryHandler(new PairRetryHandler(a, b, 10000));
    router->setRetryHandler(new TimeoutZPXRetryHandler(b, 10000));
    router->setTransport(b, 1, 2, 0);
    router->skipNegotiate(nullptr);
    ZPXError error;
    router->sendNegotiate(false, nullptr, &error);
    router->sendEvent(SR_EV_PluginId, {kPluginId});
    ASSERT_TRUE(proxy->startupOnTransport(true, a, nullptr));
    pump();
    router->requests.clear();
    router->traces.clear();
  }
  void TearDown() override {
    proxy->release();
    router->release();
    b->release();
    EXPECT_EQ(ZPXTransport::liveTransportCount(), 0);
  }

  /// Writes out and delivers what either side queued.
  void pump() {
    a->serviceOnce(0);
    b->serviceOnce(0);
  }
  /// The traces of the requests named name, in arrival order.
  std::vector<std::string> traces_of(const std::string& name) const {
    std::vector<std::string> found;
    for (size_t i = 0; i < router->requests.size(); ++i) {
      if (router->requests[i] == name) found.push_back(router->traces[i]);
    }
    return found;
  }
  /// Answers the call id with the reply values fill writes; other calls get cleared replies.
  void answer(int32_t id, std::function<void(const SRReceived&, SRValue*)> fill) {
    router->answer = [id, fill](int32_t asked, const SRReceived& request, ZPXMessage* reply) {
      SRValue values[kSRMaxFields];
      if (asked == id) fill(request, values);
      const SRShape& shape = kServiceRouterRequestShapes[asked];
      sr_encode_fields(reply, shape.fields + shape.requestCount, shape.replyCount, values);
    };
  }
  ZPXTransport* a = new ZPXTransport(0x8000);
  ZPXTransport* b = new ZPXTransport(0x8000);
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  TestRouter* router = new TestRouter();
};

/// An argument vector of the caller's words, which option parsing may rewrite.
class Args {
 public:
  explicit Args(std::vector<std::string> words) : _words(std::move(words)) {
    for (std::string& w : _words) _argv.push_back(w.data());
    _argv.push_back(nullptr);
    argc = static_cast<int>(_words.size());
  }
  char** argv() { return _argv.data(); }
  int argc;

 private:
  std::vector<std::string> _words;
  std::vector<char*> _argv;
};

/// Makes proxy the process-wide proxy for the object's life.
class GlobalProxyScope {
 public:
  explicit GlobalProxyScope(ServiceRouter_Proxy* proxy) : _saved(theServiceRouterProxy()) {
    setTheServiceRouterProxy(proxy);
  }
  ~GlobalProxyScope() { setTheServiceRouterProxy(_saved); }
  GlobalProxyScope(const GlobalProxyScope&) = delete;
  GlobalProxyScope& operator=(const GlobalProxyScope&) = delete;

 private:
  ServiceRouter_Proxy* _saved;
};

}  // namespace srtest
