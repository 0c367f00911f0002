// The service-router plugin interface: its tag names, its two message tables, the shapes
// of their fields and the records those fields carry, the codec that writes, reads and
// traces them in tagged binary bodies, and the plugin's endpoint ServiceRouter_plugin_Impl
// with its event dispatcher and one sender per request. The router's own endpoint (a user
// of this library) uses the same tables and codec with the directions swapped.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "shared/zpx_transport/zpx_bmsg.h"
#include "shared/zpx_transport/zpx_specclass.h"

// ---- Tag names ----
// Every field name of the interface, sorted bytewise; a field's own tag is its index.
#define SERVICEROUTER_TAGS(X)                                                                   \
  X(_exec) X(_onSameHostAsCaller) X(_persistent) X(_pid) X(_pluginID) X(accept) X(args)        \
  X(argv) X(client_cookie) X(client_start) X(cookie) X(count) X(data) X(debug_format)          \
  X(debugger) X(debugger_opts) X(direct_connect) X(direct_connect_addr)                         \
  X(direct_connect_port) X(do_debug) X(envs) X(error_message) X(error_msg) X(errors) X(found)  \
  X(history_buf_size) X(history_dir) X(host) X(hostname) X(is_shared_object) X(localRN)        \
  X(local_only) X(log_full_message) X(message) X(my_plugin_id) X(name) X(name_list)            \
  X(name_value_pairs) X(no_reuse) X(num_persistent) X(num_total) X(persistent) X(pluginID)     \
  X(plugin_id) X(plugin_info) X(plugin_name) X(plugin_pid) X(port) X(providingPluginID)        \
  X(reason) X(remoteRN) X(requesting_plugin_id) X(requesting_plugin_pid) X(rn) X(rn_list)      \
  X(serviceName) X(serviceRN) X(service_name) X(shared_object_name) X(shutdown_message)        \
  X(startup_if_not_running) X(success) X(trace) X(trace_filename) X(value) X(variable)         \
  X(wasAccepted) X(wasFound) X(working_dir)

#define SERVICEROUTER_TAG_ENUM(name) SR_TAG_##name,
enum ServiceRouterTag : int32_t { SERVICEROUTER_TAGS(SERVICEROUTER_TAG_ENUM) SR_TAG_COUNT };
#undef SERVICEROUTER_TAG_ENUM
static_assert(SR_TAG_COUNT == 69);

/// The 69 tag names in tag order.
extern const char* const kServiceRouterTagNames[SR_TAG_COUNT];

// ---- Message tables ----

/// The events the router sends, indexed by their id (the plugin's receive table).
enum ServiceRouterEvent : int32_t {
  SR_EV_ConnectionDroppedEvent,
  SR_EV_ConnectionReplyEvent,
  SR_EV_ConnectionRequestedEvent,
  SR_EV_ForwardedRequestValueOfNameOnPlugin,
  SR_EV_LocationEvent,
  SR_EV_PluginConnectedEvent,
  SR_EV_PluginId,
  SR_EV_PluginIdForServiceReplyEvent,
  SR_EV_RNBlockReservedEvent,
  SR_EV_RequestLogDump,
  SR_EV_ShutdownNowEvent,
  SR_EV_StartLogging,
  SR_EV_StartPlugin,
  SR_EV_ValueOfNameOnPluginEvent,
  SR_EV_COUNT
};

/// The requests a plugin sends, indexed by their send-table index.
enum ServiceRouterRequest : int32_t {
  SR_RQ_ConnectionAcceptedEvent,
  SR_RQ_DebugPlugin,
  SR_RQ_DropServiceConnection,
  SR_RQ_DumpPluginLog,
  SR_RQ_GetConnectedPluginInfo,
  SR_RQ_GetEnvironmentVariable,
  SR_RQ_LogMessageEvent,
  SR_RQ_NumPersistentServices,
  SR_RQ_PersistentService,
  SR_RQ_RegisterServiceList,
  SR_RQ_ReleaseRN,
  SR_RQ_RequestLocation,
  SR_RQ_RequestPluginConnect,
  SR_RQ_RequestPluginIdForService,
  SR_RQ_RequestPluginLaunch,
  SR_RQ_RequestServiceConnection,
  SR_RQ_RequestServiceRouterDisconnect,
  SR_RQ_RequestValueOfNameOnPlugin,
  SR_RQ_ReserveRNBlock,
  SR_RQ_SetEnvironmentVariable,
  SR_RQ_SetWorkingDir,
  SR_RQ_ShutdownNow,
  SR_RQ_StartPluginEvent,
  SR_RQ_ValueOfNameOnPluginResponseEvent,
  SR_RQ_COUNT
};

/// The router's side of the interface as data: the plugin's tables with the directions
/// swapped, role "router".
extern const ZPXInterface kServiceRouterRouterSide;

/// The router's events, sorted by name, ids equal to their indexes.
extern const ZPXMessageEntry kServiceRouterEventTable[SR_EV_COUNT];
/// The plugin's requests as they stand before negotiation.
extern const ZPXMessageEntry kServiceRouterRequestTable[SR_RQ_COUNT];

// ---- Field shapes ----

/// How a field's value travels.
enum class SRKind : uint8_t {
  Flag,         // %u1%: bool, one byte
  Word,         // %u4%: 32-bit integer
  Wide,         // %u8%: unsigned 64-bit integer
  Text,         // %str%: text, may be null
  Path,         // %fn%: a path, sent made absolute
  Strings,      // {count data:*(count)[%str%]}: ServiceRouterStringArray
  Numbers,      // {count data:%dar%(count, %u4%)}: ServiceRouterArray32
  PluginInfos,  // {count data:*(count)[{...}]}: ConnectedPluginInfoList
};

/// One field: its tag, the kind of its value, and whether traces hide it (environment
/// values: a trace shows that there was one, never what it was; of a string array only the
/// values of its name/value pairs).
struct SRField {
  int32_t tag;
  SRKind kind;
  bool secret = false;
};

/// The fields of one message: the request's, then for a call the reply's.
struct SRShape {
  const SRField* fields;
  int32_t requestCount;
  int32_t replyCount;
};

/// The most fields any message or reply has.
inline constexpr int32_t kSRMaxFields = 11;

extern const SRShape kServiceRouterEventShapes[SR_EV_COUNT];
extern const SRShape kServiceRouterRequestShapes[SR_RQ_COUNT];

/// The field specification text a shape stands for (new, released by the caller); what the
/// tables carry for each message.
char* sr_shape_format(const SRShape& shape);

// ---- Records ----

/// {count, data}: the value of every string-array field. Passed by value; the holder keeps
/// ownership and releases it with destroy.
struct ServiceRouterStringArray {
  int32_t count = 0;
  char** data = nullptr;

  /// Releases every text and the array; count 0 and data null after.
  void destroy();
  /// {count:0x2 data:"a", "b", }; with hideValues every second text (the value of a
  /// name/value pair) shows as "***".
  void print(ZPXLog* log, bool hideValues = false) const;
  /// count twice, then one string field tagged data per element.
  void encode(ZPXMessage* message) const;
  /// Replaces the contents by the decoded ones (through the tag map).
  void decode(ZPXReceivedMessage* message, const int32_t* tagMap);
};

/// {count, data}: the value of rn_list.
struct ServiceRouterArray32 {
  int32_t count = 0;
  uint32_t* data = nullptr;

  void destroy();
  void print(ZPXLog* log) const;
  /// count, then one counted array of 4-byte elements tagged data.
  void encode(ZPXMessage* message) const;
  void decode(ZPXReceivedMessage* message, const int32_t* tagMap);
};

/// One plugin connected to the router, as GetConnectedPluginInfo reports it.
class ConnectedPluginInfo {
 public:
  ConnectedPluginInfo() = default;
  virtual ~ConnectedPluginInfo();
  ConnectedPluginInfo(const ConnectedPluginInfo&) = delete;
  ConnectedPluginInfo& operator=(const ConnectedPluginInfo&) = delete;

  /// {_persistent:0x0 _exec:"" _pid:0xffffffff _pluginID:0xffffffff _onSameHostAsCaller:0x0}
  void print(ZPXLog* log) const;
  void encode(ZPXMessage* message) const;
  /// Replaces the fields by the decoded ones; absent ones become 0, false or null.
  void decode(ZPXReceivedMessage* message, const int32_t* tagMap);

  bool _persistent = false;
  char* _exec = nullptr;
  int32_t _pid = -1;
  int32_t _pluginID = -1;
  bool _onSameHostAsCaller = false;
};

/// The value of plugin_info: count elements.
class ConnectedPluginInfoList {
 public:
  ConnectedPluginInfoList() = default;
  virtual ~ConnectedPluginInfoList();
  ConnectedPluginInfoList(const ConnectedPluginInfoList&) = delete;
  ConnectedPluginInfoList& operator=(const ConnectedPluginInfoList&) = delete;

  /// Destroys the elements and the array; count 0 and data null after.
  void clear();
  /// Replaces the elements by count default ones.
  void resize(int32_t count);
  void print(ZPXLog* log) const;
  void encode(ZPXMessage* message) const;
  /// Replaces the elements by the decoded ones, so a list that was not empty loses nothing.
  void decode(ZPXReceivedMessage* message, const int32_t* tagMap);

  int32_t count = 0;
  ConnectedPluginInfo* data = nullptr;
};

/// What the proxy keeps of one PluginIdForServiceReplyEvent.
class PluginIdForServiceReply {
 public:
  /// Copies the name (null stays null).
  PluginIdForServiceReply(const char* serviceName, int32_t pluginId, bool found);
  ~PluginIdForServiceReply();
  PluginIdForServiceReply(const PluginIdForServiceReply&) = delete;
  PluginIdForServiceReply& operator=(const PluginIdForServiceReply&) = delete;

  char* service_name;
  int32_t plugin_id;
  bool found;
};

// ---- Field values and their codec ----

/// One field's value. Texts and arrays are borrowed when a sender sets them and owned by the
/// frame that decoded them.
struct SRValue {
  uint64_t number = 0;
  const char* text = nullptr;
  ServiceRouterStringArray strings{};
  ServiceRouterArray32 numbers{};
  ConnectedPluginInfoList* infos = nullptr;

  int32_t word() const { return static_cast<int32_t>(number); }
  bool flag() const { return number != 0; }
};

/// A sender's argument: converts to the value of any kind.
struct SRArg {
  SRArg(bool v) { value.number = v ? 1 : 0; }                            // NOLINT
  SRArg(int32_t v) { value.number = static_cast<uint32_t>(v); }         // NOLINT
  SRArg(uint64_t v) { value.number = v; }                                // NOLINT
  SRArg(const char* v) { value.text = v; }                               // NOLINT
  SRArg(const ServiceRouterStringArray& v) { value.strings = v; }        // NOLINT
  SRArg(const ServiceRouterArray32& v) { value.numbers = v; }            // NOLINT
  SRValue value;
};

/// Writes count fields of values with their own tags.
void sr_encode_fields(ZPXMessage* message, const SRField* fields, int32_t count,
                      const SRValue* values);
/// Reads count fields through the tag map into values, which then own their texts and
/// arrays (PluginInfos decode into the list values[i].infos points to, when it is set).
void sr_decode_fields(ZPXReceivedMessage* message, const int32_t* tagMap, const SRField* fields,
                      int32_t count, SRValue* values);
/// Releases what sr_decode_fields stored.
void sr_release_fields(const SRField* fields, int32_t count, SRValue* values);
/// Appends name:value for each field, separated by ", ".
void sr_print_fields(ZPXLog* log, const SRField* fields, int32_t count, const SRValue* values);

/// The header flags a request or event is sent with: 0x1 for a call, 0x2 for a one-way
/// message, 0x20 added for the always-deliverable ones the router is to see.
int32_t sr_header_flags(const ZPXMessageEntry& staticEntry);

/// Sends message index of endpoint's send table with the request fields of shape: traced,
/// in a trace block, queued or (wait) written. status may be null.
void sr_send(ZPXSpecClass* endpoint, int32_t headerFlags, const SRShape& shape, int32_t index,
             std::initializer_list<SRArg> args, bool wait, RetryHandler* rt,
             ZPXError* status);
/// Sends the call index and decodes its reply into replies (shape.replyCount values, owned
/// afterwards); false, with status filled, when no reply came.
bool sr_call(ZPXSpecClass* endpoint, int32_t headerFlags, const SRShape& shape, int32_t index,
             std::initializer_list<SRArg> args, SRValue* replies, RetryHandler* rt,
             ZPXError* status);

/// One received message decoded for its handler: decodes the fields, opens the trace block,
/// writes the RECV line; the destructor closes the block and releases the values.
class SRReceived {
 public:
  SRReceived(ZPXSpecClass* endpoint, ZPXReceivedMessage* message, const char* name,
             const SRShape& shape, const char* blockName, const int32_t* tagMap);
  ~SRReceived();
  SRReceived(const SRReceived&) = delete;
  SRReceived& operator=(const SRReceived&) = delete;

  const SRValue& operator[](int32_t i) const { return _values[i]; }
  int32_t word(int32_t i) const { return _values[i].word(); }
  bool flag(int32_t i) const { return _values[i].flag(); }
  const char* text(int32_t i) const { return _values[i].text; }

 private:
  const SRShape& _shape;
  SRValue _values[kSRMaxFields];
};

// ---- Small helpers ----

/// Sets a flag for its scope and restores its previous value afterwards.
class ReentryFlagGuard {
 public:
  /// Saves *flag and sets it (null binds nothing).
  explicit ReentryFlagGuard(bool* flag) : _flag(flag), _saved(flag != nullptr && *flag) {
    if (_flag != nullptr) *_flag = true;
  }
  ~ReentryFlagGuard() {
    if (_flag != nullptr) *_flag = _saved;
  }
  ReentryFlagGuard(const ReentryFlagGuard&) = delete;
  ReentryFlagGuard& operator=(const ReentryFlagGuard&) = delete;

 private:
  bool* _flag;
  bool _saved;
};

/// The hook a router's trace-dump request calls: does nothing, 0.
int dumpPluginTrace(const char* reason, const char* traceFileName);

// ---- The plugin's endpoint ----

/// The plugin side of the ServiceRouter interface: the router's events go to the pure
/// handlers, the requests go out through the send_ operations.
class ServiceRouter_plugin_Impl : public ZPXSpecClass {
 public:
  /// The plugin side as data: tables, tags, role "plugin", stamp "1".
  static const ZPXInterface kInterface;

  ServiceRouter_plugin_Impl();

  void onConnectionDown() override;
  int32_t defaultLocalRN() override;
  int32_t defaultRemoteRN() override;
  /// The event dispatcher.
  void handleBinary(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) override;

  // The event handlers, in slot order.
  virtual void onRequestLogDump(const char* reason, bool trace, const char* trace_filename,
                                const char* history_dir, uint64_t history_buf_size) = 0;
  virtual void onLocationEvent(const char* hostname, int32_t port) = 0;
  virtual void onPluginId(int32_t plugin_id) = 0;
  virtual void onConnectionRequestedEvent(int32_t requesting_plugin_id,
                                          int32_t requesting_plugin_pid, int32_t serviceRN,
                                          int32_t remoteRN,
                                          ServiceRouterStringArray name_value_pairs,
                                          bool direct_connect, int32_t direct_connect_port,
                                          const char* direct_connect_addr) = 0;
  virtual void onConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) = 0;
  virtual void onConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound,
                                      bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                                      int32_t plugin_id, int32_t plugin_pid,
                                      const char* shared_object_name, int32_t client_cookie,
                                      const char* error_msg) = 0;
  virtual void onPluginIdForServiceReplyEvent(int32_t cookie, const char* service_name,
                                              int32_t plugin_id, bool found) = 0;
  virtual void onRNBlockReservedEvent(ServiceRouterArray32 rn_list) = 0;
  virtual void onPluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) = 0;
  virtual void onForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id,
                                                     int32_t my_plugin_id, const char* name) = 0;
  virtual void onValueOfNameOnPluginEvent(int32_t plugin_id, const char* name,
                                          const char* value) = 0;
  virtual void onStartPlugin(ServiceRouterStringArray args, int32_t cookie,
                             const char* working_dir, ServiceRouterStringArray envs) = 0;
  virtual void onStartLogging(bool log_full_message) = 0;
  virtual void onShutdownNowEvent(const char* shutdown_message) = 0;

  // The senders: request fields, then the wait flag (one-way) or the reply outputs (calls),
  // the retry handler (null: the endpoint's) and the status record (may be null).
  void send_ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool wait,
                                    RetryHandler* rt, ZPXError* error);
  void send_DebugPlugin(const char* plugin_name, bool do_debug, const char* debugger,
                        const char* debugger_opts, ServiceRouterStringArray debug_format,
                        bool wait, RetryHandler* rt, ZPXError* error);
  void send_DropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait, RetryHandler* rt,
                                  ZPXError* error);
  void send_DumpPluginLog(int32_t plugin_id, const char* reason, bool trace,
                          const char* trace_filename, const char* history_dir,
                          uint64_t history_buf_size, bool wait, RetryHandler* rt,
                          ZPXError* error);
  void send_GetConnectedPluginInfo(ConnectedPluginInfoList* plugin_info, RetryHandler* rt,
                                   ZPXError* error);
  void send_GetEnvironmentVariable(const char* variable, char** value, RetryHandler* rt,
                                   ZPXError* error);
  void send_LogMessageEvent(const char* message, bool wait, RetryHandler* rt, ZPXError* error);
  void send_NumPersistentServices(int32_t* num_persistent, int32_t* num_total, RetryHandler* rt,
                                  ZPXError* error);
  void send_PersistentService(bool persistent, bool wait, RetryHandler* rt, ZPXError* error);
  void send_RegisterServiceList(ServiceRouterStringArray name_list, bool wait, RetryHandler* rt,
                                ZPXError* error);
  void send_ReleaseRN(int32_t rn, bool wait, RetryHandler* rt, ZPXError* error);
  void send_RequestLocation(bool wait, RetryHandler* rt, ZPXError* error);
  void send_RequestPluginConnect(const char* host, int32_t port, int32_t cookie, bool wait,
                                 RetryHandler* rt, ZPXError* error);
  void send_RequestPluginIdForService(int32_t cookie, const char* serviceName,
                                      const char* working_dir, bool startup_if_not_running,
                                      bool wait, RetryHandler* rt, ZPXError* error);
  void send_RequestPluginLaunch(ServiceRouterStringArray argv, int32_t cookie, bool client_start,
                                const char* working_dir, bool wait, RetryHandler* rt,
                                ZPXError* error);
  void send_RequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                     ServiceRouterStringArray name_value_pairs,
                                     const char* working_dir, bool local_only,
                                     int32_t client_cookie, bool no_reuse, bool client_start,
                                     bool direct_connect, int32_t direct_connect_port, bool wait,
                                     RetryHandler* rt, ZPXError* error);
  void send_RequestServiceRouterDisconnect(bool wait, RetryHandler* rt, ZPXError* error);
  void send_RequestValueOfNameOnPlugin(int32_t plugin_id, const char* name, bool wait,
                                       RetryHandler* rt, ZPXError* error);
  void send_ReserveRNBlock(int32_t count, bool wait, RetryHandler* rt, ZPXError* error);
  void send_SetEnvironmentVariable(const char* variable, const char* value, bool wait,
                                   RetryHandler* rt, ZPXError* error);
  void send_SetWorkingDir(const char* working_dir, bool wait, RetryHandler* rt, ZPXError* error);
  void send_ShutdownNow(const char* shutdown_message, bool wait, RetryHandler* rt,
                        ZPXError* error);
  void send_StartPluginEvent(int32_t cookie, bool success, const char* error_message, bool wait,
                             RetryHandler* rt, ZPXError* error);
  void send_ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                             const char* name, const char* value, bool wait,
                                             RetryHandler* rt, ZPXError* error);

 protected:
  ~ServiceRouter_plugin_Impl() override;

 private:
  void send(int32_t index, std::initializer_list<SRArg> args, bool wait, RetryHandler* rt,
            ZPXError* error);
  void dispatch(ZPXReceivedMessage* message, int32_t id);
};
