/*
 * Checks how DeleteAble deletes registered objects when a process exits. Each case runs in a child
 * process that ends itself with std::exit, because the deletion happens in an at-exit function,
 * and the parent matches the child's standard error. Noisy objects print as they die, and a fake
 * host collects the log lines that are printed last. A child that checks the log must call
 * start_logging_child before it registers anything.
 */
#include "shared/libcxxutil/ut_deleteable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_skeld_host.h"

namespace {

// Says on standard error when it is deleted; it may register a follower from its destructor.
class Noisy : public DeleteAble {
 public:
  explicit Noisy(const char* name, Noisy* follower = nullptr)
      : _name(name), _follower(follower) {}
  ~Noisy() override {
    std::fprintf(stderr, "deleted %s\n", _name);
    // From here the registry owns the follower; this destructor does not delete it.
    if (_follower != nullptr) registerAtExit(_follower, 0.0f);
  }

 private:
  // Not copied, so the text must outlive exit handling; the tests pass string literals.
  const char* _name;
  Noisy* _follower;
};

// Lives to the end of the child process, so the at-exit functions can still log to it.
ktxtest::FakeSkeldHost* host = nullptr;

// Installed before zap_them, so it runs after it.
void print_deleteable_log() {
  std::string joined;
  for (const std::string& text : host->texts("deleteable")) joined += "[" + text + "]";
  std::fprintf(stderr, "log:%s\n", joined.c_str());
}

void start_logging_child() {
  host = new ktxtest::FakeSkeldHost();
  std::atexit(print_deleteable_log);
}

TEST(DeleteAbleDeathTest, DeletesInKeyOrderWithEqualKeysInRegistrationOrder) {
  EXPECT_EXIT(
      {
        start_logging_child();
        DeleteAble::registerAtExit(new Noisy("2.0"), 2.0f);
        DeleteAble::registerAtExit(new Noisy("first 1.0"), 1.0f);
        DeleteAble::registerAtExit(nullptr, 1.5f);
        DeleteAble::registerAtExit(new Noisy("second 1.0"), 1.0f);
        DeleteAble::registerAtExit(new Noisy("-3.5"), -3.5f);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "deleted -3.5\ndeleted first 1.0\ndeleted second 1.0\ndeleted 2.0\n"
      "log:\\[zap_them: called\\]\\[zap_them: returning\\]\n");
}

TEST(DeleteAbleDeathTest, ObjectRegisteredWhileDeletingIsDeletedToo) {
  EXPECT_EXIT(
      {
        DeleteAble::registerAtExit(new Noisy("leader", new Noisy("follower")), 5.0f);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "deleted leader\ndeleted follower\n");
}

TEST(DeleteAbleDeathTest, WithoutRegistrationNothingIsRecordedAtExit) {
  EXPECT_EXIT(
      {
        start_logging_child();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^log:\n$");
}

TEST(DeleteAbleDeathTest, CalledWithoutRegistryReturnsEarly) {
  EXPECT_EXIT(
      {
        start_logging_child();
        DeleteAble::zap_them();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "log:\\[zap_them: called\\]\\[zap_them: returning early\\]\n");
}

}  // namespace
