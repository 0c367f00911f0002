// svc_router as a child of the test, in zone "rt" with its files in the test's temporary
// directory, and plugins of the test's own process that find it there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_clock.h"
#include "servicerouter_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"
#include "shared/indgen_testing.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace rttest {

inline constexpr int32_t kWaitMs = 10000;
inline constexpr const char* kZone = "rt";

/// One svc_router child; it is ended when the object goes.
class RouterChild {
 public:
  RouterChild(const std::string& tmp, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {KTX_SVC_ROUTER_PATH, "-sr_zone", kZone};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    _command = new UTCommand(argv.data(), static_cast<int>(argv.size()));
    _command->setEnv("TMP", tmp.c_str());
    _command->setWorkingDirectory(tmp.c_str());
    _command->setCollectStdout(true);
    _command->setCollectStderr(true);
    if (!_command->start()) return;
    const std::string line = srtest::taken(_command->readStdoutLine(kWaitMs));
    const std::string prefix = "svc_router: listening on port ";
    if (line.rfind(prefix, 0) == 0) port = std::stoi(line.substr(prefix.size()));
  }
  ~RouterChild() {
    _command->kill();
    _command->waitForExit(kWaitMs);
    delete _command;
  }
  RouterChild(const RouterChild&) = delete;
  RouterChild& operator=(const RouterChild&) = delete;

  /// What the router wrote to its standard error stream so far.
  std::string errors() {
    _command->drainOutput();
    int32_t length = 0;
    return srtest::taken(_command->copyStderr(&length));
  }
  /// True once the standard error stream holds text, within ms.
  bool awaitError(const std::string& text, int ms = kWaitMs) {
    const uint64_t end = plat::monotonic_ms() + static_cast<uint64_t>(ms);
    while (errors().find(text) == std::string::npos) {
      if (plat::monotonic_ms() >= end) return false;
      _command->waitStep(20);
    }
    return true;
  }
  /// True once the router ended, within a bounded wait.
  bool awaitExit() {
    for (int i = 0; i < kWaitMs / 20 && _command->isExecuting(); ++i) _command->pump(20);
    return !_command->isExecuting();
  }
  int32_t pid() const { return _command->getPid(true); }
  UTCommand& command() { return *_command; }

  /// The announced port; 0 when the router did not start.
  int port = 0;

 private:
  UTCommand* _command;
};

/// A temporary directory as TMP of the test and its routers, a router, and plugins.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_factories_reset_for_testing();
    env.set("TMP", dir.path());
    gen_tmpdir_reset_for_testing();
  }
  void TearDown() override {
    for (ServiceRouter_Proxy* proxy : proxies) proxy->release();
    if (HasFailure() && router != nullptr) std::printf("svc_router said:\n%s\n", router->errors().c_str());
    delete router;
    gen_tmpdir_reset_for_testing();
  }
  /// Starts the router with extra options.
  void startRouter(std::vector<std::string> extra = {}) {
    router = new RouterChild(dir.path(), std::move(extra));
    ASSERT_NE(router->port, 0) << router->errors();
  }
  /// A plugin connected to the router through the zone's rendezvous file.
  ServiceRouter_Proxy* plugin() {
    auto* proxy = new ServiceRouter_Proxy();
    proxies.push_back(proxy);
    std::string options[] = {"prog", "-sr_zone", kZone};
    char* argv[] = {options[0].data(), options[1].data(), options[2].data(), nullptr};
    int argc = 3;
    proxy->parseOptions(&argc, argv);
    EXPECT_TRUE(proxy->connectOrLaunch(&rt));
    return proxy;
  }
  /// True once the plugin's router connection is gone, within a bounded wait.
  bool awaitGone(ServiceRouter_Proxy* proxy) {
    for (int i = 0; i < 500 && proxy->isAlive(); ++i) rt.waitOnce();
    return !proxy->isAlive();
  }

  ktxtest::TempDir dir;
  ktxtest::EnvGuard env;
  RouterChild* router = nullptr;
  std::vector<ServiceRouter_Proxy*> proxies;
  IdleNotifierRetryHandler rt{1000000 + kWaitMs, 20, IdleNotifier::getGlobalNotifier()};
};

}  // namespace rttest
