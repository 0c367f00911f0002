// Field kinds of the FlashDriver interface. A kind says how a field is written in a field
// specification (the FD_SPEC_<kind> texts), what the program holds for it (Value), what an
// input of that kind is passed as (In), how it is written into a text body and read back,
// and how it is shown in a trace line. Every reader reports whether the field was there and
// well formed, so that a peer that may leave fields out (a request) and one that must not
// (a host's reply) share them.
#pragma once

#include <cstdint>

#include "services/flash/gadr.h"
#include "shared/libcxxutil/ut_bytebuffer.h"
#include "shared/zpx_transport/zpx_packet.h"

class ZPXLog;

// ---- Type texts of field specifications ----

#define FD_SPEC_u64 "%lnum%"
#define FD_SPEC_i32 "%num%"
#define FD_SPEC_u32 "%num%"
#define FD_SPEC_u16 "%num%"
#define FD_SPEC_u8 "%num%"
#define FD_SPEC_flag "%num%"
#define FD_SPEC_boolean "%num%"
#define FD_SPEC_text "%str%"
#define FD_SPEC_gadr "{}"

/// One field of a field specification: its name, a colon, its type text and a blank.
#define FD_SPEC_FIELD(name, kind) #name ":" FD_SPEC_##kind " "

// ---- Target addresses on the wire ----

/// Writes a as one bare 64-bit number, the high word in the upper half.
void fdEncodeAddress(gadr a, ZPXMessage* message);
/// True when a 64-bit number stood at the cursor; *a is set from what was read (0 when
/// nothing was).
bool fdDecodeAddress(gadr* a, ZPXReceivedMessage* message);

/// Appends the address as 16 lowercase hexadecimal digits, high word first, without "0x".
void fdPrintAddress(const gadr* a, ZPXLog* log);
/// fdPrintAddress of an address passed by value.
void fdPrintAddressCopy(gadr a, ZPXLog* log);
/// Appends the address in lowercase hexadecimal without leading zeros or "0x": the low
/// word alone when the high word is 0, else the high word and the low word as 8 digits.
void fdPrintAddressShort(const gadr* a, ZPXLog* log);

/// Appends the binary form: the low word, then the high word, each a 32-bit value at a
/// position divisible by 4.
void fdEncodeAddressWords(const gadr* a, ByteBuffer* buffer);
/// fdEncodeAddressWords of an address passed by value.
void fdEncodeAddressWordsCopy(gadr a, ByteBuffer* buffer);
/// Reads the binary form at the cursor, low word first (a short read gives what the
/// buffer's readers give).
void fdDecodeAddressWords(gadr* a, ByteBuffer* buffer);

// ---- Readers and trace forms shared by the kinds ----

/// True when field name holds a number; *value is the number, 0 when it does not.
bool fd_read_num(ZPXReceivedMessage* message, const char* name, uint32_t* value);
/// The same for a 64-bit number.
bool fd_read_lnum(ZPXReceivedMessage* message, const char* name, uint64_t* value);
/// True when field name holds a string or null; *text is a new copy of the string or null.
bool fd_read_text(ZPXReceivedMessage* message, const char* name, char** text);
/// True when the cursor stood on a number; *value is the number read (0 when none was).
bool fd_parse_num(ZPXReceivedMessage* message, uint32_t* value);
/// Appends "0x" and the value in lowercase hexadecimal.
void fd_print_hex32(ZPXLog* log, uint32_t value);
void fd_print_hex64(ZPXLog* log, uint64_t value);
/// Appends the text in double quotes; null shows as an empty text.
void fd_print_text(ZPXLog* log, const char* text);

// ---- The kinds ----

/// A 32-bit number field held as T: a value is sent as its 32 bits and read back cut to
/// the width of T.
template <typename T>
struct FdNumberKind {
  using Value = T;
  using In = T;
  static Value initial() { return T{}; }
  static void clear(Value* value) { *value = T{}; }
  static void release(Value*) {}
  static void encode(ZPXMessage* message, const char* name, In value) {
    message->asciiPutNum(name, static_cast<uint32_t>(value));
  }
  static bool decode(ZPXReceivedMessage* message, const char* name, Value* value) {
    uint32_t n = 0;
    const bool found = fd_read_num(message, name, &n);
    *value = static_cast<T>(n);
    return found;
  }
  static void print(ZPXLog* log, In value) { fd_print_hex32(log, static_cast<uint32_t>(value)); }
};

/// A truth value sent as a 32-bit number; Narrow says which bits of the number count.
template <bool (*Narrow)(uint32_t)>
struct FdTruthKind : FdNumberKind<bool> {
  static bool decode(ZPXReceivedMessage* message, const char* name, bool* value) {
    uint32_t n = 0;
    const bool found = fd_read_num(message, name, &n);
    *value = Narrow(n);
    return found;
  }
};

/// Any bit set makes a flag true.
inline bool fd_any_bit(uint32_t n) { return n != 0; }
/// A one-byte truth value keeps only the low byte of the number.
inline bool fd_low_byte(uint32_t n) { return static_cast<uint8_t>(n) != 0; }

/// A 64-bit number field.
struct FdLnumKind {
  using Value = uint64_t;
  using In = uint64_t;
  static Value initial() { return 0; }
  static void clear(Value* value) { *value = 0; }
  static void release(Value*) {}
  static void encode(ZPXMessage* message, const char* name, In value) {
    message->asciiPutLnum(name, value);
  }
  static bool decode(ZPXReceivedMessage* message, const char* name, Value* value) {
    return fd_read_lnum(message, name, value);
  }
  static void print(ZPXLog* log, In value) { fd_print_hex64(log, value); }
};

/// A string field: a heap text or null, released through the release hook.
struct FdTextKind {
  using Value = char*;
  using In = const char*;
  static Value initial() { return nullptr; }
  static void clear(Value* value) { *value = nullptr; }
  static void release(Value* value);
  static void encode(ZPXMessage* message, const char* name, In value) {
    message->asciiPutStr(name, value);
  }
  static bool decode(ZPXReceivedMessage* message, const char* name, Value* value) {
    return fd_read_text(message, name, value);
  }
  static void print(ZPXLog* log, In value) { fd_print_text(log, value); }
};

/// A target address field: a nested record holding one bare 64-bit number. It starts as
/// no address; clearing an output leaves the address the caller preset.
struct FdAddressKind {
  using Value = gadr;
  using In = gadr;
  static Value initial() {
    gadr a;
    gadr_set_none(&a);
    return a;
  }
  static void clear(Value*) {}
  static void release(Value*) {}
  static void encode(ZPXMessage* message, const char* name, In value);
  static bool decode(ZPXReceivedMessage* message, const char* name, Value* value);
  static void print(ZPXLog* log, In value) { fdPrintAddressCopy(value, log); }
};

/// A record field (array, error or agent record): a nested record written and read by the
/// record's own encode and decode.
template <typename Record>
struct FdRecordKind {
  using Value = Record;
  using In = const Record&;
  static Value initial() { return Record{}; }
  static void clear(Value* value) { value->reset(); }
  static void release(Value*) {}
  static void encode(ZPXMessage* message, const char* name, In value) {
    message->asciiBeginStruct(name);
    value.encode(message);
    message->asciiEndStruct();
  }
  static bool decode(ZPXReceivedMessage* message, const char* name, Value* value) {
    const char* saved = nullptr;
    const bool found = message->asciiEnterStruct(&saved, name) != nullptr;
    const bool complete = value->decode(message);
    message->asciiLeaveStruct(saved);
    return found && complete;
  }
  static void print(ZPXLog* log, In value) { value.print(log); }
};

using FdKind_u64 = FdLnumKind;
using FdKind_i32 = FdNumberKind<int32_t>;
using FdKind_u32 = FdNumberKind<uint32_t>;
using FdKind_u16 = FdNumberKind<uint16_t>;
using FdKind_u8 = FdNumberKind<uint8_t>;
/// The requests' flags: any non-zero number is true.
using FdKind_flag = FdTruthKind<fd_any_bit>;
/// The host functions' bool fields: the low byte decides.
using FdKind_boolean = FdTruthKind<fd_low_byte>;
using FdKind_text = FdTextKind;
using FdKind_gadr = FdAddressKind;
