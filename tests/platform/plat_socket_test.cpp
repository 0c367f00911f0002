/*
 * Runs the socket layer against real IPv4 loopback sockets and checks the error numbers it hands
 * back. Calls return 0 or a translated error number, while descriptors, ports and addresses come
 * back through output arguments. The two connection tests first listen on port 0, so the system
 * picks a free port that has to be read back before a client can connect to it.
 */
#include "platform/plat_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

TEST(PlatSocketTest, ErrnoMapsToSocketErrorNumbers) {
  struct Case {
    int error;
    int wsa;
  };
  // ECONNRESET and EPIPE share 10054, and ENOENT stands for an errno value with no number of its
  // own.
  const Case cases[] = {{EAGAIN, 10035}, {ECONNRESET, 10054}, {EPIPE, 10054},
                        {ECONNREFUSED, 10061}, {EADDRINUSE, 10048}, {ENOTCONN, 10057},
                        {ETIMEDOUT, 10060}, {EBADF, 10038}, {ENOENT, plat::wsa_unknown}};
  for (const Case& c : cases) EXPECT_EQ(plat::socket_error_from_errno(c.error), c.wsa) << c.error;
}

TEST(PlatSocketTest, ListenerBindsLoopbackAndAcceptsLoopbackPeers) {
  int listen_socket = -1;
  plat::ListenStep step{};
  ASSERT_EQ(plat::socket_listen(0, false, listen_socket, step), 0);
  int port = 0;
  ASSERT_EQ(plat::socket_local_port(listen_socket, port), 0);
  char text[plat::ipv4_text_size];
  // The flag selects the local end when true. A listener has no peer, so asking for the other end
  // fails.
  EXPECT_FALSE(plat::socket_address(listen_socket, false, text));
  ASSERT_TRUE(plat::socket_address(listen_socket, true, text));
  EXPECT_STREQ(text, "127.0.0.1");

  int accepted = -1;
  // No client has connected yet, so accept must report would-block instead of hanging the test.
  EXPECT_EQ(plat::socket_accept(listen_socket, accepted), plat::wsa_ewouldblock);
  uint8_t address[4];
  ASSERT_TRUE(plat::resolve_ipv4("127.0.0.1", address));
  int client = -1;
  const int started = plat::socket_connect_start(address, port, client);
  ASSERT_TRUE(started == 0 || started == plat::wsa_einprogress) << started;
  ASSERT_EQ(plat::socket_connect_finish(client, 2000000), 0);
  ASSERT_EQ(plat::socket_accept(listen_socket, accepted), 0);
  int error = 0;
  EXPECT_EQ(plat::socket_recv(accepted, text, sizeof text, error), -1);
  EXPECT_EQ(error, plat::wsa_ewouldblock);
  EXPECT_EQ(plat::socket_send(client, "ab", 2, error), 2);
  plat::socket_close(client);
  EXPECT_EQ(plat::socket_close(accepted), 0);
  EXPECT_EQ(plat::socket_close(listen_socket), 0);
  EXPECT_EQ(plat::socket_close(listen_socket), plat::wsa_enotsock);
}

TEST(PlatSocketTest, ConnectToAClosedPortFailsWithRefused) {
  int listen_socket = -1;
  plat::ListenStep step{};
  ASSERT_EQ(plat::socket_listen(0, false, listen_socket, step), 0);
  int port = 0;
  ASSERT_EQ(plat::socket_local_port(listen_socket, port), 0);
  // Closing the listener leaves a port number that was just valid but that nobody listens on.
  plat::socket_close(listen_socket);
  uint8_t address[4];
  ASSERT_TRUE(plat::resolve_ipv4("127.0.0.1", address));
  int client = -1;
  int code = plat::socket_connect_start(address, port, client);
  // The refusal may come at once or only when the pending connect is finished; both paths must end
  // in the same code.
  if (code == plat::wsa_einprogress) {
    code = plat::socket_connect_finish(client, 2000000);
    plat::socket_close(client);
  }
  EXPECT_EQ(code, plat::wsa_econnrefused);
}

}  // namespace
