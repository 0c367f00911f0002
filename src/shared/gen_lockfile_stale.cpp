// Judging a lock file that exists: a lock whose holder ended on this machine is replaced at
// once, any other unheld lock file only once it is older than the stale limit.
#include <cerrno>

#include "gen_fileaccess.h"
#include "gen_lockfile_internal.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_fs.h"
#include "platform/plat_lock.h"

namespace gen_lockfile_detail {
namespace {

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
