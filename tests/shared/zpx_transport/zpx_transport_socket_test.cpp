/*
 * Runs transports over real sockets: TCP on this machine, stream pairs with raw bytes at one end,
 * and the static connect, listen and close helpers. Everything happens in one thread, so data
 * moves when a test services an end, and loops are bounded so that a failure does not hang. A
 * server is set up in a fixed order: get a listen socket, start listening on it, let the client
 * connect, service the server until the accept is pending, then accept. The accepting transport
 * itself becomes the connection and stops listening.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_socket.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_testing.h"
#include "shared/zpx_transport/zpx_transport.h"
#include "support/capture.h"
#include "support/program_name.h"

namespace {

// The upper bound for a single service call where the awaited event has already been set off by
// the test.
constexpr int32_t kStepMs = 2000;

// The message is destroyed on return while its packet still waits to be sent, so queuing must have
// copied the bytes. The addresses are 2 to 1 whichever end sends.
void enqueue_text(ZPXTransport* transport, int32_t id, const std::string& text) {
  ZPXMessage message(2, 1, ZPX_TYPE_TEXT, id, 0, 0, 0, 0);
  message.asciiAppendText(text.c_str());
  ASSERT_NE(transport->enqueueMessage(&message), 0);
}

// Bounded: services both ends until pred holds or the steps run out.
template <typename Pred>
bool pump(ZPXTransport* x, ZPXTransport* y, Pred pred) {
  // 200 rounds of two 10 ms services wait for about 4 seconds at most. The condition is tested
  // once more at the end so that success in the last round counts.
  for (int i = 0; i < 200 && !pred(); ++i) {
    x->serviceOnce(10);
    y->serviceOnce(10);
  }
  return pred();
}

// A listener on an ephemeral port of 127.0.0.1 and a client connected to it.
class ZPXSocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = new ZPXTransport(0x8000);
    client = new ZPXTransport(0x8000);
    int32_t port = 0;
    ZPXError error;
    const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, true);
    ASSERT_GE(listen_socket, 0) << error.message;
    ASSERT_GT(port, 0);
    ASSERT_TRUE(server->startListenOnFD(listen_socket));
    EXPECT_TRUE(server->isListening());
    // With no client yet, tryAccept returns false and leaves the error code at 0: having no one to
    // accept is not a failure.
    EXPECT_FALSE(server->tryAccept(true));
    EXPECT_EQ(server->getError().code, 0);
    // The system completes a TCP connection from the listen backlog before anyone accepts it, so
    // this can succeed in the same thread that accepts afterwards.
    ASSERT_TRUE(client->connect("127.0.0.1", port, &error)) << error.message;
    server->serviceOnce(kStepMs);
    ASSERT_TRUE(server->isAcceptPending());
    ASSERT_TRUE(server->tryAccept(true, &error)) << error.message;
    EXPECT_FALSE(server->isListening());
  }
  void TearDown() override {
    server->release();
    client->release();
  }

  // Lists ids from head to tail, so comparing the result checks the order of arrival as well as
  // the contents.
  std::vector<int32_t> ids(ZPXTransport* t) {
    std::vector<int32_t> out;
    for (LinkedListNode* n = t->incoming().head(); n != nullptr; n = n->next) {
      out.push_back(LinkedList<ZPXReceivedMessage*>::valueOf(n)->id);
    }
    return out;
  }

  ZPXTransport* server = nullptr;
  ZPXTransport* client = nullptr;
};

TEST_F(ZPXSocketPairTest, PacketsTravelBothWays) {
  EXPECT_STREQ(client->getPeerAddress(false), "127.0.0.1");
  EXPECT_STREQ(server->getLocalAddress(true), "127.0.0.1");
  // A loopback peer stands for this machine: its host is the local host's name or address.
  const char* host = server->getPeerHost(false);
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(server->getPeerHost(true), host);
  for (int32_t id = 1; id <= 3; ++id) enqueue_text(client, id, "to server");
  EXPECT_TRUE(client->hasSocketOutput());
  ASSERT_TRUE(pump(client, server, [&] { return server->incoming().count() == 3; }));
  EXPECT_EQ(ids(server), (std::vector<int32_t>{1, 2, 3}));
  // 0x30000 is 196608 bytes, six times the 0x8000 the queues start with, so the queue has to grow
  // to hold this packet.
  enqueue_text(server, 7, std::string(0x30000, 'r'));
  ASSERT_TRUE(pump(server, client, [&] { return client->incoming().count() == 1; }));
  EXPECT_EQ(ids(client), (std::vector<int32_t>{7}));
  EXPECT_FALSE(server->hasPendingOutput());
}

TEST_F(ZPXSocketPairTest, PeerCloseIsReportedAsClosed) {
  client->close();
  EXPECT_TRUE(client->isDead());
  // The close is noticed when the server is serviced, which may take more than one pass; the loop
  // allows about a second. An orderly close gives code 5, unlike the code 1 of a reset.
  for (int i = 0; i < 100 && !server->isDead(); ++i) server->serviceOnce(10);
  ASSERT_TRUE(server->isDead());
  EXPECT_EQ(server->getError().code, 5);
  EXPECT_STREQ(server->getError().message, "[handleRead]: peer has closed connection");
}

TEST_F(ZPXSocketPairTest, StateErrorsWhileConnected) {
  ZPXError error;
  EXPECT_FALSE(client->connect("127.0.0.1", 1, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[connect]: Already connected");
  // Descriptor 5 is an arbitrary number that must not be touched, because the call is refused on
  // the transport's state. The last check confirms that none of the refusals disturbed the
  // connection.
  EXPECT_FALSE(client->bindFD(5, &error));
  EXPECT_STREQ(error.message, "[bindFD]: Already bound");
  EXPECT_FALSE(client->tryAccept(false, &error));
  EXPECT_STREQ(error.message, "[tryAccept]: Already connected");
  EXPECT_FALSE(client->startListenOnFD(5, &error));
  EXPECT_STREQ(error.message, "[startListenOnFD]: Already connected");
  EXPECT_TRUE(client->isConnected());
}

TEST_F(ZPXSocketPairTest, LargeQueueIsWrittenInBoundedStepsAndShrinks) {
  const std::string big(0x7ff000, 'w');
  int32_t* start;
  int32_t* length;
  int32_t* capacity;
  uint8_t** buffer;
  // The pointers refer to the client's live queue fields, so later reads through them follow each
  // write without fetching them again.
  client->getLoopbackBuffers(&start, &length, &capacity, &buffer);
  enqueue_text(client, 1, big);
  // 44 bytes of header, the text, and 4 more bytes that the received bodyLength also counts:
  // 8384560 in all.
  constexpr int32_t kPacket = 44 + 0x7ff000 + 4;
  EXPECT_GE(*capacity, kPacket);
  // Queuing that much started a write at once; each write sends at most 1 MiB.
  EXPECT_LT(*length, kPacket);
  // At most 1048576 bytes may have left in the first write, so at least 7335984 must still be
  // queued.
  EXPECT_GE(*length, kPacket - 0x100000);
  const int32_t after_first = *length;
  ZPXError error;
  client->handleWrite(&error);
  EXPECT_EQ(error.code, 0);
  EXPECT_GE(*length, after_first - 0x100000);
  // At 1 MiB a write the packet needs no fewer than eight writes, well within the rounds that pump
  // allows.
  ASSERT_TRUE(pump(client, server, [&] { return server->incoming().count() == 1; }));
  EXPECT_FALSE(client->hasPendingOutput());
  // Once drained, the queue gives back the memory it grew to, down to the shrink size.
  EXPECT_EQ(*capacity, ZPXTransport::kShrinkCapacity);
  ZPXReceivedMessage* m = LinkedList<ZPXReceivedMessage*>::valueOf(server->incoming().head());
  EXPECT_EQ(m->bodyLength, 0x7ff000 + 4);
  // The shrink keeps the size the queue began with for the next connection.
  client->close();
  EXPECT_EQ(*capacity, 0x8000);
}

// A transport over one end of a stream pair, the other end written raw.
class ZPXRawPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::socket_pair(fds), 0);
    transport = new ZPXTransport(0x8000);
    ASSERT_TRUE(transport->bindFD(fds[0]));
  }
  void TearDown() override {
    // The transport was bound to fds[0], so the test itself closes just the other end.
    transport->release();
    plat::socket_close(fds[1]);
  }
  // Writes each word with its low byte first, so 44 goes out as 2C 00 00 00. This lets a test stop
  // a packet at any word.
  void send_words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    int error = 0;
    ASSERT_EQ(plat::socket_send(fds[1], bytes.data(), bytes.size(), error),
              static_cast<int64_t>(bytes.size()));
  }
  int fds[2] = {-1, -1};
  ZPXTransport* transport = nullptr;
};

TEST_F(ZPXRawPeerTest, OversizedBodyIsRefusedFromItsHeaderAlone) {
  // The two words are the header length and a body length of 2147483632. Only 8 bytes are sent, so
  // the refusal cannot depend on reading the rest.
  send_words({44, 0x7ffffff0});
  transport->serviceOnce(kStepMs);
  EXPECT_TRUE(transport->isDead());
  EXPECT_EQ(transport->getError().code, 1);
  EXPECT_STREQ(transport->getError().message, "[handleRead]: remote host sent invalid packet");
}

TEST_F(ZPXRawPeerTest, IdleLoopDrivesTheTransportThroughItsListener) {
  // The listener holds a reference of its own, which raises the count to 2; deleting it must give
  // that reference back before TearDown releases the last one.
  auto* listener = new ZPXSocketListener(transport);
  EXPECT_EQ(transport->getRefCount(), 2);
  EXPECT_EQ(listener->getTransport(), transport);
  EXPECT_TRUE(listener->isActive());
  EXPECT_EQ(listener->getSocket(), fds[0]);
  // Twelve words make 48 bytes: a 44-byte header and a 4-byte body. The eighth word, 6, is the id
  // checked below.
  send_words({44, 4, 2, 1, 2, 0, 14, 6, 0, 0, 0, 0});
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  for (int i = 0; i < 100 && transport->incoming().empty(); ++i) {
    notifier->notifySocketActivity(10, true, false);
  }
  ASSERT_EQ(transport->incoming().count(), 1);
  EXPECT_EQ(LinkedList<ZPXReceivedMessage*>::valueOf(transport->incoming().head())->id, 6);
  delete listener;
  EXPECT_EQ(transport->getRefCount(), 1);
  // The notifier is global, so its state is cleared for the tests that follow.
  ut_idle_reset_for_testing();
}

TEST_F(ZPXRawPeerTest, SplitPacketWaitsForTheRest) {
  // Seven words are 28 bytes, less than the 44-byte header. The remaining five bring the total to
  // 48 and begin with the id, 3.
  send_words({44, 4, 2, 1, 2, 0, 14});
  transport->serviceOnce(kStepMs);
  EXPECT_TRUE(transport->incoming().empty());
  // A partial packet must not count as work, or a caller would keep being told to process
  // something that cannot be completed yet.
  EXPECT_FALSE(transport->hasWork());
  send_words({3, 0, 0, 0, 0});
  transport->serviceOnce(kStepMs);
  ASSERT_EQ(transport->incoming().count(), 1);
  EXPECT_EQ(LinkedList<ZPXReceivedMessage*>::valueOf(transport->incoming().head())->id, 3);
}

TEST_F(ZPXRawPeerTest, WriteToClosedPeerFailsWithoutSignal) {
  plat::socket_close(fds[1]);
  // TearDown closes fds[1] again, and by then the old number could belong to another descriptor.
  fds[1] = -1;
  // Queuing still succeeds, as the lost peer shows up at the write. That write must return an
  // error instead of raising SIGPIPE, which would end the test program.
  enqueue_text(transport, 1, "nobody");
  transport->handleWrite();
  EXPECT_TRUE(transport->isDead());
  EXPECT_EQ(transport->getError().code, 1);
  EXPECT_STREQ(transport->getError().message, "[handleWrite]: Virtual circuit reset");
}

TEST(ZPXSocketTest, ServiceOnceOnADeadTransportFailsAtOnce) {
  auto* t = new ZPXTransport(0x8000);
  ZPXError error;
  // If the call did wait, the minute passed here would make it obvious.
  t->serviceOnce(60000, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[serviceOnce]: not bound and not listening.");
  EXPECT_FALSE(t->tryAccept(false, &error));
  EXPECT_STREQ(error.message, "[tryAccept]: Not listening as server");
  t->release();
}

TEST(ZPXSocketTest, ConnectFailuresAreReported) {
  ZPXError error;
  // Names under .invalid are reserved and do not resolve.
  EXPECT_EQ(ZPXTransport::connectToServer("no.such.host.invalid", 1, &error), -1);
  EXPECT_STREQ(error.message, "[connectToServer]: Unable to resolve host");
  int32_t port = 0;
  const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, true);
  ASSERT_GE(listen_socket, 0);
  // Opening and closing a listen socket yields a port on which nothing is listening, so the
  // connection is refused.
  ZPXTransport::closeListenSocket(listen_socket, &error);
  EXPECT_EQ(ZPXTransport::connectToServer("127.0.0.1", port, &error), -1);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[ConnectToServer]: connection refused");
}

TEST(ZPXSocketTest, ErrorTextsFollowTheCodeTable) {
  EXPECT_STREQ(zpx_write_error_text(10054), "[handleWrite]: Virtual circuit reset");
  // A number outside the table falls back to a general text, both for writes and for reads.
  EXPECT_STREQ(zpx_write_error_text(12345), "[handleWrite]: write failed");
  EXPECT_STREQ(zpx_read_error_text(10060),
               "[handleRead] read failed, closing connection, caused by: Low-level timeout failure");
  EXPECT_STREQ(zpx_read_error_text(1),
               "[handleRead] read failed, closing connection, caused by: Unknown error type");
}

TEST(ZPXSocketTest, CloseFailuresAreWarnedAboutButUnconnectedShutdownsAreNot) {
  ktxtest::ProgramNameGuard name("prog");
  int32_t port = 0;
  const int32_t listen_socket = ZPXTransport::getListenSocket(&port, nullptr, true);
  ASSERT_GE(listen_socket, 0);
  // Capture starts after the socket has been opened, so the text holds only what the closes print.
  ktxtest::StderrCapture capture;
  // A listen socket has no connection to shut down (10057), which is no news.
  zpx_close_socket(listen_socket, false);
  EXPECT_EQ(capture.text(), "");
  // -1 is not a valid descriptor, so this close must fail and print a warning that starts with the
  // program name set above.
  zpx_close_socket(-1, true);
  EXPECT_EQ(capture.text(), "prog: close of socket -1 failed with error: 10038\n");
}

// The first IPv4 address of this machine outside the loopback network, or "" when none.
std::string non_loopback_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    // getifaddrs may list interfaces without an address, and the cast below is valid for IPv4
    // entries only.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::strncmp(text, "127.", 4) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(ZPXSocketTest, RefusedRemotePeerLeavesTheListenerListening) {
  const std::string remote = non_loopback_address();
  if (remote.empty()) GTEST_SKIP() << "no address outside the loopback network";
  int32_t port = 0;
  ZPXError error;
  // The last argument is false so that the socket can also be reached through the address outside
  // the loopback network.
  const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, false);
  ASSERT_GE(listen_socket, 0) << error.message;
  auto* server = new ZPXTransport(0x8000);
  auto* outsider = new ZPXTransport(0x8000);
  auto* local = new ZPXTransport(0x8000);
  ASSERT_TRUE(server->startListenOnFD(listen_socket));
  // Connecting to the machine's own outer address gives the peer an address outside 127.x, so no
  // second machine is needed.
  ASSERT_TRUE(outsider->connect(remote.c_str(), port, &error)) << error.message;
  server->serviceOnce(kStepMs);
  ASSERT_TRUE(server->isAcceptPending());
  EXPECT_FALSE(server->tryAccept(true, &error));
  // Turning a peer away is not an error of the server: the code stays 0, and the server keeps
  // listening.
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(server->isListening());
  // The outsider's connection was closed at once; a client on this machine is served.
  ASSERT_TRUE(local->connect("127.0.0.1", port, &error)) << error.message;
  bool accepted = false;
  for (int i = 0; i < 100 && !accepted; ++i) {
    server->serviceOnce(10);
    accepted = server->tryAccept(true, &error);
  }
  EXPECT_TRUE(accepted) << error.message;
  outsider->release();
  local->release();
  server->release();
}

TEST(ZPXSocketTest, ConnectToAPeerThatDoesNotAnswerEndsWithTheRetryPolicy) {
  // A listener whose backlog is full drops further connection requests unanswered.
  int32_t port = 0;
  ZPXError error;
  const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, true);
  ASSERT_GE(listen_socket, 0) << error.message;
  // Connected clients are kept until the end, because they fill the backlog while nobody accepts.
  std::vector<ZPXTransport*> clients;
  bool unanswered = false;
  for (int i = 0; i < 16 && !unanswered; ++i) {
    auto* client = new ZPXTransport(0x8000);
    clients.push_back(client);
    TimeoutZPXRetryHandler retry(client, 100);
    // A success here only means that the backlog had room. The first attempt without an answer
    // ends the loop, and its own handler limits how long it waits.
    if (client->connect("127.0.0.1", port, &error, &retry)) continue;
    unanswered = true;
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "[ConnectToServer]: connection failed");
    EXPECT_TRUE(client->isDead());
  }
  EXPECT_TRUE(unanswered);
  for (ZPXTransport* client : clients) client->release();
  // No transport was given this listen socket, so the test has to close it.
  zpx_close_socket(listen_socket, true);
}

// Gives up after a fixed number of steps, each a bounded service of the transport.
class StepLimit : public RetryHandler {
 public:
  StepLimit(ZPXTransport* t, int steps) : _t(t), _left(steps) {}
  void waitOnce() override { _t->serviceOnce(10); }
  // Counts down before comparing: with 3 steps, the first two questions get yes and the third gets
  // no. The base policy is not asked.
  bool retryOp() override { return --_left > 0; }

 private:
  ZPXTransport* _t;
  int _left;
};

TEST(ZPXSocketTest, ListenOnFDTimesOutWithoutClient) {
  auto* t = new ZPXTransport(0x8000);
  int32_t port = 0;
  ZPXError error;
  const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, true);
  ASSERT_GE(listen_socket, 0);
  StepLimit retry(t, 3);
  EXPECT_FALSE(t->listenOnFD(listen_socket, true, &retry, &error));
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[listenOnFD]: timed out waiting for client");
  // A timeout ends the wait but not the listening, which is why the following listen is refused.
  EXPECT_TRUE(t->isListening());
  EXPECT_FALSE(t->listen(0, nullptr, &error));
  EXPECT_STREQ(error.message, "[listen]: Already listening as server");
  // Destroying a listening transport closes its listen socket.
  t->release();
}

}  // namespace
