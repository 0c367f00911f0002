// The service-router interface as data: tag names, the two message tables with their field
// specifications, and the shapes of their fields, from which the codec works.
#include <cstdint>
#include <string>

#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/indgen.h"

// Describes the service-router messages in two forms: the format texts of the two message tables,
// and arrays of tagged fields grouped into shapes. Events and requests are each numbered by
// position, so row i of a message table and row i of its shape table must describe the same
// message. sr_shape_format rebuilds a format text from a shape, taking the field names from the
// tag-name table, and its spelling agrees with the text in the message table. sr_header_flags
// translates a table row's flags into those of a message header.
#define SERVICEROUTER_TAG_NAME(name) #name,
// Indexed by tag, so the tag values must follow the order of SERVICEROUTER_TAGS. Each entry is the
// identifier itself turned into text, which keeps near twins such as plugin_id and pluginID apart.
const char* const kServiceRouterTagNames[SR_TAG_COUNT] = {SERVICEROUTER_TAGS(SERVICEROUTER_TAG_NAME)};
#undef SERVICEROUTER_TAG_NAME

namespace {

// Shared by every event row. sr_header_flags maps the always-deliver bit to ZPX_FLAG_ROUTER.
constexpr int32_t kEventFlags = ZPX_MSG_ONEWAY | ZPX_MSG_ALWAYS_DELIVER;

}  // namespace

// The third member repeats the row's position, 0 to 13. Names stand in byte order, which is why
// RNBlockReservedEvent comes before RequestLogDump. Inserting a name therefore renumbers the rows
// after it, and kServiceRouterEventShapes has to gain its row at the same place. In the format
// text each field is written as name:format followed by a space, also after the last one.
const ZPXMessageEntry kServiceRouterEventTable[SR_EV_COUNT] = {
    {"ConnectionDroppedEvent", "serviceRN:%u4% remoteRN:%u4% ", 0, kEventFlags},
    {"ConnectionReplyEvent",
     "serviceName:%str% localRN:%u4% wasFound:%u1% is_shared_object:%u1% wasAccepted:%u1% "
     "serviceRN:%u4% plugin_id:%u4% plugin_pid:%u4% shared_object_name:%fn% client_cookie:%u4% "
     "error_msg:%str% ",
     1, kEventFlags},
    {"ConnectionRequestedEvent",
     "requesting_plugin_id:%u4% requesting_plugin_pid:%u4% serviceRN:%u4% remoteRN:%u4% "
     "name_value_pairs:{count:%u4% data:*(count)[%str%] } direct_connect:%u1% "
     "direct_connect_port:%u4% direct_connect_addr:%str% ",
     2, kEventFlags},
    {"ForwardedRequestValueOfNameOnPlugin",
     "requesting_plugin_id:%u4% my_plugin_id:%u4% name:%str% ", 3, kEventFlags},
    {"LocationEvent", "hostname:%str% port:%u4% ", 4, kEventFlags},
    {"PluginConnectedEvent", "cookie:%u4% pluginID:%u4% errors:%str% ", 5, kEventFlags},
    {"PluginId", "plugin_id:%u4% ", 6, kEventFlags},
    {"PluginIdForServiceReplyEvent",
     "cookie:%u4% service_name:%str% plugin_id:%u4% found:%u1% ", 7, kEventFlags},
    {"RNBlockReservedEvent", "rn_list:{count:%u4% data:%dar%(count, %u4%) } ", 8, kEventFlags},
    {"RequestLogDump",
     "reason:%str% trace:%u1% trace_filename:%str% history_dir:%str% history_buf_size:%u8% ", 9,
     kEventFlags},
    {"ShutdownNowEvent", "shutdown_message:%str% ", 10, kEventFlags},
    {"StartLogging", "log_full_message:%u1% ", 11, kEventFlags},
    {"StartPlugin",
     "args:{count:%u4% data:*(count)[%str%] } cookie:%u4% working_dir:%fn% envs:{count:%u4% "
     "data:*(count)[%str%] } ",
     12, kEventFlags},
    {"ValueOfNameOnPluginEvent", "plugin_id:%u4% name:%str% value:%str% ", 13, kEventFlags},
};

// Numbered and ordered like the event table, with positions 0 to 23. A bar in the format separates
// the request's fields from those of the reply. Only GetConnectedPluginInfo,
// GetEnvironmentVariable and NumPersistentServices have one, and these are the rows whose shapes
// are built with call(). An empty text, as for RequestLocation, is a message without fields and
// pairs with kNoFields.
const ZPXMessageEntry kServiceRouterRequestTable[SR_RQ_COUNT] = {
    {"ConnectionAcceptedEvent", "serviceRN:%u4% remoteRN:%u4% accept:%u1% ", 0, 0x2},
    {"DebugPlugin",
     "plugin_name:%str% do_debug:%u1% debugger:%str% debugger_opts:%str% debug_format:{count:%u4% "
     "data:*(count)[%str%] } ",
     1, 0x2},
    {"DropServiceConnection", "localRN:%u4% serviceRN:%u4% ", 2, 0x2},
    {"DumpPluginLog",
     "plugin_id:%u4% reason:%str% trace:%u1% trace_filename:%str% history_dir:%str% "
     "history_buf_size:%u8% ",
     3, 0x12},
    {"GetConnectedPluginInfo",
     "| plugin_info:{count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% _pid:%u4% "
     "_pluginID:%u4% _onSameHostAsCaller:%u1% }] } ",
     4, 0x1},
    {"GetEnvironmentVariable", "variable:%str% | value:%str% ", 5, 0x11},
    {"LogMessageEvent", "message:%str% ", 6, 0x2},
    {"NumPersistentServices", "| num_persistent:%u4% num_total:%u4% ", 7, 0x1},
    {"PersistentService", "persistent:%u1% ", 8, 0x2},
    {"RegisterServiceList", "name_list:{count:%u4% data:*(count)[%str%] } ", 9, 0x2},
    {"ReleaseRN", "rn:%u4% ", 10, 0x2},
    {"RequestLocation", "", 11, 0x2},
    {"RequestPluginConnect", "host:%str% port:%u4% cookie:%u4% ", 12, 0x2},
    {"RequestPluginIdForService",
     "cookie:%u4% serviceName:%str% working_dir:%fn% startup_if_not_running:%u1% ", 13, 0x2},
    {"RequestPluginLaunch",
     "argv:{count:%u4% data:*(count)[%str%] } cookie:%u4% client_start:%u1% working_dir:%fn% ", 14,
     0x2},
    {"RequestServiceConnection",
     "serviceName:%str% providingPluginID:%u4% name_value_pairs:{count:%u4% data:*(count)[%str%] "
     "} working_dir:%fn% local_only:%u1% client_cookie:%u4% no_reuse:%u1% client_start:%u1% "
     "direct_connect:%u1% direct_connect_port:%u4% ",
     15, 0x2},
    {"RequestServiceRouterDisconnect", "", 16, 0x2},
    {"RequestValueOfNameOnPlugin", "plugin_id:%u4% name:%str% ", 17, 0x2},
    {"ReserveRNBlock", "count:%u4% ", 18, 0x2},
    {"SetEnvironmentVariable", "variable:%str% value:%str% ", 19, 0x2},
    {"SetWorkingDir", "working_dir:%fn% ", 20, 0x2},
    {"ShutdownNow", "shutdown_message:%str% ", 21, 0x2},
    {"StartPluginEvent", "cookie:%u4% success:%u1% error_message:%str% ", 22, 0x2},
    {"ValueOfNameOnPluginResponseEvent",
     "requesting_plugin_id:%u4% plugin_id:%u4% name:%str% value:%str% ", 23, 0x2},
};

namespace {

using K = SRKind;

// The name is pasted onto SR_TAG_, so a field whose name has no tag does not compile. The same
// name later comes back as text through kServiceRouterTagNames.
#define F(name, kind) \
  SRField { SR_TAG_##name, K::kind, false }
// As F, but with the last member true. Three fields use it: the envs of StartPlugin and the value
// of both environment-variable requests. The mark does not change the format text, since
// append_fields reads only tag and kind.
#define SECRET(name, kind) \
  SRField { SR_TAG_##name, K::kind, true }

// In each of these arrays the order of the fields is the order in the message's format text.
// Swapping two of them changes the text that sr_shape_format produces, even if their kinds are
// equal.
constexpr SRField kConnectionDropped[] = {F(serviceRN, Word), F(remoteRN, Word)};
constexpr SRField kConnectionReply[] = {
    F(serviceName, Text), F(localRN, Word),       F(wasFound, Flag),
    F(is_shared_object, Flag), F(wasAccepted, Flag), F(serviceRN, Word),
    F(plugin_id, Word),   F(plugin_pid, Word),    F(shared_object_name, Path),
    F(client_cookie, Word), F(error_msg, Text)};
constexpr SRField kConnectionRequested[] = {
    F(requesting_plugin_id, Word), F(requesting_plugin_pid, Word), F(serviceRN, Word),
    F(remoteRN, Word),             F(name_value_pairs, Strings),   F(direct_connect, Flag),
    F(direct_connect_port, Word),  F(direct_connect_addr, Text)};
constexpr SRField kForwardedRequest[] = {F(requesting_plugin_id, Word), F(my_plugin_id, Word),
                                         F(name, Text)};
constexpr SRField kLocation[] = {F(hostname, Text), F(port, Word)};
constexpr SRField kPluginConnected[] = {F(cookie, Word), F(pluginID, Word), F(errors, Text)};
constexpr SRField kPluginId[] = {F(plugin_id, Word)};
constexpr SRField kPluginIdForServiceReply[] = {F(cookie, Word), F(service_name, Text),
                                                F(plugin_id, Word), F(found, Flag)};
// The one field of kind Numbers. Its elements are described by a single %dar% item that refers to
// the count, while Strings repeats a %str% per element.
constexpr SRField kRNBlockReserved[] = {F(rn_list, Numbers)};
constexpr SRField kRequestLogDump[] = {F(reason, Text), F(trace, Flag), F(trace_filename, Text),
                                       F(history_dir, Text), F(history_buf_size, Wide)};
// Used twice: for the event ShutdownNowEvent and for the request ShutdownNow, which carry the same
// single text. A change here alters both messages.
constexpr SRField kShutdownNow[] = {F(shutdown_message, Text)};
constexpr SRField kStartLogging[] = {F(log_full_message, Flag)};
constexpr SRField kStartPlugin[] = {F(args, Strings), F(cookie, Word), F(working_dir, Path),
                                    SECRET(envs, Strings)};
constexpr SRField kValueOfName[] = {F(plugin_id, Word), F(name, Text), F(value, Text)};

constexpr SRField kConnectionAccepted[] = {F(serviceRN, Word), F(remoteRN, Word),
                                           F(accept, Flag)};
constexpr SRField kDebugPlugin[] = {F(plugin_name, Text), F(do_debug, Flag), F(debugger, Text),
                                    F(debugger_opts, Text), F(debug_format, Strings)};
constexpr SRField kDropServiceConnection[] = {F(localRN, Word), F(serviceRN, Word)};
constexpr SRField kDumpPluginLog[] = {F(plugin_id, Word),      F(reason, Text),
                                      F(trace, Flag),          F(trace_filename, Text),
                                      F(history_dir, Text),    F(history_buf_size, Wide)};
// One field stands for the whole list. The five members of each list element are spelled out in
// the format of PluginInfos in kind_format, not as fields of their own.
constexpr SRField kGetConnectedPluginInfo[] = {F(plugin_info, PluginInfos)};
// Request and reply share one array: variable is sent and value comes back. The split is not
// visible here but is given by the count passed to call() in the request shapes.
constexpr SRField kGetEnvironmentVariable[] = {F(variable, Text), SECRET(value, Text)};
constexpr SRField kLogMessage[] = {F(message, Text)};
constexpr SRField kNumPersistentServices[] = {F(num_persistent, Word), F(num_total, Word)};
constexpr SRField kPersistentService[] = {F(persistent, Flag)};
constexpr SRField kRegisterServiceList[] = {F(name_list, Strings)};
constexpr SRField kReleaseRN[] = {F(rn, Word)};
constexpr SRField kRequestPluginConnect[] = {F(host, Text), F(port, Word), F(cookie, Word)};
constexpr SRField kRequestPluginIdForService[] = {F(cookie, Word), F(serviceName, Text),
                                                  F(working_dir, Path),
                                                  F(startup_if_not_running, Flag)};
constexpr SRField kRequestPluginLaunch[] = {F(argv, Strings), F(cookie, Word),
                                            F(client_start, Flag), F(working_dir, Path)};
constexpr SRField kRequestServiceConnection[] = {
    F(serviceName, Text),   F(providingPluginID, Word), F(name_value_pairs, Strings),
    F(working_dir, Path),   F(local_only, Flag),        F(client_cookie, Word),
    F(no_reuse, Flag),      F(client_start, Flag),      F(direct_connect, Flag),
    F(direct_connect_port, Word)};
constexpr SRField kRequestValueOfName[] = {F(plugin_id, Word), F(name, Text)};
constexpr SRField kReserveRNBlock[] = {F(count, Word)};
constexpr SRField kSetEnvironmentVariable[] = {F(variable, Text), SECRET(value, Text)};
constexpr SRField kSetWorkingDir[] = {F(working_dir, Path)};
constexpr SRField kStartPluginEvent[] = {F(cookie, Word), F(success, Flag),
                                         F(error_message, Text)};
constexpr SRField kValueOfNameResponse[] = {F(requesting_plugin_id, Word), F(plugin_id, Word),
                                            F(name, Text), F(value, Text)};

#undef F
#undef SECRET

// N is deduced from the array, so the request count follows when a field is added. An array cannot
// have zero elements, so messages without fields use kNoFields instead.
template <int32_t N>
constexpr SRShape one_way(const SRField (&fields)[N]) {
  return {fields, N, 0};
}
// The first requestCount fields belong to the request and the rest to the reply, so request fields
// must come first in the array. For kGetEnvironmentVariable N is 2 and requestCount 1, which gives
// one field each way. requestCount must lie between 0 and N, or the reply count turns negative.
template <int32_t N>
constexpr SRShape call(const SRField (&fields)[N], int32_t requestCount) {
  return {fields, requestCount, N - requestCount};
}
constexpr SRShape kNoFields = {nullptr, 0, 0};

}  // namespace

// Rows are matched to kServiceRouterEventTable by position alone. A surplus row fails to compile,
// but a forgotten one leaves the last shape zeroed, and two swapped rows go unnoticed by the
// compiler.
const SRShape kServiceRouterEventShapes[SR_EV_COUNT] = {
    one_way(kConnectionDropped),  one_way(kConnectionReply),  one_way(kConnectionRequested),
    one_way(kForwardedRequest),   one_way(kLocation),         one_way(kPluginConnected),
    one_way(kPluginId),           one_way(kPluginIdForServiceReply),
    one_way(kRNBlockReserved),    one_way(kRequestLogDump),   one_way(kShutdownNow),
    one_way(kStartLogging),       one_way(kStartPlugin),      one_way(kValueOfName),
};

// Follows the row order of kServiceRouterRequestTable. The two kNoFields rows are positions 11 and
// 16, RequestLocation and RequestServiceRouterDisconnect. A call with a count of 0 sends no fields
// and has only reply fields.
const SRShape kServiceRouterRequestShapes[SR_RQ_COUNT] = {
    one_way(kConnectionAccepted),
    one_way(kDebugPlugin),
    one_way(kDropServiceConnection),
    one_way(kDumpPluginLog),
    call(kGetConnectedPluginInfo, 0),
    call(kGetEnvironmentVariable, 1),
    one_way(kLogMessage),
    call(kNumPersistentServices, 0),
    one_way(kPersistentService),
    one_way(kRegisterServiceList),
    one_way(kReleaseRN),
    kNoFields,
    one_way(kRequestPluginConnect),
    one_way(kRequestPluginIdForService),
    one_way(kRequestPluginLaunch),
    one_way(kRequestServiceConnection),
    kNoFields,
    one_way(kRequestValueOfName),
    one_way(kReserveRNBlock),
    one_way(kSetEnvironmentVariable),
    one_way(kSetWorkingDir),
    one_way(kShutdownNow),
    one_way(kStartPluginEvent),
    one_way(kValueOfNameResponse),
};

namespace {

// These texts must match the spelling in the message tables character for character, including the
// space before each closing brace. A new kind needs a case here, since the fallback after the
// switch is an empty text, which would leave a field name with nothing behind its colon.
const char* kind_format(SRKind kind) {
  switch (kind) {
    case SRKind::Flag:
      return "%u1%";
    case SRKind::Word:
      return "%u4%";
    case SRKind::Wide:
      return "%u8%";
    case SRKind::Text:
      return "%str%";
    case SRKind::Path:
      return "%fn%";
    case SRKind::Strings:
      return "{count:%u4% data:*(count)[%str%] }";
    case SRKind::Numbers:
      return "{count:%u4% data:%dar%(count, %u4%) }";
    case SRKind::PluginInfos:
      return "{count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% _pid:%u4% "
             "_pluginID:%u4% _onSameHostAsCaller:%u1% }] }";
  }
  return "";
}

// Appends to what out already holds, so request and reply parts can be written one after the
// other. The fields of kDropServiceConnection give "localRN:%u4% serviceRN:%u4% ", with the
// closing space that the tables have too. A count of 0 adds nothing, and the null pointer of
// kNoFields is then not read.
void append_fields(std::string& out, const SRField* fields, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    out.append(kServiceRouterTagNames[fields[i].tag]).append(":");
    out.append(kind_format(fields[i].kind)).append(" ");
  }
}

}  // namespace

// The shape of GetEnvironmentVariable yields "variable:%str% | value:%str% ", and kNoFields yields
// an empty string.
char* sr_shape_format(const SRShape& shape) {
  std::string text;
  append_fields(text, shape.fields, shape.requestCount);
  // The bar is written only when reply fields exist, so a one-way message has none. With no
  // request fields the text starts with the bar, as in the row of NumPersistentServices.
  if (shape.replyCount > 0) {
    text.append("| ");
    append_fields(text, shape.fields + shape.requestCount, shape.replyCount);
  }
  // The local string ends with this function, so the caller gets a copy of its own.
  return gen_strdup(text.c_str());
}

// Direction depends on ZPX_MSG_CALL alone: a row without that bit counts as one-way, and
// ZPX_MSG_ONEWAY itself is not consulted. The router flag is added independently of the direction.
int32_t sr_header_flags(const ZPXMessageEntry& staticEntry) {
  const int32_t direction = (staticEntry.flags & ZPX_MSG_CALL) != 0 ? ZPX_FLAG_CALL : ZPX_FLAG_ONEWAY;
  return direction | ((staticEntry.flags & ZPX_MSG_ALWAYS_DELIVER) != 0 ? ZPX_FLAG_ROUTER : 0);
}
