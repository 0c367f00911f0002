// svc_router's command line: ports and budgets it takes, and values it refuses rather than
// turning them into some other number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router.h"
#include "support/capture.h"

namespace {

// One row of the table at the end of the file: the arguments after the program name, whether the
// parser should take them, and the options it should then give. For refused rows the port and
// budget are not compared, so their zeros are only placeholders.
struct CommandLine {
  std::vector<std::string> args;
  bool accepted;
  int32_t port;
  int64_t budget;
};

class RouterOptionsTest : public ::testing::TestWithParam<CommandLine> {};

TEST_P(RouterOptionsTest, TakesOrRefusesTheCommandLine) {
  const CommandLine& c = GetParam();
  // GetParam returns a const row, while argv needs writable characters, so the row is copied. The
  // program name goes in before the pointers are gathered, because argv points into these strings
  // and any later change to the vector could leave it dangling.
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "svc_router");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  RouterOptions options;
  ktxtest::StderrCapture err;
  const bool accepted = router_parse_options(static_cast<int>(argv.size()), argv.data(), options);
  // Taken before the assertions so that a wrong verdict is reported together with what the parser
  // printed.
  const std::string said = err.text();
  ASSERT_EQ(accepted, c.accepted) << said;
  // A refusal must also print the usage text. The options are not looked at after one, so the test
  // says nothing about what a refused parse leaves in them.
  if (!accepted) {
    EXPECT_NE(said.find("usage: svc_router"), std::string::npos) << said;
    return;
  }
  EXPECT_EQ(options.port, c.port);
  EXPECT_EQ(options.budget_bytes, c.budget);
}

// 64-bit, so that a budget given in megabytes is multiplied without int overflow: 64 * kMiB is
// 67108864 bytes.
constexpr int64_t kMiB = int64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Values, RouterOptionsTest,
    ::testing::Values(CommandLine{{}, true, 0, kRouterDefaultBudget},
                      CommandLine{{"-port", "5000"}, true, 5000, kRouterDefaultBudget},
                      CommandLine{{"-port", "0x1F90"}, true, 8080, kRouterDefaultBudget},
                      CommandLine{{"-port", "65535"}, true, 65535, kRouterDefaultBudget},
                      CommandLine{{"-port", "0"}, true, 0, kRouterDefaultBudget},
                      CommandLine{{"-budget_mb", "64", "-port", "1"}, true, 1, 64 * kMiB},
                      CommandLine{{"-port", "99999"}, false, 0, 0},
                      CommandLine{{"-port", "65536"}, false, 0, 0},
                      CommandLine{{"-port", "-1"}, false, 0, 0},
                      CommandLine{{"-port", "+5"}, false, 0, 0},
                      CommandLine{{"-port", " 5"}, false, 0, 0},
                      CommandLine{{"-port", "abc"}, false, 0, 0},
                      CommandLine{{"-port", "5x"}, false, 0, 0},
                      CommandLine{{"-port", ""}, false, 0, 0},
                      CommandLine{{"-port", "4294967296"}, false, 0, 0},
                      CommandLine{{"-port"}, false, 0, 0},
                      CommandLine{{"-budget_mb", "0"}, false, 0, 0},
                      CommandLine{{"-budget_mb", "many"}, false, 0, 0},
                      CommandLine{{"-verbose"}, false, 0, 0}));

}  // namespace
