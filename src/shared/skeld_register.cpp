// The SKELD client's registration exports and the look-up of the calling thread's record.
#include "platform/plat_thread.h"
#include "platform/plat_tick.h"
#include "shared/skeld_internal.h"
#include "shared/skeld_log_testing.h"

namespace {

// Trace calls write here until a host hands over its own byte, so they are harmless before.
constinit uint8_t own_trace_active = 0;

constexpr uint8_t first_entry_writer_version = 3;

constexpr SkeldClientState load_time_state() {
  return SkeldClientState{.create_thread_record = nullptr,
                          .tls_setup = nullptr,
                          .trace_active = &own_trace_active,
                          .release = nullptr,
                          .allocate = nullptr,
                          .entry_writer = nullptr,
                          .tls_index_ptr = nullptr,
                          .getter = nullptr,
                          .tls_setup_done = 0,
                          .tick = plat::cpu_ticks};
}

}  // namespace

constinit SkeldClientState skeld_state = load_time_state();

SKELD_EXPORT void SKELD_SharedLibraryRegistrationCallbackV2(
    const SkeldRegistration* registration) {
  // A host that passes nothing leaves the client as it was rather than faulting.
  if (registration == nullptr) return;
  skeld_state.create_thread_record = registration->create_thread_record;
  skeld_state.tls_setup = registration->tls_setup;
  // Without a byte of the host's the trace calls keep writing to the client's own.
  skeld_state.trace_active =
      registration->trace_active != nullptr ? registration->trace_active : &own_trace_active;
  skeld_state.release = registration->release;
  skeld_state.allocate = registration->allocate;
  // Older hosts pass a shorter record: the entry writer's field is not theirs to read.
  if (registration->version >= first_entry_writer_version) {
    skeld_state.entry_writer = registration->entry_writer;
  }
}

SKELD_EXPORT int SKELD_GetSharedLibraryLoggingVersion() { return skeld_client_version; }

void SKELD_SetThreadCallbacks(SkeldCreateThreadRecordFn create, SkeldTlsSetupFn tls_setup) {
  skeld_state.create_thread_record = create;
  skeld_state.tls_setup = tls_setup;
}

SkeldThreadRecord* skeld_find_thread_record() {
  if (!skeld_state.tls_setup_done || skeld_state.tls_index_ptr == nullptr) return nullptr;
  uint32_t index = *skeld_state.tls_index_ptr;
  if (skeld_state.getter != nullptr) return skeld_state.getter(index);
  return static_cast<SkeldThreadRecord*>(plat::tls_get(index));
}

SkeldThreadRecord* skeld_create_thread_record() {
  if (skeld_state.create_thread_record == nullptr) return nullptr;
  SkeldThreadRecord* record = skeld_state.create_thread_record();
  if (record == nullptr) return nullptr;
  // A host that gave no set-up callback is asked again on the next entry, never called
  // through a null pointer.
  if (!skeld_state.tls_setup_done && skeld_state.tls_setup != nullptr) {
    SkeldThreadGetterFn getter = nullptr;
    skeld_state.tls_setup(&skeld_state.tls_index_ptr, &getter);
    skeld_state.getter = getter;
    skeld_state.tls_setup_done = 1;
  }
  return record;
}

SkeldThreadRecord* skeld_get_thread_record() {
  SkeldErrnoGuard keep_errno;
  SkeldThreadRecord* record = skeld_find_thread_record();
  if (record != nullptr) return record;
  record = skeld_create_thread_record();
  if (record != nullptr) record->busy = 0;
  return record;
}

SkeldThreadRecord* SKELD_GetThreadRecord() { return skeld_get_thread_record(); }

SkeldTickFn skeld_set_tick_source(SkeldTickFn tick) {
  SkeldTickFn previous = skeld_state.tick;
  skeld_state.tick = tick != nullptr ? tick : plat::cpu_ticks;
  return previous;
}

void skeld_reset_for_testing() {
  skeld_state = load_time_state();
  own_trace_active = 0;
  SKELD_StackLog.depth = 0;
}
