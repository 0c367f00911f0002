// Interface endpoints: message tables, the static description of one side of an interface,
// the endpoint ZPXSpecClass (lifecycle, transport binding, the send bracket, negotiation and
// delivery), and the message-trace logs behind its SEND, RECV and REPLY lines.
//
// A generated interface class derives from ZPXSpecClass and adds handlers, not plumbing:
// - its constructor hands the interface's ZPXInterface (tables, tag names, role word,
//   version stamp) to the protected constructor;
// - it overrides defaultLocalRN and defaultRemoteRN, and handleAscii (text interfaces) or
//   handleBinary (binary ones), which dispatch by the receive-table id to one handler each;
// - each sender opens a ZPXSendBracket on its send-table index, writes its fields to the
//   open trace line and to the message from createMessage, transmits, closes and, for a
//   call, awaits the reply; binary fields are written with the own tag (the index) and read
//   with getPeerTag;
// - trace-block names are getReceiveLogName and getSendLogName of the same index.
// The tables, the negotiation and the delivery rules are all here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/zpx_transport/zpx_sharedstring.h"
#include "shared/zpx_transport/zpx_transport.h"

class ZPXSpecClass;
class ZPXSpecClass_HandleMessages;

// ---- Message-trace logs ----

/// Builds one trace line at a time and hands each finished line to the trace log under its
/// originator's log name and to the sink of the log's class.
class ZPXLog {
 public:
  /// The buffer's size at construction and after a long line.
  static constexpr uint32_t kInitialCapacity = 0x4000;
  /// A growable log above this size shrinks back after the line.
  static constexpr uint32_t kShrinkAbove = 0x10000;

  /// Not growable, an empty 16 KiB buffer, no originator cached.
  ZPXLog();
  virtual ~ZPXLog();
  ZPXLog(const ZPXLog&) = delete;
  ZPXLog& operator=(const ZPXLog&) = delete;

  /// Appends the time-of-day prefix where the class has one; nothing here.
  virtual void writePrefix(ZPXSpecClass* originator);
  /// Takes a finished line (with its newline, or empty); nothing here.
  virtual void writeLine(const char* line);

  /// A growable log doubles its buffer for long lines; one that is not cuts them.
  void setGrowable(bool growable) { _growable = growable; }
  bool isGrowable() const { return _growable; }

  /// Appends text (null: nothing).
  void append(const char* text);
  /// Appends count bytes as they are (null: nothing).
  void appendBytes(const char* bytes, uint32_t count);
  /// Appends the printf-style formatted text; a formatting failure appends nothing.
  void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// appendFormat over an argument list.
  void appendVFormat(const char* format, va_list args);
  /// Appends "0x", the value in lowercase hexadecimal, and ", " when separator is set.
  void appendHex32(uint32_t value, bool separator);
  /// The same for a 64-bit value.
  void appendHex64(uint64_t value, bool separator);

  /// Opens a line for originator (null allowed); an unfinished line is reported and dropped.
  void logStart(ZPXSpecClass* originator);
  /// Hands the line to the trace log and to writeLine, then empties it.
  void logEnd(ZPXSpecClass* originator);

  /// A new heap text (the caller frees it) holding the time of day "hh:mm:ss.uuuuuu".
  static char* newTimestamp();

  /// The line being built, always terminated.
  const char* text() const { return _buffer; }
  uint32_t length() const { return _length; }
  uint32_t capacity() const { return _capacity; }

 private:
  void appendCut(const char* bytes, uint64_t count);
  bool growFor(uint64_t count);
  void resize(uint32_t capacity);
  const char* originatorName(ZPXSpecClass* originator);

  bool _growable = false;
  char* _buffer = nullptr;
  uint32_t _capacity = kInitialCapacity;
  uint32_t _length = 0;
  ZPXSpecClass* _cached_originator = nullptr;
  SharedString _originator_name;
};

/// Writes the lines to an open stream (none: nothing is written).
class ZPXFileLog : public ZPXLog {
 public:
  /// Writes to file; closes it at destruction when ownsFile is set.
  ZPXFileLog(FILE* file, bool ownsFile);
  ~ZPXFileLog() override;
  /// Writes the line's characters as one block, without flushing.
  void writeLine(const char* line) override;

 private:
  FILE* _file;
  bool _owns_file;
};

/// A file log whose lines start with the time of day.
class TimestampedZPXFileLog : public ZPXFileLog {
 public:
  TimestampedZPXFileLog(FILE* file, bool ownsFile);
  /// Appends "hh:mm:ss.uuuuuu: ".
  void writePrefix(ZPXSpecClass* originator) override;
};

/// Writes lines that start with the time of day to the standard error stream.
class TimestampedZPXStdErrLog : public ZPXLog {
 public:
  TimestampedZPXStdErrLog();
  /// Appends "hh:mm:ss.uuuuuu: ".
  void writePrefix(ZPXSpecClass* originator) override;
  /// Writes the line as text (never as a format) and flushes the stream.
  void writeLine(const char* line) override;
};

/// Writes "hh:mm:ss.uuuuuu" and suffix into buffer, cut to size - 1; gen_snprintf's result.
int zpx_format_timestamp(char* buffer, uint32_t size, const char* suffix);
/// The text of ZPXLog::newTimestamp.
char* zpx_new_timestamp();
/// The same text in one static buffer that each call overwrites.
const char* zpx_static_timestamp();

// ---- Message tables ----

/// One message of an interface. Tables are sorted by name in byte order (strcmp); in the
/// static tables id is the entry's index.
struct ZPXMessageEntry {
  const char* name;
  /// The field specification in the text syntax: request fields, then "| " and the reply's.
  const char* fmt;
  int32_t id;
  int32_t flags;
};

/// Entry flags.
inline constexpr int32_t ZPX_MSG_CALL = 0x1;
inline constexpr int32_t ZPX_MSG_ONEWAY = 0x2;
inline constexpr int32_t ZPX_MSG_IN_CONVERSATION = 0x4;
inline constexpr int32_t ZPX_MSG_ALWAYS_DELIVER = 0x10;
inline constexpr int32_t ZPX_MSG_FOREGROUND = 0x80;
inline constexpr int32_t ZPX_MSG_NO_SEND_TRACE = 0x100;

/// Negotiation flag: the peer takes messages it did not announce, sent with id -1.
inline constexpr int32_t ZPX_NEGOTIATE_ACCEPT_UNKNOWN = 0x1;

/// One side of one interface as data: what a generated interface class hands to its base.
/// Tables and tag names are static, sorted in byte order, and outlive every endpoint.
struct ZPXInterface {
  /// "FlashDriver", "ServiceRouter": log names and trace labels.
  const char* groupName;
  /// The role word negotiation sends as "name": "server", "plugin".
  const char* roleWord;
  const char* versionStamp;
  /// The negotiation flags sent to the peer.
  int32_t flags;
  const ZPXMessageEntry* receiveTable;
  int32_t receiveCount;
  const ZPXMessageEntry* sendTable;
  int32_t sendCount;
  /// Field names of a binary interface; a field's own tag number is its index here.
  const char* const* tagNames;
  int32_t tagCount;
};

// ---- Endpoints ----

/// One endpoint of one negotiated interface on one transport. Reference-counted: created
/// with one reference, destroyed by the release of the last.
class ZPXSpecClass {
 public:
  /// The endpoint's own entry for synchronize.
  static constexpr ZPXMessageEntry kSynchronizeEntry = {"__synchronize", "", 3, 0x102};

  ZPXSpecClass(const ZPXSpecClass&) = delete;
  ZPXSpecClass& operator=(const ZPXSpecClass&) = delete;

  // ---- Life ----

  /// Adds a reference unless destroyed.
  void addRef();
  /// Drops a reference; the last one destroys the endpoint through its virtual destructor.
  void release();
  int32_t getNumRefs() const { return _ref_count; }

  // ---- Binding ----

  /// Binds to transport (null: none) for the routing numbers (0: the defaults), registers
  /// for its control, command, text and binary packets from the peer and names the logs.
  void setTransport(ZPXTransport* transport, int32_t localRN, int32_t remoteRN,
                    int32_t loggingConnectionId);
  ZPXTransport* getTransport() const { return _transport; }
  int32_t getLocalRN() const { return _local_rn; }
  int32_t getRemoteRN() const { return _remote_rn; }
  /// Sends awaiting replies plus handlers running on this endpoint.
  int32_t getHandlerDepth() const { return _handler_depth; }
  /// Raises the handler depth around a wait of a generated send.
  void enterWait() { ++_handler_depth; }
  /// Lowers it again.
  void leaveWait() { --_handler_depth; }
  const char* getGroupName() const { return _interface.groupName; }
  /// "ZPX__group [local,remote]" once bound.
  const char* getLogName() const { return _log_name; }

  // ---- Connection sides ----

  /// Marks both sides down (when one was up) and calls onConnectionDown.
  void setConnectionDown();
  void setSendDown() { _send_up = false; }
  void setReceiveDown() { _receive_up = false; }
  bool isConnectionDown() const { return !_send_up && !_receive_up; }
  bool isSendDown() const { return !_send_up; }
  bool isReceiveDown() const { return !_receive_up; }

  // ---- Retry handlers and traces ----

  /// Installs handler unless the user chose one, in which case handler is deleted.
  void setDefaultRetryHandler(RetryHandler* handler);
  /// Both traces (null: the default trace).
  void setLog(ZPXLog* log);
  /// The send trace alone (null: none).
  void setSendLog(ZPXLog* log) { _send_log = log; }
  /// The receive trace alone (null: none).
  void setReceiveLog(ZPXLog* log) { _receive_log = log; }
  /// Sets the growth of both traces.
  void setLogGrowable(bool growable);
  ZPXLog* getSendLog() const { return _send_log; }
  ZPXLog* getReceiveLog() const { return _receive_log; }
  /// The trace-log connection marker: outgoing when sending, else incoming.
  void markTraffic(bool sending);

  // ---- Tables ----

  int32_t getReceiveCount() const { return _interface.receiveCount; }
  const ZPXMessageEntry& getReceiveEntry(int32_t index) const;
  /// "group[local,remote]::msg_name", the block name of a delivery.
  const char* getReceiveLogName(int32_t index) const;
  /// The receive entry's name; "" out of range.
  const char* getReceiveName(int32_t id) const;
  /// The id of the receive entry named name; -1 for null, "" or an unknown name.
  int32_t getReceiveIdByName(const char* name) const;
  /// The same for the name made of the first length bytes of text; -1 for length <= 0.
  int32_t getReceiveIdByWord(const char* text, int32_t length) const;

  int32_t getSendCount() const { return static_cast<int32_t>(_send_table.size()); }
  /// The endpoint's copy of send entry index, with the peer's id and flags once negotiated.
  const ZPXMessageEntry& getSendEntry(int32_t index) const;
  /// "group[local,remote]::send_name", the block name of a send.
  const char* getSendLogName(int32_t index) const;
  /// Messages the peer receives that the send table lacks.
  int32_t getExtraCount() const { return static_cast<int32_t>(_extras.size()); }
  const ZPXMessageEntry& getExtraEntry(int32_t index) const;
  /// The send entry, else the extra entry, named name; null when none.
  const ZPXMessageEntry* findSendEntry(const char* name) const;
  /// The same for the name made of the first length bytes of text.
  const ZPXMessageEntry* findSendEntryByWord(const char* text, int32_t length) const;

  int32_t getTagCount() const { return _interface.tagCount; }
  /// The peer's tag number of each own tag, -1 where the peer lacks the name.
  const int32_t* getTagMap() const { return _tag_map.data(); }
  /// The peer's tag number of own tag local; -1 when it has none.
  int32_t getPeerTag(int32_t local) const;

  const char* getRoleWord() const { return _interface.roleWord; }
  const char* getVersionStamp() const { return _interface.versionStamp; }
  /// The peer's role word, version stamp and flags, as negotiation received them.
  const char* getPeerRoleWord() const { return _peer_role; }
  const char* getPeerVersionStamp() const { return _peer_vstamp; }
  int32_t getPeerFlags() const { return _peer_flags; }

  // ---- Sending (zpx_specclass_send.cpp) ----

  /// Opens the send of entry: refuses (false, status and a SEND FAILED line) without a
  /// transport, before negotiation, with a side down, on a dead transport or for a message
  /// the peer lacks; otherwise opens the "SEND: name: " line, fills a null *rt with the
  /// endpoint's handler and, for a waiting send, installs condition and raises the depth.
  bool send(const ZPXMessageEntry* entry, bool wait, RetryHandler** rt, RetryCondition* condition,
            ZPXError* status);
  /// Closes what send opened; false, with a FAILED TO SEND line, for sequence 0.
  bool sendDone(const ZPXMessageEntry* entry, bool wait, RetryHandler* rt,
                RetryCondition* condition, int32_t sequence);
  /// Waits for the reply of the call sent as sequence with the handler depth raised and
  /// marks the incoming traffic; null when none came (status says why).
  ZPXReceivedMessage* awaitReply(int32_t sequence, RetryHandler* rt, RetryCondition* condition,
                                 ZPXError* status);

  // ---- Negotiation (zpx_specclass_negotiate.cpp) ----

  /// sendNegotiate, then awaitTags when that succeeded; status may be null.
  void negotiate(RetryHandler* rt, ZPXError* status);
  /// Sends this side's interface description (written at once when wait is set).
  void sendNegotiate(bool wait, RetryHandler* unused, ZPXError* status);
  /// Waits until the peer's description has been merged (a closed peer: code 5).
  void awaitTags(RetryHandler* rt, ZPXError* status);
  /// Negotiation without a peer: every tag and send entry maps to its own index.
  void skipNegotiate(RetryHandler* unused);
  /// Asks the peer for its field specifications and stores them in the send and extra entries.
  void requestInterface(RetryHandler* rt, ZPXError* status);
  /// Sends a synchronisation message and waits for the peer's.
  void synchronize(RetryHandler* rt, ZPXError* status);
  /// Merges a received description into the tables.
  void handleNegotiate(ZPXReceivedMessage* message);
  /// Writes the receive table's names and specifications into reply (when there is one).
  void handleInterfaceRequest(ZPXReceivedMessage* message, ZPXMessage* reply);
  /// Records the peer's synchronisation.
  void handleSync();
  bool isNegotiated() const { return _negotiated; }
  bool isInterfaceReceived() const { return _interface_received; }
  bool isSyncPending() const { return _sync_pending; }

  // ---- Delivery (zpx_specclass_deliver.cpp) ----

  /// Delivers a message of the peer now (true) or, when the delivery rule refuses, marks it
  /// delayed (false) and keeps the endpoint alive until its delayed messages are delivered.
  bool deliver(ZPXReceivedMessage* message, int32_t type, int32_t id);
  /// Messages of this endpoint waiting on the transport's delayed list.
  int32_t getDelayedCount() const { return _delayed_count; }

  // ---- Derivation points ----

  /// Replaces the retry handler (deleting the old one); later defaults no longer replace it.
  virtual void setRetryHandler(RetryHandler* handler);
  /// The handler every wait of the endpoint uses unless a caller passes its own.
  virtual RetryHandler* getRetryHandler();
  /// Called once when setConnectionDown marks the sides down.
  virtual void onConnectionDown();
  /// The local routing number bound when setTransport is given 0.
  virtual int32_t defaultLocalRN() = 0;
  /// The remote routing number bound when setTransport is given 0.
  virtual int32_t defaultRemoteRN() = 0;
  /// Called before every command, text and binary handler.
  virtual void enterHandler();
  /// Called after it.
  virtual void leaveHandler();
  /// Handles a text message (type 14) of receive entry id; reply is null unless it is a call.
  virtual void handleAscii(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id);
  /// Handles a binary message (type 15) of receive entry id; reply as for handleAscii.
  virtual void handleBinary(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id);
  /// Handles a command (type 13) with its "__action"; the result goes to the reply as "__ret".
  virtual uint8_t handleCommand(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id,
                                int32_t action);

 protected:
  /// An unbound, unnegotiated endpoint of interface, one reference held.
  explicit ZPXSpecClass(const ZPXInterface& interface);
  /// Reached through release only: the reference count must be 0.
  virtual ~ZPXSpecClass();

 private:
  friend class ZPXSpecClass_HandleMessages;

  int32_t sendIndexByWord(const char* text, int32_t length) const;
  int32_t tagIndexByWord(const char* text, int32_t length) const;
  struct ExtraEntry;
  ExtraEntry* findExtra(const char* text, int32_t length);
  void nameLogs();
  void traceSendFailure(const ZPXMessageEntry* entry, const char* text);
  bool refuseSend(const ZPXMessageEntry* entry, ZPXError* status);
  void resetNegotiation();
  void mergeTags(ZPXReceivedMessage* message);
  void mergeMessages(ZPXReceivedMessage* message);
  void mergeOneMessage(const char* name, int32_t length, int32_t id, int32_t flags,
                       std::vector<bool>& named);
  void storeFormat(const char* name, int32_t length, const char* fmt, int32_t fmtLength);
  void runHandler(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t type, int32_t id);
  void noteDelivered(ZPXReceivedMessage* message, const char* name);
  void waitForFlag(const bool& flag, RetryHandler* rt, ZPXError* status);

  struct ExtraEntry {
    char* name;
    char* fmt;
    ZPXMessageEntry entry;
  };

  SharedString _log_name;
  bool _log_name_from_transport = false;
  bool _negotiated = false;
  bool _interface_received = false;
  bool _sync_pending = false;
  ZPXTransport* _transport = nullptr;
  int32_t _local_rn = 0;
  int32_t _remote_rn = 0;
  ZPXLog* _send_log = nullptr;
  ZPXLog* _receive_log = nullptr;
  int32_t _handler_depth = 0;
  int32_t _ref_count = 1;
  bool _destroyed = false;
  bool _user_retry_handler = false;
  RetryHandler* _retry_handler = nullptr;
  ZPXLog* _default_log = nullptr;
  int32_t _logging_connection_id = 0;
  ZPXInterface _interface;
  std::vector<SharedString> _receive_log_names;
  SharedString _peer_role;
  SharedString _peer_vstamp;
  int32_t _peer_flags = 0;
  std::vector<int32_t> _tag_map;
  std::vector<ZPXMessageEntry> _send_table;
  /// Field specifications the peer sent for send entries (owned; null: the static one).
  std::vector<char*> _send_fmts;
  std::vector<SharedString> _send_log_names;
  std::vector<ExtraEntry> _extras;
  bool _send_up = true;
  bool _receive_up = true;
  int32_t _delayed_count = 0;
  ZPXSpecClass_HandleMessages* _listener = nullptr;
};

/// Lets a wait go on only while the endpoint is not down on both sides; holds a reference.
class ZPX_RetryCondition : public RetryCondition {
 public:
  explicit ZPX_RetryCondition(ZPXSpecClass* endpoint);
  ~ZPX_RetryCondition() override;
  ZPX_RetryCondition(const ZPX_RetryCondition&) = delete;
  ZPX_RetryCondition& operator=(const ZPX_RetryCondition&) = delete;
  bool canRetry() override;

 private:
  ZPXSpecClass* _endpoint;
};

/// The endpoint's listener on its transport: hands the peer's packets to deliver.
class ZPXSpecClass_HandleMessages : public ResponseListener {
 public:
  /// Registers for {remoteRN, localRN, t}, t = control, command, text and binary.
  explicit ZPXSpecClass_HandleMessages(ZPXSpecClass* endpoint);
  /// Unregisters.
  ~ZPXSpecClass_HandleMessages() override;
  bool handleMessage(ZPXReceivedMessage* message, bool nested) override;
  /// The group name.
  const char* getName() override;
  /// The receive-table name of a text or binary message ("" out of range), else null.
  const char* getMessageName(ZPXReceivedMessage* message) override;

 private:
  ZPXSpecClass* _endpoint;
  ZPXTransport* _transport;
};

/// The frame of one generated send: holds the endpoint and a retry condition on it for its
/// life, opens the send through ZPXSpecClass::send and closes it (sendDone) at the latest
/// when it goes. A generated sender writes its fields between the steps.
class ZPXSendBracket {
 public:
  /// Opens the send of the endpoint's send entry index; rt and status may be null.
  ZPXSendBracket(ZPXSpecClass* endpoint, int32_t sendIndex, bool wait, RetryHandler* rt,
                 ZPXError* status);
  ~ZPXSendBracket();
  ZPXSendBracket(const ZPXSendBracket&) = delete;
  ZPXSendBracket& operator=(const ZPXSendBracket&) = delete;

  /// True when the send was accepted; nothing else may be done otherwise.
  bool accepted() const { return _accepted; }
  /// The send trace whose "SEND: name: " line is open, or null; append and end the line.
  ZPXLog* openTrace() const { return _trace; }
  /// A new request of type (text or binary) carrying the entry's negotiated id and
  /// headerFlags, from the endpoint's routing numbers; pass it to transmit.
  ZPXMessage* createMessage(int32_t type, int32_t headerFlags) const;
  /// Sends message (sendMessage for a waiting send, else queued) and deletes it; the
  /// sequence number or 0.
  int32_t transmit(ZPXMessage* message);
  /// Closes the send; false for sequence 0.
  bool done(int32_t sequence);
  /// Waits for the reply of the call sent as sequence; null when none (see status()).
  ZPXReceivedMessage* awaitReply(int32_t sequence);
  /// The status of the send: the caller's record, or one of the bracket's own.
  ZPXError* status() const { return _status; }

 private:
  ZPXSpecClass* _endpoint;
  ZPX_RetryCondition _condition;
  const ZPXMessageEntry* _entry;
  bool _wait;
  RetryHandler* _rt;
  ZPXError _own_status;
  ZPXError* _status;
  bool _accepted;
  bool _open;
  int32_t _sequence = 0;
  ZPXLog* _trace = nullptr;
};

// ---- Name lookups ----

/// Compares the name made of the first length bytes of text with name, as strcmp orders.
int zpx_compare_word(const char* text, int32_t length, const char* name);
/// The index of the name made of the first length bytes of text among count names sorted in
/// byte order (name(i) gives the i-th), or -1; -1 for a null text or length <= 0.
int32_t zpx_find_sorted_word(int32_t count, const std::function<const char*(int32_t)>& name,
                             const char* text, int32_t length);

// ---- Foreground calls ----

/// Brings the process to the foreground on delivery of a message so flagged.
void zpx_set_foreground_window();
/// Lets every process take the foreground.
void zpx_allow_set_foreground_window();
