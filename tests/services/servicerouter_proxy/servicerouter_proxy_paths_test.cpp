// Paths that another plugin sent, resolved as that plugin sees them: against its current
// directory when the proxy knows or can learn it, else against this process's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scripted_router_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"

namespace {

using srtest::GlobalProxyScope;
using srtest::RouterPair;
using srtest::taken;

std::string here(const std::string& relative) { return std::string(gen_getcwd()) + "/" + relative; }

class PluginPaths : public ::testing::Test {
 protected:
  // Hands the proxy the directories of plugins 4 and 5 as the router's events would, so no request
  // is needed. The "./" in the second shows that the directory is tidied along with the path.
  PluginPaths() {
    proxy->onValueOfNameOnPluginEvent(4, "cwd", "/work/p4");
    proxy->onValueOfNameOnPluginEvent(5, "cwd", "/work/./p5");
  }
  ~PluginPaths() override { proxy->release(); }

  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  const GlobalProxyScope scope{proxy};
};

TEST_F(PluginPaths, AreReadAgainstTheSendersDirectory) {
  struct Case {
    int32_t plugin;
    const char* path;
    std::string resolved;
  };
  // "../f.txt" climbs from /work/p4 to /work, while a URL keeps its ".." because it is not a file
  // path. An empty path gives the directory itself, so "/work/./p5" comes back as "/work/p5".
  // Plugin 6 has no stored directory, and this proxy has no router to ask.
  const Case cases[] = {
      {4, "sub/f.txt", "/work/p4/sub/f.txt"},
      {4, "../f.txt", "/work/f.txt"},
      {4, "a/./b/../c", "/work/p4/a/c"},
      {4, "/abs/./x", "/abs/x"},
      {4, "http://host/x/../y", "http://host/x/../y"},
      {5, "", "/work/p5"},
      // No plugin, or one whose directory cannot be learnt: this process's directory.
      {-1, "sub/f.txt", here("sub/f.txt")},
      {6, "sub/f.txt", here("sub/f.txt")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(c.plugin, c.path, nullptr)), c.resolved)
        << c.plugin << " " << c.path;
  }
  EXPECT_EQ(ServiceRouter_Proxy::resolvePathForPlugin(4, nullptr, nullptr), nullptr);
}

TEST_F(PluginPaths, NeedTheProcessProxyForTheSendersDirectory) {
  // Plugin 4's directory is still stored in the fixture's proxy, but the static function looks for
  // it in the process-wide one. Without that, the path falls back to this process's directory.
  setTheServiceRouterProxy(nullptr);
  EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(4, "sub/f.txt", nullptr)), here("sub/f.txt"));
}

TEST_F(PluginPaths, OfAConnectionAreReadAgainstItsPluginsDirectory) {
  srtest::TestRouter* known = new srtest::TestRouter();
  srtest::TestRouter* unknown = new srtest::TestRouter();
  // Just this one is entered as a connection of plugin 4. The proxy finds the plugin through the
  // connection and then resolves the path as for its id.
  proxy->addEstablishedConnection(known, false, 4, true, nullptr, nullptr);
  EXPECT_EQ(taken(proxy->resolvePathForConnection(known, "sub/f.txt", nullptr)), "/work/p4/sub/f.txt");
  // A connection of no plugin keeps the path as it came.
  EXPECT_EQ(taken(proxy->resolvePathForConnection(unknown, "sub/f.txt", nullptr)), "sub/f.txt");
  EXPECT_EQ(taken(proxy->resolvePathForConnection(unknown, "ftp://h/f", nullptr)), "ftp://h/f");
  EXPECT_EQ(taken(proxy->resolvePathForConnection(known, "ftp://h/f", nullptr)), "ftp://h/f");
  EXPECT_EQ(proxy->resolvePathForConnection(unknown, nullptr, nullptr), nullptr);
  unknown->release();
  known->release();
}

TEST_F(RouterPair, APluginsDirectoryIsAskedForOnce) {
  const GlobalProxyScope scope(proxy);
  // The router answers this request with an event and not with a reply, so the proxy has to take
  // in events until the directory arrives. The answer is sent from within the handler, which lets
  // the first call below finish.
  router->onRequest = [this](int32_t id) {
    if (id == SR_RQ_RequestValueOfNameOnPlugin) {
      router->sendEvent(SR_EV_ValueOfNameOnPluginEvent, {7, "cwd", "/remote"});
    }
  };
  EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(7, "f.txt", nullptr)), "/remote/f.txt");
  // The directory stored by the first call is used again here.
  EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(7, "g.txt", nullptr)), "/remote/g.txt");
  // Neither an absolute path nor a path of no plugin needs a directory.
  EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(8, "/abs/f", nullptr)), "/abs/f");
  EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(-1, "/abs/f", nullptr)), "/abs/f");
  EXPECT_EQ(taken(ServiceRouter_Proxy::resolvePathForPlugin(-1, "f.txt", nullptr)), here("f.txt"));
  // Lets a request that is still under way arrive before the count is taken. The one trace is for
  // plugin 7, so neither 8 nor -1 caused a question.
  pump();
  EXPECT_EQ(traces_of("RequestValueOfNameOnPlugin"), (std::vector<std::string>{R"(plugin_id:0x7, name:"cwd")"}));
}

}  // namespace
