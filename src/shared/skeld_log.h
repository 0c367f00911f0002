// SKELD logging client: timestamped entries appended to the host's per-thread trace buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Layouts shared with the host -----------------------------------------------------------
// The host and this library exchange these records in memory, so every offset is fixed.

static_assert(sizeof(void*) == 8, "the host's records hold 64-bit pointers");

/// One thread's ring of 32-bit words, owned by the host.
struct SkeldThreadRecord {
  uint32_t* write_ptr;     // next free word
  uint8_t busy;            // 1 while an entry is being written on this thread
  uint8_t reserved0[7];
  uint32_t* buffer_start;
  uint32_t* wrap_limit;    // an entry begun beyond this address restarts at buffer_start
  uint32_t last_high;      // upper half of the time stamp in force for the following entries
  uint32_t reserved1;
  uint32_t* wrap_mark;     // write_ptr at the last wrap: where the older data ends
};

static_assert(offsetof(SkeldThreadRecord, write_ptr) == 0);
static_assert(offsetof(SkeldThreadRecord, busy) == 8);
static_assert(offsetof(SkeldThreadRecord, buffer_start) == 16);
static_assert(offsetof(SkeldThreadRecord, wrap_limit) == 24);
static_assert(offsetof(SkeldThreadRecord, last_high) == 32);
static_assert(offsetof(SkeldThreadRecord, wrap_mark) == 40);
static_assert(sizeof(SkeldThreadRecord) == 48);

/// The calling thread's record, or null.
using SkeldCreateThreadRecordFn = SkeldThreadRecord* (*)();
/// The record of the calling thread found through the host's TLS index.
using SkeldThreadGetterFn = SkeldThreadRecord* (*)(uint32_t tls_index);
/// Stores a pointer to the host's TLS index, and optionally a getter, into the two variables.
using SkeldTlsSetupFn = void (*)(uint32_t** tls_index_ptr, SkeldThreadGetterFn* getter);
/// Releases a block of the host's allocator.
using SkeldReleaseFn = void (*)(void* block);
/// A zeroed block of count * size bytes from the host, or null.
using SkeldAllocateFn = void* (*)(uint64_t count, uint64_t size);
/// Writes one entry on the host's side instead of the client.
using SkeldEntryWriterFn = void (*)(const char* channel, const void* value, uint32_t type,
                                    int32_t depth);

/// What the host hands over when it connects; read once, not kept.
struct SkeldRegistration {
  uint8_t version;
  uint8_t reserved0[7];
  SkeldCreateThreadRecordFn create_thread_record;
  SkeldTlsSetupFn tls_setup;
  uint8_t* trace_active;
  SkeldReleaseFn release;
  SkeldAllocateFn allocate;
  void* reserved1;
  SkeldEntryWriterFn entry_writer;  // present from version 3
};

static_assert(offsetof(SkeldRegistration, version) == 0);
static_assert(offsetof(SkeldRegistration, create_thread_record) == 8);
static_assert(offsetof(SkeldRegistration, tls_setup) == 16);
static_assert(offsetof(SkeldRegistration, trace_active) == 24);
static_assert(offsetof(SkeldRegistration, release) == 32);
static_assert(offsetof(SkeldRegistration, allocate) == 40);
static_assert(offsetof(SkeldRegistration, reserved1) == 48);
static_assert(offsetof(SkeldRegistration, entry_writer) == 56);
static_assert(sizeof(SkeldRegistration) == 64);

/// Entry record types: the last word of every entry.
namespace skeld_type {
inline constexpr uint32_t trace_enter = 1;
inline constexpr uint32_t trace_exit = 2;
inline constexpr uint32_t time_high = 3;
inline constexpr uint32_t text = 4;
inline constexpr uint32_t text_alt = 5;
inline constexpr uint32_t int32 = 6;
inline constexpr uint32_t int32_alt = 7;
inline constexpr uint32_t int32b = 8;
inline constexpr uint32_t int32b_alt = 9;
inline constexpr uint32_t float32 = 10;
inline constexpr uint32_t float32_alt = 11;
inline constexpr uint32_t int64 = 12;
inline constexpr uint32_t int64_alt = 13;
inline constexpr uint32_t int64b = 14;
inline constexpr uint32_t int64b_alt = 15;
inline constexpr uint32_t float64 = 16;
inline constexpr uint32_t float64_alt = 17;
inline constexpr uint32_t block_begin = 18;
inline constexpr uint32_t block_end = 19;
inline constexpr uint32_t connection_in = 20;
inline constexpr uint32_t connection_out = 21;
}  // namespace skeld_type

/// Longest channel name kept; longer names are cut.
inline constexpr size_t skeld_max_name_chars = 255;
/// Longest text kept; longer texts are cut.
inline constexpr size_t skeld_max_text_chars = 16383;
/// The largest entry with its time-stamp marker; the host keeps this much room past the limit.
inline constexpr size_t skeld_max_entry_bytes = 8 + 4 + 256 + 16384 + 4 + 4 + 4;
/// The client's interface version, reported to the host.
inline constexpr int skeld_client_version = 4;

// ---- Registration ---------------------------------------------------------------------------

#define SKELD_EXPORT extern "C" __attribute__((visibility("default")))

/// Takes copies of the host's callbacks (the entry writer only from version 3); no result.
SKELD_EXPORT void SKELD_SharedLibraryRegistrationCallbackV2(const SkeldRegistration* registration);
/// The client's interface version, 4.
SKELD_EXPORT int SKELD_GetSharedLibraryLoggingVersion();
/// Replaces only the create-record and TLS-setup callbacks.
void SKELD_SetThreadCallbacks(SkeldCreateThreadRecordFn create, SkeldTlsSetupFn tls_setup);

/// The calling thread's record, created through the host when needed; null without a host.
SkeldThreadRecord* SKELD_GetThreadRecord();
/// The same as SKELD_GetThreadRecord.
SkeldThreadRecord* skeld_get_thread_record();

// ---- Values ---------------------------------------------------------------------------------
// Each writes one entry under the channel name; nothing is reported, nothing is returned.
// Formats go through the library's own engine, which takes "%I64u" and its relatives, so the
// compiler's printf checking is not asked for.

/// Writes a type-4 text entry.
void SKELD_LogText(const char* channel, const char* text);
/// Writes a type-5 text entry.
void SKELD_LogTextAlt(const char* channel, const char* text);
/// Writes a type-6 32-bit integer entry.
void SKELD_LogInt32(const char* channel, int32_t value);
/// Writes a type-7 32-bit integer entry.
void SKELD_LogInt32Alt(const char* channel, int32_t value);
/// Writes a type-8 32-bit integer of the second kind entry.
void SKELD_LogInt32B(const char* channel, uint32_t value);
/// Writes a type-9 32-bit integer of the second kind entry.
void SKELD_LogInt32BAlt(const char* channel, uint32_t value);
/// Writes a type-10 float entry.
void SKELD_LogFloat(const char* channel, float value);
/// Writes a type-11 float entry.
void SKELD_LogFloatAlt(const char* channel, float value);
/// Writes a type-12 64-bit integer (low word first) entry.
void SKELD_LogInt64(const char* channel, uint64_t value);
/// Writes a type-13 64-bit integer (low word first) entry.
void SKELD_LogInt64Alt(const char* channel, uint64_t value);
/// Writes a type-14 64-bit integer of the second kind entry.
void SKELD_LogInt64B(const char* channel, uint64_t value);
/// Writes a type-15 64-bit integer of the second kind entry.
void SKELD_LogInt64BAlt(const char* channel, uint64_t value);
/// Writes a type-16 double (low word first) entry.
void SKELD_LogDouble(const char* channel, double value);
/// Writes a type-17 double (low word first) entry.
void SKELD_LogDoubleAlt(const char* channel, double value);
/// Writes a type-4 entry of the formatted text.
void SKELD_LogTextf(const char* channel, const char* format, ...);
/// Writes a type-5 entry of the formatted text.
void SKELD_LogTextfAlt(const char* channel, const char* format, ...);
/// Writes a type-4 entry of the formatted text.
void SKELD_LogTextv(const char* channel, const char* format, va_list args);
/// Writes a type-5 entry of the formatted text.
void SKELD_LogTextvAlt(const char* channel, const char* format, va_list args);

/// Writes a type-4 text entry; for library code.
void skeld_log_text(const char* channel, const char* text);
/// Writes a type-4 entry of a formatted text; for library code.
void skeld_log_textf(const char* channel, const char* format, ...);

/// Hands one entry to the host's entry writer when it gave one, else writes it locally.
void skeld_emit(const char* channel, const void* value, uint32_t type, int32_t depth);
/// Formats the text (null format: "(null)"; exactly "%s": the argument as is) and emits it.
void skeld_vlog(const char* channel, uint32_t type, const char* format, va_list args,
                int32_t depth);

// ---- Blocks ---------------------------------------------------------------------------------

/// A channel name with the depth of the blocks open on it.
struct SKELD_LogHandle {
  const char* name;
  int32_t depth;
};

/// The process-wide handle "Stack", on which every block pair of the system is opened.
extern SKELD_LogHandle SKELD_StackLog;

/// Raises the depth and writes a block-begin entry; a null handle does nothing.
void SKELD_BeginBlock(SKELD_LogHandle* handle, const char* text);
/// SKELD_BeginBlock with a formatted text.
void SKELD_BeginBlockf(SKELD_LogHandle* handle, const char* format, ...);
/// SKELD_BeginBlock with a formatted text.
void SKELD_BeginBlockv(SKELD_LogHandle* handle, const char* format, va_list args);
/// At a depth above 0 writes a block-end entry and lowers the depth; else nothing.
void SKELD_EndBlock(SKELD_LogHandle* handle);
/// SKELD_EndBlock with a text in the block-end entry.
void SKELD_EndBlockText(SKELD_LogHandle* handle, const char* text);
/// SKELD_EndBlock with a formatted text in the block-end entry.
void SKELD_EndBlockf(SKELD_LogHandle* handle, const char* format, ...);
/// SKELD_EndBlock with a formatted text in the block-end entry.
void SKELD_EndBlockv(SKELD_LogHandle* handle, const char* format, va_list args);

/// The same as SKELD_BeginBlock.
void skeld_begin_block(SKELD_LogHandle* handle, const char* text);
/// The same as SKELD_EndBlockText (a null text: SKELD_EndBlock).
void skeld_end_block(SKELD_LogHandle* handle, const char* text);

/// A new handle and name copy from the host's allocator; null without one or when it fails.
SKELD_LogHandle* SKELD_CreateHandle(const char* name);
/// Releases the handle and its name through the host; nothing without a release callback.
void SKELD_DestroyHandle(SKELD_LogHandle* handle);

// ---- Other operations -----------------------------------------------------------------------

/// Writes a connection marker: type 20 when flag is not 0, else 21.
void SKELD_MarkConnection(int32_t connection_id, int32_t flag);
/// Sets the host's trace-active byte, then writes a function-entry trace of the caller.
void skeld_trace_enter();
/// Sets the host's trace-active byte, then writes a function-exit trace of the caller.
void skeld_trace_exit();
/// Writes a function-exit trace carrying value instead of a return address.
void skeld_trace_exit_value(int32_t value);
/// Does nothing.
void skeld_noop();
