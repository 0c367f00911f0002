// Records of the FlashDriver interface: the counted arrays of 8-, 16- and 32-bit elements,
// the error record every reply of a driver operation or host call carries, and the agent
// record of a target run. Each is written into a text body as the content of a nested
// record named after its field; the caller opens and closes that record.
#pragma once

#include <cstdint>

#include "services/flash/flashdriver_server_fields.h"
#include "services/flash/gadr.h"
#include "shared/zpx_transport/zpx_packet.h"

/// A member of a record declared from its field list.
#define FD_RECORD_MEMBER(name, kind) FdKind_##kind::Value name{};
/// A member's text in the field specification of its record; a macro of its own, because
/// a record's text is itself expanded inside FD_SPEC_FIELD, which cannot expand again there.
#define FD_SPEC_MEMBER(name, kind) #name ":" FD_SPEC_##kind " "

/// A counted array whose elements are a heap block owned by the record: data holds count
/// elements, and is null when there are none.
template <typename T>
struct FlashDriverArray {
  FlashDriverArray() = default;
  ~FlashDriverArray() { reset(); }
  FlashDriverArray(const FlashDriverArray&) = delete;
  FlashDriverArray& operator=(const FlashDriverArray&) = delete;

  /// Frees the elements: count 0, data null.
  void reset();
  /// Replaces the elements by count zeroed ones (none when count <= 0).
  void allocate(int32_t n);
  /// Writes "count" and the array "data" of count elements.
  void encode(ZPXMessage* message) const;
  /// Reads the record back; false when "count" is missing or differs from the elements
  /// the array "data" holds. The record keeps only elements that were there, so data holds
  /// count elements whatever the peer wrote.
  bool decode(ZPXReceivedMessage* message);
  /// Appends "{count:N data:E, E, }" with every number in "0x" hexadecimal.
  void print(ZPXLog* log) const;

  int32_t count = 0;
  T* data = nullptr;
};

using FlashDriverArray8 = FlashDriverArray<uint8_t>;
using FlashDriverArray16 = FlashDriverArray<uint16_t>;
using FlashDriverArray32 = FlashDriverArray<uint32_t>;

extern template struct FlashDriverArray<uint8_t>;
extern template struct FlashDriverArray<uint16_t>;
extern template struct FlashDriverArray<uint32_t>;

#define FD_SPEC_ARRAY "{count:%num% data:*(count)[%num%] }"
#define FD_SPEC_array8 FD_SPEC_ARRAY
#define FD_SPEC_array16 FD_SPEC_ARRAY
#define FD_SPEC_array32 FD_SPEC_ARRAY

/// The fields of the error record, in their order on the wire.
#define FD_EINFO_FIELDS(X) X(id, i32) X(str, text)
#define FD_SPEC_einfo "{" FD_EINFO_FIELDS(FD_SPEC_MEMBER) "}"

/// The error record {id, text}; the text is a heap block owned by the record (null allowed).
struct FlashDriverEinfo {
  FlashDriverEinfo() = default;
  ~FlashDriverEinfo() { reset(); }
  FlashDriverEinfo(const FlashDriverEinfo&) = delete;
  FlashDriverEinfo& operator=(const FlashDriverEinfo&) = delete;

  /// Frees the text: id 0, str null.
  void reset();
  /// Writes "id" and "str".
  void encode(ZPXMessage* message) const;
  /// Reads "id" and "str"; false when one is missing.
  bool decode(ZPXReceivedMessage* message);
  /// Appends "{id:N str:"text"}".
  void print(ZPXLog* log) const;

  FD_EINFO_FIELDS(FD_RECORD_MEMBER)
};

/// The fields of the agent record, in their order on the wire.
#define FD_AGENT_FIELDS(X)                                                               \
  X(start_addr, gadr) X(finish_addr, gadr) X(agent_size, i32) X(safe_begin, gadr)        \
  X(safe_length, i32) X(wait_cycle_begin_off, i32) X(wait_cycle_size, i32)               \
  X(timeout_ms, i32)
#define FD_SPEC_agent "{" FD_AGENT_FIELDS(FD_SPEC_MEMBER) "}"

/// Where an agent lies in target RAM and how the host runs it; owns nothing.
struct FlashDriverAgent {
  /// Every field 0.
  void reset() { *this = FlashDriverAgent{}; }
  /// Writes the eight fields in order, each address as a nested record.
  void encode(ZPXMessage* message) const;
  /// Reads the eight fields by name; false when one is missing.
  bool decode(ZPXReceivedMessage* message);
  /// Appends "{start_addr:A finish_addr:A agent_size:N ...}".
  void print(ZPXLog* log) const;

  FD_AGENT_FIELDS(FD_RECORD_MEMBER)
};

using FdKind_array8 = FdRecordKind<FlashDriverArray8>;
using FdKind_array16 = FdRecordKind<FlashDriverArray16>;
using FdKind_array32 = FdRecordKind<FlashDriverArray32>;
using FdKind_einfo = FdRecordKind<FlashDriverEinfo>;
using FdKind_agent = FdRecordKind<FlashDriverAgent>;
