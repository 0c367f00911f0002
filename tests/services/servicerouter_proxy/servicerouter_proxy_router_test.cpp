// The router client against svc_router, started as a child on a free port with its
// rendezvous file in a private temporary directory: connecting, services of one plugin used
// by another over routed connections, plugin launches, named values, disconnects, and the
// router going away while a client waits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "servicerouter_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_eventloop.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"
#include "shared/indgen_testing.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// Set in the router's environment alone, not in the test's own. ProcessChild.RouterPlugin skips
// itself when it is unset, so an ordinary run of this test binary does not try to act as a
// launched plugin.
constexpr const char* kPluginVariable = "KTX_ROUTER_TEST_PLUGIN";
constexpr int32_t kWaitMs = 10000;

// ---- A small text interface whose server echoes its request ----

constexpr ZPXMessageEntry kEchoTable[] = {{"echo", "text:%str% | text:%str% ", 0, 0x11}};
// Server and client share kEchoTable but put it in different slots: the server lists it as the
// table it handles, the client as the one it calls. A change to the entry therefore reaches both
// sides at once.
constexpr ZPXInterface kEchoServer = {"Echo", "server", "1", 0, kEchoTable, 1, nullptr, 0, nullptr, 0};
constexpr ZPXInterface kEchoClient = {"Echo", "client", "1", 0, nullptr, 0, kEchoTable, 1, nullptr, 0};

class EchoServer : public ZPXSpecClass {
 public:
  EchoServer() : ZPXSpecClass(kEchoServer) {}
  int32_t defaultLocalRN() override { return 0; }
  int32_t defaultRemoteRN() override { return 0; }
  // The first word of the body is the message name, "echo", and has to be consumed before the
  // named string can be read. When reply is null nothing is read or answered.
  void handleAscii(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t) override {
    int32_t length = 0;
    message->asciiNextWord(&length);
    if (reply != nullptr) reply->asciiPutStr("text", srtest::taken(message->asciiGetStr("text")).c_str());
  }

 protected:
  // Protected so that code outside cannot delete the object or put it on the stack; its life ends
  // through release().
  ~EchoServer() override = default;
};

class EchoClient : public ZPXSpecClass {
 public:
  EchoClient() : ZPXSpecClass(kEchoClient) {}
  int32_t defaultLocalRN() override { return 0; }
  int32_t defaultRemoteRN() override { return 0; }
  // Walks one call through the bracket: accepted, createMessage, transmit, done, awaitReply. Each
  // way to fail returns its own text ("refused: ", "not sent", "no reply: ") instead of the echo,
  // so a failed comparison in a test shows which step went wrong. The body must begin with the
  // bare word, because EchoServer::handleAscii skips one word before it looks for "text".
  std::string echo(const char* text, RetryHandler* rt) {
    ZPXError status;
    ZPXSendBracket bracket(this, 0, true, rt, &status);
    if (!bracket.accepted()) return std::string("refused: ") + status.message;
    ZPXMessage* message = bracket.createMessage(ZPX_TYPE_TEXT, ZPX_FLAG_CALL);
    message->asciiPutBareWord("echo");
    message->asciiPutStr("text", text);
    const int32_t sequence = bracket.transmit(message);
    if (!bracket.done(sequence)) return "not sent";
    ZPXReceivedMessage* reply = bracket.awaitReply(sequence);
    if (reply == nullptr) return std::string("no reply: ") + status.message;
    // The text is copied out before the reply, which belongs to the caller, is deleted.
    std::string answer = srtest::taken(reply->asciiGetStr("text"));
    delete reply;
    return answer;
  }

 protected:
  ~EchoClient() override = default;
};

// Serves "Echo"; remembers the server objects it made and the connections made ready.
class EchoFactory : public ServiceFactory {
 public:
  explicit EchoFactory(const char* name = "Echo") : ServiceFactory(name, -1, false) {}
  ~EchoFactory() override {
    for (ZPXSpecClass* server : servers) server->release();
  }
  // Runs onCreate before any server exists, which lets a test interfere in the middle of a
  // connection request. The extra reference taken here belongs to the servers list and is given
  // back in the destructor, so a test can still inspect a server after its connection has ended.
  ZPXSpecClass* createService(ZPXTransport* transport, int32_t localRN, int32_t remoteRN) override {
    if (onCreate) onCreate();
    auto* server = new EchoServer();
    server->setTransport(transport, localRN, remoteRN, 0);
    server->addRef();
    servers.push_back(server);
    return server;
  }
  void connectionReady(ZPXSpecClass*) override { ++ready; }

  std::vector<ZPXSpecClass*> servers;
  int ready = 0;
  std::function<void()> onCreate;
};

// ---- The router and its plugins ----

class RouterProcess : public ::testing::Test {
 protected:
  // TMP is changed before the temporary directory is reset, and the router gets the same value,
  // because both processes must look in one directory to share the rendezvous file. The router is
  // created before the first assertion, so TearDown, which also runs after a failed SetUp, has an
  // object to work with.
  void SetUp() override {
    service_factories_reset_for_testing();
    env.set("TMP", dir.path());
    gen_tmpdir_reset_for_testing();
    char* argv[] = {const_cast<char*>(KTX_SVC_ROUTER_PATH), const_cast<char*>("-sr_zone"),
                    const_cast<char*>("it")};
    router = new UTCommand(argv, 3);
    router->setEnv("TMP", dir.path().c_str());
    router->setEnv(kPluginVariable, "1");
    router->setWorkingDirectory(dir.path().c_str());
    router->setCollectStdout(true);
    router->setCollectStderr(true);
    ASSERT_TRUE(router->start());
    // Waiting for this line also holds the test back until the router is listening. The rfind at
    // position 0 is a starts-with check, and an empty line fails it. From "svc_router: listening
    // on port 5123" the rest after the prefix, "5123", becomes the port.
    const std::string line = srtest::taken(router->readStdoutLine(kWaitMs));
    const std::string prefix = "svc_router: listening on port ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port = std::stoi(line.substr(prefix.size()));
  }
  // Releases the proxies while the router still runs, then kills it and waits for its exit before
  // its collected stderr is read. That output is printed just for failed tests.
  void TearDown() override {
    for (ServiceRouter_Proxy* proxy : proxies) proxy->release();
    router->kill();
    router->waitForExit(kWaitMs);
    if (HasFailure()) {
      int32_t length = 0;
      std::printf("svc_router said:\n%s\n", srtest::taken(router->copyStderr(&length)).c_str());
    }
    delete router;
    gen_tmpdir_reset_for_testing();
  }

  /// A plugin that finds the router through the zone's rendezvous file, or with options.
  ServiceRouter_Proxy* plugin(std::vector<std::string> options = {"-sr_zone", "it"}) {
    // The argv entries point into the strings of options, so "prog" has to be inserted as the
    // program name before any pointer is taken. With the default options argc is 3; the closing
    // null is not counted. The proxy goes into proxies, which TearDown releases, so tests must not
    // release it themselves.
    auto* proxy = new ServiceRouter_Proxy();
    options.insert(options.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(options.size());
    proxy->parseOptions(&argc, argv.data());
    proxies.push_back(proxy);
    return proxy;
  }
  /// A plugin offering factory's service and another one, both connected.
  void provider_and_user(ServiceFactory* factory, ServiceRouter_Proxy** provider,
                         ServiceRouter_Proxy** user) {
    *provider = plugin();
    *user = plugin();
    // A failed ASSERT leaves this helper but not the test that called it, which is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE. Both proxies live in this one process.
    ASSERT_TRUE((*provider)->addService(factory, &rt));
    ASSERT_TRUE((*provider)->connectOrLaunch(&rt));
    ASSERT_TRUE((*user)->connectOrLaunch(&rt));
  }
  /// Steps the process's event loop until done holds; done's last value.
  template <typename Done>
  bool settle(Done done) {
    // Gives up after 500 steps, so a condition that never comes true fails the test instead of
    // hanging it. The check after the loop counts a condition that was met by the last step.
    for (int i = 0; i < 500 && !done(); ++i) rt.waitOnce();
    return done();
  }

  ktxtest::TempDir dir;
  ktxtest::EnvGuard env;
  UTCommand* router = nullptr;
  int port = 0;
  std::vector<ServiceRouter_Proxy*> proxies;
  IdleNotifierRetryHandler rt{1000000 + kWaitMs, 20, IdleNotifier::getGlobalNotifier()};
};

TEST_F(RouterProcess, PluginsFindTheRouterThroughTheRendezvousFile) {
  ServiceRouter_Proxy* a = plugin();
  ServiceRouter_Proxy* b = plugin();
  ASSERT_TRUE(a->connectOrLaunch(&rt));
  ASSERT_TRUE(b->connectOrLaunch(&rt));
  EXPECT_GE(a->getPluginId(), 1);
  EXPECT_NE(a->getPluginId(), b->getPluginId());
  EXPECT_TRUE(a->isAlive());
  int32_t total = 0;
  EXPECT_EQ(a->numPersistentServices(&rt, &total), 0);
  EXPECT_EQ(total, 2);
  ConnectedPluginInfoList list;
  ASSERT_TRUE(a->getConnectedPluginInfo(&rt, &list));
  ASSERT_EQ(list.count, 2);
  // Both proxies belong to the test process, so whichever of them is listed first has this pid.
  EXPECT_EQ(list.data[0]._pid, gen_getpid());
}

TEST_F(RouterProcess, APluginStartedWithTheRoutersPortConnectsThere) {
  // No zone is given here; the port read from the router's first output line is what leads the
  // plugin to it.
  ServiceRouter_Proxy* a = plugin({"-connect_servicerouter", std::to_string(port)});
  ASSERT_TRUE(a->connectOrLaunch(&rt));
  const char* host = nullptr;
  int32_t where = 0;
  ASSERT_TRUE(a->getServiceRouterLocation(&host, &where, &rt));
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(where, port);
}

TEST_F(RouterProcess, OnePluginUsesAnotherPluginsServiceUntilItDrops) {
  EchoFactory echo;
  ServiceRouter_Proxy* provider = nullptr;
  ServiceRouter_Proxy* user = nullptr;
  ASSERT_NO_FATAL_FAILURE(provider_and_user(&echo, &provider, &user));
  EXPECT_EQ(user->getPluginIdForService("Echo", nullptr, &rt, false, nullptr), provider->getPluginId());

  EchoClient* client = new EchoClient();
  bool found = false;
  bool accepted = false;
  char* error = nullptr;
  ASSERT_TRUE(user->requestServiceConnection("Echo", client, &found, &accepted, &rt, nullptr, false,
                                             false, false, false, &error))
      << srtest::taken(error);
  EXPECT_TRUE(found && accepted);
  EXPECT_EQ(client->echo("hello", &rt), "hello");
  // The provider learns that the connection is ready through its own events, so the count is
  // waited for and not checked at once.
  ASSERT_TRUE(settle([&] { return echo.ready == 1; }));
  EXPECT_EQ(provider->numAcceptedConnections(), 1);
  EXPECT_EQ(provider->getPluginIdOfConnection(echo.servers[0]), user->getPluginId());

  ASSERT_TRUE(user->closeConnection(client, &rt, false));
  // Closing happens on the user's side, and the provider notices it when its events are stepped.
  // The server looked at next is still valid because the factory holds a reference to it.
  EXPECT_TRUE(settle([&] { return provider->numServiceConnections() == 0; }));
  EXPECT_TRUE(echo.servers[0]->isConnectionDown());
  EXPECT_EQ(provider->numAcceptedConnections(), 0);
  client->release();
}

TEST_F(RouterProcess, ADirectConnectionBypassesTheRouter) {
  EchoFactory echo;
  ServiceRouter_Proxy* provider = nullptr;
  ServiceRouter_Proxy* user = nullptr;
  ASSERT_NO_FATAL_FAILURE(provider_and_user(&echo, &provider, &user));
  EchoClient* client = new EchoClient();
  char* error = nullptr;
  ASSERT_TRUE(user->requestServiceConnection("Echo", client, nullptr, nullptr, &rt, nullptr, false,
                                             false, false, true, &error))
      << srtest::taken(error);
  // The last flag of the request asked for a direct connection, so the client must not share the
  // user's link to the router. The qualified call picks the base class's getTransport, whatever
  // the proxy itself declares under that name.
  EXPECT_NE(client->getTransport(), user->ZPXSpecClass::getTransport());
  EXPECT_EQ(client->echo("direct", &rt), "direct");
  ASSERT_TRUE(user->closeConnection(client, &rt, false));
  EXPECT_TRUE(settle([&] { return provider->numServiceConnections() == 0; }));
  client->release();
}

TEST_F(RouterProcess, AnUnknownServiceIsNotFound) {
  ServiceRouter_Proxy* user = plugin();
  ASSERT_TRUE(user->connectOrLaunch(&rt));
  EchoClient* client = new EchoClient();
  // Starts as true so that the later check proves the call wrote false.
  bool found = true;
  char* error = nullptr;
  EXPECT_FALSE(user->requestServiceConnection("Nope", client, &found, nullptr, &rt, nullptr, false,
                                              false, false, false, &error));
  EXPECT_FALSE(found);
  EXPECT_EQ(srtest::taken(error), "Service Nope not found.");
  client->release();
}

TEST_F(RouterProcess, TheRouterLaunchesAPluginThatReportsItself) {
  ServiceRouter_Proxy* user = plugin();
  ASSERT_TRUE(user->connectOrLaunch(&rt));
  // The plugin to launch is this same test binary, filtered down to the one test that plays the
  // plugin.
  std::string self = ktxtest::self_executable();
  std::string filter = "--gtest_filter=ProcessChild.RouterPlugin";
  char* argv[] = {self.data(), filter.data()};
  char* error = nullptr;
  // Allows 3 * 10000 ms instead of the usual 10000, since the wait covers the start of a whole
  // process and its report back to the router.
  IdleNotifierRetryHandler longer(1000000 + 3 * kWaitMs, 20, IdleNotifier::getGlobalNotifier());
  const int32_t id = user->launchPlugin(argv, 2, &longer, false, &error, dir.path().c_str());
  EXPECT_GE(id, 1) << srtest::taken(error);
  EXPECT_NE(id, user->getPluginId());
}

TEST_F(RouterProcess, NamedValuesAreForwardedToTheirPlugin) {
  ServiceRouter_Proxy* a = plugin();
  ServiceRouter_Proxy* b = plugin();
  ASSERT_TRUE(a->connectOrLaunch(&rt));
  ASSERT_TRUE(b->connectOrLaunch(&rt));
  // The value comes from b, which has to answer while a is waiting in the same process. Sharing
  // that process is also why the result can be compared with this test's own working directory.
  const char* cwd = a->getPluginCwd(b->getPluginId(), &rt);
  ASSERT_NE(cwd, nullptr);
  EXPECT_STREQ(cwd, gen_getcwd());
  // An unknown name on a known plugin and a known name on an unknown plugin, 999, both give null.
  EXPECT_EQ(a->getValueOfNameOnPlugin(b->getPluginId(), "nothing", &rt), nullptr);
  EXPECT_EQ(a->getValueOfNameOnPlugin(999, "cwd", &rt), nullptr);
}

TEST_F(RouterProcess, TheRouterLetsADisconnectingPluginGo) {
  ServiceRouter_Proxy* a = plugin();
  ASSERT_TRUE(a->connectOrLaunch(&rt));
  a->requestShutdown(&rt);
  EXPECT_TRUE(settle([&] { return !a->isAlive(); }));
}

TEST_F(RouterProcess, TheRouterGoingAwayEndsAWaitWithAReason) {
  EchoFactory fatal("Fatal");
  // The user's request makes the provider create its server, and that is when the router is
  // killed: after the request has passed through it and before the connection can be completed.
  // The user is then left waiting on a dead transport.
  fatal.onCreate = [this] { router->kill(); };
  ServiceRouter_Proxy* provider = nullptr;
  ServiceRouter_Proxy* user = nullptr;
  ASSERT_NO_FATAL_FAILURE(provider_and_user(&fatal, &provider, &user));
  EchoClient* client = new EchoClient();
  char* error = nullptr;
  EXPECT_FALSE(user->requestServiceConnection("Fatal", client, nullptr, nullptr, &rt, nullptr, false,
                                              false, false, false, &error));
  EXPECT_EQ(srtest::taken(error), "Transport died while waiting for connection.");
  EXPECT_FALSE(user->isAlive());
  client->release();
}

}  // namespace

// The plugin that the router launches: it connects with the options the router gave it,
// reports its start cookie, and leaves once its event loop has nothing to wait for.
TEST(ProcessChild, RouterPlugin) {
  if (gen_getenv(kPluginVariable, nullptr) == nullptr) GTEST_SKIP() << "acts only when launched";
  // GetArgvs returns a copy of the process's command line, which includes the options the router
  // added. The copy must outlive argv, whose entries point into it.
  std::vector<std::string> args = ::testing::internal::GetArgvs();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  service_factories_reset_for_testing();
  // Bounds the start, so that a child whose router has gone does not linger.
  IdleNotifierRetryHandler bounded(1000000 + kWaitMs, 20, IdleNotifier::getGlobalNotifier());
  ASSERT_TRUE(ServiceRouter_Proxy::startup(false, &argc, argv.data(), "router_plugin", false,
                                           &bounded, true, false));
  Svc_EventLoop loop;
  loop.run();
  ServiceRouter_Proxy::shutdown(false);
}
