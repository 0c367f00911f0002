// ZPX connections: one reference-counted transport carrying packets over a TCP socket or
// between the two sides of an in-process pair, its queues, framing, delivery of framed
// packets by the delivery rule, requests and replies with their waits, the process-wide
// registry of transports by id, response listeners, SYNC records and status records.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_splay.h"
#include "shared/zpx_transport/zpx_linkedlist.h"
#include "shared/zpx_transport/zpx_packet.h"

// ---- Status records ----

/// The status of the last transport or endpoint operation; message is a static text.
struct ZPXError {
  /// Code 0 and the empty text.
  ZPXError() = default;
  /// Sets code and text together.
  void set(int32_t code_, const char* message_) {
    code = code_;
    message = message_;
  }
  /// Back to code 0 and "".
  void reset() { set(0, ""); }

  const char* message = "";
  int32_t code = 0;
};

inline constexpr int32_t ZPX_ERR_NONE = 0;
inline constexpr int32_t ZPX_ERR_IO = 1;
inline constexpr int32_t ZPX_ERR_STATE = 3;
inline constexpr int32_t ZPX_ERR_CLOSED = 5;
inline constexpr int32_t ZPX_ERR_TIMEOUT = 7;
inline constexpr int32_t ZPX_ERR_UNSUPPORTED = 8;

// ---- Listener keys and interfaces ----

/// The key under which a response listener is registered.
struct ZPXListenerKey {
  int32_t sourceRN;
  int32_t destinationRN;
  int32_t type;
};
/// Orders by sourceRN, then destinationRN, then type (signed).
bool operator<(const ZPXListenerKey& a, const ZPXListenerKey& b);

/// Anything registered on a transport for a key; delivery hands it the messages.
class ResponseListener {
 public:
  virtual ~ResponseListener();
  /// True when the listener consumed the message; false keeps it as delayed.
  virtual bool handleMessage(ZPXReceivedMessage* message, bool nested) = 0;
  /// The listener's name.
  virtual const char* getName() = 0;
  /// The name of the message, or null.
  virtual const char* getMessageName(ZPXReceivedMessage* message) = 0;
};

class ZPXTransport;

/// Maps a packet's destinationRN to the transport it is to be forwarded to.
class ZPXForwardingResolver {
 public:
  virtual ~ZPXForwardingResolver();
  /// The target transport for destinationRN, or null to handle the packet here.
  virtual ZPXTransport* resolve(int32_t destinationRN) = 0;
};

/// The wake function an in-process peer calls after queuing output.
using ZPXWakeFunction = void (*)(int32_t argument);

/// A SYNC packet's routing numbers.
struct ZPXSyncRecord {
  int32_t sourceRN;
  int32_t destinationRN;
};

// ---- Transport ----

class ZPXTransport {
 public:
  /// Queues larger than this after a full write or read are shrunk back to it.
  static constexpr int32_t kShrinkCapacity = 0x400080;
  /// Queued bytes of a forwarding target above which the source stops reading.
  static constexpr int32_t kForwardingBlockBytes = 0xa00000;
  /// Queued socket output above which queuing writes at once.
  static constexpr int32_t kEagerWriteBytes = 0x10000;
  /// The largest body a peer may announce: a packet beyond it is refused before the input
  /// buffer grows toward it.
  static constexpr int32_t kMaxBodyLength = 0x4000000;
  /// The most output a connection queues; a packet beyond it fails the connection with the
  /// write-error code (1) instead of exhausting memory.
  static constexpr int64_t kMaxQueuedOutput = 0x10000000;

  /// A dead transport with queues of bufferSize bytes, entered in the id registry.
  explicit ZPXTransport(int32_t bufferSize);
  ZPXTransport(const ZPXTransport&) = delete;
  ZPXTransport& operator=(const ZPXTransport&) = delete;

  // ---- Life and identity ----

  /// Adds a reference unless destroyed.
  void addRef();
  /// Drops a reference; the last one destroys the transport.
  void release();
  /// The reference count.
  int32_t getRefCount() const { return _ref_count; }
  /// This transport's id in the process registry.
  int32_t getId() const { return _id; }
  /// The transport registered under id, or null.
  static ZPXTransport* findById(int32_t id);
  /// handleRead on the transport registered under id, if any.
  static void wakeById(int32_t id);
  /// wakeById and this transport's id; false (null, 0) when it is not registered.
  bool getWakeFunction(ZPXWakeFunction* function, int32_t* id);

  // ---- State ----

  /// Neither connected nor listening.
  bool isDead() const { return !_connected && !_listening; }
  /// True when a socket or an in-process peer is installed.
  bool isConnected() const { return _connected; }
  /// True when a listen socket is installed.
  bool isListening() const { return _listening; }
  /// True in in-process mode.
  bool isLoopback() const { return _loopback; }
  /// The status of the last operation.
  ZPXError& getError() { return _error; }
  /// The connected socket, else the listen socket, else -1.
  int32_t getSocket() const;
  /// Socket mode, connected and output queued.
  bool hasSocketOutput() const { return !_loopback && hasPendingOutput(); }
  /// Connected and output queued.
  bool hasPendingOutput() const { return _connected && _out.length > 0; }
  /// Whether any packet was queued; its type and id.
  bool getLastEnqueued(int32_t* type, int32_t* id) const;
  /// Bytes the input and output queues hold allocated now, for an owner that budgets the
  /// memory of many connections.
  int64_t getQueueBytes() const { return int64_t{_in.capacity} + _out.capacity; }
  /// Bytes queued for the peer in this transport's life.
  uint64_t getBytesSent() const { return _bytes_sent; }
  /// Bytes taken in from the peer in this transport's life.
  uint64_t getBytesReceived() const { return _bytes_received; }
  /// In-process: the peer has output queued; sockets: not blocked by forwarding, not dead.
  bool wantsRead() const;
  /// True when framed input or a deliverable delayed message waits and no write is going on.
  bool hasWork();

  // ---- Closing ----

  /// Closes the connection (not the listen socket); resets the error.
  void close(ZPXError* error = nullptr);
  /// Drops replies and awaited numbers, restarts the sequence and empties both queues.
  void resetConnection();
  /// close, then later sockets are closed without shutdown.
  void setCloseWithoutShutdown();

  // ---- Queues ----

  /// The sequence number given to the queued message, or 0 for an invalid header or a full
  /// queue (which fails the connection).
  int32_t enqueueMessage(ZPXMessage* message);
  /// Reads what the socket or the in-process peer has, then frames it. The peer's cells are
  /// checked before anything is copied; a bad one closes the connection (code 1).
  void handleRead(ZPXError* error = nullptr);
  /// Frames the buffered input and dispatches each packet.
  void processInput(ZPXError* error = nullptr);
  /// Installs the resolver consulted for every framed packet (null: none).
  void setForwardingResolver(ZPXForwardingResolver* resolver) { _resolver = resolver; }
  /// Moves the packet at the input start to target's output queue unchanged.
  void forwardPacket(ZPXTransport* target, int32_t headerLength, int32_t bodyLength);

  // ---- Sockets (zpx_transport_socket.cpp) ----

  /// One send of at most 0x100000 queued bytes; failures close the transport.
  void handleWrite(ZPXError* error = nullptr);
  /// Connects to host:port, waiting for the peer's answer as connectToServer does; true when
  /// connected.
  bool connect(const char* host, int32_t port, ZPXError* error = nullptr,
               RetryHandler* retry = nullptr);
  /// Listens on port of 127.0.0.1 and accepts one client; true when connected.
  bool listen(int32_t port, RetryHandler* retry, ZPXError* error = nullptr);
  /// Listens on listenSocket until a client is accepted, an error occurs or retry gives up
  /// (code 7); true when connected.
  bool listenOnFD(int32_t listenSocket, bool closeListenSocket, RetryHandler* retry,
                  ZPXError* error = nullptr);
  /// Becomes listening on listenSocket; true unless already connected or listening.
  bool startListenOnFD(int32_t listenSocket, ZPXError* error = nullptr);
  /// Accepts the pending client; false while none is pending (error untouched).
  bool tryAccept(bool closeListenSocket, ZPXError* error = nullptr);
  /// Installs a connected socket; true unless already bound or listening.
  bool bindFD(int32_t socket, ZPXError* error = nullptr);
  /// listen without a limit, then serves while connected and without error.
  void listenAndServe(int32_t port, ZPXError* error = nullptr);
  /// One wait of at most ms on the socket, then the write and the read it allows.
  void serviceOnce(int32_t ms, ZPXError* error = nullptr);
  /// One wait of at most ms on all transports' sockets, then their writes and reads.
  static void serviceFirst(int32_t ms, LinkedList<ZPXTransport*>* transports,
                           ZPXError* error = nullptr);
  /// The peer's dotted address (cached), or null when not connected.
  const char* getPeerAddress(bool useCache);
  /// This end's dotted address (cached), or null when not connected.
  const char* getLocalAddress(bool useCache);
  /// The peer's host address, the local host's for a loopback peer; null without a peer.
  const char* getPeerHost(bool useCache);
  /// True when an accept is pending on the listen socket.
  bool isAcceptPending() const { return _accept_pending; }

  /// A connected socket to host:port, or -1. The connect never blocks: it waits for the
  /// peer's answer one service step (10000 ms) without retry, else in steps for as long as the
  /// policy's time limit and conditions allow.
  static int32_t connectToServer(const char* host, int32_t port, ZPXError* error,
                                 RetryHandler* retry = nullptr);
  /// A listen socket on port (127.0.0.1 with loopbackOnly, else every interface), or -1.
  static int32_t getListenSocket(int32_t port, ZPXError* error, bool loopbackOnly);
  /// A listen socket on an ephemeral port, stored in port; -1 on failure.
  static int32_t getListenSocket(int32_t* port, ZPXError* error, bool loopbackOnly);
  /// The accepted client's socket, or -1; the listen socket is closed when asked. A peer
  /// refused for its address, or none at all, gives -1 without an error and closes nothing.
  static int32_t acceptClient(int32_t listenSocket, bool closeListenSocket, ZPXError* error);
  /// Closes a listen socket without shutdown.
  static void closeListenSocket(int32_t socket, ZPXError* error);

  // ---- In-process pairing ----

  /// In-process mode with the peer's four output cells and wake function; connected.
  bool setLoopbackPeer(int32_t ignored, int32_t* peerStart, int32_t* peerLength,
                       int32_t* peerCapacity, uint8_t** peerBuffer, ZPXWakeFunction wake,
                       int32_t wakeArgument);
  /// This transport's output start, length, capacity and buffer cells.
  void getLoopbackBuffers(int32_t** start, int32_t** length, int32_t** capacity,
                          uint8_t*** buffer);
  /// Two new transports paired with each other; false when an out-pointer is null.
  static bool createLoopbackPair(ZPXTransport** first, ZPXTransport** second);
  /// Pairs two existing transports; false when one is null. With waking, each side wakes
  /// the other after queuing, as a host and its service do. Closing one side of such a pair
  /// closes the other with code 5, as a socket's peer would see it.
  static bool linkLoopbackPair(ZPXTransport* first, ZPXTransport* second, bool waking = false);
  /// Calls the peer's wake function, when there is one.
  void wakePeer();

  // ---- Response listeners and SYNC records ----

  /// Registers listener for the key (null is ignored).
  void addResponseListener(int32_t sourceRN, int32_t destinationRN, ResponseListener* listener,
                           int32_t type);
  /// Removes every entry holding listener; delayed messages forget its refusals.
  void removeResponseListener(ResponseListener* listener);
  /// The registry, several entries per key.
  SplayMap<ZPXListenerKey, ResponseListener*>& listeners() { return *_listeners; }
  /// Puts the message's routing numbers at the front of the SYNC list.
  void recordSync(const ZPXMessage* message);
  /// Removes the first matching SYNC record; true when there was one.
  bool takeSync(int32_t sourceRN, int32_t destinationRN);

  // ---- Received messages (owned by the transport) ----

  /// Replies not yet taken.
  LinkedList<ZPXReceivedMessage*>& responses() { return *_responses; }
  /// Requests that no listener took.
  LinkedList<ZPXReceivedMessage*>& incoming() { return *_incoming; }
  /// Messages whose delivery was refused.
  LinkedList<ZPXReceivedMessage*>& delayed() { return *_delayed; }
  /// Sequence numbers whose replies someone awaits.
  SplaySet<int32_t>& awaited() { return *_awaited; }

  // ---- Requests and replies (zpx_transport_requests.cpp) ----

  /// A new request or one-way message: replyTo 0, origin and depth + 1 of the conversation
  /// it belongs to (the one being handled, else a new one). The caller deletes it.
  static ZPXMessage* createMessage(int32_t sourceRN, int32_t destinationRN, int32_t type,
                                   int32_t id, int32_t flags);
  /// The same, for messages with a binary body.
  static ZPXMessage* createBinaryMessage(int32_t sourceRN, int32_t destinationRN, int32_t type,
                                         int32_t id, int32_t flags);
  /// A new reply to sequence replyTo in the conversation being handled.
  static ZPXMessage* createReply(int32_t sourceRN, int32_t destinationRN, int32_t replyTo,
                                 int32_t flags);
  /// Queues the message and makes sure it left (wakes an in-process peer, or writes the
  /// socket until the queue drained or retry gave up: code 7); the message's conversation is
  /// entered until awaitResponse unless it is one-way or the send failed. The sequence
  /// number, or 0 (a dead transport fails at once with code 5).
  int32_t sendMessage(ZPXMessage* message, RetryHandler* retry, ZPXError* error = nullptr);
  /// Queues the message and makes at most attempts writes (or wakes the peer); the
  /// conversation stack is not touched. The sequence number, or 0 when it was not queued.
  int32_t sendImmediate(ZPXMessage* message, int32_t attempts, ZPXError* error = nullptr);
  /// Waits for the reply to sequence while other traffic is delivered; leaves the
  /// conversation sendMessage entered. The reply (the caller deletes it), or null: code 5
  /// when the connection closed, 7 when retry gave up, else the transport's error.
  ZPXReceivedMessage* awaitResponse(int32_t sequence, RetryHandler* retry,
                                    RetryCondition* condition, ZPXError* error = nullptr);
  /// Removes and returns the first queued reply to sequence, or null.
  ZPXReceivedMessage* takeResponse(int32_t sequence);
  /// Dispatches the first request on the incoming list with these routing numbers and type;
  /// false when there is none.
  bool deliverQueuedRequest(int32_t sourceRN, int32_t destinationRN, int32_t type);
  /// Deletes every queued reply and forgets the awaited sequence numbers.
  void dropResponses();
  /// Queues a transport SYNC packet without writing it.
  void sendSync(int32_t sourceRN, int32_t destinationRN);
  /// Sends a transport SYNC and waits until the output drained and the peer's SYNC came.
  void awaitSync(int32_t sourceRN, int32_t destinationRN, RetryHandler* retry,
                 ZPXError* error = nullptr);

  /// How a wait loop ended.
  enum class WaitEnd { Done, Failed, Dead, GaveUp };
  /// Wait steps (retry's, else serviceOnce of 10000 ms) until done() holds, the transport
  /// reports an error or is dead, or retry gives up; begin and end bracket the loop when
  /// there is a retry handler.
  WaitEnd waitUntil(RetryHandler* retry, const std::function<bool()>& done);

  // ---- Delivery (zpx_transport_dispatch.cpp) ----

  /// Routes one framed message (ownership passes): awaited replies and replies without a
  /// listener to the response list, requests without one to the incoming list, others to
  /// each listener of their key in turn. A message some listener refused waits on the
  /// delayed list and is later offered only to the listeners that have not taken it.
  void dispatchMessage(ZPXReceivedMessage* message);
  /// The delivery rule: whether message may be delivered now.
  bool canDeliverNow(const ZPXReceivedMessage* message);
  /// True when a message waits on the delayed list.
  bool hasDelayedMessages() const { return !_delayed->empty(); }

  // ---- Process-wide ----

  /// Writes in progress in the process; while any is, no transport reports work.
  static inline constinit int32_t writingCount = 0;
  /// The nesting depth of message waits; changed only through the two calls below.
  static inline constinit int32_t messageDepth = 0;
  /// Replies awaited for requests sent with flag 0x40.
  static inline constinit int32_t exclusiveWaits = 0;
  /// Raises the message depth; a negative depth ends the process.
  static void incrementMessageDepth();
  /// Lowers the message depth; a negative result ends the process.
  static void decrementMessageDepth();
  static int32_t getMessageDepth() { return messageDepth; }
  /// True while the depth is above 0.
  static bool isNested() { return messageDepth > 0; }
  /// Appends to the list of live transports.
  static void registerTransport(ZPXTransport* transport);
  /// Removes every occurrence from the list of live transports.
  static void unregisterTransport(ZPXTransport* transport);
  /// The number of live transports.
  static int32_t liveTransportCount();
  /// Raises the message depth while any transport lives.
  static void enterNestedWait();
  /// Lowers the message depth while any transport lives.
  static void leaveNestedWait();

  // Conversation stack forwards (see zpx_packet.h).
  static ZPXConversationContext* newConversation() { return zpx_new_conversation(); }
  static ZPXConversationContext* currentConversation() { return zpx_current_conversation(); }
  static void pushConversation(int32_t origin, int32_t depth, int32_t flags) {
    zpx_push_conversation(origin, depth, flags);
  }
  static void popConversation() { zpx_pop_conversation(); }
  static void setOriginId(uint16_t id) { zpx_set_origin_id(id); }

 private:
  /// A growable byte queue; unsent or unread bytes lie at [start, start + length).
  struct Queue {
    int32_t start;
    int32_t length;
    int32_t initial;
    int32_t capacity;
    uint8_t* buffer;
  };

  ~ZPXTransport();

  static void allocQueue(Queue& queue, int32_t capacity);
  static void regrow(Queue& queue, int64_t capacity);
  static void appendToQueue(Queue& queue, const uint8_t* bytes, int64_t size);
  static void shrinkEmpty(Queue& queue);
  bool queueOutput(const uint8_t* bytes, int64_t size);
  void finish(ZPXError* error);
  void closeWith(int32_t code, const char* message);
  void makeReadRoom();
  bool peerCellsValid() const;
  void pullFromPeer(ZPXError* error);
  ZPXTransport* detachPairedPeer();
  void forgetLoopbackPeer();
  void readSocket();
  bool refuseWhenBusy(const char* connected, const char* listening, ZPXError* error);
  int32_t watchedSocket() const;
  void writeOnce();
  bool frameOne();
  void offerDelayed();
  std::vector<ResponseListener*> listenersOf(const ZPXListenerKey& key) const;
  bool isListening(const ZPXListenerKey& key, const ResponseListener* listener) const;
  void deliverToListeners(const ZPXListenerKey& key, ZPXReceivedMessage* message,
                          const std::vector<ResponseListener*>& listeners);
  void keepUnclaimed(ZPXReceivedMessage* message, bool awaited);
  void forgetDelayedListener(const ResponseListener* listener);
  bool hasDeliverableDelayed();
  bool holdForDelivery();
  void finishInput(ZPXError* error, bool held);
  void delayedDispatch(ZPXReceivedMessage* message);
  int32_t refuseDeadSend(ZPXError* error);
  void leaveConversation();
  void releaseForwardingBlocks();
  void leaveSets(SplaySet<ZPXTransport*>& mine, SplaySet<ZPXTransport*>* ZPXTransport::*theirs);
  void unblockReaders();
  void clearMessages(LinkedList<ZPXReceivedMessage*>& list);

  bool _destroyed = false;
  int32_t _ref_count = 1;
  ZPXError _error;
  int32_t _sequence = 1;
  bool _listening = false;
  int32_t _listen_socket = -1;
  bool _accept_pending = false;
  bool _connected = false;
  int32_t _socket = -1;
  bool _close_without_shutdown = false;
  char _peer_address[1024] = {};
  char _peer_host[1024] = {};
  char _local_address[1024] = {};
  bool _last_present = false;
  int32_t _last_type = 0;
  int32_t _last_id = 0;
  uint64_t _bytes_sent = 0;
  uint64_t _bytes_received = 0;
  Queue _out{};
  Queue _in{};
  bool _incomplete = false;
  LinkedList<ZPXReceivedMessage*>* _responses;
  LinkedList<ZPXReceivedMessage*>* _incoming;
  LinkedList<ZPXReceivedMessage*>* _delayed;
  SplaySet<int32_t>* _awaited;
  SplayMap<ZPXListenerKey, ResponseListener*>* _listeners;
  LinkedList<ZPXSyncRecord>* _syncs;
  ZPXForwardingResolver* _resolver = nullptr;
  bool _loopback = false;
  int32_t* _peer_start = nullptr;
  int32_t* _peer_length = nullptr;
  int32_t* _peer_capacity = nullptr;
  uint8_t** _peer_buffer = nullptr;
  ZPXWakeFunction _peer_wake = nullptr;
  int32_t _peer_wake_argument = 0;
  ZPXTransport* _paired_peer = nullptr;
  SplaySet<ZPXTransport*>* _forwarding_blocked_by_set;
  SplaySet<ZPXTransport*>* _forwarding_blocking_set;
  int32_t _id = 0;
};

// ---- Socket helpers ----

/// Shuts the socket down (unless withoutShutdown) and closes it, warning about failures.
void zpx_close_socket(int32_t socket, bool withoutShutdown);
/// The error text after a failed send with socket error code.
const char* zpx_write_error_text(int code);
/// The error text after a failed recv with socket error code.
const char* zpx_read_error_text(int code);
/// Prints the program's name, ": " and the formatted text to the standard error stream.
void zpx_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Lets the idle notifier drive a socket transport; holds a reference on it.
class ZPXSocketListener : public SocketListener {
 public:
  /// Takes a reference and registers with the process's idle notifier, when it exists.
  explicit ZPXSocketListener(ZPXTransport* transport);
  ~ZPXSocketListener() override;
  /// The transport driven.
  ZPXTransport* getTransport() { return _transport; }

  bool isActive() override;
  int getSocket() override;
  bool wantsRead() override;
  bool wantsWrite() override;
  bool hasPendingWork() override;
  bool isDead() override;
  void onReadable() override;
  void onWritable() override;
  void processPending() override;
  void onDead() override;

 private:
  void unregister();

  ZPXTransport* _transport;
};

// ---- Retry handlers and the depth guard ----

/// The transport's retry policy: each step services the transport; the wait ends when the
/// base policy gives up or the transport dies or reports an error.
class ZPXRetryHandler : public RetryHandler {
 public:
  /// No transport and no time limit.
  ZPXRetryHandler();
  /// Waits on transport (not referenced; may be null) without a time limit.
  explicit ZPXRetryHandler(ZPXTransport* transport);
  /// No transport; the limit from limitCode as RetryHandler reads it.
  explicit ZPXRetryHandler(int32_t limitCode);
  /// Waits on transport with the limit from limitCode.
  ZPXRetryHandler(ZPXTransport* transport, int32_t limitCode);
  ~ZPXRetryHandler() override;

  /// False when the base gives up, or without a live transport without error.
  bool retryOp() override;
  /// One serviceOnce of at most 10000 ms; without a transport a 50 ms pause.
  void waitOnce() override;
  /// False.
  bool isCancelled() override;
  /// The transport waited on, or null.
  ZPXTransport* getTransport() const { return _transport; }

 protected:
  ZPXTransport* _transport;
};

/// A ZPXRetryHandler with a limit of exactly ms milliseconds (at least 1).
class TimeoutZPXRetryHandler : public ZPXRetryHandler {
 public:
  /// Waits on transport for at most ms milliseconds.
  TimeoutZPXRetryHandler(ZPXTransport* transport, int32_t ms);
  ~TimeoutZPXRetryHandler() override;
};

/// Marks a caller's own wait as nested for its scope.
class ZPXMessageDepthGuard {
 public:
  /// When enabled, enters a nested wait.
  explicit ZPXMessageDepthGuard(bool enabled);
  /// When enabled, leaves it.
  ~ZPXMessageDepthGuard();
  ZPXMessageDepthGuard(const ZPXMessageDepthGuard&) = delete;
  ZPXMessageDepthGuard& operator=(const ZPXMessageDepthGuard&) = delete;

 private:
  bool _enabled;
};
