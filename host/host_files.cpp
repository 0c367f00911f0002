#include "host/host_files.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "host/host_files_testing.h"
#include "host/target/sim_text.h"
#include "platform/plat_fs.h"
#include "platform/plat_io.h"

namespace flashhost {

namespace {

int injected_write_error = 0;

// Closes the descriptor it holds when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() {
    if (fd >= 0) plat::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  /// Closes now; the close's errno, which a writer must check.
  int close() {
    const int err = plat::close(fd);
    fd = -1;
    return err;
  }
  int fd = -1;
};

std::string failure(const std::string& path, const std::string& doing, int err) {
  return sim::format("%s: cannot %s (%s)", path.c_str(), doing.c_str(), std::strerror(err));
}

// plat::open refuses directories and special files for reading with these two.
std::string read_failure(const std::string& path, int err) {
  if (err == EISDIR || err == EINVAL) return sim::format("%s: not a regular file", path.c_str());
  return failure(path, "read the file", err);
}

// Up to limit + 1 bytes, so that a file that grew past the limit after its size was taken
// is still caught.
int read_all(int fd, std::uint64_t limit, std::string& text) {
  char buffer[65536];
  while (text.size() <= limit) {
    const std::int64_t n = plat::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return 0;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (injected_write_error != 0) return injected_write_error;
    const std::int64_t n = plat::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_and_sync(const std::string& temporary, std::string_view bytes, int permission) {
  Descriptor out;
  const int flags = plat::open_write_only | plat::open_create | plat::open_exclusive | plat::open_binary;
  if (int err = plat::open(temporary.c_str(), flags, permission, out.fd); err != 0) return err;
  if (int err = write_all(out.fd, bytes); err != 0) return err;
  if (int err = plat::sync_descriptor(out.fd); err != 0) return err;
  return out.close();
}

}  // namespace

std::string read_regular_file(const std::string& path, std::uint64_t limit, const char* what, std::string& text) {
  text.clear();
  Descriptor in;
  if (int err = plat::open(path.c_str(), plat::open_read_only | plat::open_binary, 0, in.fd); err != 0) {
    return read_failure(path, err);
  }
  plat::FileStatus status;
  if (int err = plat::fstat(in.fd, status); err != 0) return read_failure(path, err);
  const auto too_large = [&] {
    return sim::format("%s: larger than the %llu bytes %s can have", path.c_str(),
                       static_cast<unsigned long long>(limit), what);
  };
  if (status.size > limit) return too_large();
  text.reserve(static_cast<std::size_t>(status.size));
  if (int err = read_all(in.fd, limit, text); err != 0) return read_failure(path, err);
  if (text.size() > limit) return too_large();
  return {};
}

std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  plat::FileStatus status;
  const bool exists = plat::stat(path.c_str(), status) == 0;
  if (exists && (status.mode & plat::mode_type_mask) != plat::mode_regular) {
    return sim::format("%s: not a regular file, not replaced", path.c_str());
  }
  // As a write in place would: a file the user may not write is not replaced.
  if (exists && plat::check_access(path.c_str(), plat::access_write) != 0) {
    return failure(path, "write the file", EACCES);
  }
  // A replaced file keeps its permissions; a new one gets what the umask leaves.
  const int permission = exists ? static_cast<int>(status.mode & 07777) : 0666;
  const std::string temporary = sim::format("%s.tmp-%08x", path.c_str(), std::random_device{}());
  if (int err = write_and_sync(temporary, bytes, permission); err != 0) {
    plat::unlink(temporary.c_str());
    return failure(path, "write the file", err);
  }
  if (int err = plat::rename(temporary.c_str(), path.c_str()); err != 0) {
    plat::unlink(temporary.c_str());
    return failure(path, "replace the file", err);
  }
  return {};
}

namespace testing {

void fail_file_writes(int error) { injected_write_error = error; }

}  // namespace testing

}  // namespace flashhost
