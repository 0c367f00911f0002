// Readers and writers of the FlashDriver field kinds over the text-body codec.
#include "services/flash/flashdriver_server_fields.h"

#include <cstdint>
#include <cstring>

#include "services/flash/gadr.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The codec reads anything that is not a number as 0; a reply that must be complete has
// to tell that from a real 0.
bool starts_number(const char* p) {
  p = zpx_skip_spaces(p);
  if (*p == '-' || *p == '+') ++p;
  return is_digit(*p);
}

}  // namespace

void fdEncodeAddress(gadr a, ZPXMessage* message) { message->asciiPutBareLnum(gadr_to_u64(&a)); }

bool fdDecodeAddress(gadr* a, ZPXReceivedMessage* message) {
  const bool found = starts_number(message->getCursor());
  gadr_from_u64(a, message->asciiParseLnum());
  return found;
}

void fdPrintAddress(const gadr* a, ZPXLog* log) { log->appendFormat("%.8x%.8x", a->hi, a->lo); }

void fdPrintAddressCopy(gadr a, ZPXLog* log) { fdPrintAddress(&a, log); }

void fdPrintAddressShort(const gadr* a, ZPXLog* log) {
  // The high word leads, as in every other form: low word first would print another number.
  if (a->hi == 0) {
    log->appendFormat("%x", a->lo);
  } else {
    log->appendFormat("%x%.8x", a->hi, a->lo);
  }
}

void fdEncodeAddressWords(const gadr* a, ByteBuffer* buffer) {
  buffer->putU32(a->lo);
  buffer->putU32(a->hi);
}

void fdEncodeAddressWordsCopy(gadr a, ByteBuffer* buffer) { fdEncodeAddressWords(&a, buffer); }

void fdDecodeAddressWords(gadr* a, ByteBuffer* buffer) {
  a->lo = buffer->getU32();
  a->hi = buffer->getU32();
}

void fd_print_hex32(ZPXLog* log, uint32_t value) { log->appendHex32(value, false); }

void fd_print_hex64(ZPXLog* log, uint64_t value) { log->appendHex64(value, false); }

void fd_print_text(ZPXLog* log, const char* text) {
  log->append("\"");
  log->append(text);
  log->append("\"");
}

bool fd_parse_num(ZPXReceivedMessage* message, uint32_t* value) {
  const bool found = starts_number(message->getCursor());
  *value = message->asciiParseNum();
  return found;
}

bool fd_read_num(ZPXReceivedMessage* message, const char* name, uint32_t* value) {
  *value = 0;
  if (message->asciiFindField(name) == nullptr) return false;
  return fd_parse_num(message, value);
}

bool fd_read_lnum(ZPXReceivedMessage* message, const char* name, uint64_t* value) {
  *value = 0;
  if (message->asciiFindField(name) == nullptr) return false;
  const bool found = starts_number(message->getCursor());
  *value = message->asciiParseLnum();
  return found;
}

bool fd_read_text(ZPXReceivedMessage* message, const char* name, char** text) {
  *text = nullptr;
  const char* value = message->asciiFindField(name);
  if (value == nullptr) return false;
  if (*value != '"' && std::strncmp(value, "null ", 5) != 0) return false;
  *text = message->asciiParseStr();
  return true;
}

void FdTextKind::release(Value* value) {
  gen_free_hook(*value);
  *value = nullptr;
}

void FdAddressKind::encode(ZPXMessage* message, const char* name, In value) {
  message->asciiBeginStruct(name);
  fdEncodeAddress(value, message);
  message->asciiEndStruct();
}

bool FdAddressKind::decode(ZPXReceivedMessage* message, const char* name, Value* value) {
  const char* saved = nullptr;
  const bool found = message->asciiEnterStruct(&saved, name) != nullptr;
  // The number is read even from a missing record, whose reader is parked on the end of
  // the body, so that a missing address reads as 0 like every other missing field.
  const bool complete = fdDecodeAddress(value, message);
  message->asciiLeaveStruct(saved);
  return found && complete;
}
