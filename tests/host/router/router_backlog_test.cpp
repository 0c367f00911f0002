// svc_router's listen socket queues a crowd of plugins that connect at once, even before the
// router takes any of them in.
#include <gtest/gtest.h>

#include <vector>

#include "platform/plat_socket.h"
#include "router.h"

namespace {

TEST(RouterBacklog, ACrowdOfConnectsCompletesBeforeTheRouterAccepts) {
  Router router(RouterOptions{});
  ZPXError error;
  ASSERT_TRUE(router.listenForPlugins(error)) << error.message;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  std::vector<int> clients;
  int connected = 0;
  constexpr int kCrowd = 100;
  for (int i = 0; i < kCrowd; ++i) {
    int client = -1;
    int code = plat::socket_connect_start(loopback, router.port(), client);
    if (code == plat::wsa_einprogress) code = plat::socket_connect_finish(client, 2000000);
    if (client >= 0) clients.push_back(client);
    // A connect left waiting means the queue is full: the rest would only wait as long.
    if (code != 0) break;
    ++connected;
  }
  EXPECT_EQ(connected, kCrowd);
  for (int client : clients) zpx_close_socket(client, true);
}

}  // namespace
