// Plugins started or reached through the router: connecting the plugin at a host and port,
// launching a command line, and forgetting a process started for the router.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "private_tmp.h"
#include "scripted_router_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "support/capture.h"
#include "support/child_process.h"

namespace {

using srtest::RouterPair;

// Lower-case digits without a prefix, as the traces print after their "0x". The cast matches %x,
// and eight digits at most fit the buffer.
std::string hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

class PluginRequests : public RouterPair {
 protected:
  // The router answers the request id with a PluginConnectedEvent for the cookie the proxy
  // is about to take.
  void connect_answer(int32_t id, int32_t pluginId, const char* errors) {
    // The proxy takes the counter plus one for its next request, so this helper has to be called
    // directly before that request; another one in between would use up the cookie. The errors
    // text is captured as a pointer and must live until the answer is sent.
    const int32_t cookie = servicerouter_request_cookie_counter() + 1;
    router->onRequest = [this, id, cookie, pluginId, errors](int32_t asked) {
      if (asked == id) router->sendEvent(SR_EV_PluginConnectedEvent, {cookie, pluginId, errors});
    };
  }
};

// A text from the router is handed out even when the connect succeeds: the id is 12 and the error
// "slow start". The caller owns that text and releases it. One request uses up one cookie.
TEST_F(PluginRequests, APluginAtAHostIsConnectedWithTheRoutersAnswer) {
  const int32_t cookie = servicerouter_request_cookie_counter() + 1;
  connect_answer(SR_RQ_RequestPluginConnect, 12, "slow start");
  char* error = nullptr;
  EXPECT_EQ(proxy->connectPlugin("target-host", 0x1234, nullptr, &error), 12);
  EXPECT_EQ(srtest::taken(error), "slow start");
  EXPECT_EQ(traces_of("RequestPluginConnect"),
            (std::vector<std::string>{R"(host:"target-host", port:0x1234, cookie:0x)" +
                                      hex(cookie)}));
  EXPECT_EQ(servicerouter_request_cookie_counter(), cookie);
}

// The wait ends through the handler's limit, not through the foreign answer, and gives -1. The
// error pointer must be left as it was: it points to a literal here, so writing or releasing it
// would be wrong.
TEST_F(PluginRequests, AnAnswerThatNeverComesGivesNoPlugin) {
  const int32_t cookie = servicerouter_request_cookie_counter() + 1;
  // An answer for another cookie is not this request's.
  router->onRequest = [this, cookie](int32_t) {
    router->sendEvent(SR_EV_PluginConnectedEvent, {cookie + 1, 12, ""});
  };
  srtest::PairRetryHandler bounded(a, b, 200);
  char* error = const_cast<char*>("untouched");
  EXPECT_EQ(proxy->connectPlugin("target-host", 1, &bounded, &error), -1);
  EXPECT_STREQ(error, "untouched");
}

TEST_F(PluginRequests, BadHostsAreRefusedBeforeAnythingIsSent) {
  const int32_t cookies = servicerouter_request_cookie_counter();
  // The cast gives both entries one type, which the list needs to be deduced.
  for (const char* host : {static_cast<const char*>(nullptr), ""}) {
    char* error = nullptr;
    EXPECT_EQ(proxy->connectPlugin(host, 1, nullptr, &error), -1);
    EXPECT_EQ(srtest::taken(error), "Invalid host specified.");
    // The error pointer is optional, and the refusal is the same without it.
    EXPECT_EQ(proxy->connectPlugin(host, 1, nullptr, nullptr), -1);
  }
  pump();
  EXPECT_TRUE(router->requests.empty());
  // An unchanged counter shows that the refusal comes before a cookie is taken.
  EXPECT_EQ(servicerouter_request_cookie_counter(), cookies);
}

// With a private temporary directory no recorded router can be found, so both calls fail at the
// connection and return -1. The message capture keeps the reports of that out of the test's
// output.
TEST(PluginRequestsWithoutRouter, AreRefusedWithAReason) {
  const srtest::PrivateTmp none;
  const ktxtest::MessageCapture quiet;
  ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
  char* error = nullptr;
  EXPECT_EQ(proxy->connectPlugin("target-host", 1, nullptr, &error), -1);
  EXPECT_EQ(srtest::taken(error), "Unable to connect to ServiceRouter.");
  EXPECT_EQ(proxy->launchPluginCommandLine("tool -x", nullptr, false, nullptr), -1);
  proxy->release();
}

// Quotes hold a piece together, so the line gives three arguments and not four. A null text from
// the router leaves the caller's error null.
TEST_F(PluginRequests, ACommandLineIsLaunchedInItsPieces) {
  connect_answer(SR_RQ_RequestPluginLaunch, 14, nullptr);
  char* error = nullptr;
  EXPECT_EQ(proxy->launchPluginCommandLine(R"(tool -x "two words")", nullptr, true, &error), 14);
  EXPECT_EQ(error, nullptr);
  const std::vector<std::string> launches = traces_of("RequestPluginLaunch");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].find(R"(argv:{count:0x3 data:"tool", "-x", "two words", }, )"), 0u) << launches[0];
  EXPECT_NE(launches[0].find("client_start:0x1, working_dir:\"\""), std::string::npos) << launches[0];

  // The record is cleared so that the check below sees just the two blank command lines, which
  // must be refused before a request goes out.
  router->requests.clear();
  EXPECT_EQ(proxy->launchPluginCommandLine("", nullptr, false, nullptr), -1);
  EXPECT_EQ(proxy->launchPluginCommandLine("   ", nullptr, false, nullptr), -1);
  pump();
  EXPECT_TRUE(router->requests.empty());
}

// ---- Processes started for the router ----

// True while process pid exists and has not ended.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or a closing one, so the
  // last one is taken. The state letter follows two places on: in "12 (a b) S 1" that is S. Z is a
  // process that ended but was not waited for. A missing file leaves the line empty and gives
  // false.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The children started meanwhile, found by their parent.
std::vector<int> new_children(const std::vector<int>& before) {
  std::vector<int> added;
  for (int pid : ktxtest::children_of_this_process()) {
    if (std::find(before.begin(), before.end(), pid) == before.end()) added.push_back(pid);
  }
  return added;
}

// Forgetting drops the proxy's entry without ending the process. A second try, or a handle that
// was not given out, returns false and leaves the other entry in place.
TEST_F(RouterPair, AForgottenPluginKeepsRunning) {
  const ktxtest::ChildRoleEnv role("wait-input", "");
  std::string self = ktxtest::self_executable();
  std::vector<std::string> args = {self, "--gtest_filter=ProcessChild.Role", "1", "2", "3", "4", "5"};
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  const std::vector<int> before = ktxtest::children_of_this_process();
  std::vector<int> started;
  {
    // The child waits on a standard input that this test holds open.
    ktxtest::TestPipe input = ktxtest::make_pipe();
    // Keeps the test's own standard input, which is put back as soon as both children have
    // inherited the pipe.
    const ktxtest::ScopedFd saved(::dup(0));
    ktxtest::duplicate_onto(input.read_end.get(), 0);
    proxy->onStartPlugin({7, argv.data()}, 3, nullptr, {});
    proxy->onStartPlugin({7, argv.data()}, 4, nullptr, {});
    ktxtest::duplicate_onto(saved.get(), 0);
    OwnedList<int32_t> handles;
    proxy->getLaunchedPluginPids(&handles);
    ASSERT_EQ(handles.count(), 2);
    const int32_t first = LinkedList<int32_t>::valueOf(handles.head());
    const int32_t second = LinkedList<int32_t>::valueOf(handles.tail());
    started = new_children(before);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(proxy->forgetLaunchedPlugin(first));
    EXPECT_FALSE(proxy->forgetLaunchedPlugin(first));
    // For handles that are not negative this sum is larger than both, so it names neither.
    EXPECT_FALSE(proxy->forgetLaunchedPlugin(second + first + 1));
    OwnedList<int32_t> left;
    proxy->getLaunchedPluginPids(&left);
    ASSERT_EQ(left.count(), 1);
    EXPECT_EQ(LinkedList<int32_t>::valueOf(left.head()), second);
    for (int pid : started) EXPECT_TRUE(running(pid)) << pid;
    EXPECT_TRUE(proxy->forgetLaunchedPlugin(second));
  }
  // With its input ended the children end by themselves, with their own exit code.
  for (int pid : started) {
    int status = 0;
    // The test collects the children itself, which works because the proxy gave them up without
    // waiting for them. WIFEXITED tells a normal end from a signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
  }
}

}  // namespace
