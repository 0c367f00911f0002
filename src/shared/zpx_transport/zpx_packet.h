// ZPX packets: the eleven-word header, packet types and header flags, framing on a byte
// stream, sequence numbers, the process-wide conversation stack, and the two message objects
// that carry a packet inside the program.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/libcxxutil/ut_bytebuffer.h"

class ResponseListener;

// ---- Packet types and header flags ----

inline constexpr int32_t ZPX_TYPE_INVALID = 0;
inline constexpr int32_t ZPX_TYPE_IGNORED = 4;
inline constexpr int32_t ZPX_TYPE_SYNC = 5;
inline constexpr int32_t ZPX_TYPE_CHANNEL = 6;
inline constexpr int32_t ZPX_TYPE_CONTROL = 12;
inline constexpr int32_t ZPX_TYPE_COMMAND = 13;
inline constexpr int32_t ZPX_TYPE_TEXT = 14;
inline constexpr int32_t ZPX_TYPE_BINARY = 15;
inline constexpr int32_t ZPX_TYPE_REPLY = -1;

inline constexpr int32_t CTL_MID_NEGOTIATE = 1;
inline constexpr int32_t CTL_MID_INTERFACE = 2;
inline constexpr int32_t CTL_MID_SYNC = 3;

inline constexpr int32_t ZPX_FLAG_CALL = 0x1;
inline constexpr int32_t ZPX_FLAG_ONEWAY = 0x2;
inline constexpr int32_t ZPX_FLAG_IN_CONVERSATION = 0x4;
inline constexpr int32_t ZPX_FLAG_ALWAYS_DELIVER = 0x10;
inline constexpr int32_t ZPX_FLAG_ROUTER = 0x20;
inline constexpr int32_t ZPX_FLAG_EXCLUSIVE = 0x40;
inline constexpr int32_t ZPX_FLAG_LOW_WORD_FIRST = 0x200;

/// The name a packet type has in messages ("control", "reply", ...); "" for the others.
const char* zpx_packet_type_name(int32_t type);

// ---- Header layout and framing ----

inline constexpr int32_t ZPX_HEADER_WORDS = 11;
inline constexpr int32_t ZPX_HEADER_LENGTH = 44;
inline constexpr int32_t ZPX_MIN_HEADER_LENGTH = 32;
inline constexpr int32_t ZPX_MAX_HEADER_LENGTH = 128;

/// True when a received headerLength is 32 to 128 and divisible by 4 and bodyLength is not
/// negative.
bool zpx_header_lengths_valid(int32_t headerLength, int32_t bodyLength);
/// The bytes a packet takes on a stream: header and body rounded up to 4 (64-bit, no overflow).
int64_t zpx_stream_size(int32_t headerLength, int32_t bodyLength);

enum class ZPXFrameStatus { Incomplete, Invalid, Complete };

/// The lengths of the packet at the start of a stream and the bytes it occupies there.
struct ZPXFrame {
  int32_t headerLength;
  int32_t bodyLength;
  int64_t streamSize;
};

/// Incomplete until the whole padded packet at bytes is among the available ones; Invalid for
/// lengths zpx_header_lengths_valid refuses; Complete with frame filled otherwise.
ZPXFrameStatus zpx_frame_packet(const uint8_t* bytes, int64_t available, ZPXFrame* frame);

/// The next sequence number of a connection's counter (which it advances): never 0, 1 after
/// 0xffffffff.
int32_t zpx_next_sequence(int32_t* counter);

// ---- Conversation stack ----
// Process-wide and unlocked: the top record is the request being handled or awaited most
// recently; a default record stands for the empty stack and holds the process's origin id.

struct ZPXConversationContext {
  uint16_t originId;
  uint16_t conversationId;
  int32_t depth;
  int32_t flags;
  ZPXConversationContext* link;
};

/// The context a new request takes its origin and depth from: the top one, or with an empty
/// stack the default record with a fresh conversation id (never 0).
ZPXConversationContext* zpx_new_conversation();
/// The context a reply takes its origin and depth from: the top one, or the default record.
ZPXConversationContext* zpx_current_conversation();
/// Pushes a context for origin (origin id high, conversation id low), depth and flags.
void zpx_push_conversation(int32_t origin, int32_t depth, int32_t flags);
/// Moves the top context to the spare records; an emptied stack resets the default record's
/// conversation id to 0. Nothing happens on an empty stack.
void zpx_pop_conversation();
/// True when no conversation is being handled or awaited.
bool zpx_conversation_stack_empty();
/// Sets the process's origin id, carried by conversations that start here.
void zpx_set_origin_id(uint16_t id);
/// Frees every record of the stack and of the spare list; the stack is empty afterwards.
void zpx_free_conversations();
/// The header word origin of a context: originId high, conversationId low.
int32_t zpx_conversation_origin(const ZPXConversationContext* context);

// ---- Message objects ----

/// A packet being built (header fields and the buffer holding the whole packet).
class ZPXMessage {
 public:
  /// An empty request or reply whose body writers append behind a 44-byte header.
  ZPXMessage(int32_t sourceRN, int32_t destinationRN, int32_t type, int32_t id, int32_t replyTo,
             int32_t flags, int32_t origin, int32_t depth);
  /// A message over the bytes of a received packet, header fields read from it.
  ZPXMessage(const void* bytes, int32_t headerLength, int32_t bodyLength);
  virtual ~ZPXMessage();
  ZPXMessage(const ZPXMessage&) = delete;
  ZPXMessage& operator=(const ZPXMessage&) = delete;

  /// Stores sequence, appends the terminator word and writes the header words.
  void finalize(int32_t sequence);
  /// Writes headerLength 44 and the current bodyLength into the packet, without a terminator.
  void finishHeader();
  /// The start of the packet bytes; their size is headerLength + bodyLength.
  uint8_t* getPacket(int32_t* headerLengthOut, int32_t* bodyLengthOut);
  /// The buffer holding the packet.
  ByteBuffer& buffer() { return _buffer; }
  /// The start of the body: the packet start + headerLength.
  char* getBody() { return reinterpret_cast<char*>(_buffer._begin) + headerLength; }

  // ---- Text bodies (zpx_textbody) ----
  // Each writer appends one token and its blank; name is a field name, written before ':'.

  /// A message (header 44, other fields 0) whose body is text and one blank, followed by a
  /// zero word that the body does not count.
  explicit ZPXMessage(const char* text);
  /// Appends name:0x%x (the value in lowercase hexadecimal).
  void asciiPutNum(const char* name, uint32_t value);
  /// Appends name:0x%x%08x (high word, then the low word in eight digits).
  void asciiPutLnum(const char* name, uint64_t value);
  /// Appends name:"text" with '"', '\\' and newline escaped; null is written null.
  void asciiPutStr(const char* name, const char* text);
  /// Appends name:text unquoted (nothing after the colon for null or empty).
  void asciiPutWord(const char* name, const char* text);
  /// Appends name:"text" unescaped.
  void asciiPutQuotedRaw(const char* name, const char* text);
  /// Appends name:{ .
  void asciiBeginStruct(const char* name);
  /// Appends " } ".
  void asciiEndStruct();
  /// Appends name:(count)[ , the count left out when negative.
  void asciiBeginArray(const char* name, int32_t count);
  /// Appends " ] ".
  void asciiEndArray();
  /// The number, string, word and raw quoted tokens without a name.
  void asciiPutBareNum(uint32_t value);
  void asciiPutBareLnum(uint64_t value);
  void asciiPutBareStr(const char* text);
  void asciiPutBareWord(const char* text);
  void asciiPutBareQuotedRaw(const char* text);
  /// "{ " and the array start without a name.
  void asciiBeginBareStruct();
  void asciiBeginBareArray(int32_t count);
  /// Appends text unchanged (nothing for null or empty).
  void asciiAppendText(const char* text);
  /// Appends count bytes unchanged (nothing for null, a first byte NUL or count <= 0).
  void asciiAppendBytes(const void* bytes, int32_t count);

  // ---- Tagged binary bodies (zpx_bmsg) ----
  // Each writer appends one field led by the tag word (tag << 8) | code; tag is the sender's
  // own tag number.

  /// A string field: length with the NUL (0 for null), then the text and its NUL.
  void putString(int32_t tag, const char* text);
  /// Integer fields of 1, 2, 4 and 8 bytes (8: in the message's word order).
  void putU8(int32_t tag, uint8_t value);
  void putU16(int32_t tag, uint16_t value);
  void putU32(int32_t tag, uint32_t value);
  void putU64(int32_t tag, uint64_t value);
  /// Floating-point fields holding the value's bits.
  void putFloat(int32_t tag, float value);
  void putDouble(int32_t tag, double value);
  /// Starts a record field; returns the offset behind its length word, for endStruct.
  int32_t beginStruct(int32_t tag);
  /// beginStruct with tag 0, for records that are array elements.
  int32_t beginUntaggedStruct();
  /// Writes the length of the record begun at offset.
  void endStruct(int32_t offset);
  /// Starts an array field; returns the offset for endArray.
  int32_t beginArray(int32_t tag);
  /// beginArray with tag 0, and the end that patches the array's length.
  int32_t beginUntaggedArray();
  void endArray(int32_t offset);
  /// An array field holding count elements of size bytes.
  void putFixedArray(int32_t tag, const void* elements, int32_t count, int32_t size);
  /// An array field holding the 32-bit count, then the elements.
  void putDynamicArray(int32_t tag, const void* elements, int32_t count, int32_t size);

  int32_t headerLength = 0;
  int32_t bodyLength = 0;
  int32_t sourceRN = 0;
  int32_t destinationRN = 0;
  int32_t sequence = 0;
  int32_t replyTo = 0;
  int32_t type = 0;
  int32_t id = 0;
  int32_t flags = 0;
  int32_t origin = 0;
  int32_t depth = 0;
  bool delayedMark = false;

 protected:
  static constexpr int kInitialCapacity = 108;

  /// A message with an empty buffer of capacity bytes and every header field 0.
  explicit ZPXMessage(int capacity);
  /// The write end's offset from the start of the packet.
  int32_t writeOffset() const { return static_cast<int32_t>(_buffer._end - _buffer._begin); }
  /// The read cursor's offset from the start of the packet.
  int32_t readOffset() const { return static_cast<int32_t>(_buffer._cursor - _buffer._begin); }

  ByteBuffer _buffer;

 private:
  void writeHeaderWord(int32_t index, int32_t value);
  void appendBytes(const void* bytes, int64_t count);
  /// The write end, with at least room bytes of capacity behind it.
  char* textRoom(int32_t room) {
    if (_buffer._limit - _buffer._end < room) _buffer.grow(room);
    return reinterpret_cast<char*>(_buffer._end);
  }
  void asciiPutName(const char* name);
  void putTagWord(int32_t tag, uint32_t code);
  int32_t beginScope(int32_t tag, uint32_t code);
  void endScope(int32_t offset);
};

/// A received packet with the state of the body readers.
class ZPXReceivedMessage : public ZPXMessage {
 public:
  /// A copy of headerLength + bodyLength packet bytes ready to be read.
  ZPXReceivedMessage(const void* bytes, int32_t headerLength, int32_t bodyLength);

  // ---- Text bodies (zpx_textbody) ----
  // Fields are looked up by name at the current level from nextField; values and words are
  // returned as pointers into the body. Nothing here reads past the receiver's zero word.

  /// A reader over a plain text (every header field 0), padded with zeros and a zero word.
  explicit ZPXReceivedMessage(const char* text);
  /// The text reader's cursor (the buffer's read cursor).
  const char* getCursor() const { return reinterpret_cast<const char*>(_buffer._cursor); }
  /// Puts the read cursor and nextField back at the start of the body.
  void asciiRewind();
  /// The value of field name at this level with the cursor on it, or null.
  const char* asciiFindField(const char* name);
  /// The field's number; 0 when it is missing.
  uint32_t asciiGetNum(const char* name);
  /// The field's 64-bit number; 0 when it is missing.
  uint64_t asciiGetLnum(const char* name);
  /// A new copy of the field's string with its escapes undone; null when missing, null, or
  /// not a string.
  char* asciiGetStr(const char* name);
  /// The field's word (not terminated) and its length; "" and 0 when missing.
  const char* asciiGetWord(const char* name, int32_t* length);
  /// The characters inside the field's quotes, undecoded; "" and 0 when missing or unquoted.
  const char* asciiGetQuotedRaw(const char* name, int32_t* length);
  /// The number at the cursor.
  uint32_t asciiParseNum();
  /// The 64-bit number at the cursor.
  uint64_t asciiParseLnum();
  /// A new copy of the string at the cursor; null for "null" or anything but a string.
  char* asciiParseStr();
  /// The word at the cursor; cursor and nextField move past it.
  const char* asciiNextWord(int32_t* length);
  /// The word at the cursor; only nextField moves past it.
  const char* asciiFirstWord(int32_t* length);
  /// The raw quoted text at the cursor; "" and 0 when no double quote is there.
  const char* asciiNextQuotedRaw(int32_t* length);
  /// The next field at nextField (its name through name); null for both at the level's end.
  const char* asciiNextField(const char** name);
  /// The next value at nextField; null at the level's end.
  const char* asciiNextValue();
  /// Enters the record of field name (saved: the level's nextField); its value, or null with
  /// the reader parked.
  const char* asciiEnterStruct(const char** saved, const char* name);
  /// Enters the record at the cursor; its value, or null with the reader parked.
  const char* asciiEnterBareStruct(const char** saved);
  /// Steps into a '{' at the cursor.
  void asciiEnterBrace();
  /// Enters the array of field name; its count (0 when parked or uncounted).
  int32_t asciiEnterArray(const char** saved, const char* name);
  /// Enters the array at the cursor; its count.
  int32_t asciiEnterBareArray(const char** saved);
  /// Skips the rest of the record, steps past its '}' and restores nextField.
  void asciiLeaveStruct(const char* saved);
  /// Skips the rest of the array, steps past its ']' and restores nextField.
  void asciiLeaveArray(const char* saved);
  /// The position after the value at p and the blanks after it.
  const char* asciiSkipValue(const char* p);

  // ---- Tagged binary bodies (zpx_bmsg) ----
  // tag is the peer's tag number for the field (-1: the peer has none). An absent field reads
  // as 0, null or an empty array. A saved scope is the pair {nextTagOffset, scopeEnd}.

  /// Finds the field in the current scope and makes only its value readable; its tag word,
  /// or 0 when it is absent.
  uint32_t findTag(int32_t tag);
  /// findTag and nothing else.
  void skipField(int32_t tag);
  /// A new copy of the string field; null for a NULL string, a bad length or an absent field.
  char* getString(int32_t tag);
  /// The bytes of a length-prefixed value inside the packet; null for length 0, a length
  /// beyond the field or an absent field.
  const uint8_t* getBytes(int32_t tag);
  /// The integer and floating-point fields; 0 when absent (8 bytes in the word order).
  uint8_t getU8(int32_t tag);
  uint16_t getU16(int32_t tag);
  uint32_t getU32(int32_t tag);
  uint64_t getU64(int32_t tag);
  float getFloat(int32_t tag);
  double getDouble(int32_t tag);
  /// Makes the record field's content the current scope.
  void enterStruct(int64_t* saved, int32_t tag);
  /// enterStruct with tag 0, for records that are array elements.
  void enterUntaggedStruct(int64_t* saved);
  /// Moves the cursor to the end of the current scope and restores the saved one.
  void leaveStruct(int64_t saved);
  /// The same for array fields, whose elements are read as untagged fields.
  void enterArray(int64_t* saved, int32_t tag);
  void enterUntaggedArray(int64_t* saved);
  void leaveArray(int64_t saved);
  /// Reads count elements of size bytes into destination, converting from the stored size;
  /// missing elements are zeros.
  void getFixedArray(int32_t tag, void* destination, int32_t count, int32_t size);
  /// A new array of the counted array field (count through count); null and 0 when absent
  /// or empty, or when the count is more than the field can hold.
  void* getDynamicArray(int32_t tag, int32_t* count, int32_t size);

  /// Offset of the next expected binary field; starts at headerLength.
  int32_t nextTagOffset = 0;
  /// Offset of the end of the current binary scope; starts at headerLength + bodyLength.
  int32_t scopeEnd = 0;
  /// Where the text reader expects the next field of the current level; starts at the body.
  const char* nextField = nullptr;

  /// A listener the message was offered to and whether it took it; a taken mark whose
  /// listener is gone keeps a null listener, so that the message counts as delivered.
  struct ListenerMark {
    const ResponseListener* listener;
    bool taken;
  };
  /// The transport's record of the listeners of the message's key it was offered to.
  std::vector<ListenerMark> listenerMarks;

 private:
  const char* guard() const { return reinterpret_cast<const char*>(_buffer._begin) + _guardOffset; }
  void setCursor(const char* p) {
    _buffer._cursor = reinterpret_cast<uint8_t*>(const_cast<char*>(p));
  }
  void park();
  int32_t enterArrayAt(const char* value);
  const char* enterStructAt(const char* value);
  void leaveLevel(const char* saved, char closing, bool named);
  uint32_t foundTag(int64_t word_at, uint32_t word, int64_t at, int64_t size, bool counted,
                    bool in_order, int64_t end);
  void limitReading(int64_t cursor, int64_t end);
  uint32_t wordAt(int64_t offset) const;
  void enterScope(int64_t* saved);

  /// Offset of the zero word that the receiver keeps behind the copied bytes, so that text
  /// scans end there whatever the peer sent.
  int32_t _guardOffset = 0;
};
