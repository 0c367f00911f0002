// Taking a lock, with attempts that break stale locks and create the lock file for as long
// as the caller waits; the held locks of the process, given back one by one or all at exit.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen_fileaccess.h"
#include "gen_lockfile_internal.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_clock.h"
#include "platform/plat_lock.h"
#include "skeld_log.h"

namespace {

using namespace gen_lockfile_detail;

constexpr uint32_t retry_interval_ms = 100;

enum class Attempt { taken, contention, hard_failure };

// A missing directory and a full disk are the failures that no retry can mend.
bool is_hard_create_error(int err) {
  return err == ENOENT || err == ENOTDIR || err == ENOSPC || err == EDQUOT;
}

Attempt create_lock(const char* lock_name, const char* identity, int& fd) {
  char record[sizeof(gen_lock_record) + max_identity_bytes];
  size_t size = encode_record(static_cast<uint32_t>(gen_getpid()), identity, record, sizeof record);
  plat::LockFileStep failed = plat::LockFileStep::none;
  int err = plat::create_lock_file(lock_name, record, size, fd, failed);
  if (err == 0) return Attempt::taken;
  if (failed == plat::LockFileStep::write) {
    skeld_log_text(channel, "create_lock_file failed");
    return Attempt::hard_failure;
  }
  if (is_hard_create_error(err)) {
    skeld_log_text(channel, "CreateFile failed");
    return Attempt::hard_failure;
  }
  return Attempt::contention;
}

Attempt attempt_lock(const char* lock_name, int32_t stale_seconds, const char* identity,
                     gen_lock** sub_lock, int& fd) {
  if (int err = remove_stale_lock(lock_name, stale_seconds, identity, sub_lock)) {
    gen_warning("Unable to remove stale lock file: %s (errno=%d)", lock_name, err);
    skeld_log_textf(channel, "remove_stale_lock failed (errno=%d)", err);
    return Attempt::hard_failure;
  }
  if (V_access(lock_name, GEN_F_OK) == 0) return Attempt::contention;
  return create_lock(lock_name, identity, fd);
}

void release_sub_lock(gen_lock* sub_lock) {
  if (sub_lock != nullptr && !gen_unlockfile(sub_lock)) {
    gen_warning("gen_lockfile: Not able to remove lock's lock");
  }
}

// Elapsed time comes from the monotonic clock, so that a change of the wall clock neither
// stretches nor cuts the wait; in nanoseconds, since whole milliseconds read at both ends
// could end it up to a millisecond early.
bool waited_enough(int32_t wait_seconds, uint64_t start_ns) {
  if (wait_seconds <= 0) return wait_seconds == 0;
  constexpr uint64_t ns_per_second = 1000000000;
  return plat::monotonic_ns() - start_ns >= ns_per_second * static_cast<uint32_t>(wait_seconds);
}

Attempt take(const char* lock_name, int32_t wait_seconds, int32_t stale_seconds, int& fd) {
  const char* identity = lock_identity();
  const uint64_t start_ns = plat::monotonic_ns();
  for (;;) {
    gen_lock* sub_lock = nullptr;
    Attempt result = attempt_lock(lock_name, stale_seconds, identity, &sub_lock, fd);
    release_sub_lock(sub_lock);
    if (result != Attempt::contention || wait_seconds == 0) return result;
    skeld_log_text(channel, "sleep");
    gen_sleep_ms(retry_interval_ms);
    if (waited_enough(wait_seconds, start_ns)) return result;
  }
}

struct HeldNode {
  gen_lock* lock;
  HeldNode* next;
};

constinit HeldNode* held_locks = nullptr;
constinit bool exit_handler_registered = false;

void forget(const gen_lock* lock) {
  for (HeldNode** link = &held_locks; *link != nullptr; link = &(*link)->next) {
    if ((*link)->lock != lock) continue;
    HeldNode* node = *link;
    *link = node->next;
    gen_free_hook(node);
    return;
  }
}

// A new lock for the descriptor and name, added to the held locks; the first lock of the
// process registers the at-exit release.
gen_lock* remember_lock(int fd, const char* lock_name) {
  size_t name_bytes = std::strlen(lock_name) + 1;
  auto* lock = static_cast<gen_lock*>(gen_calloc_hook(1, sizeof(gen_lock) + name_bytes));
  lock->handle = fd;
  lock->holder_pid = gen_getpid();
  std::memcpy(lock + 1, lock_name, name_bytes);
  auto* node = static_cast<HeldNode*>(gen_calloc_hook(1, sizeof(HeldNode)));
  node->lock = lock;
  node->next = held_locks;
  held_locks = node;
  if (!exit_handler_registered) {
    exit_handler_registered = true;
    std::atexit(gen_unlock_all_file_locks);
  }
  return lock;
}

}  // namespace

bool gen_lockfile(const char* name, gen_lock** lock, int32_t wait_seconds, int32_t stale_seconds,
                  unsigned char* hard_failure) {
  unsigned char ignored = 0;
  if (hard_failure == nullptr) hard_failure = &ignored;
  *hard_failure = 0;
  if (lock != nullptr) *lock = nullptr;
  if (name == nullptr || lock == nullptr) {
    *hard_failure = 1;
    return false;
  }
  char* lock_name = lock_file_name(name);
  skeld_log_text(channel, name);
  int fd = -1;
  Attempt result = take(lock_name, wait_seconds, stale_seconds, fd);
  if (result == Attempt::hard_failure) *hard_failure = 1;
  if (result == Attempt::taken) *lock = remember_lock(fd, lock_name);
  skeld_log_text(channel, result == Attempt::taken ? "locked" : "lock failed");
  gen_free_hook(lock_name);
  return result == Attempt::taken;
}

bool gen_lockfile_simple(const char* name, gen_lock** lock, int32_t wait_seconds,
                         int32_t stale_seconds) {
  unsigned char ignored = 0;
  return gen_lockfile(name, lock, wait_seconds, stale_seconds, &ignored);
}

namespace gen_lockfile_detail {

const char* held_lock_name(const gen_lock* lock) { return reinterpret_cast<const char*>(lock + 1); }
}  // namespace gen_lockfile_detail

bool gen_unlockfile(gen_lock* lock) {
  if (lock == nullptr) return false;
  bool released = false;
  if (lock->handle != -1) {
    // A copy of this process made by fork shares the open lock file; only the process that
    // took the lock deletes it.
    bool remove = lock->holder_pid == gen_getpid();
    released = plat::release_lock_file(gen_lockfile_detail::held_lock_name(lock),
                                       static_cast<int>(lock->handle), remove) == 0;
  }
  forget(lock);
  gen_free_hook(lock);
  skeld_log_text(channel, released ? "unlocked" : "failed to unlock");
  return released;
}

void gen_unlock_all_file_locks() {
  skeld_log_text(channel, "gen_unlock_all_file_locks: called");
  HeldNode* node = held_locks;
  held_locks = nullptr;
  gen_free_hook = gen_noop_free;
  while (node != nullptr) {
    HeldNode* next = node->next;
    gen_unlockfile(node->lock);
    gen_free_hook(node);
    node = next;
  }
  skeld_log_text(channel, "gen_unlock_all_file_locks: returning");
}
