// The copy of a --db database: removed when a termination signal ends the run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "host/flashhost_session.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// Detects twice with the database given by --db; the second detect finds the copy in place
// and the signal arrives there.
[[noreturn]] void run_until_signal(const std::string& db, int signal_number) {
  flashhost::Options options;
  options.db = db;
  options.verbosity = -1;
  flashhost::Command detect;
  detect.kind = flashhost::CommandKind::detect;
  options.commands = {detect, detect};
  flashhost::Session session(std::move(options), {FLASHHOST_LIBRARY, "c90flFlash_so", FLASHHOST_CONFIG_DIR, {}});
  int seen = 0;
  session.before_command = [&](const flashhost::Command&) {
    if (++seen == 2) std::raise(signal_number);
  };
  session.run();
  std::_Exit(0);
}

TEST(FlashhostDatabaseTest, ATerminationSignalRemovesTheCopy) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    ktxtest::TempDir tmp;
    ktxtest::EnvGuard env;
    env.set("TMPDIR", tmp.path());
    const std::string db = std::string(FLASHHOST_CONFIG_DIR) + "/flash/flash_chips_c90fl.odb";
    EXPECT_EXIT(run_until_signal(db, signal_number), testing::KilledBySignal(signal_number), "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "signal " << signal_number;
  }
}

}  // namespace
