// The service-router options: recognised, taken out of the argument vector into the proxy,
// and checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client_testing.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

using Access = ServiceRouterProxyTestAccess;

// An argument vector the parser may change, with the proxy it fills.
class Options : public ::testing::Test {
 protected:
  ~Options() override { proxy->release(); }

  // Runs one vector through the parser and returns what is left of it. The entries of argv point
  // into storage, and both are members, so they stay valid until the next parse. Each call fills
  // the same proxy, which lets a test check what a later vector changes.
  std::vector<std::string> parse(std::vector<std::string> args) {
    storage = std::move(args);
    argv.clear();
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    proxy->parseOptions(&argc, argv.data());
    // The parser has to move the closing null down with the entries. For prog, -sr_zone, z1, file
    // the count goes from 4 to 2, and argv[2] must be null.
    EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr);
    return std::vector<std::string>(argv.begin(), argv.begin() + argc);
  }
  // Returns the messages of every level captured since the fixture was built, so those of an
  // earlier parse in the same test are included.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const ktxtest::CapturedMessage& m : messages.messages()) texts.push_back(m.text);
    return texts;
  }

  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  std::vector<std::string> storage;
  std::vector<char*> argv;
  ktxtest::MessageCapture messages;
};

TEST_F(Options, OptionsAndTheirValuesLeaveTheVector) {
  EXPECT_EQ(parse({"prog", "-sr_zone", "z1", "file"}), (std::vector<std::string>{"prog", "file"}));
  EXPECT_STREQ(proxy->getZone(), "z1");
  // An option whose value is missing is not taken: it stays in the vector like a foreign argument.
  EXPECT_EQ(parse({"prog", "-sr_zone"}), (std::vector<std::string>{"prog", "-sr_zone"}));
  // The entry at index 0 is the program's name even when it looks like an option, so the first
  // -sr_new stays and the second is taken.
  EXPECT_EQ(parse({"-sr_new", "x", "-sr_new", "-sr_log_full_message"}),
            (std::vector<std::string>{"-sr_new", "x"}));
  EXPECT_TRUE(Access::newRouter(*proxy));
  EXPECT_TRUE(Access::logFullMessage(*proxy));
}

TEST_F(Options, NumbersAndTheRouterThatLaunchedUs) {
  // Numbers follow the C prefixes: "0x10" is hexadecimal and gives 16, "010" is octal and gives 8.
  parse({"prog", "-connect_servicerouter", "0x10", "-sr_client_start_cookie", "010"});
  EXPECT_TRUE(proxy->wasLaunchedByRouter());
  EXPECT_EQ(Access::routerPort(*proxy), 16);
  EXPECT_EQ(Access::clientStartCookie(*proxy), 8);
  // The same proxy is parsed again, and this option for the port replaces the 16 set above.
  parse({"prog", "-sr_connect_servicerouter_host", "h1", "-sr_connect_servicerouter_port", "7"});
  EXPECT_STREQ(Access::routerHost(*proxy), "h1");
  EXPECT_EQ(Access::routerPort(*proxy), 7);
}

TEST_F(Options, TheFirstLoggingOptionWins) {
  const ktxtest::TempDir dir;
  const std::string a = dir.file("a.log");
  const std::string b = dir.file("b.log");
  EXPECT_EQ(parse({"prog", "-sr_log", a, "-sr_log", b}), (std::vector<std::string>{"prog"}));
  EXPECT_TRUE(std::filesystem::exists(a));
  // The second option leaves the vector along with its value, but it is ignored before its file
  // would be created.
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_NE(proxy->getLog(), nullptr);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Not legal to specify multiple types of servicerouter logging. Ignoring -sr_log\n"}));
}

TEST_F(Options, AnIgnoredRouterLogStillMakesTheRouterPrivate) {
  EXPECT_EQ(parse({"prog", "-sr_log", "-", "-sr_log_all", "p"}), (std::vector<std::string>{"prog"}));
  EXPECT_NE(proxy->getLog(), nullptr);
  // The -sr_log_all option lost to the earlier -sr_log, so no router log path is stored. Its other
  // effect, a private router, remains.
  EXPECT_TRUE(Access::isPrivate(*proxy));
  EXPECT_EQ(Access::routerLogPath(*proxy), nullptr);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Not legal to specify multiple types of servicerouter "
                                                  "logging. Ignoring -sr_log_all\n"}));
}

TEST_F(Options, PrivacyFollowsTheLastWord) {
  parse({"prog", "-sr_private", "-sr_shared"});
  EXPECT_FALSE(Access::isPrivate(*proxy));
  // Asking to debug a plugin makes the router private by itself, and as the later option it
  // overrides -sr_shared.
  parse({"prog", "-sr_shared", "-sr_debug", "tool"});
  EXPECT_TRUE(Access::isPrivate(*proxy));
  EXPECT_STREQ(Access::debugPlugin(*proxy), "tool");
  // This option sets a flag of its own but keeps its plugin name in the same place as -sr_debug,
  // so "other" replaces "tool".
  parse({"prog", "-sr_stop_debug", "other"});
  EXPECT_TRUE(Access::stopDebug(*proxy));
  EXPECT_STREQ(Access::debugPlugin(*proxy), "other");
}

TEST_F(Options, DebugFormatWords) {
  parse({"prog", "-sr_debug_format", "a b  c"});
  // The text is split at each single space, so the two spaces before c leave an empty word between
  // them. An empty text gives one empty word, and a new parse replaces the list instead of adding
  // to it.
  EXPECT_EQ(Access::debugFormat(*proxy), (std::vector<std::string>{"a", "b", "", "c"}));
  parse({"prog", "-sr_debug_format", ""});
  EXPECT_EQ(Access::debugFormat(*proxy), (std::vector<std::string>{""}));
}

TEST_F(Options, InconsistentDebugOptionsAreOnlyReported) {
  parse({"prog", "-sr_debugger", "gdb"});
  // Parsing alone already prints the warning. checkOptions then returns false for the same state.
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"Must specify -sr_debug for -sr_debugger to have meaning."}));
  EXPECT_FALSE(proxy->checkOptions());
  // A fresh proxy carries no -sr_debugger from above. Its vector is built by hand because parse()
  // fills the fixture's proxy, and from writable arrays because the parser takes char pointers.
  ServiceRouter_Proxy* other = new ServiceRouter_Proxy();
  int argc = 2;
  char prog[] = "prog";
  char startup[] = "-sr_debug_startup";
  char* args[] = {prog, startup, nullptr};
  other->parseOptions(&argc, args);
  other->debugStartup();
  EXPECT_EQ(warnings().back(),
            "Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup "
            "is passed.");
  other->release();
}

TEST(OptionsRecognised, EntriesOfEachOption) {
  char prog[] = "prog";
  char zone[] = "-sr_zone";
  char fresh[] = "-sr_new";
  char connect[] = "-connect_servicerouter";
  char port[] = "5";
  char* args[] = {prog, zone, fresh, connect, port};
  int entries = 0;
  // The first number is the count of entries. With 2, nothing follows -sr_zone at index 1, so it
  // lacks its value and is not recognised.
  EXPECT_FALSE(ServiceRouter_Proxy::isServiceRouterOption(2, args, 1, &entries));
  EXPECT_TRUE(ServiceRouter_Proxy::isServiceRouterOption(3, args, 2, &entries));
  EXPECT_EQ(entries, 1);
  // With a count of 3, the entry after -sr_zone is its value, even though "-sr_new" is itself an
  // option. The result is 2 entries: the option and its value.
  EXPECT_TRUE(ServiceRouter_Proxy::isServiceRouterOption(3, args, 1, &entries));
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(ServiceRouter_Proxy::isServiceRouterOption(5, args, 0, &entries));
  // Index 5 equals the count, so it lies just past the end and must be refused without reading the
  // array there.
  EXPECT_FALSE(ServiceRouter_Proxy::isServiceRouterOption(5, args, 5, &entries));
  EXPECT_TRUE(ServiceRouter_Proxy::hasConnectOption(5, args));
  // A count of 4 cuts off the port at index 4, and a connect option without its value does not
  // count.
  EXPECT_FALSE(ServiceRouter_Proxy::hasConnectOption(4, args));
}

}  // namespace
