// What the lock-file sources share; not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gen_lockfile.h"

namespace gen_lockfile_detail {

/// The trace-log channel of every lock-file operation.
inline constexpr const char* channel = "gen_lockfile";
/// Longest identity text a record may carry and still be taken for one of ours.
inline constexpr size_t max_identity_bytes = 256;

/// The identity text of this machine and pid namespace (owned by the library).
const char* lock_identity();
/// A new lock file name for name: its extension replaced by "lock", a trailing '/', '\\'
/// or ':' of name turned into '_'.
char* lock_file_name(const char* name);
/// The number of bytes of the record for pid and identity written to out (capacity bytes),
/// or 0 when it does not fit.
size_t encode_record(uint32_t pid, const char* identity, char* out, size_t capacity);

/// The name of a held lock.
const char* held_lock_name(const gen_lock* lock);

/// 0, or the errno value of a deletion that a stale lock needed and that failed. A sub-lock
/// taken while a dead holder's lock file is replaced is stored in *sub_lock for the caller
/// to release after its creation attempt.
int remove_stale_lock(const char* lock_name, int32_t stale_seconds, const char* identity,
                      gen_lock** sub_lock);

}  // namespace gen_lockfile_detail
