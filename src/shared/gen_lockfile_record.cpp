// Lock file names, the lock identity and the record a lock file holds.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "gen_lockfile_internal.h"
#include "gen_lockfile_testing.h"
#include "indgen.h"
#include "indgensys.h"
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

bool read_record_head(int fd, uint32_t* pid) {
  gen_lock_record head = {};
  if (read_bytes(fd, &head, sizeof head) != sizeof head) return false;
  *pid = head.pid;
  return head.identity_length != 0;
}

}  // namespace gen_lockfile_detail

void gen_lockfile_reset_identity_for_testing() {
  gen_lockfile_detail::cached_hash = 0;
  gen_lockfile_detail::identity_text[0] = '\0';
}
