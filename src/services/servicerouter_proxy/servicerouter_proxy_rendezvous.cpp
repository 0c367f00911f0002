// Rendezvous files: their names, the client's lock, read and removal, and the router's
// writer. The variant argument of the zone naming is kept for its callers; both variants
// name the same file, so every operation works on one file and one lock.
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/plat_owner.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libvp.h"

namespace {

constexpr int32_t kClientLockWaitSeconds = 20;
constexpr int32_t kStaleLockSeconds = 60;
constexpr const char* kReaderName = "Service Router";
constexpr char kLockSuffix[] = ".lock";

// Both separators, since a backslash becomes one on its way to the system, and control
// characters, which name no file a user would recognise.
bool zone_char_refused(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
}

// False, reported, for a zone name that is refused; no zone is accepted.
bool zone_accepted(const char* zone) {
  if (zone == nullptr || sr_valid_zone_name(zone)) return true;
  gen_error("Refusing service router zone name \"%s\".\n", zone);
  return false;
}

// The zone's rendezvous file (new), or null for a zone name that is refused.
char* zone_file(const char* zone, const char* program_name, const char* dir) {
  if (!zone_accepted(zone)) return nullptr;
  char* part = zoneNameToFileName(zone, program_name, dir, true);
  char* file = routerFileName(part);
  gen_free_hook(part);
  return file;
}

// Opens the rendezvous file for the reader only when it is this user's private file.
FILE* open_rendezvous(void*, const char* path, const char*) {
  FILE* stream = nullptr;
  const int err = plat::open_private_for_reading(path, stream);
  if (err != 0 && err != ENOENT) {
    gen_warning("Ignoring service router file %s: %s.\n", path, std::strerror(err));
  }
  return stream;
}

bool recorded_process_trusted(int32_t pid) {
  if (pid <= 0 || !gen_process_alive(pid)) return false;
  int32_t uid = -1;
  return plat::process_user_id(pid, uid) == 0 && uid == plat::current_user_id();
}

bool read_record(const char* file, int* port, int* pid) {
  attr_file_hooks hooks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, open_rendezvous,
                        nullptr);
  attr_file reader(kReaderName, &hooks, false);
  if (!reader.read(file)) return false;
  const int32_t recorded_port = reader.getRequiredInt32("Port", -1);
  const int32_t recorded_pid = reader.getRequiredInt32("Pid", -1);
  if (recorded_port <= 0 || recorded_port > 0xFFFF) return false;
  if (!recorded_process_trusted(recorded_pid)) return false;
  *port = recorded_port;
  *pid = recorded_pid;
  return true;
}

// Writes the record to a private temporary file beside file and renames it into place, so
// that a reader sees the old file or the whole new one, never one another user made.
bool write_private(attr_file& record, const char* file) {
  char* temp = gen_mprintf("%s.%d.tmp", file, static_cast<int>(gen_getpid()));
  FILE* stream = nullptr;
  int err = plat::create_private_for_writing(temp, stream);
  if (err == EEXIST) {
    V_unlink(temp);
    err = plat::create_private_for_writing(temp, stream);
  }
  bool ok = err == 0;
  if (ok) {
    ok = record.writeTo(stream);
    ok = std::fclose(stream) == 0 && ok;
    ok = ok && gen_rename(temp, file) == 0;
    if (!ok) V_unlink(temp);
  }
  if (!ok) gen_error("failed when writing %s\n", file);
  gen_free_hook(temp);
  return ok;
}

}  // namespace

char* routerTempDir() { return gen_strdup(gen_tmpdir_hook(nullptr)); }

char* routerFileName(const char* zonePart) {
  char* dir = routerTempDir();
  char* file = gen_joinpath(dir, "svc");
  gen_free_hook(dir);
  if (zonePart == nullptr || *zonePart == '\0') return file;
  return gen_strjoin3_free(file, "_", zonePart);
}

char* zoneNameToFileName(const char* zone, const char*, const char*, bool) {
  if (zone == nullptr) {
    gen_error("Non-IDE app attemp to call zoneNameToFileName");
    return nullptr;
  }
  return gen_strdup(zone);
}

bool sr_valid_zone_name(const char* zone) {
  if (zone == nullptr) return false;
  if (std::strcmp(zone, ".") == 0 || std::strcmp(zone, "..") == 0) return false;
  for (const char* p = zone; *p != '\0'; ++p) {
    if (zone_char_refused(*p)) return false;
  }
  // Such a zone's file would be a lock file: its own, and that of the zone before the dot.
  const size_t length = std::strlen(zone);
  const size_t suffix = sizeof kLockSuffix - 1;
  return length < suffix || std::strcmp(zone + length - suffix, kLockSuffix) != 0;
}

char* routerLockFileName(const char* rendezvousFile) { return gen_replaceext(rendezvousFile, "lock"); }

bool lockRouterFiles(RouterFilesLock* lock, const char* zone, const char* program_name,
                     const char* dir) {
  char* file = zone_file(zone, program_name, dir);
  if (file == nullptr) return false;
  lock->locked1 = gen_lockfile_simple(file, &lock->lock1, kClientLockWaitSeconds, kStaleLockSeconds);
  gen_free_hook(file);
  return lock->locked1;
}

bool unlockRouterFiles(RouterFilesLock* lock) {
  if (!lock->locked1) return true;
  const bool released = gen_unlockfile(lock->lock1);
  lock->locked1 = false;
  lock->lock1 = nullptr;
  return released;
}

bool readRouterRecord(const char* zone, const char* program_name, const char* dir, int* port,
                      int* pid) {
  char* file = zone_file(zone, program_name, dir);
  const bool live = file != nullptr && read_record(file, port, pid);
  gen_free_hook(file);
  return live;
}

int readRouterPort(const char* zone, const char* program_name, const char* dir) {
  int port = 0;
  int pid = 0;
  return readRouterRecord(zone, program_name, dir, &port, &pid) ? port : 0;
}

void removeRouterFiles(const char* zone, const char* program_name, const char* dir) {
  char* file = zone_file(zone, program_name, dir);
  if (file != nullptr) V_unlink(file);
  gen_free_hook(file);
}

RouterPortFile::RouterPortFile(int port, const char* zone, const char* program_name,
                               const char* dir) {
  if (!zone_accepted(zone)) return;
  name1 = zoneNameToFileName(zone, program_name, dir, true);
  _file = routerFileName(name1);
  char* temp_dir = routerTempDir();
  gen_mkdir_parents(temp_dir, 0750);
  gen_free_hook(temp_dir);
  attr_file record(kReaderName, nullptr, false);
  record.addInt32("Port", port);
  record.addInt32("Pid", gen_getpid());
  _written = write_private(record, _file);
}

RouterPortFile::~RouterPortFile() {
  gen_free_hook(name1);
  gen_free_hook(_file);
}

bool RouterPortFile::lock(bool* hard_failure) {
  if (hard_failure != nullptr) *hard_failure = false;
  if (lock_count++ > 0) return true;
  unsigned char hard = 0;
  const bool locked = _file != nullptr && gen_lockfile(_file, &lock1, 0, kStaleLockSeconds, &hard);
  if (hard_failure != nullptr) *hard_failure = hard != 0;
  if (locked) return true;
  lock_count = 0;
  lock1 = nullptr;
  return false;
}

bool RouterPortFile::unlock() {
  if (lock_count <= 0) return true;
  if (--lock_count > 0) return true;
  const bool released = lock1 == nullptr || gen_unlockfile(lock1);
  lock1 = nullptr;
  return released;
}

void RouterPortFile::remove() {
  if (_file != nullptr) V_unlink(_file);
}
