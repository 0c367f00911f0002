// The fake trace-log host: per-thread records and buffers, and the decoder of their entries.
#include "support/fake_skeld_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plat_thread.h"
#include "shared/skeld_log_testing.h"

namespace ktxtest {

namespace {

constexpr uint64_t word_bytes = 4;
// Fills a new buffer. The last guard_words words lie beyond what a client may use and must keep
// this value.
constexpr uint32_t guard_word = 0xDEADBEEF;
constexpr uint64_t guard_words = 4;
// Host callbacks clobber errno like a real host may, so callers' errno handling shows.
constexpr int host_errno = EIO;

// Both ends count. The callers rely on related record types having consecutive numbers.
bool is_in(uint32_t type, uint32_t first, uint32_t last) { return type >= first && type <= last; }

// Decodes one packed text of byte_count bytes at words; empty error when it is well formed.
std::string unpack(const uint32_t* words, uint32_t byte_count, std::string& out) {
  // The count covers the text, its NUL and the padding up to a whole word. "abc" takes 3 / 4 + 1 =
  // 1 word, so 4 bytes; "abcd" takes 4 / 4 + 1 = 2 words, so 8 bytes. An empty text still takes
  // one word.
  if (byte_count == 0 || byte_count % word_bytes != 0) return "byte count not whole words";
  const char* bytes = reinterpret_cast<const char*>(words);
  size_t length = strnlen(bytes, byte_count);
  if (length == byte_count) return "text without a terminating NUL";
  if (length / word_bytes + 1 != byte_count / word_bytes) return "text padded past its NUL";
  if (bytes[byte_count - 1] != '\0') return "last byte of a text is not NUL";
  out.assign(bytes, length);
  return "";
}

// Reads the entry that ends just below end; its words do not reach below floor.
class EntryReader {
 public:
  // An entry ends with its type word, so it can only be measured from its end. The caller must
  // make sure that end lies above floor, because the type is read without a check.
  EntryReader(const uint32_t* floor, const uint32_t* end) : _floor(floor), _end(end) {}

  // The entry's word count, 0 when its end words would lie below the floor or its type is
  // unknown (error says which).
  uint64_t size(std::string& error) const {
    uint32_t type = word_back(1);
    if (type == skeld_type::time_high) return 2;
    if (is_in(type, skeld_type::trace_enter, skeld_type::trace_exit)) return 4;
    if (is_in(type, skeld_type::connection_in, skeld_type::connection_out)) return 3;
    if (!has_back(2)) return 0;
    // Name bytes / 4 words of name, plus time stamp, value, name length and type make 4 more; a
    // 64-bit value needs one word more.
    if (is_in(type, skeld_type::int32, skeld_type::float32_alt)) return word_back(2) / 4 + 4;
    if (is_in(type, skeld_type::int64, skeld_type::float64_alt)) return word_back(2) / 4 + 5;
    bool block = is_in(type, skeld_type::block_begin, skeld_type::block_end);
    if (!block && !is_in(type, skeld_type::text, skeld_type::text_alt)) {
      error = "unknown record type " + std::to_string(type);
      return 0;
    }
    // A block has its depth between the lengths and the type, so its lengths lie one word further
    // back.
    if (block && !has_back(3)) return 0;
    uint32_t lengths = word_back(block ? 3 : 2);
    // The low half holds the name's bytes and the high half the text's. Lengths of 0x00080004 mean
    // 1 word of name and 2 of text: 6 words in all for a text entry, 7 for a block.
    return (lengths & 0xFFFF) / 4 + (lengths >> 16) / 4 + (block ? 4 : 3);
  }

  // Decodes the entry of size words; the time stamp's high word is filled in by the caller.
  std::string decode(uint64_t size, SkeldEntry& entry) const {
    // size must already be known to fit above the floor; nothing is checked again here.
    const uint32_t* start = _end - size;
    entry.words.assign(start, _end);
    entry.type = word_back(1);
    if (entry.type == skeld_type::time_high) {
      entry.value = start[0];
      return "";
    }
    entry.timestamp = start[0];
    const uint32_t* body = start + 1;
    if (is_in(entry.type, skeld_type::trace_enter, skeld_type::trace_exit)) {
      // 64-bit values are stored with the low word first.
      entry.value = body[0] | static_cast<uint64_t>(body[1]) << 32;
      return "";
    }
    if (is_in(entry.type, skeld_type::connection_in, skeld_type::connection_out)) {
      entry.value = body[0];
      return "";
    }
    return decode_named(body, entry);
  }

 private:
  bool has_back(uint64_t n) const { return static_cast<uint64_t>(_end - _floor) >= n; }
  // n is converted to a signed type before it is negated, since a negated unsigned index would be
  // a huge positive one.
  uint32_t word_back(uint64_t n) const { return _end[-static_cast<int64_t>(n)]; }

  std::string decode_named(const uint32_t* body, SkeldEntry& entry) const {
    bool value32 = is_in(entry.type, skeld_type::int32, skeld_type::float32_alt);
    bool value64 = is_in(entry.type, skeld_type::int64, skeld_type::float64_alt);
    bool block = is_in(entry.type, skeld_type::block_begin, skeld_type::block_end);
    uint32_t last = word_back(block ? 3 : 2);
    // Entries with a value use the whole word for the name length; text and block entries share it
    // with the text length.
    entry.name_bytes = (value32 || value64) ? last : last & 0xFFFF;
    // size rounds a length down to whole words, so an uneven one is rejected here, before the
    // words after the name are read.
    std::string error = unpack(body, entry.name_bytes, entry.channel);
    if (!error.empty()) return "channel name: " + error;
    const uint32_t* after_name = body + entry.name_bytes / word_bytes;
    if (value32) {
      entry.value = after_name[0];
      return "";
    }
    if (value64) {
      entry.value = after_name[0] | static_cast<uint64_t>(after_name[1]) << 32;
      return "";
    }
    uint32_t text_bytes = last >> 16;
    // A length of 0 means that no text was given. An empty text has length 4 and sets has_text, so
    // the two stay distinct.
    if (text_bytes != 0) {
      error = unpack(after_name, text_bytes, entry.text);
      if (!error.empty()) return "text: " + error;
      entry.text_bytes = text_bytes;
      entry.has_text = true;
    }
    if (block) entry.depth = static_cast<int32_t>(word_back(2));
    return "";
  }

  const uint32_t* _floor;
  const uint32_t* _end;
};

// Decodes [floor, end) backwards, newest first, carrying the high word back through the
// markers. An entry reaching below floor is an error unless tolerate_overlap is set (the
// older segment after a wrap, whose oldest entries were overwritten).
std::string decode_segment(const uint32_t* floor, const uint32_t* end, uint32_t& high,
                           bool tolerate_overlap, std::vector<SkeldEntry>& newest_first) {
  while (end > floor) {
    EntryReader reader(floor, end);
    std::string error;
    uint64_t size = reader.size(error);
    if (!error.empty()) return error;
    if (size == 0 || size > static_cast<uint64_t>(end - floor)) {
      // In the older segment the newer lap overwrites an entry from its front, so its end words
      // may survive while its start is gone. Such an entry marks the end of what can be read and
      // is no error.
      return tolerate_overlap ? "" : "entry reaches below the buffer start";
    }
    SkeldEntry entry;
    error = reader.decode(size, entry);
    if (!error.empty()) return error;
    if (entry.type == skeld_type::time_high) {
      // A marker holds the high word for the entries before it. If high starts at 2 and a marker
      // says 1, entries newer than the marker get 2 in the upper half and older ones get 1.
      high = static_cast<uint32_t>(entry.value);
    } else {
      entry.timestamp |= static_cast<uint64_t>(high) << 32;
    }
    newest_first.push_back(std::move(entry));
    end -= size;
  }
  return "";
}

// Saves what the client passed to the writer callback. Null pointers are recorded through
// has_channel and has_value instead of being followed.
SkeldWriterCall copy_call(const char* channel, const void* value, uint32_t type, int32_t depth) {
  SkeldWriterCall call;
  call.has_channel = channel != nullptr;
  if (channel != nullptr) call.channel = channel;
  call.type = type;
  call.depth = depth;
  call.has_value = value != nullptr;
  if (value == nullptr) return call;
  bool text = is_in(type, skeld_type::text, skeld_type::text_alt) ||
              is_in(type, skeld_type::block_begin, skeld_type::block_end);
  bool wide = is_in(type, skeld_type::int64, skeld_type::float64_alt) ||
              is_in(type, skeld_type::trace_enter, skeld_type::trace_exit);
  if (text) {
    call.text = static_cast<const char*>(value);
  } else {
    // The type decides how many bytes may be read; taking 8 from a 4-byte value would read past
    // it.
    std::memcpy(&call.value, value, wide ? 8 : 4);
  }
  return call;
}

}  // namespace

// Decodes the newest lap first, then what is left of the one before. With write_ptr at word 30 and
// wrap_mark at 100, words 0 to 29 are read first and 30 to 99 next. high runs on from one segment
// into the other. After an error the entries decoded up to then are still returned.
SkeldDecoded decode_skeld_record(const SkeldThreadRecord& record) {
  SkeldDecoded decoded;
  uint32_t high = record.last_high;
  std::vector<SkeldEntry> newest_first;
  decoded.error =
      decode_segment(record.buffer_start, record.write_ptr, high, false, newest_first);
  // Once write_ptr has reached wrap_mark, nothing of the earlier lap is left.
  if (decoded.error.empty() && record.wrap_mark != nullptr && record.wrap_mark > record.write_ptr) {
    decoded.error = decode_segment(record.write_ptr, record.wrap_mark, high, true, newest_first);
  }
  // Decoding ran backwards, so the order is turned round to oldest first.
  decoded.entries.assign(newest_first.rbegin(), newest_first.rend());
  return decoded;
}

// The markers can go without loss, since decoding has already merged their high words into the
// time stamps.
std::vector<SkeldEntry> without_markers(std::vector<SkeldEntry> entries) {
  std::erase_if(entries, [](const SkeldEntry& e) { return e.type == skeld_type::time_high; });
  return entries;
}

// The memory behind one thread's record. The record points into words, so words must not be
// resized after create_record has set it up.
struct FakeSkeldHost::ThreadBuffer {
  SkeldThreadRecord record{};
  std::vector<uint32_t> words;
  uint64_t usable_words = 0;

  bool guard_intact() const {
    return std::all_of(words.begin() + static_cast<int64_t>(usable_words), words.end(),
                       [](uint32_t w) { return w == guard_word; });
  }
};

// The callbacks are plain functions without a context argument and find their host through this
// pointer.
FakeSkeldHost* FakeSkeldHost::current = nullptr;

FakeSkeldHost::FakeSkeldHost(FakeSkeldHostOptions options) : _options(options) {
  EXPECT_EQ(current, nullptr) << "only one FakeSkeldHost may exist at a time";
  current = this;
  // current and the index must be ready before registration, because the callbacks handed over
  // there use both.
  EXPECT_EQ(plat::tls_alloc(_tls_index), 0);
  if (_options.register_now) register_client();
}

FakeSkeldHost::~FakeSkeldHost() {
  // The client is reset while the index and the host that its callbacks use still exist.
  skeld_reset_for_testing();
  plat::tls_free(_tls_index);
  current = nullptr;
}

// Switched-off options become null callbacks; allocate and release come or go together. The
// registration points at _trace_active inside the host, so it must not be used after the host is
// gone.
SkeldRegistration FakeSkeldHost::registration() {
  SkeldRegistration r{};
  r.version = _options.version;
  r.create_thread_record = create_record;
  r.tls_setup = setup_tls;
  r.trace_active = &_trace_active;
  r.release = _options.allocator ? release : nullptr;
  r.allocate = _options.allocator ? allocate : nullptr;
  r.entry_writer = _options.entry_writer ? write_entry : nullptr;
  return r;
}

void FakeSkeldHost::register_client() {
  SkeldRegistration r = registration();
  SKELD_SharedLibraryRegistrationCallbackV2(&r);
}

void FakeSkeldHost::register_client(const FakeSkeldHostOptions& options) {
  // The options are stored first because the callbacks read them at call time. Buffers that
  // already exist keep their size.
  _options = options;
  register_client();
}

SkeldThreadRecord* FakeSkeldHost::create_record() {
  FakeSkeldHost* host = current;
  auto buffer = std::make_unique<ThreadBuffer>();
  // An entry begun just below the wrap limit must still fit, so room for the largest one follows
  // the limit. With a limit of 4096 bytes and a largest entry of 1024, that would be 1024 + 256 =
  // 1280 usable words, and 1284 with the guard.
  buffer->usable_words = host->_options.wrap_limit_bytes / word_bytes +
                         skeld_max_entry_bytes / word_bytes;
  buffer->words.assign(buffer->usable_words + guard_words, guard_word);
  SkeldThreadRecord& record = buffer->record;
  record.buffer_start = buffer->words.data();
  record.write_ptr = record.buffer_start;
  record.wrap_limit = record.buffer_start + host->_options.wrap_limit_bytes / word_bytes;
  plat::tls_set(host->_tls_index, &record);
  std::lock_guard<std::mutex> lock(host->_mutex);
  // Moving the unique_ptr leaves the ThreadBuffer where it is, so the record's address stays valid
  // as the list grows.
  host->_buffers.push_back(std::move(buffer));
  host->_create_calls += 1;
  errno = host_errno;
  return &record;
}

void FakeSkeldHost::setup_tls(uint32_t** tls_index_ptr, SkeldThreadGetterFn* getter) {
  FakeSkeldHost* host = current;
  *tls_index_ptr = &host->_tls_index;
  // Without the option the client's getter is left as it was. The index is passed as a pointer to
  // the host's own field, not as a copy.
  if (host->_options.getter) *getter = get_record;
  std::lock_guard<std::mutex> lock(host->_mutex);
  host->_tls_setup_calls += 1;
  errno = host_errno;
}

SkeldThreadRecord* FakeSkeldHost::get_record(uint32_t tls_index) {
  errno = host_errno;
  return static_cast<SkeldThreadRecord*>(plat::tls_get(tls_index));
}

void* FakeSkeldHost::allocate(uint64_t count, uint64_t size) {
  std::lock_guard<std::mutex> lock(current->_mutex);
  current->_allocations += 1;
  errno = host_errno;
  // The block comes zeroed from calloc and must go back through release, which calls free.
  return std::calloc(count, size);
}

void FakeSkeldHost::release(void* block) {
  std::lock_guard<std::mutex> lock(current->_mutex);
  current->_releases += 1;
  errno = host_errno;
  std::free(block);
}

void FakeSkeldHost::write_entry(const char* channel, const void* value, uint32_t type,
                                int32_t depth) {
  std::lock_guard<std::mutex> lock(current->_mutex);
  current->_writer_calls.push_back(copy_call(channel, value, type, depth));
  errno = host_errno;
}

SkeldThreadRecord* FakeSkeldHost::record() const {
  return static_cast<SkeldThreadRecord*>(plat::tls_get(_tls_index));
}

// The lock covers the list, not the records: their threads may still be writing, so let them
// finish before reading the contents.
std::vector<SkeldThreadRecord*> FakeSkeldHost::records() const {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<SkeldThreadRecord*> out;
  for (const auto& buffer : _buffers) out.push_back(&buffer->record);
  return out;
}

// A thread without a record has a null pointer, which matches no buffer. The result stays valid
// after the lock is released because buffers are not removed while the host lives.
const FakeSkeldHost::ThreadBuffer* FakeSkeldHost::own_buffer() const {
  const SkeldThreadRecord* mine = record();
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& buffer : _buffers) {
    if (&buffer->record == mine) return buffer.get();
  }
  return nullptr;
}

// Covers the calling thread's buffer only. Damage is reported as a test failure, yet the entries
// that could be decoded are still returned.
std::vector<SkeldEntry> FakeSkeldHost::entries() const {
  const ThreadBuffer* buffer = own_buffer();
  if (buffer == nullptr) return {};
  EXPECT_TRUE(buffer->guard_intact()) << "the client wrote past the end of the buffer";
  SkeldDecoded decoded = decode_skeld_record(buffer->record);
  EXPECT_EQ(decoded.error, "") << "the buffer does not decode";
  return decoded.entries;
}

uint64_t FakeSkeldHost::words_used() const {
  const SkeldThreadRecord* mine = record();
  if (mine == nullptr) return 0;
  // After a wrap this counts the current lap only.
  return static_cast<uint64_t>(mine->write_ptr - mine->buffer_start);
}

// Joins two sources: buffer entries of the calling thread, then writer calls from whichever
// threads made them. The result is therefore not in order of time across the two.
std::vector<std::string> FakeSkeldHost::texts(const std::string& channel) const {
  std::vector<std::string> out;
  auto is_text = [](uint32_t type) { return is_in(type, skeld_type::text, skeld_type::text_alt); };
  for (const SkeldEntry& entry : entries()) {
    if (is_text(entry.type) && entry.channel == channel) out.push_back(entry.text);
  }
  for (const SkeldWriterCall& call : writer_calls()) {
    if (is_text(call.type) && call.channel == channel) out.push_back(call.text);
  }
  return out;
}

bool FakeSkeldHost::has_text(const std::string& channel, const std::string& text) const {
  std::vector<std::string> found = texts(channel);
  return std::find(found.begin(), found.end(), text) != found.end();
}

void FakeSkeldHost::clear() {
  SkeldThreadRecord* mine = record();
  if (mine != nullptr) {
    mine->write_ptr = mine->buffer_start;
    // With the mark left in place, the rewound write_ptr would lie below it and the old words
    // would be decoded as an earlier lap.
    mine->wrap_mark = nullptr;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  // This drops the calls of other threads too, while their buffers stay as they are.
  _writer_calls.clear();
}

std::vector<SkeldWriterCall> FakeSkeldHost::writer_calls() const {
  std::lock_guard<std::mutex> lock(_mutex);
  // The copy is made under the lock, so a test can walk through it while other threads go on
  // logging.
  return _writer_calls;
}

}  // namespace ktxtest
