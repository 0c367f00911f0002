// The plugin's endpoint of the service-router interface: its description, the dispatcher
// that hands each router event to its handler, and the senders of the plugin's requests.
#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"

namespace {

// One side of the interface: what it receives and what it sends.
constexpr ZPXInterface side(const char* role, const ZPXMessageEntry* receives, int32_t receiveCount,
                            const ZPXMessageEntry* sends, int32_t sendCount) {
  // Each side passes the same two tables with their roles exchanged, so what one end sends is what
  // the other receives; both share one tag table.
  return {"ServiceRouter", role, "1", 0, receives, receiveCount, sends, sendCount,
          kServiceRouterTagNames, SR_TAG_COUNT};
}

}  // namespace

const ZPXInterface ServiceRouter_plugin_Impl::kInterface =
    side("plugin", kServiceRouterEventTable, SR_EV_COUNT, kServiceRouterRequestTable, SR_RQ_COUNT);

const ZPXInterface kServiceRouterRouterSide =
    side("router", kServiceRouterRequestTable, SR_RQ_COUNT, kServiceRouterEventTable, SR_EV_COUNT);

ServiceRouter_plugin_Impl::ServiceRouter_plugin_Impl() : ZPXSpecClass(kInterface) {}

ServiceRouter_plugin_Impl::~ServiceRouter_plugin_Impl() = default;

void ServiceRouter_plugin_Impl::onConnectionDown() {}

int32_t ServiceRouter_plugin_Impl::defaultLocalRN() { return 1; }

int32_t ServiceRouter_plugin_Impl::defaultRemoteRN() { return 2; }

void ServiceRouter_plugin_Impl::handleBinary(ZPXReceivedMessage* message, ZPXMessage*,
                                             int32_t id) {
  // The range test protects dispatch, which uses id as an index into the event tables without
  // checking it. Valid ids run from 0 to SR_EV_COUNT - 1, so SR_EV_COUNT itself already counts as
  // unknown.
  if (id >= 0 && id < SR_EV_COUNT) return dispatch(message, id);
  ZPXLog* log = getReceiveLog();
  // Without a receive log an unknown message is dropped silently; with one, it is recorded between
  // logStart and logEnd and goes no further.
  if (log == nullptr) return;
  log->logStart(this);
  log->appendFormat("RECV: ServiceRouter_plugin_Impl: Received unknown message ID: %d\n", id);
  log->logEnd(this);
}

void ServiceRouter_plugin_Impl::dispatch(ZPXReceivedMessage* message, int32_t id) {
  // Name and shape are taken at the same id, so both tables must follow the order of
  // ServiceRouterEvent. v is a local: it stays alive during the handler call and is gone once
  // dispatch returns.
  const SRReceived v(this, message, kServiceRouterEventTable[id].name,
                     kServiceRouterEventShapes[id], getReceiveLogName(id), getTagMap());
  // Each index is the position of a field in the event's shape, and the accessor has to suit the
  // type there: word for integers, flag for booleans, text for strings, a member of v[n] for
  // arrays. A changed shape therefore needs a change in its case too. There is no default, so a
  // compiler with switch warnings enabled can report an event added without a case.
  switch (static_cast<ServiceRouterEvent>(id)) {
    case SR_EV_ConnectionDroppedEvent:
      return onConnectionDroppedEvent(v.word(0), v.word(1));
    case SR_EV_ConnectionReplyEvent:
      return onConnectionReplyEvent(v.text(0), v.word(1), v.flag(2), v.flag(3), v.flag(4),
                                    v.word(5), v.word(6), v.word(7), v.text(8), v.word(9),
                                    v.text(10));
    case SR_EV_ConnectionRequestedEvent:
      return onConnectionRequestedEvent(v.word(0), v.word(1), v.word(2), v.word(3),
                                        v[4].strings, v.flag(5), v.word(6), v.text(7));
    case SR_EV_ForwardedRequestValueOfNameOnPlugin:
      return onForwardedRequestValueOfNameOnPlugin(v.word(0), v.word(1), v.text(2));
    case SR_EV_LocationEvent:
      return onLocationEvent(v.text(0), v.word(1));
    case SR_EV_PluginConnectedEvent:
      return onPluginConnectedEvent(v.word(0), v.word(1), v.text(2));
    case SR_EV_PluginId:
      return onPluginId(v.word(0));
    case SR_EV_PluginIdForServiceReplyEvent:
      return onPluginIdForServiceReplyEvent(v.word(0), v.text(1), v.word(2), v.flag(3));
    case SR_EV_RNBlockReservedEvent:
      return onRNBlockReservedEvent(v[0].numbers);
    case SR_EV_RequestLogDump:
      // These are the types that follow plugin_id in send_DumpPluginLog, in the same order: text,
      // flag, two texts and a number. The last is read as number and not through word, in keeping
      // with the uint64_t history_buf_size on the sending side.
      return onRequestLogDump(v.text(0), v.flag(1), v.text(2), v.text(3), v[4].number);
    case SR_EV_ShutdownNowEvent:
      return onShutdownNowEvent(v.text(0));
    case SR_EV_StartLogging:
      return onStartLogging(v.flag(0));
    case SR_EV_StartPlugin:
      return onStartPlugin(v[0].strings, v.word(1), v.text(2), v[3].strings);
    case SR_EV_ValueOfNameOnPluginEvent:
      return onValueOfNameOnPluginEvent(v.word(0), v.text(1), v.text(2));
    // A count and not an event: handleBinary keeps it out, and the case only completes the switch.
    case SR_EV_COUNT:
      break;
  }
}

// ---- Senders ----

void ServiceRouter_plugin_Impl::send(int32_t index, std::initializer_list<SRArg> args, bool wait,
                                     RetryHandler* rt, ZPXError* error) {
  // One index selects the header flags and the shape and identifies the message, so the request
  // tables must share the order of the SR_RQ constants. args must list the fields in the order of
  // the shape. The braces in each sender turn its parameters into SRArg values, so changing a
  // parameter's type can change what is put in the message.
  sr_send(this, sr_header_flags(kServiceRouterRequestTable[index]),
          kServiceRouterRequestShapes[index], index, args, wait, rt, error);
}

// Takes serviceRN and then remoteRN, while send_DropServiceConnection puts localRN before
// serviceRN. All are int32_t, so the compiler accepts a swapped pair.
void ServiceRouter_plugin_Impl::send_ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN,
                                                             bool accept, bool wait,
                                                             RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_ConnectionAcceptedEvent, {serviceRN, remoteRN, accept}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_DebugPlugin(const char* plugin_name, bool do_debug,
                                                 const char* debugger, const char* debugger_opts,
                                                 ServiceRouterStringArray debug_format, bool wait,
                                                 RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_DebugPlugin, {plugin_name, do_debug, debugger, debugger_opts, debug_format}, wait,
       rt, error);
}

void ServiceRouter_plugin_Impl::send_DropServiceConnection(int32_t localRN, int32_t serviceRN,
                                                           bool wait, RetryHandler* rt,
                                                           ZPXError* error) {
  send(SR_RQ_DropServiceConnection, {localRN, serviceRN}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_DumpPluginLog(int32_t plugin_id, const char* reason,
                                                   bool trace, const char* trace_filename,
                                                   const char* history_dir,
                                                   uint64_t history_buf_size, bool wait,
                                                   RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_DumpPluginLog,
       {plugin_id, reason, trace, trace_filename, history_dir, history_buf_size}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_GetConnectedPluginInfo(ConnectedPluginInfoList* plugin_info,
                                                            RetryHandler* rt, ZPXError* error) {
  SRValue reply[1];
  // The slot must hold the caller's list before the call, because nothing is copied out
  // afterwards. The result of sr_call is dropped, so the caller gets no return value that tells of
  // a failure.
  reply[0].infos = plugin_info;
  sr_call(this, sr_header_flags(kServiceRouterRequestTable[SR_RQ_GetConnectedPluginInfo]),
          kServiceRouterRequestShapes[SR_RQ_GetConnectedPluginInfo], SR_RQ_GetConnectedPluginInfo,
          {}, reply, rt, error);
}

// Clears *value first, so a failed call leaves null and not what the caller had there. value
// itself must not be null.
void ServiceRouter_plugin_Impl::send_GetEnvironmentVariable(const char* variable, char** value,
                                                            RetryHandler* rt, ZPXError* error) {
  *value = nullptr;
  SRValue reply[1];
  const int32_t index = SR_RQ_GetEnvironmentVariable;
  // Goes through sr_call and not send, since the answer must be in reply before the method
  // returns; accordingly there is no wait parameter.
  if (sr_call(this, sr_header_flags(kServiceRouterRequestTable[index]),
              kServiceRouterRequestShapes[index], index, {variable}, reply, rt, error)) {
    *value = const_cast<char*>(reply[0].text);
  }
}

void ServiceRouter_plugin_Impl::send_LogMessageEvent(const char* message, bool wait,
                                                     RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_LogMessageEvent, {message}, wait, rt, error);
}

// Both outputs are zeroed first and filled only on success, so 0 and 0 can mean a failed call as
// well as a real answer. Neither pointer may be null.
void ServiceRouter_plugin_Impl::send_NumPersistentServices(int32_t* num_persistent,
                                                           int32_t* num_total, RetryHandler* rt,
                                                           ZPXError* error) {
  *num_persistent = 0;
  *num_total = 0;
  // The slots follow the order of the reply: values of 2 and 7 give *num_persistent 2 and
  // *num_total 7.
  SRValue reply[2];
  const int32_t index = SR_RQ_NumPersistentServices;
  if (!sr_call(this, sr_header_flags(kServiceRouterRequestTable[index]),
               kServiceRouterRequestShapes[index], index, {}, reply, rt, error)) {
    return;
  }
  *num_persistent = reply[0].word();
  *num_total = reply[1].word();
}

void ServiceRouter_plugin_Impl::send_PersistentService(bool persistent, bool wait,
                                                       RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_PersistentService, {persistent}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_RegisterServiceList(ServiceRouterStringArray name_list,
                                                         bool wait, RetryHandler* rt,
                                                         ZPXError* error) {
  send(SR_RQ_RegisterServiceList, {name_list}, wait, rt, error);
}

// Carries one number, so releasing several takes one call for each, whereas send_ReserveRNBlock
// asks for a whole count at once.
void ServiceRouter_plugin_Impl::send_ReleaseRN(int32_t rn, bool wait, RetryHandler* rt,
                                               ZPXError* error) {
  send(SR_RQ_ReleaseRN, {rn}, wait, rt, error);
}

// Has no fields to send and no output parameter; a location reaches the plugin separately, through
// onLocationEvent.
void ServiceRouter_plugin_Impl::send_RequestLocation(bool wait, RetryHandler* rt,
                                                     ZPXError* error) {
  send(SR_RQ_RequestLocation, {}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_RequestPluginConnect(const char* host, int32_t port,
                                                          int32_t cookie, bool wait,
                                                          RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_RequestPluginConnect, {host, port, cookie}, wait, rt, error);
}

// The id is not returned here. It comes in through onPluginIdForServiceReplyEvent, so work that
// depends on it has to continue from that handler.
void ServiceRouter_plugin_Impl::send_RequestPluginIdForService(int32_t cookie,
                                                               const char* serviceName,
                                                               const char* working_dir,
                                                               bool startup_if_not_running,
                                                               bool wait, RetryHandler* rt,
                                                               ZPXError* error) {
  send(SR_RQ_RequestPluginIdForService, {cookie, serviceName, working_dir, startup_if_not_running},
       wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_RequestPluginLaunch(ServiceRouterStringArray argv,
                                                         int32_t cookie, bool client_start,
                                                         const char* working_dir, bool wait,
                                                         RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_RequestPluginLaunch, {argv, cookie, client_start, working_dir}, wait, rt, error);
}

// no_reuse, client_start and direct_connect are three adjacent booleans, so swapping two of them
// still compiles but changes the request. direct_connect_port is sent whether or not
// direct_connect is true.
void ServiceRouter_plugin_Impl::send_RequestServiceConnection(
    const char* serviceName, int32_t providingPluginID, ServiceRouterStringArray name_value_pairs,
    const char* working_dir, bool local_only, int32_t client_cookie, bool no_reuse,
    bool client_start, bool direct_connect, int32_t direct_connect_port, bool wait,
    RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_RequestServiceConnection,
       {serviceName, providingPluginID, name_value_pairs, working_dir, local_only, client_cookie,
        no_reuse, client_start, direct_connect, direct_connect_port},
       wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_RequestServiceRouterDisconnect(bool wait, RetryHandler* rt,
                                                                    ZPXError* error) {
  send(SR_RQ_RequestServiceRouterDisconnect, {}, wait, rt, error);
}

// The value does not come back through this call, as it does in send_GetEnvironmentVariable, but
// through onValueOfNameOnPluginEvent.
void ServiceRouter_plugin_Impl::send_RequestValueOfNameOnPlugin(int32_t plugin_id,
                                                                const char* name, bool wait,
                                                                RetryHandler* rt,
                                                                ZPXError* error) {
  send(SR_RQ_RequestValueOfNameOnPlugin, {plugin_id, name}, wait, rt, error);
}

// Only the count goes out; the reserved numbers come in as an array through
// onRNBlockReservedEvent.
void ServiceRouter_plugin_Impl::send_ReserveRNBlock(int32_t count, bool wait, RetryHandler* rt,
                                                    ZPXError* error) {
  send(SR_RQ_ReserveRNBlock, {count}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_SetEnvironmentVariable(const char* variable,
                                                            const char* value, bool wait,
                                                            RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_SetEnvironmentVariable, {variable, value}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_SetWorkingDir(const char* working_dir, bool wait,
                                                   RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_SetWorkingDir, {working_dir}, wait, rt, error);
}

void ServiceRouter_plugin_Impl::send_ShutdownNow(const char* shutdown_message, bool wait,
                                                 RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_ShutdownNow, {shutdown_message}, wait, rt, error);
}

// error_message is part of the report sent to the router, whereas error belongs to the sending
// itself; success set to false is not a send error.
void ServiceRouter_plugin_Impl::send_StartPluginEvent(int32_t cookie, bool success,
                                                      const char* error_message, bool wait,
                                                      RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_StartPluginEvent, {cookie, success, error_message}, wait, rt, error);
}

// The first three fields have the types that onForwardedRequestValueOfNameOnPlugin receives, two
// words and a text, with the value added after them. requesting_plugin_id comes before plugin_id,
// and the compiler would not notice a swap.
void ServiceRouter_plugin_Impl::send_ValueOfNameOnPluginResponseEvent(
    int32_t requesting_plugin_id, int32_t plugin_id, const char* name, const char* value,
    bool wait, RetryHandler* rt, ZPXError* error) {
  send(SR_RQ_ValueOfNameOnPluginResponseEvent, {requesting_plugin_id, plugin_id, name, value},
       wait, rt, error);
}
