// The plugin's endpoint of the service-router interface over an in-process pair with a
// router side: negotiation, the event dispatcher with its traces, and the senders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servicerouter_fixture.h"
#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/indgensys.h"

namespace {

using srtest::LineLog;
using srtest::TestRouter;
using srtest::text_of;

// Writes the count and then each string with a semicolon after it. The strings cwd and /w give
// "2[cwd;/w;]", and an empty array gives "0[]" without touching its data pointer.
std::string strings_of(const ServiceRouterStringArray& a) {
  std::string text = std::to_string(a.count) + "[";
  for (int32_t i = 0; i < a.count; ++i) text += text_of(a.data[i]) + ";";
  return text + "]";
}

// Records each event it is given.
class RecordingPlugin : public ServiceRouter_plugin_Impl {
 public:
  // Like the other handlers, this one turns its arguments into text during the call and keeps no
  // pointer into the event. The two file parameters have no names and are left out of the record;
  // the trace covers them.
  void onRequestLogDump(const char* reason, bool trace, const char*, const char*,
                        uint64_t size) override {
    events.push_back("RequestLogDump " + text_of(reason) + " " + std::to_string(trace) + " " +
                     std::to_string(size));
  }
  void onLocationEvent(const char* host, int32_t port) override {
    events.push_back("Location " + text_of(host) + ":" + std::to_string(port));
  }
  void onPluginId(int32_t id) override { events.push_back("PluginId " + std::to_string(id)); }
  void onConnectionRequestedEvent(int32_t id, int32_t pid, int32_t serviceRN, int32_t remoteRN,
                                  ServiceRouterStringArray pairs, bool direct, int32_t port,
                                  const char* addr) override {
    // The pairs arrive as one flat array of name, value, name, value, and its count is that of the
    // strings, not of the pairs.
    events.push_back("ConnectionRequested " + std::to_string(id) + " " + std::to_string(pid) +
                     " " + std::to_string(serviceRN) + " " + std::to_string(remoteRN) + " " +
                     strings_of(pairs) + " " + std::to_string(direct) + " " +
                     std::to_string(port) + " " + text_of(addr));
  }
  void onConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override {
    events.push_back("ConnectionDropped " + std::to_string(serviceRN) + " " +
                     std::to_string(remoteRN));
  }
  void onConnectionReplyEvent(const char* name, int32_t localRN, bool found, bool shared,
                              bool accepted, int32_t serviceRN, int32_t id, int32_t pid,
                              const char* object, int32_t cookie, const char* error) override {
    // The three flags are written without spaces: found, not shared and accepted reads "101".
    events.push_back("ConnectionReply " + text_of(name) + " " + std::to_string(localRN) + " " +
                     std::to_string(found) + std::to_string(shared) + std::to_string(accepted) +
                     " " + std::to_string(serviceRN) + " " + std::to_string(id) + " " +
                     std::to_string(pid) + " " + text_of(object) + " " + std::to_string(cookie) +
                     " " + text_of(error));
  }
  void onPluginIdForServiceReplyEvent(int32_t cookie, const char* name, int32_t id,
                                      bool found) override {
    events.push_back("PluginIdForService " + std::to_string(cookie) + " " + text_of(name) + " " +
                     std::to_string(id) + " " + std::to_string(found));
  }
  void onRNBlockReservedEvent(ServiceRouterArray32 rns) override {
    std::string text = "RNBlock";
    for (int32_t i = 0; i < rns.count; ++i) text += " " + std::to_string(rns.data[i]);
    events.push_back(text);
  }
  void onPluginConnectedEvent(int32_t cookie, int32_t id, const char* errors) override {
    events.push_back("PluginConnected " + std::to_string(cookie) + " " + std::to_string(id) +
                     " " + text_of(errors));
  }
  void onForwardedRequestValueOfNameOnPlugin(int32_t requester, int32_t mine,
                                             const char* name) override {
    events.push_back("Forwarded " + std::to_string(requester) + " " + std::to_string(mine) +
                     " " + text_of(name));
  }
  void onValueOfNameOnPluginEvent(int32_t id, const char* name, const char* value) override {
    events.push_back("Value " + std::to_string(id) + " " + text_of(name) + " " + text_of(value));
  }
  void onStartPlugin(ServiceRouterStringArray args, int32_t cookie, const char* dir,
                     ServiceRouterStringArray envs) override {
    // The two digits at the end tell whether each array came with a null data pointer, so two
    // empty arrays end in "11". The count alone would not show that.
    events.push_back("StartPlugin " + strings_of(args) + " " + std::to_string(cookie) + " " +
                     text_of(dir) + " " + strings_of(envs) + " " +
                     std::to_string(args.data == nullptr) + std::to_string(envs.data == nullptr));
  }
  void onStartLogging(bool full) override { events.push_back("StartLogging " + std::to_string(full)); }
  void onShutdownNowEvent(const char* message) override {
    events.push_back("ShutdownNow " + text_of(message));
  }

  std::vector<std::string> events;

 protected:
  // The protected destructor rules out delete and objects on the stack, so a plugin ends through
  // release().
  ~RecordingPlugin() override = default;
};

// Joins a recording plugin and a router side through a pair of linked transports in one process.
// Both sides run on the test's thread, so a side handles its input just when a test calls into it.
// Tests call negotiate() themselves, which allows checks of the state before it.
class ServiceRouterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZPXTransport::linkLoopbackPair(a, b, true));
    // Every wait of either side is bounded.
    plugin->setRetryHandler(new TimeoutZPXRetryHandler(a, 10000));
    router->setRetryHandler(new TimeoutZPXRetryHandler(b, 10000));
    // The two ids are mirrored: 2 and 1 for the plugin are 1 and 2 for the router, so what one
    // side sends is addressed to the other.
    plugin->setTransport(a, 2, 1, 0);
    router->setTransport(b, 1, 2, 0);
  }
  void TearDown() override {
    // The endpoints give up their references before the test gives up its own to the transports.
    // The count below then shows whether something still holds one.
    plugin->release();
    router->release();
    a->release();
    b->release();
    EXPECT_EQ(ZPXTransport::liveTransportCount(), 0);
  }
  // The router's half goes first so that its description is already waiting when the plugin looks
  // for it. The other way round, the plugin would wait on the one thread that could send it. A
  // failed assertion in here leaves just this helper, not the test that called it.
  void negotiate() {
    ZPXError error;
    router->sendNegotiate(false, nullptr, &error);
    ASSERT_EQ(error.code, 0) << error.message;
    plugin->negotiate(plugin->getRetryHandler(), &error);
    ASSERT_EQ(error.code, 0) << error.message;
    ASSERT_TRUE(router->isNegotiated());
  }

  ZPXTransport* a = new ZPXTransport(0x8000);
  ZPXTransport* b = new ZPXTransport(0x8000);
  RecordingPlugin* plugin = new RecordingPlugin();
  TestRouter* router = new TestRouter();
  LineLog plugin_log;
};

TEST_F(ServiceRouterPlugin, TablesBeforeAndAfterNegotiation) {
  EXPECT_STREQ(plugin->getRoleWord(), "plugin");
  EXPECT_STREQ(plugin->getVersionStamp(), "1");
  EXPECT_EQ(plugin->defaultLocalRN(), 1);
  EXPECT_EQ(plugin->defaultRemoteRN(), 2);
  // Until the other side has described itself, no tag has a number there, and -1 stands for that.
  // Both sides are built from the same tables, so after the negotiation each tag maps to itself.
  // The send entries are in order of their ids from the start.
  for (int32_t i = 0; i < SR_TAG_COUNT; ++i) EXPECT_EQ(plugin->getTagMap()[i], -1);
  for (int32_t i = 0; i < SR_RQ_COUNT; ++i) EXPECT_EQ(plugin->getSendEntry(i).id, i);
  negotiate();
  for (int32_t i = 0; i < SR_TAG_COUNT; ++i) EXPECT_EQ(plugin->getTagMap()[i], i);
  EXPECT_STREQ(plugin->getSendLogName(SR_RQ_ReleaseRN), "ServiceRouter[2,1]::send_ReleaseRN");
}

TEST_F(ServiceRouterPlugin, EveryEventReachesItsHandler) {
  negotiate();
  plugin->setLog(&plugin_log);
  // The arrays are writable because ServiceRouterStringArray takes plain char pointers.
  char name[] = "cwd";
  char value[] = "/w";
  char* pairs[] = {name, value};
  uint32_t rns[] = {16, 17};
  router->sendEvent(SR_EV_ConnectionDroppedEvent, {5, 7});
  // The null pointers are cast so that they go in as text values. They must come out as null and
  // not as empty strings, which the record shows as "<null>".
  router->sendEvent(SR_EV_ConnectionReplyEvent,
                    {"Echo", 20, true, false, true, 16, 3, 99, static_cast<const char*>(nullptr), 0,
                     static_cast<const char*>(nullptr)});
  router->sendEvent(SR_EV_ConnectionRequestedEvent,
                    {4, 44, 16, 21, ServiceRouterStringArray{2, pairs}, true, 5000, "127.0.0.1"});
  router->sendEvent(SR_EV_ForwardedRequestValueOfNameOnPlugin, {4, 1, "cwd"});
  router->sendEvent(SR_EV_LocationEvent, {"127.0.0.1", 6000});
  router->sendEvent(SR_EV_PluginConnectedEvent, {9, 5, "bad"});
  router->sendEvent(SR_EV_PluginId, {12});
  router->sendEvent(SR_EV_PluginIdForServiceReplyEvent, {8, "Echo", 3, true});
  router->sendEvent(SR_EV_RNBlockReservedEvent, {ServiceRouterArray32{2, rns}});
  // 0x100000000 is 4294967296, one more than 32 bits can hold. A size cut down on its way would
  // arrive as 0.
  router->sendEvent(SR_EV_RequestLogDump,
                    {"why", true, "t", "h", static_cast<uint64_t>(0x100000000)});
  router->sendEvent(SR_EV_ShutdownNowEvent, {"bye"});
  router->sendEvent(SR_EV_StartLogging, {true});
  router->sendEvent(SR_EV_StartPlugin, {ServiceRouterStringArray{}, 3,
                                        static_cast<const char*>(nullptr), ServiceRouterStringArray{}});
  router->sendEvent(SR_EV_ValueOfNameOnPluginEvent, {4, "cwd", "/w"});
  // The events have queued up in the transport until now. One round of service delivers all of
  // them, in the order they were sent.
  a->serviceOnce(0);
  EXPECT_EQ(plugin->events, (std::vector<std::string>{
                                "ConnectionDropped 5 7",
                                "ConnectionReply Echo 20 101 16 3 99 <null> 0 <null>",
                                "ConnectionRequested 4 44 16 21 2[cwd;/w;] 1 5000 127.0.0.1",
                                "Forwarded 4 1 cwd",
                                "Location 127.0.0.1:6000",
                                "PluginConnected 9 5 bad",
                                "PluginId 12",
                                "PluginIdForService 8 Echo 3 1",
                                "RNBlock 16 17",
                                "RequestLogDump why 1 4294967296",
                                "ShutdownNow bye",
                                "StartLogging 1",
                                "StartPlugin 0[] 3 <null> 0[] 11",
                                "Value 4 cwd /w",
                            }));
  ASSERT_GE(plugin_log.lines.size(), 10u);
  // The log was attached after the negotiation, so its first line belongs to the first event.
  // Traces show numbers in hexadecimal, while the record above has them in decimal.
  EXPECT_EQ(plugin_log.lines[0], "RECV: ConnectionDroppedEvent: serviceRN:0x5, remoteRN:0x7\n");
  // The line of the log dump is searched for instead of indexed, so the check does not depend on
  // how many lines come before it.
  bool dump_traced = false;
  for (const std::string& line : plugin_log.lines) {
    dump_traced |= line.find("history_buf_size:0x100000000") != std::string::npos;
  }
  EXPECT_TRUE(dump_traced);
  // The log is taken off here so that nothing from the teardown is written to it.
  plugin->setLog(nullptr);
}

TEST_F(ServiceRouterPlugin, AnUnknownEventIdIsOnlyTraced) {
  negotiate();
  plugin->setLog(&plugin_log);
  // The message is built by hand with an id for which the dispatcher has no event. It is one-way,
  // so the sender expects no answer.
  ZPXMessage* message = ZPXTransport::createMessage(1, 2, ZPX_TYPE_BINARY, 14, ZPX_FLAG_ONEWAY);
  b->enqueueMessage(message);
  // Queuing the message does not take it over; the caller still owns it and deletes it.
  delete message;
  a->serviceOnce(0);
  EXPECT_TRUE(plugin->events.empty());
  ASSERT_FALSE(plugin_log.lines.empty());
  EXPECT_EQ(plugin_log.lines.back(),
            "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: 14\n");
  plugin->setLog(nullptr);
}

TEST_F(ServiceRouterPlugin, SendersWriteTheirFieldsAndTraceWhatTheCallerGave) {
  negotiate();
  plugin->setLog(&plugin_log);
  // The relative directory is made absolute before it is sent, because the router may run
  // elsewhere and would read it differently. The plugin's trace keeps the text the caller gave, so
  // the two sides show different paths.
  plugin->send_SetWorkingDir("rel/dir", true, nullptr, nullptr);
  plugin->send_RequestLocation(true, nullptr, nullptr);
  plugin->send_SetEnvironmentVariable("PASSWORD", "hunter2", true, nullptr, nullptr);
  ASSERT_EQ(router->requests,
            (std::vector<std::string>{"SetWorkingDir", "RequestLocation", "SetEnvironmentVariable"}));
  // The expected path is computed with the same helper because it depends on the directory the
  // test runs in.
  char* absolute = gen_abspath("rel/dir");
  EXPECT_EQ(router->traces[0], "working_dir:\"" + srtest::taken(absolute) + "\"");
  EXPECT_EQ(router->traces[1], "");
  ASSERT_GE(plugin_log.lines.size(), 3u);
  EXPECT_EQ(plugin_log.lines[0], "SEND: SetWorkingDir: working_dir:\"rel/dir\"\n");
  EXPECT_EQ(plugin_log.lines[1], "SEND: RequestLocation: \n");
  // The trace names the variable but shows "***" for its value, so the password does not end up in
  // the log.
  EXPECT_EQ(plugin_log.lines[2],
            "SEND: SetEnvironmentVariable: variable:\"PASSWORD\", value:\"***\"\n");
  plugin->setLog(nullptr);
}

TEST_F(ServiceRouterPlugin, CallsDecodeTheirReplies) {
  negotiate();
  router->answer = [](int32_t id, const SRReceived& request, ZPXMessage* reply) {
    SRValue values[2];
    // A shape keeps the fields of the request first and those of the reply after them. The reply
    // therefore starts at fields + requestCount, and encoding from fields would use the request's
    // types.
    const SRShape& shape = kServiceRouterRequestShapes[id];
    // A local list is enough here because the reply is encoded before the handler returns.
    ConnectedPluginInfoList list;
    if (id == SR_RQ_NumPersistentServices) {
      values[0].number = 1;
      values[1].number = 3;
    } else if (id == SR_RQ_GetEnvironmentVariable) {
      // A null text is encoded as null, which is how the caller learns that the variable is not
      // set.
      values[0].text = text_of(request.text(0)) == "HOME" ? "/home/x" : nullptr;
    } else {
      // The one other call this test makes is the one for the connected plugins, so this branch
      // needs no check of the id.
      list.resize(1);
      list.data[0]._pluginID = 7;
      values[0].infos = &list;
    }
    sr_encode_fields(reply, shape.fields + shape.requestCount, shape.replyCount, values);
  };
  // The values start at -1, which the router does not send, so the checks show that the reply was
  // really written to them.
  int32_t persistent = -1;
  int32_t total = -1;
  ZPXError error;
  plugin->send_NumPersistentServices(&persistent, &total, nullptr, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_EQ(persistent, 1);
  EXPECT_EQ(total, 3);
  char* value = nullptr;
  plugin->send_GetEnvironmentVariable("HOME", &value, nullptr, &error);
  EXPECT_EQ(srtest::taken(value), "/home/x");
  // The variable still holds the pointer from the call before, whose text was already taken, so
  // the sender must overwrite it with null.
  plugin->send_GetEnvironmentVariable("UNSET", &value, nullptr, &error);
  EXPECT_EQ(value, nullptr);
  ConnectedPluginInfoList list;
  plugin->send_GetConnectedPluginInfo(&list, nullptr, &error);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.data[0]._pluginID, 7);
}

TEST_F(ServiceRouterPlugin, ACallBeforeNegotiationSendsNothing) {
  int32_t persistent = -1;
  int32_t total = -1;
  ZPXError error;
  // Without a negotiation the call fails on this side with code 3. The results are set to 0
  // instead of keeping their -1, so a caller that ignores the error still reads defined values.
  plugin->send_NumPersistentServices(&persistent, &total, nullptr, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(persistent, 0);
  EXPECT_EQ(total, 0);
  // The failure comes before anything is written, so the router has no request to record.
  EXPECT_TRUE(router->requests.empty());
}

}  // namespace
