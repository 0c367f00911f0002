// A fixture for tests that start one child process through the process-handle table.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/plat_handles.h"
#include "support/env_guard.h"

namespace ktxtest {

class ChildProcessTest : public ::testing::Test {
 protected:
  /// How long a test waits for its child at most.
  static constexpr uint32_t bound_ms = 20000;

  // A ".bat" program would otherwise run through the caller's command interpreter.
  ChildProcessTest() { env.unset("COMSPEC"); }
  ~ChildProcessTest() override {
    if (process != plat::no_process) plat::close_process_handle(process);
  }

  /// The child's exit code once it has ended, within the bound.
  uint32_t exit_code() {
    size_t index = 0;
    EXPECT_EQ(plat::wait_processes(&process, 1, false, bound_ms, index), 0);
    uint32_t code = 0xBAD;
    plat::process_exit_code(process, code);
    return code;
  }

  EnvGuard env;
  int32_t process = plat::no_process;
};

}  // namespace ktxtest
