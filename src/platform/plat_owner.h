// Who owns what: this process's user, the user of another process or of a socket's peer,
// and files that only this process's user may have written (opening one for reading refuses
// anything another user could have placed or changed; creating one makes it readable and
// writable by its owner alone). Functions return 0 or an errno value.
#pragma once

#include <cstdint>
#include <cstdio>

namespace plat {

/// The effective user id of this process.
int32_t current_user_id();
/// The user id that owns the running process pid.
int process_user_id(int32_t pid, int32_t& uid);
/// The user id owning the other end of a connected IPv4 TCP socket on this host, and the
/// process holding it (0 when it cannot be seen).
int socket_peer_credentials(int socket, int32_t& pid, int32_t& uid);

/// Opens path for reading when it is a regular file, not a symbolic link, owned by this
/// process's user and not writable by group or others: ELOOP for a link, EINVAL for another
/// kind of file, EPERM for another owner, EACCES for a file that others may write.
int open_private_for_reading(const char* path, FILE*& out);
/// Creates path, which must not exist yet (never through a link), for writing with mode
/// 0600 whatever the process's umask.
int create_private_for_writing(const char* path, FILE*& out);

}  // namespace plat
