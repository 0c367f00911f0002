// Lock files: a file named like the guarded one with the extension ".lock" that exists while
// one process holds it. Stale locks of ended holders are broken; every lock still held is
// given back when the process exits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "indgen.h"

/// The fixed head of a lock file's record, in the machine's byte order; identity_length
/// bytes of the lock identity text, its NUL included, follow it.
struct gen_lock_record {
  uint32_t pid;
  uint32_t identity_length;
};
static_assert(offsetof(gen_lock_record, pid) == 0);
static_assert(offsetof(gen_lock_record, identity_length) == 4);
static_assert(sizeof(gen_lock_record) == 8);

/// A held lock, owned by the caller until gen_unlockfile; the lock file's name follows it in
/// the same block.
struct gen_lock {
  /// The open lock file's descriptor; -1 when none.
  int64_t handle;
  /// The process that took the lock; only it deletes the lock file when giving it back.
  int32_t holder_pid;
  uint32_t reserved;
};
static_assert(offsetof(gen_lock, handle) == 0);
static_assert(offsetof(gen_lock, holder_pid) == 8);
static_assert(sizeof(gen_lock) == 16);

/// True when the lock on name was taken, with the new lock in *lock (null on failure).
/// wait: 0 one attempt, a positive count of seconds to keep retrying every 100 ms, a
/// negative value for ever; stale: -1 never judges a lock by its age, else a lock file
/// older than that many seconds is broken. *hard_failure is set to 1 when the lock cannot
/// be taken for another reason than contention.
bool gen_lockfile(const char* name, gen_lock** lock, int32_t wait_seconds, int32_t stale_seconds,
                  unsigned char* hard_failure);
/// gen_lockfile without the hard-failure flag.
bool gen_lockfile_simple(const char* name, gen_lock** lock, int32_t wait_seconds,
                         int32_t stale_seconds);
/// True when the lock's file was given back (deleted and closed); false for null. The lock
/// is released in any case.
bool gen_unlockfile(gen_lock* lock);
/// The at-exit handler: gives back every lock still held, with releases made no-ops for
/// the rest of the process's life.
void gen_unlock_all_file_locks();
/// The release hook that gen_unlock_all_file_locks installs: the no-op of a process that
/// ends, the same one the exit hook installs, so that whatever asks whether the process is
/// ending gets one answer.
inline constexpr gen_free_fn gen_noop_free = gen_exit_free_noop;
