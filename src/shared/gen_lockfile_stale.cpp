// Lock files on disk: their names, the lock identity, the record, and the judgement of a
// lock file that exists: a lock whose holder ended on this machine is replaced at once,
// any other unheld lock file only once it is older than the stale limit.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "gen_fileaccess.h"
#include "gen_lockfile_internal.h"
#include "gen_lockfile_testing.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_fs.h"
#include "platform/plat_lock.h"

namespace gen_lockfile_detail {
namespace {

constexpr uint64_t fnv_offset = 0xcbf29ce484222325ull;
constexpr uint64_t fnv_prime = 0x100000001b3ull;

constinit uint64_t cached_hash = 0;
constinit char identity_text[32] = {};

uint64_t fnv1a(uint64_t hash, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= fnv_prime;
  }
  return hash;
}

// A pid names a process only on its machine and in its pid namespace, so both go into the
// identity; 0 when neither is known.
uint64_t identity_hash() {
  std::string machine;
  std::string pid_namespace;
  plat::lock_identity_sources(machine, pid_namespace);
  if (machine.empty() && pid_namespace.empty()) return 0;
  uint64_t hash = fnv1a(fnv_offset, machine.c_str(), machine.size() + 1);
  return fnv1a(hash, pid_namespace.data(), pid_namespace.size());
}

size_t read_bytes(int fd, void* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    int64_t r = gen_read(fd, static_cast<char*>(buffer) + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool ends_in_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// What a lock file's record says.
struct RecordView {
  // The first 4 bytes could be read.
  bool has_pid = false;
  uint32_t pid = 0;
  // The head is short or its identity length is 0.
  bool corrupt = false;
  // The identity text could be read whole; identity holds it terminated.
  bool has_identity = false;
  char identity[max_identity_bytes + 1] = {};
};

// The record read from the start of the open lock file fd.
RecordView read_record(int fd) {
  RecordView view;
  gen_lock_record head = {};
  size_t got = read_bytes(fd, &head, sizeof head);
  view.has_pid = got >= sizeof head.pid;
  view.pid = view.has_pid ? head.pid : UINT32_MAX;
  view.corrupt = got < sizeof head || head.identity_length == 0;
  // A longer text than any identity of ours is not read at all.
  if (view.corrupt || head.identity_length > max_identity_bytes) return view;
  view.has_identity = read_bytes(fd, view.identity, head.identity_length) == head.identity_length;
  view.identity[head.identity_length] = '\0';
  return view;
}

// True when the head of the record read from the start of fd gives a pid and a nonzero
// identity length; the pid in *pid.
bool read_record_head(int fd, uint32_t* pid) {
  gen_lock_record head = {};
  if (read_bytes(fd, &head, sizeof head) != sizeof head) return false;
  *pid = head.pid;
  return head.identity_length != 0;
}

// An existing lock file opened for judging. It counts as open only while no holder has it;
// the hold taken here keeps every other judge away until it is closed.
class JudgedFile {
 public:
  explicit JudgedFile(const char* name) : _name(name) { open(); }
  ~JudgedFile() { close(); }
  JudgedFile(const JudgedFile&) = delete;
  JudgedFile& operator=(const JudgedFile&) = delete;

  bool open() {
    close();
    _fd = V_open(_name, GEN_O_RDONLY, 0);
    if (_fd >= 0 && plat::hold_lock_file(_fd) != 0) close();
    return _fd >= 0;
  }
  void close() {
    if (_fd >= 0) plat::close(_fd);
    _fd = -1;
  }
  bool is_open() const { return _fd >= 0; }
  int fd() const { return _fd; }

 private:
  const char* _name;
  int _fd = -1;
};

// Deletes the judged file under its name; a name that is gone, or that names a newer lock
// file by now, counts as done.
int delete_judged(const char* name, const JudgedFile& file) {
  gen_statbuf held = {};
  gen_statbuf named = {};
  if (gen_fstat(file.fd(), &held) != 0 || V_stat(name, &named) != 0) return 0;
  if (held.dev != named.dev || held.ino != named.ino) return 0;
  if (V_unlink(name) == 0 || errno == ENOENT) return 0;
  return errno;
}

int break_if_old(const char* name, const JudgedFile& file, const RecordView& record,
                 int32_t stale_seconds) {
  if (stale_seconds == -1) return 0;
  gen_statbuf status = {};
  if (gen_fstat(file.fd(), &status) != 0) return 0;
  int64_t age = gen_time(nullptr) - status.mtime;
  if (age <= stale_seconds) return 0;
  if (!record.has_pid) {
    gen_warning("Breaking lock on %s. It is more than %d seconds old.\n", name, stale_seconds);
  } else {
    gen_warning("Breaking lock from pid %d%s, on %s. It is %I64d seconds old.\n",
                static_cast<int32_t>(record.pid), "", name, age);
  }
  return delete_judged(name, file);
}

bool written_here_by_ended_process(const RecordView& record, const char* identity) {
  if (!record.has_identity || !gen_strequal(record.identity, identity)) return false;
  return !gen_process_alive(static_cast<int32_t>(record.pid));
}

// The sub-lock keeps a second judge from deleting the lock file that this process creates
// after deleting the dead one. True when the judged file was deleted; *err is then the
// deletion's result.
bool replace_dead_lock(const char* name, JudgedFile& file, uint32_t pid, gen_lock** sub_lock,
                       int* err) {
  file.close();
  char* sub_name = gen_strjoin2(name, "._rlock");
  bool locked = gen_lockfile_simple(sub_name, sub_lock, 0, -1);
  gen_free_hook(sub_name);
  if (!locked || !file.open()) return true;
  uint32_t again = 0;
  if (!read_record_head(file.fd(), &again) || again != pid) return false;
  *err = delete_judged(name, file);
  return true;
}

}  // namespace

const char* lock_identity() {
  if (cached_hash != 0) return identity_text;
  cached_hash = identity_hash();
  std::snprintf(identity_text, sizeof identity_text, "Host%" PRIx64, cached_hash);
  return identity_text;
}

char* lock_file_name(const char* name) {
  char* result = gen_replaceext(name, "lock");
  size_t n = std::strlen(name);
  // Only where no extension was cut does the name's last character keep its position.
  if (n > 0 && ends_in_separator(name[n - 1]) && std::strncmp(result, name, n) == 0) {
    result[n - 1] = '_';
  }
  return result;
}

size_t encode_record(uint32_t pid, const char* identity, char* out, size_t capacity) {
  size_t text_bytes = std::strlen(identity) + 1;
  size_t size = sizeof(gen_lock_record) + text_bytes;
  if (size > capacity) return 0;
  gen_lock_record head = {.pid = pid, .identity_length = static_cast<uint32_t>(text_bytes)};
  std::memcpy(out, &head, sizeof head);
  std::memcpy(out + sizeof head, identity, text_bytes);
  return size;
}

int remove_stale_lock(const char* lock_name, int32_t stale_seconds, const char* identity,
                      gen_lock** sub_lock) {
  JudgedFile file(lock_name);
  if (!file.is_open()) return 0;
  RecordView record = read_record(file.fd());
  if (record.corrupt) {
    gen_crash_reason("CORRUPT_LOCKFILE", nullptr);
  } else if (written_here_by_ended_process(record, identity)) {
    int err = 0;
    if (replace_dead_lock(lock_name, file, record.pid, sub_lock, &err)) return err;
  }
  return break_if_old(lock_name, file, record, stale_seconds);
}

}  // namespace gen_lockfile_detail

void gen_lockfile_reset_identity_for_testing() {
  gen_lockfile_detail::cached_hash = 0;
  gen_lockfile_detail::identity_text[0] = '\0';
}
