// The records of the service-router interface: string arrays, 32-bit arrays and the
// connected-plugin list, with their binary encoding, their decoding through a tag map and
// their trace forms.
//
// A received array announces its element count twice; neither is trusted. Nothing is
// allocated for more elements than the bytes left in the record could hold, and the count
// a holder sees is never more than the elements actually decoded.
#include <algorithm>
#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/indgen.h"

namespace {

// The smallest element: a tag word and a length word.
constexpr int64_t kMinElementBytes = 8;

// Translates one of this side's tags into the sender's number for it, so decoders look fields up
// by the result, while encoders write the SR_TAG_ values directly.
int32_t peer(const int32_t* tagMap, int32_t tag) { return zpx_peer_tag(tagMap, SR_TAG_COUNT, tag); }

// The two counts of an array record, and how many elements the record's bytes can hold.
struct ArrayCounts {
  // First count on the wire, with negatives raised to 0. It has no upper limit here, so a decoder
  // must still cap it by what it decoded.
  int32_t declared;
  // Second count, limited by the bytes left; this is the one that sizes allocations.
  int32_t room;
};

// Reads the same tag twice, in the order put_counts wrote it. With counts 5 and 1000 and 100 bytes
// left, declared is 5 and room is 100 / 8 = 12.
ArrayCounts read_counts(ZPXReceivedMessage* message, const int32_t* tagMap) {
  const int32_t countTag = peer(tagMap, SR_TAG_count);
  const auto declared = static_cast<int32_t>(message->getU32(countTag));
  const auto number = static_cast<int32_t>(message->getU32(countTag));
  // Subtracts in 64 bits and floors at 0, because std::clamp below needs an upper bound that is
  // not under its lower one.
  const int64_t bytes = std::max<int64_t>(int64_t{message->scopeEnd} - message->nextTagOffset, 0);
  const int64_t room = std::clamp<int64_t>(number, 0, bytes / kMinElementBytes);
  return {std::max(declared, 0), static_cast<int32_t>(room)};
}

// Null prints as an empty pair of quotes, so a trace doesn't distinguish it from an empty string.
void print_text(ZPXLog* log, const char* text) {
  log->append("\"");
  log->append(text != nullptr ? text : "");
  log->append("\"");
}

void put_counts(ZPXMessage* message, int32_t count) {
  message->putU32(SR_TAG_count, static_cast<uint32_t>(count));
  message->putU32(SR_TAG_count, static_cast<uint32_t>(count));
}

}  // namespace

// ---- ServiceRouterStringArray ----

void ServiceRouterStringArray::destroy() {
  // The strings belong to the array and go before the block that points to them. Resetting both
  // fields afterwards makes a repeated call harmless.
  for (int32_t i = 0; data != nullptr && i < count; ++i) gen_free_hook(data[i]);
  gen_free_hook(data);
  data = nullptr;
  count = 0;
}

void ServiceRouterStringArray::print(ZPXLog* log, bool hideValues) const {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(count), false);
  log->append(" data:");
  for (int32_t i = 0; data != nullptr && i < count; ++i) {
    // Masks the odd positions only: of four strings, 0 and 2 are shown and 1 and 3 become ***. A
    // null there still prints as empty.
    const bool hidden = hideValues && i % 2 == 1 && data[i] != nullptr;
    print_text(log, hidden ? "***" : data[i]);
    log->append(", ");
  }
  log->append("}");
}

void ServiceRouterStringArray::encode(ZPXMessage* message) const {
  // A null array or a negative count is sent as zero elements, so the announced count matches the
  // strings that follow.
  const int32_t n = data != nullptr ? std::max(count, 0) : 0;
  put_counts(message, n);
  for (int32_t i = 0; i < n; ++i) message->putString(SR_TAG_data, data[i]);
}

// Drops the old contents first, so a holder can be reused; every early return leaves it empty.
void ServiceRouterStringArray::decode(ZPXReceivedMessage* message, const int32_t* tagMap) {
  destroy();
  const ArrayCounts counts = read_counts(message, tagMap);
  if (counts.room == 0) return;
  const int32_t dataTag = peer(tagMap, SR_TAG_data);
  auto** texts = static_cast<char**>(gen_calloc_hook(static_cast<uint64_t>(counts.room), sizeof(char*)));
  int32_t decoded = 0;
  // Stops at the first missing element, even if room promised more, so decoded counts real
  // strings.
  while (decoded < counts.room && message->findTag(dataTag) != 0) {
    texts[decoded++] = message->buffer().getString();
  }
  // With 3 declared and 4 decoded, 3 are kept and the fourth is freed below, since destroy() walks
  // only count entries and would leak it.
  const int32_t kept = std::min(counts.declared, decoded);
  for (int32_t i = kept; i < decoded; ++i) gen_free_hook(texts[i]);
  if (kept == 0) {
    gen_free_hook(texts);
    return;
  }
  count = kept;
  data = texts;
}

// ---- ServiceRouterArray32 ----

void ServiceRouterArray32::destroy() {
  gen_free_hook(data);
  data = nullptr;
  count = 0;
}

void ServiceRouterArray32::print(ZPXLog* log) const {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(count), false);
  log->append(" data:");
  for (int32_t i = 0; data != nullptr && i < count; ++i) log->appendHex32(data[i], true);
  log->append("}");
}

void ServiceRouterArray32::encode(ZPXMessage* message) const {
  const int32_t n = data != nullptr ? std::max(count, 0) : 0;
  // The count goes out once here, unlike the string and plugin lists, and decode reads it once to
  // match.
  message->putU32(SR_TAG_count, static_cast<uint32_t>(n));
  message->putDynamicArray(SR_TAG_data, data, n, 4);
}

void ServiceRouterArray32::decode(ZPXReceivedMessage* message, const int32_t* tagMap) {
  destroy();
  const auto declared = static_cast<int32_t>(message->getU32(peer(tagMap, SR_TAG_count)));
  int32_t stored = 0;
  auto* values = static_cast<uint32_t*>(message->getDynamicArray(peer(tagMap, SR_TAG_data), &stored, 4));
  // Declared 10 with 4 stored gives 4; declared -1 gives 0. When fewer are kept than stored, the
  // whole block stays and is later freed as one.
  const int32_t kept = std::clamp(declared, 0, stored);
  if (kept == 0) {
    gen_free_hook(values);
    return;
  }
  count = kept;
  data = values;
}

// ---- ConnectedPluginInfo ----

ConnectedPluginInfo::~ConnectedPluginInfo() { gen_free_hook(_exec); }

void ConnectedPluginInfo::print(ZPXLog* log) const {
  log->append("{_persistent:");
  log->appendHex32(_persistent ? 1 : 0, false);
  log->append(" _exec:");
  print_text(log, _exec);
  log->append(" _pid:");
  log->appendHex32(static_cast<uint32_t>(_pid), false);
  log->append(" _pluginID:");
  log->appendHex32(static_cast<uint32_t>(_pluginID), false);
  log->append(" _onSameHostAsCaller:");
  log->appendHex32(_onSameHostAsCaller ? 1 : 0, false);
  log->append("}");
}

void ConnectedPluginInfo::encode(ZPXMessage* message) const {
  message->putU8(SR_TAG__persistent, _persistent ? 1 : 0);
  message->putString(SR_TAG__exec, _exec);
  message->putU32(SR_TAG__pid, static_cast<uint32_t>(_pid));
  message->putU32(SR_TAG__pluginID, static_cast<uint32_t>(_pluginID));
  message->putU8(SR_TAG__onSameHostAsCaller, _onSameHostAsCaller ? 1 : 0);
}

// Fields are read in the order encode writes them. The object owns _exec, so the previous string
// is freed before being replaced, which allows decoding into a used element.
void ConnectedPluginInfo::decode(ZPXReceivedMessage* message, const int32_t* tagMap) {
  _persistent = message->getU8(peer(tagMap, SR_TAG__persistent)) != 0;
  gen_free_hook(_exec);
  _exec = message->getString(peer(tagMap, SR_TAG__exec));
  _pid = static_cast<int32_t>(message->getU32(peer(tagMap, SR_TAG__pid)));
  _pluginID = static_cast<int32_t>(message->getU32(peer(tagMap, SR_TAG__pluginID)));
  _onSameHostAsCaller = message->getU8(peer(tagMap, SR_TAG__onSameHostAsCaller)) != 0;
}

// ---- ConnectedPluginInfoList ----

ConnectedPluginInfoList::~ConnectedPluginInfoList() { clear(); }

void ConnectedPluginInfoList::clear() {
  delete[] data;
  data = nullptr;
  count = 0;
}

// Discards the existing elements instead of carrying them over; zero or a negative n leaves the
// list empty.
void ConnectedPluginInfoList::resize(int32_t n) {
  clear();
  if (n <= 0) return;
  data = new ConnectedPluginInfo[static_cast<size_t>(n)];
  count = n;
}

void ConnectedPluginInfoList::print(ZPXLog* log) const {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(count), false);
  log->append(" data:");
  for (int32_t i = 0; data != nullptr && i < count; ++i) {
    data[i].print(log);
    log->append(", ");
  }
  log->append("}");
}

void ConnectedPluginInfoList::encode(ZPXMessage* message) const {
  const int32_t n = data != nullptr ? std::max(count, 0) : 0;
  put_counts(message, n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t offset = message->beginStruct(SR_TAG_data);
    data[i].encode(message);
    message->endStruct(offset);
  }
}

void ConnectedPluginInfoList::decode(ZPXReceivedMessage* message, const int32_t* tagMap) {
  clear();
  const ArrayCounts counts = read_counts(message, tagMap);
  if (counts.room == 0) return;
  const int32_t dataTag = peer(tagMap, SR_TAG_data);
  // Sized by room, so the block may hold more elements than count shows; delete[] still destroys
  // them all, and surplus ones need no separate cleanup.
  auto* elements = new ConnectedPluginInfo[static_cast<size_t>(counts.room)];
  int32_t decoded = 0;
  while (decoded < counts.room) {
    int64_t saved = 0;
    message->enterStruct(&saved, dataTag);
    // An element that is not there leaves an empty scope: the elements end before it.
    const bool present = message->scopeEnd > message->nextTagOffset;
    if (present) elements[decoded++].decode(message, tagMap);
    // Runs for an absent element too, so that the enclosing scope is restored before the loop
    // ends.
    message->leaveStruct(saved);
    if (!present) break;
  }
  const int32_t kept = std::min(counts.declared, decoded);
  if (kept == 0) {
    delete[] elements;
    return;
  }
  count = kept;
  data = elements;
}

// ---- PluginIdForServiceReply ----

PluginIdForServiceReply::PluginIdForServiceReply(const char* serviceName, int32_t pluginId,
                                                 bool isFound)
    : service_name(gen_strdup(serviceName)), plugin_id(pluginId), found(isFound) {}

// Frees the private copy the constructor made with gen_strdup; the caller's string is untouched.
PluginIdForServiceReply::~PluginIdForServiceReply() { gen_free_hook(service_name); }
