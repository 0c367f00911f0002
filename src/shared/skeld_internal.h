// The SKELD client's process-wide state and the steps shared by its source files.
#pragma once

#include <cerrno>
#include <cstdint>

#include "shared/skeld_log.h"

/// Reads the 64-bit tick counter that stamps entries.
using SkeldTickFn = uint64_t (*)();

/// Copies of the host's registration and the thread look-up it set up.
struct SkeldClientState {
  SkeldCreateThreadRecordFn create_thread_record;
  SkeldTlsSetupFn tls_setup;
  uint8_t* trace_active;
  SkeldReleaseFn release;
  SkeldAllocateFn allocate;
  SkeldEntryWriterFn entry_writer;
  uint32_t* tls_index_ptr;
  SkeldThreadGetterFn getter;
  uint8_t tls_setup_done;
  SkeldTickFn tick;
};

/// The one client state of the process.
extern SkeldClientState skeld_state;

/// Keeps the caller's error number across a call into the host or the formatter.
class SkeldErrnoGuard {
 public:
  SkeldErrnoGuard() : _saved(errno) {}
  ~SkeldErrnoGuard() { errno = _saved; }
  SkeldErrnoGuard(const SkeldErrnoGuard&) = delete;
  SkeldErrnoGuard& operator=(const SkeldErrnoGuard&) = delete;

 private:
  int _saved;
};

/// The calling thread's record through the host's TLS look-up, or null; creates nothing.
SkeldThreadRecord* skeld_find_thread_record();
/// A record from the host's create callback (setting up the TLS look-up once), or null.
SkeldThreadRecord* skeld_create_thread_record();
/// The record with its busy byte set and a time stamp at its write pointer, or null.
SkeldThreadRecord* skeld_begin_entry();
/// Writes one entry into the calling thread's buffer.
void skeld_write_entry(const char* channel, const void* value, uint32_t type, int32_t depth);
