// The SKELD entry writer: time stamps, wrapping and the word layout of every record type.
#include <cstring>

#include "shared/skeld_internal.h"

namespace {

constexpr uint32_t word_bytes = 4;

bool is_beyond(const uint32_t* pointer, const uint32_t* limit) {
  return reinterpret_cast<uintptr_t>(pointer) > reinterpret_cast<uintptr_t>(limit);
}

// Appends words at a write position that only moves forward.
class WordWriter {
 public:
  explicit WordWriter(uint32_t* at) : _at(at) {}

  uint32_t* position() const { return _at; }

  void put(uint32_t word) { *_at++ = word; }

  void put64(uint64_t value) {
    put(static_cast<uint32_t>(value));
    put(static_cast<uint32_t>(value >> 32));
  }

  // Packs at most max_chars characters of text and a terminating NUL four to a word, the
  // rest of the last word cleared; returns the byte count of the words.
  uint32_t put_packed(const char* text, size_t max_chars) {
    size_t length = strnlen(text, max_chars);
    size_t words = length / word_bytes + 1;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(_at);
    std::memcpy(bytes, text, length);
    std::memset(bytes + length, 0, words * word_bytes - length);
    _at += words;
    return static_cast<uint32_t>(words * word_bytes);
  }

 private:
  uint32_t* _at;
};

uint32_t read32(const void* value) {
  uint32_t word;
  std::memcpy(&word, value, sizeof word);
  return word;
}

uint64_t read64(const void* value) {
  uint64_t word;
  std::memcpy(&word, value, sizeof word);
  return word;
}

bool is_value32_type(uint32_t type) {
  return type >= skeld_type::int32 && type <= skeld_type::float32_alt;
}

bool is_value64_type(uint32_t type) {
  return type >= skeld_type::int64 && type <= skeld_type::float64_alt;
}

bool is_trace_type(uint32_t type) {
  return type == skeld_type::trace_enter || type == skeld_type::trace_exit;
}

bool is_connection_type(uint32_t type) {
  return type == skeld_type::connection_in || type == skeld_type::connection_out;
}

bool is_block_type(uint32_t type) {
  return type == skeld_type::block_begin || type == skeld_type::block_end;
}

// Callers must name a channel; a missing one is written as an empty name, not dereferenced.
const char* channel_or_empty(const char* channel) { return channel != nullptr ? channel : ""; }

void write_body(WordWriter& out, const char* channel, const void* value, uint32_t type,
                int32_t depth) {
  if (is_connection_type(type)) {
    out.put(read32(value));
    return;
  }
  if (is_trace_type(type)) {
    out.put64(read64(value));
    return;
  }
  uint32_t name_bytes = out.put_packed(channel_or_empty(channel), skeld_max_name_chars);
  if (is_value32_type(type) || is_value64_type(type)) {
    if (is_value32_type(type)) {
      out.put(read32(value));
    } else {
      out.put64(read64(value));
    }
    out.put(name_bytes);
    return;
  }
  uint32_t text_bytes = 0;
  if (value != nullptr) {
    text_bytes = out.put_packed(static_cast<const char*>(value), skeld_max_text_chars);
  }
  out.put(text_bytes * 65536 + name_bytes);
  if (is_block_type(type)) out.put(static_cast<uint32_t>(depth));
}

}  // namespace

SkeldThreadRecord* skeld_begin_entry() {
  SkeldThreadRecord* record = skeld_find_thread_record();
  if (record != nullptr) {
    // Logging entered again on this thread while an entry is half written: drop this one.
    if (record->busy) return nullptr;
    record->busy = 1;
  } else {
    record = skeld_create_thread_record();
    if (record == nullptr) return nullptr;
  }
  if (is_beyond(record->write_ptr, record->wrap_limit)) {
    record->wrap_mark = record->write_ptr;
    record->write_ptr = record->buffer_start;
  }
  uint64_t ticks = skeld_state.tick();
  uint32_t high = static_cast<uint32_t>(ticks >> 32);
  if (high != record->last_high) {
    record->write_ptr[0] = record->last_high;
    record->write_ptr[1] = skeld_type::time_high;
    record->write_ptr += 2;
    record->last_high = high;
  }
  record->write_ptr[0] = static_cast<uint32_t>(ticks);
  return record;
}

void skeld_write_entry(const char* channel, const void* value, uint32_t type, int32_t depth) {
  SkeldThreadRecord* record = skeld_begin_entry();
  if (record == nullptr) return;
  WordWriter out(record->write_ptr + 1);
  write_body(out, channel, value, type, depth);
  out.put(type);
  record->write_ptr = out.position();
  record->busy = 0;
}

void skeld_emit(const char* channel, const void* value, uint32_t type, int32_t depth) {
  SkeldErrnoGuard keep_errno;
  if (skeld_state.entry_writer != nullptr) {
    skeld_state.entry_writer(channel, value, type, depth);
    return;
  }
  skeld_write_entry(channel, value, type, depth);
}
