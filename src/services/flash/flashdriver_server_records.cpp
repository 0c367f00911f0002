// Construction, release and text codecs of the FlashDriver records.
#include "services/flash/flashdriver_server_records.h"

#include <algorithm>
#include <cstdint>

#include "services/flash/flashdriver_server_fields.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_specclass.h"

// The member's name is also its key in the message, so renaming a field in the list changes what
// the peer must send and read.
#define FD_ENCODE_MEMBER(name, kind) FdKind_##kind::encode(message, #name, name);
// The members of a record's trace form follow "{" and then one blank each.
#define FD_PRINT_MEMBER(name, kind)  \
  log->append(first ? "{" #name ":" : " " #name ":"); \
  first = false;                     \
  FdKind_##kind::print(log, name);
// The decode call stands left of &&, so the remaining fields are still read after one has failed.
#define FD_DECODE_MEMBER(name, kind) \
  complete = FdKind_##kind::decode(message, #name, &name) && complete;

// ---- Arrays ----

template <typename T>
void FlashDriverArray<T>::reset() {
  gen_free_hook(data);
  data = nullptr;
  count = 0;
}

template <typename T>
void FlashDriverArray<T>::allocate(int32_t n) {
  // Runs before the size check, so a request for zero or fewer elements still drops the old block
  // and leaves the array empty.
  reset();
  if (n <= 0) return;
  data = static_cast<T*>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(T)));
  count = n;
}

template <typename T>
void FlashDriverArray<T>::encode(ZPXMessage* message) const {
  // A record that claims elements it does not hold is written as empty rather than read
  // through a null pointer.
  const int32_t n = data == nullptr ? 0 : count;
  // Writes n rather than count, so the number and the array length that follows agree even when
  // data is null.
  message->asciiPutNum("count", static_cast<uint32_t>(n));
  message->asciiBeginArray("data", n);
  for (int32_t i = 0; i < n; ++i) message->asciiPutBareNum(data[i]);
  message->asciiEndArray();
}

template <typename T>
bool FlashDriverArray<T>::decode(ZPXReceivedMessage* message) {
  reset();
  uint32_t declared = 0;
  bool complete = fd_read_num(message, "count", &declared);
  const char* saved = nullptr;
  // The reader refuses an element count beyond the bytes left, so room never sizes a
  // block larger than the body.
  const int32_t room = message->asciiEnterArray(&saved, "data");
  allocate(room);
  int32_t held = 0;
  // Bounded by room, the size of the block, and ends early if the reader runs out of values.
  while (held < room && message->asciiNextValue() != nullptr) {
    uint32_t element = 0;
    // A bad element clears complete but still takes its slot, so later elements keep their
    // positions.
    complete = fd_parse_num(message, &element) && complete;
    data[held++] = static_cast<T>(element);
  }
  message->asciiLeaveArray(saved);
  // Compared in 64 bits, so a declared count above the int32_t range cannot wrap to a negative
  // number and match.
  complete = complete && held == room && static_cast<int64_t>(declared) == held;
  // Keeps the smaller of the two numbers: a count of 5 with 3 elements present leaves 3, and a
  // count of 2 with 3 present leaves 2; both return false.
  count = static_cast<int32_t>(std::min<int64_t>(declared, held));
  // A block may exist although nothing is kept, as when count is 0 but the array has elements;
  // freeing it restores the rule that an empty array has null data.
  if (count == 0) reset();
  return complete;
}

template <typename T>
void FlashDriverArray<T>::print(ZPXLog* log) const {
  log->append("{count:");
  fd_print_hex32(log, static_cast<uint32_t>(count));
  log->append(" data:");
  for (int32_t i = 0; data != nullptr && i < count; ++i) log->appendHex32(data[i], true);
  log->append("}");
}

// The template bodies are visible only here and the header declares these instances extern, so a
// new element type needs a line in both places.
template struct FlashDriverArray<uint8_t>;
template struct FlashDriverArray<uint16_t>;
template struct FlashDriverArray<uint32_t>;

// ---- The error record and the agent record ----

void FlashDriverEinfo::reset() {
  FdKind_text::release(&str);
  id = 0;
}

// FIELDS is a field list macro, expanded once per codec so that all three handle the same members
// in the same order. Decoding resets first, so no value from an earlier message survives. The
// opening brace is printed with the first member, so a list needs at least one.
#define FD_RECORD_CODECS(Record, FIELDS)                                      \
  void Record::encode(ZPXMessage* message) const { FIELDS(FD_ENCODE_MEMBER) } \
  bool Record::decode(ZPXReceivedMessage* message) {                          \
    reset();                                                                  \
    bool complete = true;                                                     \
    FIELDS(FD_DECODE_MEMBER)                                                  \
    return complete;                                                          \
  }                                                                           \
  void Record::print(ZPXLog* log) const {                                     \
    bool first = true;                                                        \
    FIELDS(FD_PRINT_MEMBER)                                                   \
    log->append("}");                                                         \
  }

FD_RECORD_CODECS(FlashDriverEinfo, FD_EINFO_FIELDS)
FD_RECORD_CODECS(FlashDriverAgent, FD_AGENT_FIELDS)
