// The rendezvous lock under contention: a lock file left by a holder on another machine is
// broken only once it is older than a minute, and a lock that is held is waited for 20 s and
// never broken, however old.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "private_tmp.h"
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"
#include "shared/gen_lockfile.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;

class RendezvousLock : public ::testing::Test {
 protected:
  std::string lock_file() const { return tmp.dir().file("svc_z1.lock"); }
  /// Makes the lock file seconds older than it is.
  void age(int seconds) const {
    fs::last_write_time(lock_file(), fs::last_write_time(lock_file()) - std::chrono::seconds(seconds));
  }
  /// A lock file that no one holds, written by this live process on another machine.
  void leave_foreign_lock(int age_seconds) const {
    const char identity[] = "HostElsewhere";
    std::string record(sizeof(gen_lock_record), '\0');
    const gen_lock_record head{static_cast<uint32_t>(::getpid()), sizeof identity};
    std::memcpy(record.data(), &head, sizeof head);
    record.append(identity, sizeof identity);
    tmp.dir().write("svc_z1.lock", record);
    age(age_seconds);
  }
  /// Whether the router's one-attempt lock can be taken now.
  bool router_can_lock() const {
    RouterPortFile router(5000, "z1", "svc_router", nullptr);
    bool hard = true;
    const bool locked = router.lock(&hard);
    EXPECT_FALSE(hard);
    if (locked) router.unlock();
    return locked;
  }

  const srtest::PrivateTmp tmp;
};

TEST_F(RendezvousLock, AForeignLockIsBrokenOnceItIsOlderThanAMinute) {
  const ktxtest::MessageCapture messages;
  leave_foreign_lock(50);
  EXPECT_FALSE(router_can_lock());
  EXPECT_TRUE(fs::exists(lock_file()));
  leave_foreign_lock(70);
  EXPECT_TRUE(router_can_lock());

  leave_foreign_lock(70);
  const int64_t start = ut_get_time_ms();
  RouterFilesLock lock;
  ASSERT_TRUE(lockRouterFiles(&lock, "z1", "p", nullptr));
  EXPECT_LT(ut_get_time_ms() - start, 5000);
  EXPECT_FALSE(router_can_lock());
  EXPECT_TRUE(unlockRouterFiles(&lock));
  ASSERT_FALSE(messages.messages().empty());
  EXPECT_EQ(messages.messages().back().text.rfind("Breaking lock from pid ", 0), 0u)
      << messages.messages().back().text;
}

// The one test that waits the whole 20 s; CTest's limit of 120 s covers it.
TEST_F(RendezvousLock, AHeldLockIsWaitedForAndNeverBroken) {
  RouterFilesLock held;
  ASSERT_TRUE(lockRouterFiles(&held, "z1", "p", nullptr));
  age(3600);
  const ktxtest::MessageCapture messages;
  const int64_t start = ut_get_time_ms();
  RouterFilesLock waiting;
  EXPECT_FALSE(lockRouterFiles(&waiting, "z1", "p", nullptr));
  const int64_t waited = ut_get_time_ms() - start;
  EXPECT_GE(waited, 20000);
  EXPECT_LT(waited, 25000);
  EXPECT_FALSE(waiting.locked1);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_TRUE(fs::exists(lock_file()));
  EXPECT_TRUE(unlockRouterFiles(&held));
}

}  // namespace
