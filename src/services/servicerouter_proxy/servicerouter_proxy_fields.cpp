// The codec of the service-router interface's fields, driven by the shapes of its messages:
// writing a message's fields with the own tags, reading them through the peer's tag map,
// tracing them, and the frames of one send, one call and one received message.
#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/skeld_log.h"

namespace {

// Turns arrays of SRValue into message fields and back, guided by a parallel array of SRField: the
// value at index i belongs to the field at index i, whose tag and kind decide its form. sr_send
// and sr_call copy their arguments into such an array, trace it and encode it between the steps of
// a ZPXSendBracket; sr_call then waits and decodes the answer by the shape's reply fields.
// SRReceived is the receiving side, which decodes when constructed and frees what it decoded when
// destroyed. The sending functions release no values, as these stay the caller's.
void encode_field(ZPXMessage* message, const SRField& field, const SRValue& value) {
  switch (field.kind) {
    case SRKind::Flag:
      return message->putU8(field.tag, value.flag() ? 1 : 0);
    case SRKind::Word:
      return message->putU32(field.tag, static_cast<uint32_t>(value.number));
    case SRKind::Wide:
      return message->putU64(field.tag, value.number);
    case SRKind::Text:
      return message->putString(field.tag, value.text);
    case SRKind::Path: {
      // A null text skips gen_abspath and is put as null. The absolute form is a temporary of this
      // case, freed once it has been put.
      char* absolute = value.text != nullptr ? gen_abspath(value.text) : nullptr;
      message->putString(field.tag, absolute);
      return gen_free_hook(absolute);
    }
    case SRKind::Strings:
    case SRKind::Numbers:
    case SRKind::PluginInfos:
      break;
  }
  // Reached by the three record kinds alone, since the others have returned above. The offset from
  // beginStruct must go to the matching endStruct after the contents are written.
  const int32_t offset = message->beginStruct(field.tag);
  if (field.kind == SRKind::Strings) value.strings.encode(message);
  if (field.kind == SRKind::Numbers) value.numbers.encode(message);
  if (field.kind == SRKind::PluginInfos) {
    // A null infos pointer is sent as an empty list, so the record still has contents the peer can
    // decode.
    const ConnectedPluginInfoList empty;
    (value.infos != nullptr ? value.infos : &empty)->encode(message);
  }
  message->endStruct(offset);
}

void decode_record(ZPXReceivedMessage* message, const int32_t* tagMap, const SRField& field,
                   SRValue& value) {
  int64_t saved = 0;
  // enterStruct and leaveStruct share saved and must stay paired, even when infos is null and
  // nothing is decoded between them.
  message->enterStruct(&saved, zpx_peer_tag(tagMap, SR_TAG_COUNT, field.tag));
  if (field.kind == SRKind::Strings) value.strings.decode(message, tagMap);
  if (field.kind == SRKind::Numbers) value.numbers.decode(message, tagMap);
  if (field.kind == SRKind::PluginInfos && value.infos != nullptr) {
    value.infos->decode(message, tagMap);
  }
  message->leaveStruct(saved);
}

void decode_field(ZPXReceivedMessage* message, const int32_t* tagMap, const SRField& field,
                  SRValue& value) {
  // The field table holds this side's tags. The peer may number the same field differently, so the
  // lookup uses the number from its map.
  const int32_t tag = zpx_peer_tag(tagMap, SR_TAG_COUNT, field.tag);
  switch (field.kind) {
    case SRKind::Flag:
      // Any nonzero byte counts as set: a 5 on the wire is stored as 1.
      value.number = message->getU8(tag) != 0 ? 1 : 0;
      return;
    case SRKind::Word:
      value.number = message->getU32(tag);
      return;
    case SRKind::Wide:
      value.number = message->getU64(tag);
      return;
    case SRKind::Text:
    case SRKind::Path:
      // The value holds the text from here on, until sr_release_fields frees it.
      value.text = message->getString(tag);
      return;
    case SRKind::Strings:
    case SRKind::Numbers:
    case SRKind::PluginInfos:
      return decode_record(message, tagMap, field, value);
  }
}

void print_text(ZPXLog* log, const char* text, bool secret) {
  log->append("\"");
  // Null prints as "" even for a secret field, so a trace still shows whether a secret was given:
  // "abc" appears as "***", null as "".
  log->append(text == nullptr ? "" : secret ? "***" : text);
  log->append("\"");
}

void print_field(ZPXLog* log, const SRField& field, const SRValue& value) {
  switch (field.kind) {
    case SRKind::Flag:
    case SRKind::Word:
      return log->appendHex32(static_cast<uint32_t>(value.number), false);
    case SRKind::Wide:
      return log->appendHex64(value.number, false);
    case SRKind::Text:
    case SRKind::Path:
      return print_text(log, value.text, field.secret);
    case SRKind::Strings:
      return value.strings.print(log, field.secret);
    case SRKind::Numbers:
      return value.numbers.print(log);
    case SRKind::PluginInfos:
      if (value.infos != nullptr) return value.infos->print(log);
      return ConnectedPluginInfoList().print(log);
  }
}

void fill_values(SRValue* values, std::initializer_list<SRArg> args, int32_t expected) {
  // Arguments match fields by position alone, so this catches a missing or extra argument but not
  // two that were swapped.
  gen_assert(static_cast<int32_t>(args.size()) == expected, "args.size() == expected",
             "servicerouter_proxy_fields", __LINE__, 0);
  int32_t i = 0;
  for (const SRArg& arg : args) values[i++] = arg.value;
}

// Finishes a trace line that has already been begun, by openTrace() for sends or by logStart() in
// trace_received. A null log means there is no line to finish.
void trace_fields(ZPXSpecClass* endpoint, ZPXLog* log, const SRField* fields, int32_t count,
                  const SRValue* values) {
  if (log == nullptr) return;
  sr_print_fields(log, fields, count, values);
  log->append("\n");
  log->logEnd(endpoint);
}

void trace_received(ZPXSpecClass* endpoint, const char* name, const SRField* fields, int32_t count,
                    const SRValue* values) {
  ZPXLog* log = endpoint->getReceiveLog();
  if (log == nullptr) return;
  log->logStart(endpoint);
  log->append("RECV: ");
  log->append(name);
  log->append(": ");
  trace_fields(endpoint, log, fields, count, values);
}

}  // namespace

void sr_encode_fields(ZPXMessage* message, const SRField* fields, int32_t count,
                      const SRValue* values) {
  for (int32_t i = 0; i < count; ++i) encode_field(message, fields[i], values[i]);
}

void sr_decode_fields(ZPXReceivedMessage* message, const int32_t* tagMap, const SRField* fields,
                      int32_t count, SRValue* values) {
  for (int32_t i = 0; i < count; ++i) decode_field(message, tagMap, fields[i], values[i]);
}

void sr_release_fields(const SRField* fields, int32_t count, SRValue* values) {
  for (int32_t i = 0; i < count; ++i) {
    SRValue& value = values[i];
    // The text is freed whatever the kind, strings and numbers by their kind. infos is left alone:
    // decoding fills the list it points to but does not create it.
    gen_free_hook(const_cast<char*>(value.text));
    // Cleared so that a second release does not free the same text again.
    value.text = nullptr;
    if (fields[i].kind == SRKind::Strings) value.strings.destroy();
    if (fields[i].kind == SRKind::Numbers) value.numbers.destroy();
  }
}

void sr_print_fields(ZPXLog* log, const SRField* fields, int32_t count, const SRValue* values) {
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) log->append(", ");
    // Names are looked up by the own tag, also for received fields, because the table's tags are
    // never the peer's. The result reads name:value, name:value.
    log->append(kServiceRouterTagNames[fields[i].tag]);
    log->append(":");
    print_field(log, fields[i], values[i]);
  }
}

void sr_send(ZPXSpecClass* endpoint, int32_t headerFlags, const SRShape& shape, int32_t index,
             std::initializer_list<SRArg> args, bool wait, RetryHandler* rt, ZPXError* status) {
  SRValue values[kSRMaxFields];
  fill_values(values, args, shape.requestCount);
  ZPXSendBracket bracket(endpoint, index, wait, rt, status);
  // A refused send leaves before SKELD_BeginBlock, which keeps the begin and end calls balanced.
  if (!bracket.accepted()) return;
  SKELD_BeginBlock(&SKELD_StackLog, endpoint->getSendLogName(index));
  trace_fields(endpoint, bracket.openTrace(), shape.fields, shape.requestCount, values);
  ZPXMessage* message = bracket.createMessage(ZPX_TYPE_BINARY, headerFlags);
  sr_encode_fields(message, shape.fields, shape.requestCount, values);
  bracket.transmit(message);
  SKELD_EndBlock(&SKELD_StackLog);
  // A one-way send shows a failed write in the status record only.
  bracket.done(1);
}

bool sr_call(ZPXSpecClass* endpoint, int32_t headerFlags, const SRShape& shape, int32_t index,
             std::initializer_list<SRArg> args, SRValue* replies, RetryHandler* rt,
             ZPXError* status) {
  SRValue values[kSRMaxFields];
  fill_values(values, args, shape.requestCount);
  ZPXSendBracket bracket(endpoint, index, true, rt, status);
  if (!bracket.accepted()) return false;
  SKELD_BeginBlock(&SKELD_StackLog, endpoint->getSendLogName(index));
  trace_fields(endpoint, bracket.openTrace(), shape.fields, shape.requestCount, values);
  ZPXMessage* message = bracket.createMessage(ZPX_TYPE_BINARY, headerFlags);
  sr_encode_fields(message, shape.fields, shape.requestCount, values);
  const int32_t sequence = bracket.transmit(message);
  // When done() reports failure there is no answer to wait for; reply stays null and the caller's
  // replies are left untouched.
  ZPXReceivedMessage* reply = bracket.done(sequence) ? bracket.awaitReply(sequence) : nullptr;
  // A shape lists its request fields first and its reply fields right behind them. With
  // requestCount 2 and replyCount 1, the reply field is fields[2].
  const SRField* replyFields = shape.fields + shape.requestCount;
  if (reply != nullptr) {
    sr_decode_fields(reply, endpoint->getTagMap(), replyFields, shape.replyCount, replies);
  }
  SKELD_EndBlock(&SKELD_StackLog);
  if (reply == nullptr) return false;
  trace_received(endpoint, endpoint->getSendEntry(index).name, replyFields, shape.replyCount,
                 replies);
  // The received message is this function's to delete; the decoded replies stay with the caller.
  delete reply;
  return true;
}

// The block opened here stays open for the object's life, so the work done meanwhile falls inside
// it. Decoding comes before the trace, which prints the decoded values.
SRReceived::SRReceived(ZPXSpecClass* endpoint, ZPXReceivedMessage* message, const char* name,
                       const SRShape& shape, const char* blockName, const int32_t* tagMap)
    : _shape(shape) {
  sr_decode_fields(message, tagMap, shape.fields, shape.requestCount, _values);
  SKELD_BeginBlock(&SKELD_StackLog, blockName);
  trace_received(endpoint, name, shape.fields, shape.requestCount, _values);
}

// The decoded texts and lists end here, so a pointer taken from them must not outlive this object.
SRReceived::~SRReceived() {
  SKELD_EndBlock(&SKELD_StackLog);
  sr_release_fields(_shape.fields, _shape.requestCount, _values);
}

int dumpPluginTrace(const char*, const char*) { return 0; }
