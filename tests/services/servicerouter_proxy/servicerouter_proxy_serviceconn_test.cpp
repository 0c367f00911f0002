// Service connections of a given plugin's service or of a shared object, the retry policy
// that ends with its connection, and the listeners told when a connection ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "live_router.h"
#include "private_tmp.h"
#include "scripted_router_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client_testing.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/indgensys.h"
#include "support/capture.h"
#include "support/fake_flash_service.h"
#include "support/flashdriver_test_host.h"
#include "support/temp_dir.h"

namespace {

using srtest::RouterPair;
using srtest::TestRouter;

// Gives the proxy a service of its own to hold a routing number for. Creating a server yields
// null, as the tests here never need one from it.
class NoService : public ServiceFactory {
 public:
  NoService() : ServiceFactory("Own", -1, false) {}
  ZPXSpecClass* createService(ZPXTransport*, int32_t, int32_t) override { return nullptr; }
};

// The router answers each service request with a ConnectionReplyEvent of this plugin's own
// service at routing number 40, so that the connection needs no negotiation.
class ServiceRequests : public RouterPair {
 protected:
  static constexpr int32_t kServiceRN = 40;

  // The own service must already be waiting for a routing number when the reserved block arrives;
  // the block holds the single number 40, which then goes to that service. The replies below name
  // this number as the remote end.
  void SetUp() override {
    RouterPair::SetUp();
    ServiceRouterProxyTestAccess::awaitRN(*proxy, &own);
    uint32_t rns[] = {kServiceRN};
    proxy->onRNBlockReservedEvent({1, rns});
    // Requests of other kinds are ignored. The reply is built when a request arrives, so a test
    // can change found, accepted, error or shared_object between two calls. Its local routing
    // number is 41 + cookie: 41 for the first request and 42 for the second.
    router->onRequest = [this](int32_t id) {
      if (id != SR_RQ_RequestServiceConnection) return;
      router->sendEvent(SR_EV_ConnectionReplyEvent,
                        {service, 41 + cookie, found, shared_object != nullptr, accepted, kServiceRN,
                         9, 900, shared_object, cookie, error});
      // Must stay in step with the client_cookie the proxy sends, which is 0 in its first request,
      // because the reply is matched to the request by it.
      ++cookie;
    };
  }
  void TearDown() override {
    client->release();
    RouterPair::TearDown();
  }

  NoService own;
  // Serves just as an endpoint to be connected; it does not play the router here. The fixture owns
  // it and releases it before the pair is torn down.
  TestRouter* client = new TestRouter();
  int32_t cookie = 0;
  const char* service = "Svc";
  // A reply naming a shared object with the service.
  const char* shared_object = nullptr;
  bool found = true;
  bool accepted = true;
  const char* error = "";
};

TEST_F(ServiceRequests, AConnectionToAPluginsServiceIsSetUp) {
  char* text = nullptr;
  ASSERT_TRUE(proxy->connectToService("Svc", client, 9, nullptr, false, &text));
  EXPECT_EQ(text, nullptr);
  // A routed connection uses the proxy's own transport and is told apart by its routing numbers,
  // 41 here and 40 at the far end.
  EXPECT_EQ(client->getTransport(), a);
  EXPECT_EQ(client->getLocalRN(), 41);
  EXPECT_EQ(client->getRemoteRN(), kServiceRN);
  EXPECT_EQ(proxy->getPluginIdOfConnection(client), 9);
  EXPECT_TRUE(proxy->isOutgoingConnection(client));
  EXPECT_TRUE(proxy->usesRN(41));
  const std::vector<std::string> asked = traces_of("RequestServiceConnection");
  ASSERT_EQ(asked.size(), 1u);
  // The first check ties the text to the start of the trace, the second accepts it anywhere after
  // that. The port 0xffffffff is -1 written as an unsigned 32-bit number and goes with
  // direct_connect being 0.
  EXPECT_EQ(asked[0].find(R"(serviceName:"Svc", providingPluginID:0x9, )"), 0u) << asked[0];
  EXPECT_NE(asked[0].find(R"(working_dir:"", local_only:0x0, client_cookie:0x0, no_reuse:0x0, )"
                          R"(client_start:0x0, direct_connect:0x0, direct_connect_port:0xffffffff)"),
            std::string::npos)
      << asked[0];
}

TEST_F(ServiceRequests, ARefusalGivesTheRoutersReason) {
  struct Case {
    bool found;
    bool accepted;
    const char* error;
  };
  // The same client is used for both cases, which works because a refusal leaves it without a
  // transport. The router's text has to reach the caller unchanged whether the service was found
  // or not.
  for (const Case& c : {Case{true, false, "Service Svc is busy."}, Case{false, false, "Service Svc not found."}}) {
    found = c.found;
    accepted = c.accepted;
    error = c.error;
    char* text = nullptr;
    EXPECT_FALSE(proxy->connectToService("Svc", client, 9, nullptr, false, &text));
    EXPECT_EQ(srtest::taken(text), c.error);
    EXPECT_EQ(client->getTransport(), nullptr);
  }
  EXPECT_EQ(proxy->numServiceConnections(), 0);
}

TEST_F(ServiceRequests, ADirectConnectionNeedsARetryPolicy) {
  // The fourth argument, the retry policy, is null while the fifth asks for a direct connection.
  // Pumping afterwards gives a request the chance to reach the router, so the empty trace shows
  // that none was sent.
  EXPECT_FALSE(proxy->connectToService("Svc", client, 9, nullptr, true, nullptr));
  pump();
  EXPECT_TRUE(traces_of("RequestServiceConnection").empty());
}

// A copy of the test service library in the program's directory, where the router's
// shared objects are looked for. The router names them by absolute path.
class SharedObjectRequests : public ServiceRequests {
 protected:
  void SetUp() override {
    ServiceRequests::SetUp();
    std::filesystem::copy_file(KTX_TEST_SERVICE_LIBRARY, dir.file("svc.so"));
    // The program directory is global to the process and may be null. Null is kept as an empty
    // string, and TearDown turns an empty string back into null.
    const char* current = gen_getprogdir();
    saved_dir = current != nullptr ? current : "";
    gen_setprogdir(dir.path().c_str());
    service = fdtest::kFakeServiceName;
    // shared_object is a bare pointer, so the path needs a string that lives as long as the
    // fixture.
    library = dir.file("svc.so");
  }
  void TearDown() override {
    gen_setprogdir(saved_dir.empty() ? nullptr : saved_dir.c_str());
    host->release();
    ServiceRequests::TearDown();
  }

  ktxtest::TempDir dir;
  std::string library;
  std::string saved_dir;
  fdtest::FlashDriverHostEndpoint* host = new fdtest::FlashDriverHostEndpoint();
};

TEST_F(SharedObjectRequests, AServiceInASharedObjectIsLoadedEvenWhenNotAccepted) {
  // The router says the service was found in a shared object but not accepted. The call still
  // succeeds, because the service is loaded into this process, while was_accepted passes on the
  // router's answer. Both flags start with the opposite value, so the checks prove they were
  // written.
  shared_object = library.c_str();
  accepted = false;
  bool was_found = false;
  bool was_accepted = true;
  ASSERT_TRUE(proxy->requestServiceConnection(service, host, &was_found, &was_accepted, nullptr,
                                              nullptr, false, false, false, false, nullptr));
  EXPECT_TRUE(was_found);
  EXPECT_FALSE(was_accepted);
  EXPECT_TRUE(host->isNegotiated());
  // The loaded service talks over a transport of its own and not over the router's. It has no
  // providing plugin either, so the id is -1 although the reply named plugin 9.
  EXPECT_NE(host->getTransport(), a);
  EXPECT_EQ(proxy->numServiceConnections(), 1);
  EXPECT_EQ(proxy->getPluginIdOfConnection(host), -1);
  int32_t rank = 0;
  ZPXError status;
  // A real call through the loaded library shows that the connection works and is not merely
  // recorded.
  host->send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  // The short form wants the router's acceptance as well.
  fdtest::FlashDriverHostEndpoint* second = new fdtest::FlashDriverHostEndpoint();
  EXPECT_FALSE(proxy->connectToService(service, second, 9, nullptr, false, nullptr));
  second->release();
}

TEST_F(SharedObjectRequests, OnlyTheProgramsDirectoryIsSearched) {
  const ktxtest::MessageCapture messages;
  const ktxtest::TempDir elsewhere;
  const std::string outside_copy = elsewhere.file("svc.so");
  std::filesystem::copy_file(KTX_TEST_SERVICE_LIBRARY, outside_copy);
  // Three paths must fail: a valid library in another directory, the same library reached by
  // climbing out of the program's directory, and a file that does not exist inside it. With
  // directories /tmp/x and /tmp/y the second path is /tmp/x/../y/svc.so, which begins like an
  // allowed path but leads outside.
  const std::string missing = dir.file("missing.so");
  const std::string above = dir.file("../") + std::filesystem::path(outside_copy).parent_path().filename().string() + "/svc.so";
  for (const char* outside : {outside_copy.c_str(), above.c_str(), missing.c_str()}) {
    shared_object = outside;
    EXPECT_FALSE(proxy->requestServiceConnection(service, host, nullptr, nullptr, nullptr, nullptr,
                                                 false, false, false, false, nullptr))
        << outside;
    // Stops the test when nothing was captured, since back() on an empty list is undefined.
    ASSERT_FALSE(messages.messages().empty());
    EXPECT_EQ(messages.messages().back().text, "Unable to setup connection to shared object service.\n");
  }
  EXPECT_EQ(proxy->numServiceConnections(), 0);
}

TEST(ServiceRequestsWithoutRouter, AreRefused) {
  // A private temporary directory holds no rendezvous file, so the proxy has no router to find.
  const srtest::PrivateTmp none;
  const ktxtest::MessageCapture quiet;
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  TestRouter* client = new TestRouter();
  EXPECT_FALSE(proxy->connectToService("Svc", client, 9, nullptr, false, nullptr));
  EXPECT_EQ(client->getTransport(), nullptr);
  client->release();
  proxy->release();
}

// ---- The retry policy of a service connection ----

TEST_F(RouterPair, AServiceConnectionsWaitEndsWhenItGoesDown) {
  TestRouter* connection = new TestRouter();
  ServiceConnRetryHandler handler(connection, 10000, proxy);
  EXPECT_EQ(handler.getTransport(), a);
  EXPECT_FALSE(handler.isCancelled());
  handler.begin();
  EXPECT_TRUE(handler.retryOp());
  // The limit of 10000 ms is far from used up, so the refusal to retry can come just from the
  // connection going down.
  connection->setConnectionDown();
  EXPECT_FALSE(handler.retryOp());
  handler.end();
  connection->release();
}

TEST_F(RouterPair, AServiceConnectionsWaitKeepsItsTimeLimit) {
  TestRouter* connection = new TestRouter();
  // This time the handler gets the transport itself; the test before passes the proxy and finds
  // the same transport through it.
  ServiceConnRetryHandler handler(connection, 150, a);
  const int64_t start = ut_get_time_ms();
  handler.begin();
  int steps = 0;
  // The step count is a second way out, in case the 150 ms limit should never end the loop. The
  // upper bound checked below is generous so that a slow machine does not fail the test.
  while (handler.retryOp() && steps < 100000) {
    handler.waitOnce();
    ++steps;
  }
  handler.end();
  const int64_t waited = ut_get_time_ms() - start;
  // The limit's clock may tick a few milliseconds apart from this one.
  EXPECT_GE(waited, 140);
  EXPECT_LT(waited, 5000);
  connection->release();
}

TEST(ServiceConnRetry, WithoutARouterHasNoTransport) {
  const srtest::PrivateTmp none;
  const ktxtest::MessageCapture quiet;
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  TestRouter* connection = new TestRouter();
  ServiceConnRetryHandler handler(connection, 10000, proxy);
  EXPECT_EQ(handler.getTransport(), nullptr);
  connection->release();
  proxy->release();
}

// ---- Connecting on demand ----

// A proxy that finds a running router through its zone's rendezvous file but has not
// connected yet; its waits are bounded.
class OnDemand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 would mean that no router is running, and then none of the tests below could show
    // anything.
    ASSERT_NE(router.port(), 0);
    srtest::Args args({"prog", "-sr_zone", "od"});
    proxy->parseOptions(&args.argc, args.argv());
    proxy->setRetryHandler(new IdleNotifierRetryHandler(1000000 + 10000, 20, IdleNotifier::getGlobalNotifier()));
  }
  void TearDown() override {
    connection->release();
    proxy->release();
  }

  // Being a member, the router starts before the proxy is made and is destroyed after TearDown has
  // released the proxy.
  srtest::LiveRouter router{"od"};
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  TestRouter* connection = new TestRouter();
};

TEST_F(OnDemand, AServiceConnectionsRetryPolicyConnectsTheProxy) {
  ASSERT_FALSE(proxy->isConnected());
  // Building the handler is what connects the proxy: it is not connected on the line before and is
  // on the line after.
  ServiceConnRetryHandler handler(connection, 1000, proxy);
  EXPECT_TRUE(proxy->isConnected());
  EXPECT_NE(handler.getTransport(), nullptr);
  EXPECT_EQ(handler.getTransport(), proxy->ZPXSpecClass::getTransport());
}

TEST_F(OnDemand, AServiceRequestConnectsTheProxyFirst) {
  char* text = nullptr;
  EXPECT_FALSE(proxy->connectToService("Nope", connection, -1, nullptr, false, &text));
  // This reason comes from the running router, so the proxy must have connected before it sent the
  // request.
  EXPECT_EQ(srtest::taken(text), "Service Nope not found.");
  EXPECT_TRUE(proxy->isConnected());
}

// ---- Listeners told when a connection ends ----

// Remembers what it was told; removeAfterNotify as constructed.
class DiedWitness : public ConnectionDiedListener {
 public:
  DiedWitness(ZPXSpecClass* own, bool remove, std::vector<std::string>* log, const char* name)
      : ConnectionDiedListener(own), _remove(remove), _log(log), _name(name) {}
  void connectionDied(ZPXSpecClass*) override { _log->push_back(_name); }
  bool removeAfterNotify() override { return _remove; }

 private:
  bool _remove;
  std::vector<std::string>* _log;
  const char* _name;
};

TEST(ConnectionDied, ListenersAreToldInOrderAndLeaveOnlyForTheirOwnConnection) {
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  TestRouter* first = new TestRouter();
  TestRouter* second = new TestRouter();
  std::vector<std::string> told;
  {
    DiedWitness stays(first, false, &told, "stays");
    DiedWitness leaves(first, true, &told, "leaves");
    DiedWitness other(second, true, &told, "other");
    ConnectionDiedListener plain;
    // One reference is the test's own, and stays and leaves hold one each. The listener other
    // refers to second, and plain to no connection.
    EXPECT_EQ(first->getNumRefs(), 3);
    EXPECT_EQ(plain.getConnection(), nullptr);
    for (ConnectionDiedListener* l : std::initializer_list<ConnectionDiedListener*>{&stays, &leaves, &other, &plain}) {
      proxy->addConnectionDiedListener(l);
    }
    // Every registered listener hears of a death, whichever connection it was made for. Just
    // leaves is dropped: it wants removal and first is its own connection. The listener other
    // wants removal too but belongs to second, so it stays registered.
    proxy->notifyConnectionDied(first);
    EXPECT_EQ(told, (std::vector<std::string>{"stays", "leaves", "other"}));
    told.clear();
    proxy->notifyConnectionDied(first);
    EXPECT_EQ(told, (std::vector<std::string>{"stays", "other"}));
    told.clear();
    // The first call tells stays and other, and drops other because its own connection has now
    // ended. The second call finds stays alone, which gives the three entries.
    proxy->notifyConnectionDied(second);
    proxy->notifyConnectionDied(second);
    EXPECT_EQ(told, (std::vector<std::string>{"stays", "other", "stays"}));
    EXPECT_FALSE(proxy->removeConnectionDiedListener(&leaves));
    // The listeners are local objects, so none may still be registered when this block ends.
    // leaves and other went through notification; stays and plain have to be taken out by hand.
    // Removing one that is no longer registered returns false.
    EXPECT_TRUE(proxy->removeConnectionDiedListener(&stays));
    EXPECT_FALSE(proxy->removeConnectionDiedListener(&stays));
    EXPECT_TRUE(proxy->removeConnectionDiedListener(&plain));
  }
  // The listeners gave their references back; the proxy deleted none of them.
  EXPECT_EQ(first->getNumRefs(), 1);
  EXPECT_EQ(second->getNumRefs(), 1);
  first->release();
  second->release();
  proxy->release();
}

TEST_F(RouterPair, ClosingAConnectionTellsItsListeners) {
  TestRouter* connection = new TestRouter();
  proxy->addEstablishedConnection(connection, false, 9, true, nullptr, nullptr);
  std::vector<std::string> told;
  DiedWitness witness(connection, true, &told, "witness");
  proxy->addConnectionDiedListener(&witness);
  // Closing notifies the witness once and, as it asked for removal and owns this connection,
  // unregisters it, so the later removal finds nothing. The connection object itself is still the
  // test's to release.
  EXPECT_TRUE(proxy->closeConnection(connection, nullptr, true));
  EXPECT_EQ(told, (std::vector<std::string>{"witness"}));
  EXPECT_FALSE(proxy->removeConnectionDiedListener(&witness));
  EXPECT_EQ(proxy->numServiceConnections(), 0);
  connection->release();
}

}  // namespace
