// SKELD log handles: nested blocks on a channel, and handles made from the host's memory.
#include <cstring>

#include "shared/skeld_internal.h"

// Writes the begin and end records of nested blocks and creates log handles in memory supplied by
// the host. Each handle carries its channel name and current depth; the functions taking text go
// through skeld_emit, the formatted ones through skeld_vlog. Every begin should be matched by an
// end on the same handle, since the depth is kept there and nowhere else.
constinit SKELD_LogHandle SKELD_StackLog = {"Stack", 0};

namespace {

bool has_open_block(const SKELD_LogHandle* handle) {
  return handle != nullptr && handle->depth != 0;
}

void begin_blockv(SKELD_LogHandle* handle, const char* format, va_list args) {
  if (handle == nullptr) return;
  // Raised before the record is written, while an end lowers it afterwards, so both records of a
  // block carry the same depth: 1 for the outermost.
  handle->depth += 1;
  skeld_vlog(handle->name, skeld_type::block_begin, format, args, handle->depth);
}

void end_blockv(SKELD_LogHandle* handle, const char* format, va_list args) {
  // An end without an open block writes nothing and keeps the depth from falling below zero.
  if (!has_open_block(handle)) return;
  skeld_vlog(handle->name, skeld_type::block_end, format, args, handle->depth);
  handle->depth -= 1;
}

}  // namespace

void skeld_begin_block(SKELD_LogHandle* handle, const char* text) {
  if (handle == nullptr) return;
  handle->depth += 1;
  skeld_emit(handle->name, text, skeld_type::block_begin, handle->depth);
}

void skeld_end_block(SKELD_LogHandle* handle, const char* text) {
  if (!has_open_block(handle)) return;
  skeld_emit(handle->name, text, skeld_type::block_end, handle->depth);
  handle->depth -= 1;
}

void SKELD_BeginBlock(SKELD_LogHandle* handle, const char* text) {
  skeld_begin_block(handle, text);
}

void SKELD_BeginBlockf(SKELD_LogHandle* handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  begin_blockv(handle, format, args);
  va_end(args);
}

void SKELD_BeginBlockv(SKELD_LogHandle* handle, const char* format, va_list args) {
  begin_blockv(handle, format, args);
}

// Passes no text, for which the default entry writer stores a text length of zero.
void SKELD_EndBlock(SKELD_LogHandle* handle) { skeld_end_block(handle, nullptr); }

void SKELD_EndBlockText(SKELD_LogHandle* handle, const char* text) {
  skeld_end_block(handle, text);
}

void SKELD_EndBlockf(SKELD_LogHandle* handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  end_blockv(handle, format, args);
  va_end(args);
}

void SKELD_EndBlockv(SKELD_LogHandle* handle, const char* format, va_list args) {
  end_blockv(handle, format, args);
}

SKELD_LogHandle* SKELD_CreateHandle(const char* name) {
  // Without a name there is nothing to log under.
  if (skeld_state.allocate == nullptr || name == nullptr) return nullptr;
  auto* handle =
      static_cast<SKELD_LogHandle*>(skeld_state.allocate(1, sizeof(SKELD_LogHandle)));
  if (handle == nullptr) return nullptr;
  size_t size = std::strlen(name) + 1;
  // The handle keeps its own copy, terminator included, so the caller's string may go away
  // afterwards.
  char* copy = static_cast<char*>(skeld_state.allocate(size, 1));
  if (copy == nullptr) {
    // The half-made handle is given back, so a failed creation leaves nothing behind when the host
    // supplies release.
    if (skeld_state.release != nullptr) skeld_state.release(handle);
    return nullptr;
  }
  std::memcpy(copy, name, size);
  handle->name = copy;
  handle->depth = 0;
  return handle;
}

void SKELD_DestroyHandle(SKELD_LogHandle* handle) {
  if (handle == nullptr || skeld_state.release == nullptr) return;
  // Both the name and the handle must come from SKELD_CreateHandle. SKELD_StackLog does not
  // qualify, as it is static and its name is a literal. The name goes first because it is reached
  // through the handle.
  skeld_state.release(const_cast<char*>(handle->name));
  skeld_state.release(handle);
}
