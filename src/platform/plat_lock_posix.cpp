// POSIX back end of lock files: link(2) of a written temporary file, flock(2) holds, and
// the machine-id files and the pid namespace link.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/plat_lock.h"
#include "platform/plat_path.h"

namespace plat {
namespace {

constexpr int temp_name_tries = 64;
constexpr const char* machine_id_files[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
static_assert(sizeof(machine_id_files) / sizeof(machine_id_files[0]) == 2);

constinit uint32_t temp_counter = 0;

// The temporary file lives in the lock file's directory, so that link(2) can put it in
// place, under a short name of its own, so that a long lock name still fits.
std::string temp_name(const std::string& native) {
  size_t slash = native.rfind('/');
  std::string name = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  char tail[64];
  std::snprintf(tail, sizeof tail, ".lock-%d-%u.tmp", static_cast<int>(::getpid()),
                ++temp_counter);
  return name + tail;
}

// A new temporary file, created with the permission bits that the umask leaves.
int create_temp(const std::string& native, std::string& temp, int& fd) {
  for (int i = 0; i < temp_name_tries; ++i) {
    temp = temp_name(native);
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int write_all(int fd, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int hold(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Held before its name appears, so that no other process ever sees the lock file unheld.
int prepare_temp(int fd, const void* record, size_t size, LockFileStep& failed) {
  if (int err = hold(fd)) {
    failed = LockFileStep::create;
    return err;
  }
  if (int err = write_all(fd, record, size)) {
    failed = LockFileStep::write;
    return err;
  }
  return 0;
}

bool same_file(int fd, const char* native) {
  struct stat open_file;
  struct stat named;
  if (::fstat(fd, &open_file) != 0 || ::stat(native, &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::string first_line_of(const char* path) {
  std::FILE* in = std::fopen(path, "re");
  if (in == nullptr) return {};
  char line[256] = {};
  bool read = std::fgets(line, sizeof line, in) != nullptr;
  std::fclose(in);
  std::string text = read ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string machine_id() {
  for (const char* path : machine_id_files) {
    std::string id = first_line_of(path);
    if (!id.empty()) return id;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::string pid_namespace() {
  char target[256];
  ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<size_t>(n));
}

}  // namespace

int create_lock_file(const char* path, const void* record, size_t size, int& fd,
                     LockFileStep& failed) {
  fd = -1;
  failed = LockFileStep::create;
  std::string native;
  if (int err = native_path(path, native)) return err;
  std::string temp;
  int temp_fd = -1;
  if (int err = create_temp(native, temp, temp_fd)) return err;
  int err = prepare_temp(temp_fd, record, size, failed);
  if (err == 0 && ::link(temp.c_str(), native.c_str()) != 0) {
    err = errno;
    failed = LockFileStep::link;
  }
  ::unlink(temp.c_str());
  if (err != 0) {
    ::close(temp_fd);
    return err;
  }
  failed = LockFileStep::none;
  fd = temp_fd;
  return 0;
}

int hold_lock_file(int fd) { return hold(fd); }

int release_lock_file(const char* path, int fd, bool remove) {
  int err = 0;
  std::string native;
  // The name is deleted while the hold lasts: a process that judges the file only once it
  // holds it finds the name gone or naming another file.
  if (remove && native_path(path, native) == 0 && same_file(fd, native.c_str()) &&
      ::unlink(native.c_str()) != 0 && errno != ENOENT) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

void lock_identity_sources(std::string& machine, std::string& pid_ns) {
  machine = machine_id();
  pid_ns = pid_namespace();
}

}  // namespace plat
