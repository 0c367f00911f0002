// Rendezvous files: the file in the temporary directory through which the processes of one
// user find a running service router (its port and process id, an attribute file), the lock
// file beside it that serialises finding, replacing and removing it, and the router's side
// that writes it. A zone gives each zone a file of its own.
//
// The temporary directory may be shared with other users, so the file is trusted only when
// it is a regular file of this user that no one else may write, and the process it names
// only when it is alive and runs as this user. The router writes it through a private
// temporary file renamed into place.
#pragma once

#include <cstdint>

#include "shared/gen_lockfile.h"

/// The client's hold on the lock file.
struct RouterFilesLock {
  bool locked1 = false;
  gen_lock* lock1 = nullptr;
};

/// A new copy of the temporary directory (TMP, then TEMP, ...).
char* routerTempDir();
/// The rendezvous file for a zone part (new): the temporary directory joined with "svc",
/// or with "svc_" and the zone part when it is not null or empty.
char* routerFileName(const char* zonePart);
/// A copy of the zone; null for a null zone (reported), or for a zone that is not a valid
/// zone name (reported too).
char* zoneNameToFileName(const char* zone, const char* program_name, const char* dir,
                         bool variant);
/// True when zone holds no path separator ('/' or '\\') and no control character, is neither
/// "." nor ".." and does not end in ".lock": a name that stays inside the temporary
/// directory and names no lock file. The empty zone is the file without a zone.
bool sr_valid_zone_name(const char* zone);
/// The lock file of a rendezvous file (new): its name with ".lock" as its extension.
char* routerLockFileName(const char* rendezvousFile);

/// True when the zone's lock was taken within 20 seconds (a lock older than 60 seconds is
/// broken); false for a bad zone name.
bool lockRouterFiles(RouterFilesLock* lock, const char* zone, const char* program_name,
                     const char* dir);
/// True when every lock held was given back; each is given back only once.
bool unlockRouterFiles(RouterFilesLock* lock);
/// True when the zone's file names a live router of this user (as readRouterPort trusts
/// it), with its port and process id.
bool readRouterRecord(const char* zone, const char* program_name, const char* dir, int* port,
                      int* pid);
/// The port of the zone's live router, or 0: no file, a file that is not this user's own
/// regular file or that others may write, a missing or bad "Port" or "Pid", or a recorded
/// process that is not alive or not this user's.
int readRouterPort(const char* zone, const char* program_name, const char* dir);
/// Deletes the zone's rendezvous file; failures are ignored.
void removeRouterFiles(const char* zone, const char* program_name, const char* dir);

/// The router's side: records the port and this process's id in the zone's rendezvous file.
class RouterPortFile {
 public:
  /// Creates the temporary directory when needed and writes the file (through a temporary
  /// file of mode 0600 renamed into place); a failure is reported, see written().
  RouterPortFile(int port, const char* zone, const char* program_name, const char* dir);
  /// Neither unlocks nor removes the files.
  ~RouterPortFile();
  RouterPortFile(const RouterPortFile&) = delete;
  RouterPortFile& operator=(const RouterPortFile&) = delete;

  /// True when the lock is held afterwards (re-entrant: counted); a failed first lock sets
  /// *hard_failure when it was not mere contention.
  bool lock(bool* hard_failure);
  /// True unless giving the lock back failed; the last unlock gives it back.
  bool unlock();
  /// Deletes the rendezvous file.
  void remove();
  /// True when the file was written.
  bool written() const { return _written; }
  /// The rendezvous file's name, or null for a bad zone.
  const char* fileName() const { return _file; }

 private:
  gen_lock* lock1 = nullptr;
  int lock_count = 0;
  char* name1 = nullptr;
  char* _file = nullptr;
  bool _written = false;
};
