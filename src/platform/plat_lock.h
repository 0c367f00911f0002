// Lock files: exclusive creation of a file that already holds its record, advisory holds on
// open lock files, and the texts that tell this machine and pid namespace from others.
// Paths are in the system's form and go through native_path. Functions return 0 or an
// errno value.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

/// The step of create_lock_file that failed.
enum class LockFileStep { none, create, write, link };

/// Creates the lock file path exclusively, holding the size bytes of record from the first
/// moment it exists and already held by this process through fd. EEXIST (at step link)
/// when path exists; on any failure nothing is left behind and fd is -1.
int create_lock_file(const char* path, const void* record, size_t size, int& fd,
                     LockFileStep& failed);

/// Makes the descriptor of an open lock file hold it, without waiting: EWOULDBLOCK when
/// another open description (of any process) holds it.
int hold_lock_file(int fd);

/// Gives back a lock file held through fd: with remove set, deletes path first when it
/// still names the file open on fd; then closes fd. The first error, if any.
int release_lock_file(const char* path, int fd, bool remove);

/// The texts that identify where pids are valid: the machine id (from the machine-id files,
/// else the host name) and the pid namespace; each empty when unknown.
void lock_identity_sources(std::string& machine, std::string& pid_namespace);

}  // namespace plat
