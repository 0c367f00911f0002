// The children that the process tests of this program start are this program itself.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

TEST(ProcessChild, Role) {
  if (ktxtest::child_role() == nullptr) GTEST_SKIP() << "acts only in a child run";
  ktxtest::act_child_role();
}

}  // namespace
