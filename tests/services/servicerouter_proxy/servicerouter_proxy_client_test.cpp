// The router proxy on its own and against a scripted router over an in-process pair: its
// state before a connection, the connection sequence's failures, the negotiation's requests,
// routing numbers, named values, started plugins and the forwarding trace log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "servicerouter_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client_testing.h"
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"
#include "shared/indgen_testing.h"
#include "shared/indgensys.h"
#include "support/capture.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using Access = ServiceRouterProxyTestAccess;
using srtest::CountingShutdown;
using srtest::TestRouter;

// Declines every connection by returning null, so a test can use a factory's name and registration
// without a server object. The constructor without a proxy passes false for registration and
// leaves the process-wide list alone; the other hands the factory to the given proxy.
class NoService : public ServiceFactory {
 public:
  explicit NoService(const char* name) : ServiceFactory(name, -1, false) {}
  NoService(ServiceRouter_Proxy* proxy, const char* name) : ServiceFactory(proxy, name, -1) {}
  ZPXSpecClass* createService(ZPXTransport*, int32_t, int32_t) override { return nullptr; }
};

// Copies the captured texts in order, so a test can count back from the end when earlier messages
// may vary.
std::vector<std::string> texts_of(const ktxtest::MessageCapture& messages) {
  std::vector<std::string> texts;
  for (const ktxtest::CapturedMessage& m : messages.messages()) texts.push_back(m.text);
  return texts;
}

// With no router to ask, requestShutdown tells the listener at once and drops it, which is why the
// removal afterwards finds nothing. Environment settings wait in the proxy, and a later value for
// the same name replaces the earlier one: "A" ends as "2".
TEST(ProxyAlone, BeforeAnyConnection) {
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  EXPECT_TRUE(proxy->isAlive());
  EXPECT_FALSE(proxy->hasLiveTransport());
  CountingShutdown listener;
  proxy->addShutdownListener(&listener);
  proxy->requestShutdown(nullptr);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_FALSE(proxy->removeShutdownListener(&listener));
  proxy->setEnvironmentVariable("A", "1");
  proxy->setEnvironmentVariable("A", "2");
  EXPECT_EQ(Access::pendingEnv(*proxy, "A"), "2");
  // A connection request that arrives in this state must leave no service connection behind.
  proxy->onConnectionRequestedEvent(-1, 0, 16, 17, {}, false, 0, nullptr);
  EXPECT_EQ(proxy->numServiceConnections(), 0);
  proxy->release();
}

// EXPECT_EXIT runs the block in a child process, so the changes of directory do not reach the
// other tests. The resolver is built in the first directory and asked in the second, with the
// cache cleared in between: one that looked the directory up late would return the second path and
// the child would exit with 1.
TEST(ProxyAlone, TheCwdValueIsTheDirectoryAtConstruction) {
  const ktxtest::TempDir first;
  const ktxtest::TempDir second;
  // The working directory is reported with symbolic links resolved, so the expected path has to be
  // resolved as well.
  const std::string expected = std::filesystem::canonical(first.path()).string();
  EXPECT_EXIT(
      {
        std::filesystem::current_path(first.path());
        CwdNameValueResolver resolver;
        std::filesystem::current_path(second.path());
        gen_clearcwdcache();
        const char* value = resolver.getValue("cwd");
        std::exit(value != nullptr && expected == value ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two services wait and a block of three numbers arrives: 30 goes to first, 31 to second, and 32
// stays as a spare. A number given to a service counts as used.
TEST(ProxyAlone, RoutingNumbersGoToTheServicesInRegistrationOrder) {
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  NoService first("First");
  NoService second("Second");
  Access::awaitRN(*proxy, &first);
  Access::awaitRN(*proxy, &second);
  uint32_t rns[] = {30, 31, 32};
  proxy->onRNBlockReservedEvent({3, rns});
  EXPECT_EQ(Access::serviceOf(*proxy, 30), &first);
  EXPECT_EQ(Access::serviceOf(*proxy, 31), &second);
  EXPECT_EQ(Access::spareRNs(*proxy), (std::vector<int32_t>{32}));
  EXPECT_TRUE(proxy->usesRN(31));
  proxy->release();
}

// The first proxy is released without having been told of a shutdown and prints the line; the
// second gets notifyShutdown before its release and stays silent.
TEST(ProxyAlone, AnAbnormalShutdownIsReportedWhenAsked) {
  ServiceRouter_Proxy::setReportAbnormalShutdown(true);
  const ktxtest::StderrCapture err;
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  proxy->release();
  ServiceRouter_Proxy* told = new ServiceRouter_Proxy();
  told->notifyShutdown();
  told->release();
  // The switch is static, so it is turned off again before later tests release their proxies.
  ServiceRouter_Proxy::setReportAbnormalShutdown(false);
  const std::string text = err.text();
  EXPECT_NE(text.find(": Abnormal servicerouter proxy shutdown.\n"), std::string::npos) << text;
  // The first and last occurrence coincide when the line was printed once; a report from the
  // second proxy would move rfind further on.
  EXPECT_EQ(text.find("shutdown.\n"), text.rfind("shutdown.\n"));
}

// A log that tells when the proxy that owns it deletes it.
class WitnessLog : public ZPXLog {
 public:
  // The flag belongs to the caller and must outlive the log, whose destructor writes through the
  // pointer.
  explicit WitnessLog(bool* deleted) : _deleted(deleted) {}
  ~WitnessLog() override { *_deleted = true; }

 private:
  bool* _deleted;
};

// The proxy and the listener stay tied through the established connection after the test gives up
// its own listener reference. The static shutdown has to break that tie; the witness log, owned by
// the proxy, shows that the proxy was really destroyed.
TEST(ProxyAlone, ShutdownDestroysTheProcessProxyThatDirectListenersHold) {
  ServiceRouter_Proxy* saved = theServiceRouterProxy();
  auto* proxy = new ServiceRouter_Proxy();
  setTheServiceRouterProxy(proxy);
  bool destroyed = false;
  proxy->setLog(new WitnessLog(&destroyed));
  ZPXTransport* transport = new ZPXTransport(0x8000);
  auto* listener = new DirectConnect_ZPXSocketListener(transport, proxy, nullptr);
  transport->release();
  srtest::TestRouter* connection = new srtest::TestRouter();
  // The connection borrows the proxy's log. The log dies with the proxy while the test still holds
  // the connection, so shutdown must clear this pointer, which the null send log below confirms.
  connection->setLog(proxy->getLog());
  proxy->addEstablishedConnection(connection, false, 4, false, nullptr, listener);
  listener->release();
  ServiceRouter_Proxy::shutdown(false);
  EXPECT_EQ(theServiceRouterProxy(), nullptr);
  EXPECT_TRUE(destroyed);
  // The one reference left is the test's own, so the proxy gave back what it took.
  EXPECT_EQ(connection->getNumRefs(), 1);
  EXPECT_EQ(connection->getSendLog(), nullptr);
  connection->release();
  setTheServiceRouterProxy(saved);
}

// A bare file name is joined to the service directory; an absolute path is accepted as it stands
// when it lies below that directory, subdirectories included.
TEST(ProxyAlone, SharedObjectsOnlyFromTheServiceDirectory) {
  EXPECT_EQ(srtest::taken(servicerouter_shared_object_path("svc.so", "/opt/ktx")), "/opt/ktx/svc.so");
  EXPECT_EQ(srtest::taken(servicerouter_shared_object_path("/opt/ktx/sub/svc.so", "/opt/ktx")),
            "/opt/ktx/sub/svc.so");
  // The refused forms cover relative paths with a directory part, a path elsewhere, a ".." step, a
  // sibling that merely shares the eight leading characters "/opt/ktx", another letter case and
  // the empty name.
  for (const char* refused : {"./svc.so", "sub/svc.so", "/tmp/svc.so", "/opt/ktx/../evil.so",
                              "/opt/ktxevil/svc.so", "/opt/KTX/svc.so", ""}) {
    EXPECT_EQ(servicerouter_shared_object_path(refused, "/opt/ktx"), nullptr) << refused;
  }
}

// The connection sequence against rendezvous files in a temporary directory.
class ConnectSequence : public ::testing::Test {
 protected:
  // TMP has to change before the reset, so that the next lookup of the temporary directory yields
  // dir and not a remembered one.
  ConnectSequence() {
    env.set("TMP", dir.path());
    gen_tmpdir_reset_for_testing();
  }
  // The body runs while TMP still names the test's directory, so nothing may look the temporary
  // directory up between this reset and the destruction of env.
  ~ConnectSequence() override {
    proxy->release();
    gen_tmpdir_reset_for_testing();
  }
  // Writes the record of a running router for zone "t", the zone that connect passes. The pid is
  // the test's own and so names a live process; mode 0600 keeps the file to its owner.
  void record(int32_t port) {
    dir.write("svc_t", "Port = " + std::to_string(port) + ";\nPid = " + std::to_string(gen_getpid()) + ";\n");
    ::chmod(dir.file("svc_t").c_str(), 0600);
  }
  // parseOptions takes the count by pointer and a writable argv, so the arguments are local arrays
  // with a closing null.
  bool connect(RetryHandler* rt = nullptr) {
    int argc = 3;
    char prog[] = "prog";
    char zone[] = "-sr_zone";
    char t[] = "t";
    char* argv[] = {prog, zone, t, nullptr};
    proxy->parseOptions(&argc, argv);
    return proxy->connectOrLaunch(rt);
  }

  // Members are destroyed in reverse order, so env goes before the directory it pointed to.
  ktxtest::TempDir dir;
  ktxtest::EnvGuard env;
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  ktxtest::MessageCapture messages;
};

// Without a record the sequence goes on to a launch, and the last two messages show the attempt
// and its failure.
TEST_F(ConnectSequence, NoRecordedRouter) {
  EXPECT_FALSE(connect());
  const std::vector<std::string> texts = texts_of(messages);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "A non-IDE application attempts to launch svc_router");
  EXPECT_EQ(texts.back(), "Unable to launch service router.\n");
  // Taking the lock afterwards shows that the failed sequence let go of it; a lock left held would
  // stand in the way of the next attempt.
  RouterFilesLock lock;
  EXPECT_TRUE(lockRouterFiles(&lock, "t", "p", nullptr));
  unlockRouterFiles(&lock);
}

TEST_F(ConnectSequence, NothingListensOnTheRecordedPort) {
  ZPXError error;
  int32_t port = 0;
  const int32_t socket = ZPXTransport::getListenSocket(&port, &error, true);
  ASSERT_GE(socket, 0);
  // Port 0 let the system choose a number; closing the socket leaves a port that was just free,
  // with nobody listening on it.
  ZPXTransport::closeListenSocket(socket, nullptr);
  record(port);
  EXPECT_FALSE(connect());
  EXPECT_EQ(texts_of(messages).back(), "Unable to connect to a running or launch a new servicerouter.\n");
}

// The socket listens but nothing accepts or answers, so a connect can succeed while the
// negotiation gets no reply. The handler's limit of 300 ends that wait.
TEST_F(ConnectSequence, ARouterThatNeverAnswersIsReplacedWhenLaunchingIsAllowed) {
  ZPXError error;
  int32_t port = 0;
  const int32_t socket = ZPXTransport::getListenSocket(&port, &error, true);
  ASSERT_GE(socket, 0);
  record(port);
  TimeoutZPXRetryHandler bounded(nullptr, 300);
  EXPECT_FALSE(connect(&bounded));
  ZPXTransport::closeListenSocket(socket, nullptr);
  const std::vector<std::string> texts = texts_of(messages);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "Unable to connect to existing service router, attempting to start our own...\n");
  EXPECT_EQ(texts.back(), "Unable to launch new servicerouter.\n");
  // The silent router's record must be gone, or the next client would find the same port again.
  EXPECT_FALSE(std::filesystem::exists(dir.file("svc_t")));
}

// One option asks for the launching router and the other for a new one; the first wins, with a
// message. The whole list is compared, so a launch attempt, which reports itself in the tests
// above, would fail here.
TEST_F(ConnectSequence, LaunchedByARouterWithANewRouterAsked) {
  int argc = 4;
  char prog[] = "prog";
  char connect_option[] = "-connect_servicerouter";
  char port[] = "1";
  char fresh[] = "-sr_new";
  char* argv[] = {prog, connect_option, port, fresh, nullptr};
  proxy->parseOptions(&argc, argv);
  Access::setMayLaunch(*proxy, false);
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_EQ(texts_of(messages), (std::vector<std::string>{
                                    "Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n"}));
}

// A proxy on an in-process pair with a scripted router that has already announced itself
// and the plugin id 5.
class ScriptedRouter : public ::testing::Test {
 protected:
  // No thread runs the router. Its negotiation and plugin id are sent before the proxy starts, so
  // the proxy's waits during start find them already queued. Clearing the factory list first keeps
  // other registrations out of the announced services.
  void SetUp() override {
    service_factories_reset_for_testing();
    ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, true));
    // Every wait of either side is bounded.
    proxy->setRetryHandler(new TimeoutZPXRetryHandler(a, 10000));
    router->setRetryHandler(new TimeoutZPXRetryHandler(b, 10000));
    // The router's local number is 1 and its remote number 2; the proxy sees the same pair the
    // other way round.
    router->setTransport(b, 1, 2, 0);
    router->skipNegotiate(nullptr);
    ZPXError error;
    router->sendNegotiate(false, nullptr, &error);
    router->sendEvent(SR_EV_PluginId, {5});
  }
  // The transport a is not released here because start hands it to the proxy. The count of zero
  // fails the test if a reference to either end was left behind.
  void TearDown() override {
    proxy->release();
    router->release();
    b->release();
    EXPECT_EQ(ZPXTransport::liveTransportCount(), 0);
  }
  bool start(bool persistent) { return proxy->startupOnTransport(persistent, a, nullptr); }

  ZPXTransport* a = new ZPXTransport(0x8000);
  ZPXTransport* b = new ZPXTransport(0x8000);
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  TestRouter* router = new TestRouter();
};

// The recorded order is part of the check: environment first, then working directory, service list
// and persistence, and the traces are read by the same positions.
TEST_F(ScriptedRouter, NegotiationAnnouncesThePluginsState) {
  NoService service("Svc");
  proxy->setEnvironmentVariable("KEY", "v");
  proxy->addService(&service, nullptr);
  ASSERT_TRUE(start(false));
  EXPECT_EQ(proxy->getPluginId(), 5);
  a->serviceOnce(0);
  b->serviceOnce(0);
  EXPECT_EQ(router->requests, (std::vector<std::string>{"SetEnvironmentVariable", "SetWorkingDir",
                                                        "RegisterServiceList", "PersistentService"}));
  // The trace masks the value: "v" appears as "***".
  EXPECT_EQ(router->traces[0], R"(variable:"KEY", value:"***")");
  EXPECT_EQ(router->traces[1], std::string("working_dir:\"") + gen_getcwd() + "\"");
  EXPECT_EQ(router->traces[2], R"(name_list:{count:0x1 data:"Svc", })");
  EXPECT_EQ(router->traces[3], "persistent:0x0");
}

// A factory handed over before the start and one handed over after it each go out in a request of
// their own, hence two lists of count 0x1 and not one of two. Neither may touch the process-wide
// list or the process's proxy.
TEST_F(ScriptedRouter, AFactoryHandedToTheProxyIsAnnouncedByIt) {
  ServiceRouter_Proxy* global = theServiceRouterProxy();
  const ServiceFactoryList* list = ServiceFactoryList::instance();
  // The list may not exist yet, so a missing one counts as size 0 both here and in the comparison
  // at the end.
  const int32_t registered = list != nullptr ? list->size() : 0;
  const NoService early(proxy, "Early");
  ASSERT_TRUE(start(true));
  const NoService late(proxy, "Late");
  a->serviceOnce(0);
  b->serviceOnce(0);
  std::vector<std::string> announced;
  for (size_t i = 0; i < router->requests.size(); ++i) {
    if (router->requests[i] == "RegisterServiceList") announced.push_back(router->traces[i]);
  }
  EXPECT_EQ(announced, (std::vector<std::string>{R"(name_list:{count:0x1 data:"Early", })",
                                                 R"(name_list:{count:0x1 data:"Late", })"}));
  EXPECT_EQ(theServiceRouterProxy(), global);
  EXPECT_EQ(ServiceFactoryList::instance(), list);
  EXPECT_EQ(list != nullptr ? list->size() : 0, registered);
  // A null proxy is accepted: the factory is still built and keeps its name.
  const NoService nowhere(nullptr, "Nowhere");
  EXPECT_STREQ(nowhere.getName(), "Nowhere");
}

// Here 9 is the plugin that asks and 5 this proxy's own id. An unknown name is answered too, with
// an empty value. The negotiation's requests come first in the record, so the two answers are read
// from its end.
TEST_F(ScriptedRouter, NamedValuesAreAnsweredFromTheResolvers) {
  ASSERT_TRUE(start(true));
  proxy->onForwardedRequestValueOfNameOnPlugin(9, 5, "cwd");
  proxy->onForwardedRequestValueOfNameOnPlugin(9, 5, "unknown");
  b->serviceOnce(0);
  ASSERT_GE(router->traces.size(), 2u);
  const size_t n = router->traces.size();
  EXPECT_EQ(router->traces[n - 2], std::string("requesting_plugin_id:0x9, plugin_id:0x5, name:\"cwd\", value:\"") +
                                       gen_getcwd() + "\"");
  EXPECT_EQ(router->traces[n - 1], R"(requesting_plugin_id:0x9, plugin_id:0x5, name:"unknown", value:"")");
}

// Six arguments under cookie 3 are refused and reported; seven under cookie 4 start this test
// binary in a child role. The started one sends no StartPluginEvent here, so the answers hold the
// refusal alone.
TEST_F(ScriptedRouter, StartedPluginsAndTheEnvironmentAroundThem) {
  ASSERT_TRUE(start(true));
  ktxtest::EnvGuard env;
  env.set("KTX_ROUTER_TEST_VALUE", "original");
  const ktxtest::ChildRoleEnv role("exit:0", "");
  const std::string self = ktxtest::self_executable();
  std::vector<std::string> args = {self, "--gtest_filter=ProcessChild.Role", "a", "b", "c", "d", "e"};
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  char name[] = "KTX_ROUTER_TEST_VALUE";
  char first[] = "1";
  char second[] = "2";
  // Names and values alternate: four entries are two settings of one variable. The restore has to
  // end at "original"; saving the value anew at the second setting and putting that back last
  // would leave "1".
  char* envs[] = {name, first, name, second};
  proxy->onStartPlugin({6, argv.data()}, 3, nullptr, {4, envs});
  proxy->onStartPlugin({7, argv.data()}, 4, nullptr, {4, envs});
  EXPECT_STREQ(gen_getenv("KTX_ROUTER_TEST_VALUE", nullptr), "original");
  OwnedList<int32_t> pids;
  proxy->getLaunchedPluginPids(&pids);
  EXPECT_EQ(pids.count(), 1);
  b->serviceOnce(0);
  std::vector<std::string> answers;
  for (size_t i = 0; i < router->requests.size(); ++i) {
    if (router->requests[i] == "StartPluginEvent") answers.push_back(router->traces[i]);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"(cookie:0x3, success:0x0, error_message:"Invalid arguments specified when attempting to launch plugin.")"}));
  proxy->setWaitForChildren(true);
}

TEST_F(ScriptedRouter, TraceLinesGoToTheRouterThroughTheLatestLog) {
  proxy->onStartLogging(false);
  ASSERT_TRUE(start(true));
  // The endpoint holds the first log; the second replaces it there before it goes.
  proxy->onStartLogging(true);
  proxy->send_ReleaseRN(40, false, nullptr, nullptr);
  b->serviceOnce(0);
  std::string release_line;
  for (size_t i = 0; i < router->requests.size(); ++i) {
    if (router->requests[i] != "LogMessageEvent") continue;
    // Sending a trace line must not be traced itself, or each line would produce another without
    // end.
    EXPECT_EQ(router->traces[i].find("SEND: LogMessageEvent"), std::string::npos) << router->traces[i];
    // The routing number 40 passed above is printed as 0x28.
    if (router->traces[i].find("SEND: ReleaseRN: rn:0x28") != std::string::npos) {
      release_line = router->traces[i];
    }
  }
  // The prefix carries the proxy's local and remote numbers, 2 and 1. If no line matched,
  // release_line is empty and this check fails.
  EXPECT_NE(release_line.find(": ServiceRouter(2,1): "), std::string::npos) << release_line;
}

}  // namespace
