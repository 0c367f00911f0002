/*
 * Checks process start-up and shutdown: how the program name and path are derived, when switch
 * options apply, what is logged, and which steps run only once. Start-up is entered either with an
 * argument vector through gen_init or with a path through gen_init_from_path. This state is global
 * to the process, so the StartupTest fixture resets it around each test and restores the saved
 * name and path. FakeSkeldHost stands in for the logging host, and its recorded texts and call
 * counts show what start-up and shutdown did.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gen_switch_fixture.h"
#include "platform/plat_system.h"
#include "shared/gen_switch.h"
#include "shared/indgeninit.h"
#include "shared/indgeninit_testing.h"
#include "shared/libvp.h"
#include "shared/libvp_testing.h"
#include "support/fake_skeld_host.h"

extern KSwitch SkeldLogArgsOnStartup;

namespace {

using ktxtest::ArgVector;
using ktxtest::FakeSkeldHost;

// Owns its text, because the pointer from the getters need not outlive a later start-up. A missing
// name stays distinct from an empty one.
std::optional<std::string> copy_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

const char* text_of(const std::optional<std::string>& text) {
  // The pointer is valid only as long as the optional passed in.
  return text.has_value() ? text->c_str() : nullptr;
}

// Start-up from a clean process state: the registry as at load, no thread record fetched,
// no shutdown yet; the program name and path are put back afterwards.
class StartupTest : public ktxtest::SwitchRegistryBase {
 protected:
  void SetUp() override {
    SwitchRegistryBase::SetUp();
    // Saved before any start-up can replace them.
    saved_name = copy_of(gen_getprogname());
    saved_path = copy_of(gen_getprogpath());
    // Viewpath mode must not leak in from the environment the tests are run in.
    env.unset("NVPATH");
    env.unset("NVSRPATH");
    V_reset_for_testing();
    gen_init_reset_for_testing();
  }
  void TearDown() override {
    // Resets the state first and sets the name and path after it, so that the reset cannot undo
    // them. The base fixture goes last, mirroring SetUp.
    V_reset_for_testing();
    gen_init_reset_for_testing();
    gen_setprogname(text_of(saved_name));
    gen_setprogpath(text_of(saved_path));
    SwitchRegistryBase::TearDown();
  }

  std::optional<std::string> saved_name;
  std::optional<std::string> saved_path;
};

struct NameCase {
  const char* path;
  const char* name;
};

// Found by GoogleTest through the parameter's namespace, so a failing case shows its path and not
// its raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.path; }

class ProgramNameTest : public StartupTest, public testing::WithParamInterface<NameCase> {};

// Slashes, backslashes and a drive colon all end a directory part, as in "D:svc.exe". Only a final
// .exe is cut, in either case; "flashsvc.dll" and "svc.exe.bak" keep their endings.
TEST_P(ProgramNameTest, NameIsLastComponentWithoutExe) {
  gen_init_from_path(GetParam().path, 0, 2);
  EXPECT_STREQ(gen_getprogname(), GetParam().name);
  EXPECT_STREQ(gen_getprogpath(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramNameTest,
                         testing::Values(NameCase{"C:\\tools\\svc.EXE", "svc"},
                                         NameCase{"C:/tools/svc.exe", "svc"},
                                         NameCase{"/opt/ktx/lib/flashsvc.dll", "flashsvc.dll"},
                                         NameCase{"/opt/ktx/bin/prog", "prog"},
                                         NameCase{"D:svc.exe", "svc"},
                                         NameCase{"/opt/ktx/bin/svc.exe.bak", "svc.exe.bak"}));

TEST_F(StartupTest, RepeatedStartupReplacesNameAndPath) {
  gen_init_from_path("C:\\tools\\svc.EXE", 0, 2);
  // The argument comes from the getter itself, so setting the new path must not destroy the text
  // still being read.
  gen_init_from_path(gen_getprogpath(), 0, 2);
  EXPECT_STREQ(gen_getprogpath(), "C:\\tools\\svc.EXE");
  gen_init_from_path("/opt/other.dll", 0, 2);
  EXPECT_STREQ(gen_getprogname(), "other.dll");
  EXPECT_STREQ(gen_getprogpath(), "/opt/other.dll");
}

TEST_F(StartupTest, RelativeOrMissingPathTakesTheExecutable) {
  char exe[4096];
  ASSERT_EQ(plat::executable_file_name(exe, sizeof exe), 0);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole name.
  const std::string base = std::string(exe).substr(std::string(exe).rfind('/') + 1);
  for (const char* relative : {"svc.exe", "bin/svc", ""}) {
    gen_init_from_path(relative, 0, 2);
    EXPECT_STREQ(gen_getprogpath(), exe) << relative;
    EXPECT_EQ(gen_getprogname(), base) << relative;
  }
  // An empty argument vector offers no path at all and falls back to the executable as well.
  char* argv[] = {nullptr};
  int32_t argc = 0;
  gen_init(&argc, argv, 0, 0);
  EXPECT_STREQ(gen_getprogpath(), exe);
}

TEST_F(StartupTest, OnlyTheFirstStartupAppliesSwitchOptions) {
  FakeSkeldHost host;
  ArgVector first({"svc", "-KTXZSkeldLogArgsOnStartup"});
  gen_init(&first.argc, first.argv(), 0, 0);
  // The option is consumed: it is removed from the arguments and sets the switch to 0.
  EXPECT_EQ(first.remaining(), std::vector<std::string>{"svc"});
  EXPECT_EQ(KSwitch_GetValue(&SkeldLogArgsOnStartup), 0);

  ArgVector second({"svc", "-KTXXSkeldLogArgsOnStartup"});
  gen_init(&second.argc, second.argv(), 0, 0);
  // On the second start-up the option stays in the arguments and the switch keeps its 0, so
  // neither call logs anything.
  EXPECT_EQ(second.remaining(),
            (std::vector<std::string>{"svc", "-KTXXSkeldLogArgsOnStartup"}));
  EXPECT_EQ(KSwitch_GetValue(&SkeldLogArgsOnStartup), 0);
  EXPECT_TRUE(host.texts("PROGRAM_ARGS").empty());
}

struct ArgsCase {
  std::vector<std::string> arguments;
  // The one expected log text, or nothing when no log entry may appear.
  std::optional<std::string> logged;
};

void PrintTo(const ArgsCase& c, std::ostream* out) {
  *out << c.arguments.size() << " arguments";
}

class ArgumentLogTest : public StartupTest, public testing::WithParamInterface<ArgsCase> {};

TEST_P(ArgumentLogTest, LogsJoinedArgumentsOnce) {
  FakeSkeldHost host;
  ArgVector args(GetParam().arguments);
  gen_init(&args.argc, args.argv(), 0, 0);
  const std::vector<std::string> texts = host.texts("PROGRAM_ARGS");
  if (GetParam().logged.has_value()) {
    // Comparing the whole list also proves that there was exactly one entry.
    EXPECT_EQ(texts, std::vector<std::string>{*GetParam().logged});
  } else {
    EXPECT_TRUE(texts.empty());
  }
}

// 301 characters with a blank in the middle: the argument has to be quoted and still logged in
// full.
const std::string long_blank_argument = std::string(150, 'x') + " " + std::string(150, 'y');

INSTANTIATE_TEST_SUITE_P(
    Vectors, ArgumentLogTest,
    testing::Values(ArgsCase{{"svc", "-x", "a b"}, "svc -x \"a b\""},
                    ArgsCase{{"/opt/svc"}, "/opt/svc"},
                    ArgsCase{{"/opt/svc", "-KTXXSkeldLogArgsOnStartup", "run"}, "/opt/svc run"},
                    ArgsCase{{"s", long_blank_argument, "t"},
                             "s \"" + long_blank_argument + "\" t"},
                    ArgsCase{{"", "-x"}, std::nullopt},
                    ArgsCase{{}, std::nullopt}));

TEST_F(StartupTest, ArgumentLogFollowsItsSwitch) {
  FakeSkeldHost host;
  // Set directly and not by an option, which shows that the log depends on the switch value alone.
  KSwitch_SetValue(&SkeldLogArgsOnStartup, 0);
  ArgVector args({"svc", "-x"});
  gen_init(&args.argc, args.argv(), 0, 0);
  EXPECT_TRUE(host.texts("PROGRAM_ARGS").empty());
}

TEST_F(StartupTest, StartupFromPathLogsNoArguments) {
  FakeSkeldHost host;
  gen_init_from_path("/opt/svc.dll", 0, 2);
  EXPECT_TRUE(host.texts("PROGRAM_ARGS").empty());
}

TEST_F(StartupTest, ThreadRecordIsFetchedOnceUnlessTheHostDidIt) {
  {
    // The scope ends this host before the second half, whose own host then counts from zero.
    FakeSkeldHost host;
    gen_init_from_path("/opt/svc.dll", 0, 2);
    gen_init_from_path("/opt/svc.dll", 0, 2);
    EXPECT_EQ(host.create_calls(), 1);
    EXPECT_EQ(gen_init_thread_log_done, 1);
  }
  gen_init_reset_for_testing();
  FakeSkeldHost host;
  // Plays a host that has already fetched the record; start-up must then make no create call.
  gen_init_thread_log_done = 1;
  gen_init_from_path("/opt/svc.dll", 0, 2);
  EXPECT_EQ(host.create_calls(), 0);
}

TEST_F(StartupTest, ViewpathModeIsSetAndShutdownReleasesIt) {
  // Has to be set before start-up, since SetUp cleared it.
  env.set("NVPATH", dir.path() + ":" + dir.path() + "/lower");
  gen_init_from_path("/opt/svc.dll", 0, 2);
  EXPECT_EQ(gen_viewpathing_on(), 1);
  gen_destruct();
  EXPECT_EQ(gen_viewpathing_on(), 0);
  // Shutdown ends viewpath mode but keeps the program name.
  EXPECT_STREQ(gen_getprogname(), "svc.dll");
}

// The trace in its fixed order. The entries at index 3 and 4 belong to the socket cleanup and are
// missing when sockets were never started.
const std::vector<std::string> full_shutdown = {
    "gen_destruct: entered",
    "gen_destruct: calling gen_destruct_ktx",
    "gen_destruct: returned from gen_destruct_ktx",
    "gen_destruct: calling WSACleanup",
    "gen_destruct: returned from WSACleanup",
    "gen_destruct: returning",
};

TEST_F(StartupTest, ShutdownRunsOnceAndTracesEachStep) {
  gen_init_from_path("/opt/svc.dll", 0, 2);
  // Created after start-up, so only shutdown's messages are recorded.
  FakeSkeldHost host;
  gen_destruct();
  EXPECT_EQ(host.texts("indgeninit"), full_shutdown);
  host.clear();
  gen_destruct();
  EXPECT_EQ(host.texts("indgeninit"),
            (std::vector<std::string>{"gen_destruct: entered", "gen_destruct: returning early"}));
}

TEST_F(StartupTest, ShutdownWithoutSocketsStartSkipsTheCleanup) {
  FakeSkeldHost host;
  gen_destruct();
  std::vector<std::string> expected = full_shutdown;
  // Removes indexes 3 and 4, the end being exclusive. No start-up ran in this test, so there is no
  // socket start to undo.
  expected.erase(expected.begin() + 3, expected.begin() + 5);
  EXPECT_EQ(host.texts("indgeninit"), expected);
}

}  // namespace
