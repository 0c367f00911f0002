/*
 * Tests a wait in the style of select() over three lists of descriptors, for reading, writing and
 * errors, held in a gen_fdset. The order of use is clear, add, select, then isset. A wait cuts the
 * lists down to the ready descriptors, so they have to be filled again before the next one. The
 * fixture supplies one pipe that stays silent and one that already holds a byte, which gives the
 * tests a descriptor that is not readable and one that is readable at once. Further tests use the
 * process-wide state and make list allocation fail in a child process.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "shared/gen_intset.h"
#include "shared/indgen.h"
#include "support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using ktxtest::ScopedFd;

// The steady clock is not moved by changes to the system time. The cast cuts off fractions, so a
// wait of 99.9 ms counts as 99 and fails a lower bound of 100.
int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Limits long enough to fail a test that waits for nothing, and short ones for time-outs.
constexpr gen_timelimit long_limit = {.seconds = 10, .microseconds = 0};
constexpr gen_timelimit short_limit = {.seconds = 0, .microseconds = 100000};

// Copies the first count entries in list order. The list must already have its set, which is not
// so for an unused list of a zeroed state.
std::vector<uint64_t> listed(const gen_fdset& state, int list) {
  const gen_socket_set* set = state.lists[list].set;
  return std::vector<uint64_t>(set->descriptors, set->descriptors + set->count);
}

// The lists hold 64-bit values, so an int is sign-extended: -3 becomes 2^64 - 3.
uint64_t as_listed(int fd) { return static_cast<uint64_t>(fd); }

struct SocketPair {
  ScopedFd a;
  ScopedFd b;
};

SocketPair make_socketpair() {
  int ends[2];
  // The ASSERT macros return without a value and so cannot be used in a function that returns one;
  // the helpers use EXPECT instead.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {ScopedFd(ends[0]), ScopedFd(ends[1])};
}

// A connected loopback TCP pair, the only kind of socket that carries urgent data.
SocketPair make_tcp_pair() {
  ScopedFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  EXPECT_EQ(bind(listener.get(), raw, length), 0);
  EXPECT_EQ(listen(listener.get(), 1), 0);
  // The zeroed address asks for port 0, for which the kernel picks a free port at bind.
  // getsockname writes that port into address, where connect needs it.
  EXPECT_EQ(getsockname(listener.get(), raw, &length), 0);
  ScopedFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The kernel completes the connection through the listener's backlog, so connect returns before
  // accept4 is called and one thread can do both.
  EXPECT_EQ(connect(client.get(), raw, length), 0);
  ScopedFd server(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(client), std::move(server)};
}

// A copy of fd at or above lowest, for descriptor numbers that select() could not take.
ScopedFd duplicate_high(int fd, int lowest) { return ScopedFd(fcntl(fd, F_DUPFD_CLOEXEC, lowest)); }

// Raises the soft descriptor limit for the test's life when high descriptors need it.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted) {
    getrlimit(RLIMIT_NOFILE, &_saved);
    rlimit raised = _saved;
    // The soft limit can be raised only as far as the hard one. With a hard limit of 1024 and 4096
    // wanted it ends at 1024, and ok() returns false.
    if (raised.rlim_cur < wanted) raised.rlim_cur = std::min(wanted, raised.rlim_max);
    _ok = setrlimit(RLIMIT_NOFILE, &raised) == 0 && raised.rlim_cur >= wanted;
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &_saved); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return _ok; }

 private:
  rlimit _saved{};
  bool _ok = false;
};

// Holds a state that is cleared before and released after each test. Nothing is written to silent
// and both its ends stay open, so its read end has neither data nor an end of file, while its
// write end has room.
class FdsetTest : public ::testing::Test {
 protected:
  gen_fdset state{};
  ktxtest::TestPipe silent = ktxtest::make_pipe();
  ktxtest::TestPipe talking = ktxtest::make_pipe();

  void SetUp() override {
    ASSERT_EQ(write(talking.write_end.get(), "x", 1), 1);
    gen_fdset_clear(&state);
  }
  void TearDown() override { gen_fdset_release(&state); }
};

TEST_F(FdsetTest, ClearCreatesThreeEmptyListsOf64) {
  EXPECT_EQ(state.nfds, 0);
  for (const gen_fdlist& list : state.lists) {
    EXPECT_EQ(list.capacity, 64);
    ASSERT_NE(list.set, nullptr);
    EXPECT_EQ(list.set->count, 0u);
  }
  EXPECT_NE(state.ready, nullptr);
}

TEST_F(FdsetTest, AddingListsByBitsRaisesNfdsAndThe65thDoublesTheList) {
  std::vector<uint64_t> expected;
  // Adding only records numbers, and this test never waits, so the descriptors need not be open.
  for (int fd = 0; fd < 64; ++fd) {
    gen_fdset_add(fd, &state, GEN_FD_READ);
    expected.push_back(as_listed(fd));
  }
  EXPECT_EQ(state.lists[GEN_FD_READ_LIST].capacity, 64);
  // The 65th entry doubles the capacity from 64 to 128 and must keep the first 64 in order. nfds
  // is the highest descriptor plus one: 200 + 1 = 201.
  gen_fdset_add(200, &state, GEN_FD_READ);
  expected.push_back(200);
  EXPECT_EQ(state.lists[GEN_FD_READ_LIST].capacity, 128);
  EXPECT_EQ(listed(state, GEN_FD_READ_LIST), expected);
  EXPECT_EQ(state.nfds, 201);

  gen_fdset_add(5, &state, GEN_FD_WRITE | GEN_FD_ERROR);
  // Adding a descriptor again lists it twice, since duplicates are not merged. A negative one is
  // listed as well and leaves nfds as it was; it is the wait that rejects it.
  gen_fdset_add(5, &state, GEN_FD_WRITE);
  gen_fdset_add(-3, &state, GEN_FD_ERROR);
  EXPECT_EQ(listed(state, GEN_FD_WRITE_LIST), (std::vector<uint64_t>{5, 5}));
  EXPECT_EQ(listed(state, GEN_FD_ERROR_LIST),
            (std::vector<uint64_t>{5, static_cast<uint64_t>(-3)}));
  EXPECT_EQ(state.lists[GEN_FD_WRITE_LIST].capacity, 64);
  EXPECT_EQ(state.nfds, 201);

  gen_fdset_clear(&state);
  EXPECT_EQ(state.nfds, 0);
  EXPECT_EQ(state.lists[GEN_FD_READ_LIST].set->count, 0u);
  // Clearing empties a list but keeps the storage it has grown to.
  EXPECT_EQ(state.lists[GEN_FD_READ_LIST].capacity, 128);
}

TEST_F(FdsetTest, AStateLeftZeroCanBeAddedToAtOnce) {
  gen_fdset fresh{};
  gen_fdset_add(3, &fresh, GEN_FD_WRITE);
  EXPECT_EQ(listed(fresh, GEN_FD_WRITE_LIST), (std::vector<uint64_t>{3}));
  EXPECT_EQ(fresh.lists[GEN_FD_READ_LIST].set, nullptr);
  // isset answers from the result of a wait, not from the lists: descriptor 3 is listed, but no
  // wait has marked it ready.
  EXPECT_EQ(gen_fdset_isset(3, &fresh, ~0u), 0u);
  gen_fdset_release(&fresh);
}

TEST_F(FdsetTest, ADescriptorCanBeReadableAndWritableButNotInError) {
  SocketPair pair = make_socketpair();
  ASSERT_EQ(write(pair.b.get(), "x", 1), 1);
  int fd = pair.a.get();
  gen_fdset_add(fd, &state, GEN_FD_READ | GEN_FD_WRITE | GEN_FD_ERROR);
  // The result counts list entries, not descriptors: one socket that is both readable and writable
  // gives 2. No limit is passed, yet the call returns at once, because a byte is waiting and there
  // is room to write.
  EXPECT_EQ(gen_fdset_select(&state, nullptr), 2);
  EXPECT_NE(gen_fdset_isset(fd, &state, GEN_FD_READ), 0u);
  EXPECT_NE(gen_fdset_isset(fd, &state, GEN_FD_WRITE), 0u);
  EXPECT_EQ(gen_fdset_isset(fd, &state, GEN_FD_ERROR), 0u);
  EXPECT_EQ(gen_fdset_isset(fd, &state, ~0u), GEN_FD_READ | GEN_FD_WRITE);
  EXPECT_EQ(listed(state, GEN_FD_READ_LIST), (std::vector<uint64_t>{as_listed(fd)}));
  EXPECT_EQ(listed(state, GEN_FD_WRITE_LIST), (std::vector<uint64_t>{as_listed(fd)}));
  EXPECT_EQ(listed(state, GEN_FD_ERROR_LIST), (std::vector<uint64_t>{}));
}

TEST_F(FdsetTest, OnlyTheReadyDescriptorsStayListed) {
  int quiet = silent.read_end.get();
  int input = talking.read_end.get();
  int room = silent.write_end.get();
  gen_fdset_add(quiet, &state, GEN_FD_READ);
  gen_fdset_add(input, &state, GEN_FD_READ);
  gen_fdset_add(quiet, &state, GEN_FD_ERROR);
  gen_fdset_add(room, &state, GEN_FD_WRITE);
  auto start = Clock::now();
  EXPECT_EQ(gen_fdset_select(&state, &long_limit), 2);
  // The bound of 5 s tells a prompt return from one that ran out the limit of 10 s.
  EXPECT_LT(ms_since(start), 5000);
  EXPECT_EQ(listed(state, GEN_FD_READ_LIST), (std::vector<uint64_t>{as_listed(input)}));
  EXPECT_EQ(listed(state, GEN_FD_WRITE_LIST), (std::vector<uint64_t>{as_listed(room)}));
  EXPECT_EQ(listed(state, GEN_FD_ERROR_LIST), (std::vector<uint64_t>{}));
  EXPECT_EQ(gen_fdset_isset(quiet, &state, ~0u), 0u);
  EXPECT_EQ(gen_fdset_isset(input, &state, ~0u), GEN_FD_READ);
  EXPECT_EQ(gen_fdset_isset(room, &state, ~0u), GEN_FD_WRITE);
}

TEST_F(FdsetTest, AClosedPeerCountsAsReadable) {
  ktxtest::TestPipe pipe = ktxtest::make_pipe();
  { ScopedFd closed = std::move(pipe.write_end); }
  // The block above has closed the only write end, so a read here would meet the end of the file
  // at once. That counts as readable although no byte was ever written.
  int fd = pipe.read_end.get();
  gen_fdset_add(fd, &state, GEN_FD_READ);
  EXPECT_EQ(gen_fdset_select(&state, &long_limit), 1);
  EXPECT_EQ(gen_fdset_isset(fd, &state, GEN_FD_READ), GEN_FD_READ);
}

TEST_F(FdsetTest, UrgentDataIsTheErrorCondition) {
  SocketPair tcp = make_tcp_pair();
  // MSG_OOB sends the byte as urgent data, which select() reports among the exceptional conditions
  // rather than as ordinary input.
  ASSERT_EQ(send(tcp.a.get(), "!", 1, MSG_OOB), 1);
  int fd = tcp.b.get();
  gen_fdset_add(fd, &state, GEN_FD_ERROR);
  EXPECT_EQ(gen_fdset_select(&state, &long_limit), 1);
  EXPECT_EQ(gen_fdset_isset(fd, &state, ~0u), GEN_FD_ERROR);
}

TEST_F(FdsetTest, ATimeOutListsNothingAndForgetsEarlierReadiness) {
  int input = talking.read_end.get();
  gen_fdset_add(input, &state, GEN_FD_READ);
  // This first wait marks input as ready, so that the checks at the end can show that the mark has
  // gone after the clear and the second wait.
  ASSERT_EQ(gen_fdset_select(&state, &short_limit), 1);
  ASSERT_NE(gen_fdset_isset(input, &state, GEN_FD_READ), 0u);

  gen_fdset_clear(&state);
  gen_fdset_add(silent.read_end.get(), &state, GEN_FD_READ);
  auto start = Clock::now();
  EXPECT_EQ(gen_fdset_select(&state, &short_limit), 0);
  int64_t waited = ms_since(start);
  EXPECT_GE(waited, 100);
  EXPECT_LT(waited, 5000);
  EXPECT_EQ(listed(state, GEN_FD_READ_LIST), (std::vector<uint64_t>{}));
  EXPECT_EQ(gen_fdset_isset(input, &state, ~0u), 0u);
}

TEST_F(FdsetTest, WithoutDescriptorsItSleepsForTheLimit) {
  struct Case {
    gen_timelimit limit;
    int64_t at_least_ms;
  };
  // 150000 microseconds are 150 ms. 999 microseconds are less than one millisecond and the
  // negative limit has already passed, so those two set no lower bound and check just that the
  // call returns soon.
  const Case cases[] = {
      {{.seconds = 0, .microseconds = 150000}, 150},
      {{.seconds = 0, .microseconds = 999}, 0},
      {{.seconds = -1, .microseconds = 0}, 0},
  };
  for (const Case& c : cases) {
    auto start = Clock::now();
    EXPECT_EQ(gen_fdset_select(&state, &c.limit), 0);
    int64_t waited = ms_since(start);
    EXPECT_GE(waited, c.at_least_ms);
    EXPECT_LT(waited, c.at_least_ms + 2000);
  }
}

TEST_F(FdsetTest, ExtremeLimitsNeitherOverflowNorBlockAReadyWait) {
  // Turning INT64_MAX seconds into a smaller unit would overflow 64 bits. The last limit has
  // positive seconds but comes to 1 s - 2 s = -1 s. A descriptor is ready in each case, so the
  // wait must report it whatever the limit.
  const gen_timelimit limits[] = {{.seconds = INT64_MAX, .microseconds = INT64_MAX},
                                  {.seconds = INT64_MIN, .microseconds = INT64_MIN},
                                  {.seconds = 1, .microseconds = -2000000}};
  int input = talking.read_end.get();
  for (const gen_timelimit& limit : limits) {
    gen_fdset_clear(&state);
    gen_fdset_add(input, &state, GEN_FD_READ);
    EXPECT_EQ(gen_fdset_select(&state, &limit), 1);
    EXPECT_NE(gen_fdset_isset(input, &state, GEN_FD_READ), 0u);
  }
}

TEST_F(FdsetTest, DescriptorsAboveSelectsLimitAreWaitedFor) {
  DescriptorLimit limit(4096);
  if (!limit.ok()) GTEST_SKIP() << "the descriptor limit cannot reach 4096";
  // An fd_set on Linux holds descriptors below 1024, and both copies lie above that.
  // F_DUPFD_CLOEXEC takes the lowest free number from the given one upwards, so the checks ask for
  // at least 2000 and 3000, not for equality.
  ScopedFd high_input = duplicate_high(talking.read_end.get(), 2000);
  ScopedFd high_quiet = duplicate_high(silent.read_end.get(), 3000);
  ASSERT_GE(high_input.get(), 2000);
  ASSERT_GE(high_quiet.get(), 3000);
  gen_fdset_add(high_quiet.get(), &state, GEN_FD_READ);
  gen_fdset_add(high_input.get(), &state, GEN_FD_READ);
  EXPECT_EQ(state.nfds, high_quiet.get() + 1);
  EXPECT_EQ(gen_fdset_select(&state, &long_limit), 1);
  EXPECT_NE(gen_fdset_isset(high_input.get(), &state, GEN_FD_READ), 0u);
  EXPECT_EQ(gen_fdset_isset(high_quiet.get(), &state, GEN_FD_READ), 0u);
}

TEST_F(FdsetTest, AnInvalidDescriptorFailsTheWholeWaitAtOnce) {
  ktxtest::TestPipe pipe = ktxtest::make_pipe();
  // The number is kept after its pipe is closed. The test opens nothing between that and the
  // waits, so the number is not given to another descriptor.
  int closed = pipe.read_end.get();
  { ktxtest::TestPipe gone = std::move(pipe); }
  for (int bad : {closed, -1}) {
    gen_fdset_clear(&state);
    gen_fdset_add(talking.read_end.get(), &state, GEN_FD_READ);
    gen_fdset_add(bad, &state, GEN_FD_WRITE);
    gen_fdset_add(silent.read_end.get(), &state, GEN_FD_READ);
    auto start = Clock::now();
    // The error comes back as a negative errno value. One bad entry outweighs the readable pipe in
    // the same call, and that pipe is then not reported as ready.
    EXPECT_EQ(gen_fdset_select(&state, &long_limit), -EBADF) << bad;
    EXPECT_LT(ms_since(start), 5000);
    EXPECT_EQ(gen_fdset_isset(talking.read_end.get(), &state, ~0u), 0u);
  }
}

TEST(FdsetProcessWide, TheSharedStateWaitsInMilliseconds) {
  ktxtest::TestPipe pipe = ktxtest::make_pipe();
  ASSERT_EQ(write(pipe.write_end.get(), "x", 1), 1);
  // These overloads take no state and work on one shared by the whole process, which outlives a
  // test, so it is cleared before use.
  gen_fdset_clear();
  gen_fdset_add(pipe.read_end.get(), GEN_FD_READ | GEN_FD_WRITE);
  gen_fdset_add(pipe.write_end.get(), GEN_FD_WRITE);
  // The read end is asked about writing too, but a pipe's read end is never writable. The two
  // results are its readability and the room at the write end.
  EXPECT_EQ(gen_fdset_select(10000), 2);
  EXPECT_EQ(gen_fdset_isset(pipe.read_end.get(), ~0u), GEN_FD_READ);
  EXPECT_EQ(gen_fdset_isset(pipe.write_end.get(), GEN_FD_WRITE), GEN_FD_WRITE);

  gen_fdset_clear();
  auto start = Clock::now();
  EXPECT_EQ(gen_fdset_select(120), 0);
  EXPECT_GE(ms_since(start), 120);
  EXPECT_EQ(gen_fdset_isset(pipe.read_end.get(), ~0u), 0u);
}

// Stands in for the allocator and fails for every size, as if memory had run out.
void* failing_realloc(void*, int64_t) { return nullptr; }

TEST(FdsetDeathTest, AListThatCannotGrowEndsTheProcess) {
  // The statement runs in a child process, so the replaced hook does not reach the other tests.
  EXPECT_EXIT(
      {
        gen_realloc_hook = failing_realloc;
        gen_fdset state{};
        gen_fdset_clear(&state);
      },
      testing::ExitedWithCode(1), "could not allocate memory!");
  // The first 64 entries are added with the normal allocator and the hook is replaced only then,
  // so it is the growth for the 65th that fails, not the creation of the lists.
  EXPECT_EXIT(
      {
        gen_fdset state{};
        gen_fdset_clear(&state);
        for (int fd = 0; fd < 64; ++fd) gen_fdset_add(fd, &state, GEN_FD_READ);
        gen_realloc_hook = failing_realloc;
        gen_fdset_add(64, &state, GEN_FD_READ);
      },
      testing::ExitedWithCode(1), "could not allocate memory!");
}

}  // namespace
