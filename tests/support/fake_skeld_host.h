// A trace-log host for tests: registers with the SKELD client through its export, gives every
// thread a record and a buffer, and decodes what the client wrote there.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/skeld_log.h"

namespace ktxtest {

/// One decoded entry of a thread buffer; a time-stamp marker is an entry of type 3.
struct SkeldEntry {
  uint32_t type = 0;
  /// The full 64-bit time stamp (high word from the markers); 0 for a marker.
  uint64_t timestamp = 0;
  std::string channel;
  bool has_text = false;
  std::string text;
  /// 32-bit values zero-extended, 64-bit values, the return address or value of a function
  /// trace, the connection id, or a marker's previous high word.
  uint64_t value = 0;
  int32_t depth = 0;
  uint32_t name_bytes = 0;
  uint32_t text_bytes = 0;
  /// The entry's words from its time stamp (or a marker's first word) to its type word.
  std::vector<uint32_t> words;
};

/// A buffer's entries, oldest first, and why decoding stopped early (empty when it did not).
struct SkeldDecoded {
  std::vector<SkeldEntry> entries;
  std::string error;
};

/// Decodes the words of one record between buffer start and write pointer, and after a wrap
/// also the older entries that lie between the write pointer and the wrap mark.
SkeldDecoded decode_skeld_record(const SkeldThreadRecord& record);

/// The entries that are not time-stamp markers, in their order.
std::vector<SkeldEntry> without_markers(std::vector<SkeldEntry> entries);

/// One call of the host's entry writer with its arguments copied.
struct SkeldWriterCall {
  bool has_channel = false;
  std::string channel;
  uint32_t type = 0;
  int32_t depth = 0;
  bool has_value = false;
  /// The text of types 4, 5, 18 and 19.
  std::string text;
  /// The value of the other types, zero-extended.
  uint64_t value = 0;
};

struct FakeSkeldHostOptions {
  /// The registration record's version; the entry writer is read from version 3 on.
  uint8_t version = 2;
  /// The TLS set-up hands back a getter; without it the client reads the TLS slot itself.
  bool getter = true;
  /// Allocation and release callbacks are registered.
  bool allocator = true;
  /// An entry writer is registered (the client uses it only with a version of 3 or more).
  bool entry_writer = false;
  /// Bytes from a buffer's start to its wrap limit; the buffer holds the largest entry beyond.
  uint64_t wrap_limit_bytes = 65536;
  /// The constructor registers the host with the client.
  bool register_now = true;
};

/// The host of the client's trace log. One may exist at a time; its destructor makes the
/// client forget it (skeld_reset_for_testing) and frees every record and buffer. Its
/// callbacks change errno, as a real host may, so tests can see that callers keep theirs.
class FakeSkeldHost {
 public:
  explicit FakeSkeldHost(FakeSkeldHostOptions options = {});
  ~FakeSkeldHost();
  FakeSkeldHost(const FakeSkeldHost&) = delete;
  FakeSkeldHost& operator=(const FakeSkeldHost&) = delete;

  /// The registration record that register_client passes for the current options.
  SkeldRegistration registration();
  /// Registers through SKELD_SharedLibraryRegistrationCallbackV2 with the current options.
  void register_client();
  /// Replaces the options, then registers with them.
  void register_client(const FakeSkeldHostOptions& options);

  /// The calling thread's record; null until the client made one.
  SkeldThreadRecord* record() const;
  /// Every record made so far, on any thread, in the order they were made.
  std::vector<SkeldThreadRecord*> records() const;
  /// The calling thread's entries, oldest first; a decoding error or a written guard word
  /// past a buffer's end is reported as a test failure.
  std::vector<SkeldEntry> entries() const;
  /// Words between the calling thread's buffer start and write pointer; 0 without a record.
  uint64_t words_used() const;
  /// Texts of type-4 and type-5 entries on channel: the calling thread's buffer, then the
  /// entry writer's calls.
  std::vector<std::string> texts(const std::string& channel) const;
  /// True when texts(channel) holds text.
  bool has_text(const std::string& channel, const std::string& text) const;
  /// Empties the calling thread's buffer and forgets the entry writer's calls.
  void clear();

  /// The entry writer's calls, in order.
  std::vector<SkeldWriterCall> writer_calls() const;
  /// The host's trace-active byte.
  uint8_t trace_active() const { return _trace_active; }
  int create_calls() const { return _create_calls; }
  int tls_setup_calls() const { return _tls_setup_calls; }
  int allocations() const { return _allocations; }
  int releases() const { return _releases; }

 private:
  struct ThreadBuffer;

  static SkeldThreadRecord* create_record();
  static void setup_tls(uint32_t** tls_index_ptr, SkeldThreadGetterFn* getter);
  static SkeldThreadRecord* get_record(uint32_t tls_index);
  static void* allocate(uint64_t count, uint64_t size);
  static void release(void* block);
  static void write_entry(const char* channel, const void* value, uint32_t type, int32_t depth);
  static FakeSkeldHost* current;

  const ThreadBuffer* own_buffer() const;

  FakeSkeldHostOptions _options;
  uint32_t _tls_index = 0;
  uint8_t _trace_active = 0;
  mutable std::mutex _mutex;
  std::vector<std::unique_ptr<ThreadBuffer>> _buffers;
  std::vector<SkeldWriterCall> _writer_calls;
  int _create_calls = 0;
  int _tls_setup_calls = 0;
  int _allocations = 0;
  int _releases = 0;
};

}  // namespace ktxtest
