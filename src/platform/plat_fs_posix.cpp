// POSIX back end of the file-system services: stat, open, stdio streams, mmap, directory
// listings, statvfs and the user, host and system names.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/plat_fs.h"
#include "platform/plat_path.h"

namespace plat {
namespace {

// Converts path and runs op on the native name; errno of op, or native_path's error.
template <class Op>
int with_native(const char* path, Op op) {
  // op must return 0 on success and otherwise leave its error in errno, which is read straight
  // after the call. The pointer that op gets is valid only until this function returns.
  std::string native;
  if (int err = native_path(path, native); err != 0) return err;
  return op(native.c_str()) == 0 ? 0 : errno;
}

void fill_status(const struct stat& st, FileStatus& out) {
  out.device = st.st_dev;
  // The mode word is copied unchanged, so file_attributes relies on the mode_ constants having the
  // same values as the system's type bits.
  out.mode = st.st_mode;
  out.links = static_cast<int32_t>(st.st_nlink);
  out.user_id = static_cast<int32_t>(st.st_uid);
  out.group_id = static_cast<int32_t>(st.st_gid);
  out.special_device = st.st_rdev;
  out.size = static_cast<uint64_t>(st.st_size);
  out.access_time = st.st_atim.tv_sec;
  out.modification_time = st.st_mtim.tv_sec;
  out.change_time = st.st_ctim.tv_sec;
  out.inode = st.st_ino;
}

struct FlagMapping {
  int system;
  int native;
};
constexpr FlagMapping flag_mappings[] = {
    {.system = open_append, .native = O_APPEND},
    {.system = open_create, .native = O_CREAT},
    {.system = open_truncate, .native = O_TRUNC},
    {.system = open_exclusive, .native = O_EXCL},
};
// A new row in the table must also change this count, or the build stops.
static_assert(sizeof(flag_mappings) / sizeof(flag_mappings[0]) == 4);

// The access mode is a two-bit number, not a set of flags, so it is compared as a whole, while the
// other flags are mapped bit by bit. For example, 0x0301 gives O_WRONLY, O_CREAT and O_TRUNC, plus
// the O_CLOEXEC that is added to every result.
int native_flags(int flags) {
  int access = flags & open_access_mask;
  int native = access == open_write_only ? O_WRONLY : access == open_read_write ? O_RDWR : O_RDONLY;
  for (const FlagMapping& m : flag_mappings) {
    if (flags & m.system) native |= m.native;
  }
  // Binary, text and no-inherit have no meaning or are always in force.
  return native | O_CLOEXEC;
}

// A plain read of a FIFO, a terminal or a device could block or never end: the file is
// probed without blocking and kept only when it is a regular file.
int open_regular_for_reading(const char* native, int& fd) {
  do {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so that
    // the type check below gets to run.
    fd = ::open(native, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  int err = ::fstat(fd, &st) != 0  ? errno
            : S_ISDIR(st.st_mode)  ? EISDIR
            : !S_ISREG(st.st_mode) ? EINVAL
                                   : 0;
  // The flag served only the probe; the caller gets a descriptor in ordinary blocking mode.
  if (err == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    // The caller's variable must not keep the number of a closed descriptor, which the system may
    // hand out again.
    fd = -1;
  }
  return err;
}

// Flags that create, truncate or append rule out the probing path, because
// open_regular_for_reading passes none of them on. open_exclusive by itself does not, and is then
// dropped.
bool is_plain_read(int flags) {
  return (flags & open_access_mask) == open_read_only &&
         (flags & (open_create | open_truncate | open_append)) == 0;
}

// fopen modes: the first letter and '+', 'b' and 'x' are kept, 't' and the original
// platform's commit letters are dropped, and 'e' (close-on-exec) is always added.
constexpr const char kept_mode_letters[] = "+bx";

// "rt" becomes "re" and "w+b" becomes "w+be". An empty mode stays empty, without the added letter.
std::string native_mode(const char* mode) {
  std::string out;
  if (*mode == '\0') return out;
  out.push_back(mode[0]);
  for (const char* p = mode + 1; *p; ++p) {
    // The search of out drops repeated letters, so "r+b+" gives "r+be".
    if (std::strchr(kept_mode_letters, *p) != nullptr && out.find(*p) == std::string::npos) {
      out.push_back(*p);
    }
  }
  out.push_back('e');
  return out;
}

bool is_plain_read_mode(const char* mode) {
  return mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
}

}  // namespace

int current_directory(std::string& out) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Assigning from the C string stops at the terminator; the buffer itself is padded with NULs
      // up to its full size.
      out.assign(buffer.c_str());
      return 0;
    }
    int error = errno;
    if (error != ERANGE) return error;
    // Only ERANGE, a buffer too small for the path, leads here; the size goes 256, 512, 1024 and
    // so on until the path fits.
    buffer.resize(buffer.size() * 2);
  }
}

int change_directory(const char* path) {
  return with_native(path, [](const char* n) { return ::chdir(n); });
}

int stat(const char* path, FileStatus& out) {
  out = FileStatus{};
  return with_native(path, [&out](const char* n) {
    struct stat st;
    if (::stat(n, &st) != 0) return -1;
    fill_status(st, out);
    return 0;
  });
}

int fstat(int fd, FileStatus& out) {
  out = FileStatus{};
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  fill_status(st, out);
  return 0;
}

int is_symbolic_link(const char* path, bool& is_link) {
  is_link = false;
  return with_native(path, [&is_link](const char* n) {
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as a link
    // instead of failing.
    if (::lstat(n, &st) != 0) return -1;
    is_link = S_ISLNK(st.st_mode);
    return 0;
  });
}

int check_access(const char* path, int mode) {
  // The access_ values 0, 1, 2 and 4 are those of F_OK, X_OK, W_OK and R_OK, so mode needs no
  // translation.
  return with_native(path, [mode](const char* n) { return ::access(n, mode); });
}

// A directory with mode 0555 gives 0x11, a regular file with 0444 gives 0x01 and one with 0644
// gives 0x80. The normal attribute is set only when no other is.
int file_attributes(const char* path, uint32_t& out) {
  out = 0;
  FileStatus st;
  // Inside this namespace the unqualified name is the layer's own stat, which converts the path;
  // the system's calls are written with a leading ::.
  if (int err = stat(path, st); err != 0) return err;
  if ((st.mode & mode_type_mask) == mode_directory) out |= attribute_directory;
  if ((st.mode & S_IWUSR) == 0) out |= attribute_read_only;
  if (out == 0) out = attribute_normal;
  return 0;
}

int open(const char* path, int flags, int permission, int& fd) {
  fd = -1;
  std::string native;
  if (int err = native_path(path, native); err != 0) return err;
  if (is_plain_read(flags)) return open_regular_for_reading(native.c_str(), fd);
  fd = ::open(native.c_str(), native_flags(flags), permission);
  return fd < 0 ? errno : 0;
}

int close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int seek(int fd, int64_t offset, int origin, int64_t& position) {
  position = ::lseek(fd, offset, origin);
  return position < 0 ? errno : 0;
}

int truncate_descriptor(int fd, int64_t size) { return ::ftruncate(fd, size) == 0 ? 0 : errno; }

int sync_descriptor(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int set_inherit(int fd, bool inherit) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return errno;
  // Only the close-on-exec bit changes; other descriptor flags are written back as they were read.
  flags = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  return ::fcntl(fd, F_SETFD, flags) == 0 ? 0 : errno;
}

int open_stream(const char* path, const char* mode, FILE*& out) {
  out = nullptr;
  std::string native;
  if (int err = native_path(path, native); err != 0) return err;
  std::string fmode = native_mode(mode);
  if (!is_plain_read_mode(mode)) {
    out = ::fopen(native.c_str(), fmode.c_str());
    return out == nullptr ? errno : 0;
  }
  int fd;
  if (int err = open_regular_for_reading(native.c_str(), fd); err != 0) return err;
  out = ::fdopen(fd, fmode.c_str());
  if (out != nullptr) return 0;
  // fdopen takes over the descriptor only on success, so it is closed here. The error is saved
  // first because close may overwrite errno.
  int err = errno;
  ::close(fd);
  return err;
}

int reopen_stream(const char* path, const char* mode, FILE* stream, FILE*& out) {
  out = nullptr;
  std::string native;
  int err = native_path(path, native);
  if (err == 0 && is_plain_read_mode(mode)) {
    struct stat st;
    // The type is checked by name, without opening, so a FIFO cannot block here. When stat itself
    // fails, freopen goes ahead and reports the error.
    if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
  }
  if (err != 0) {
    // freopen closes the stream whatever happens; a refused name does the same.
    ::fclose(stream);
    return err;
  }
  out = ::freopen(native.c_str(), native_mode(mode).c_str(), stream);
  return out == nullptr ? errno : 0;
}

int stream_descriptor(FILE* stream) { return ::fileno(stream); }

int stream_seek(FILE* stream, int64_t offset, int origin) {
  return ::fseeko(stream, offset, origin) == 0 ? 0 : errno;
}

int stream_tell(FILE* stream, int64_t& position) {
  position = ::ftello(stream);
  return position < 0 ? errno : 0;
}

// Settles the length, checks the range, grows the file if needed and only then maps it. base and
// mapped_length are set only on success; on failure they stay null and 0.
int map_view(int fd, uint64_t offset, uint64_t length, bool read_only, bool copy_on_write,
             void*& base, uint64_t& mapped_length) {
  base = nullptr;
  mapped_length = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset % allocation_granularity != 0) return EINVAL;
  // Length 0 means the rest of the file: with a size of 100000 and an offset of 65536 the view has
  // 34464 bytes. At or past the end nothing is left to map, so an empty file gives EINVAL.
  if (length == 0) {
    if (offset >= size) return EINVAL;
    length = size - offset;
  }
  // The first test keeps offset + length from wrapping around, so the second can add them; the
  // second keeps the sum within the signed 64-bit range of file offsets.
  if (length > UINT64_MAX - offset || offset + length > static_cast<uint64_t>(INT64_MAX)) {
    return EOVERFLOW;
  }
  // Pages past the end of a file fault when touched; a writable mapping grows the file as
  // the original platform's mapping objects do, a read-only one is refused.
  if (offset + length > size) {
    if (read_only) return EINVAL;
    if (::ftruncate(fd, static_cast<off_t>(offset + length)) != 0) return errno;
  }
  // copy_on_write outranks read_only here: such a view is writable, and MAP_PRIVATE keeps its
  // changes out of the file.
  int prot = PROT_READ | (read_only && !copy_on_write ? 0 : PROT_WRITE);
  int flags = copy_on_write ? MAP_PRIVATE : MAP_SHARED;
  void* view = ::mmap(nullptr, length, prot, flags, fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) return errno;
  base = view;
  // unmap_view needs this length, and a caller that passed 0 can learn it only from here.
  mapped_length = length;
  return 0;
}

int unmap_view(void* base, uint64_t length) { return ::munmap(base, length) == 0 ? 0 : errno; }

int unlink(const char* path) {
  return with_native(path, [](const char* n) { return ::unlink(n); });
}

int make_directory(const char* path, int permission) {
  return with_native(path, [permission](const char* n) { return ::mkdir(n, permission); });
}

int remove_directory(const char* path) {
  return with_native(path, [](const char* n) { return ::rmdir(n); });
}

int rename(const char* from, const char* to) {
  std::string native_to;
  // with_native converts a single path, so the target is converted beforehand; if both names are
  // bad, the error of to is the one returned.
  if (int err = native_path(to, native_to); err != 0) return err;
  return with_native(from, [&native_to](const char* n) { return ::rename(n, native_to.c_str()); });
}

int set_permissions(const char* path, uint32_t permission) {
  // The mask drops file-type bits that a caller may pass along with the permissions. 0222 becomes
  // 0622, since the owner's read bit is always added.
  mode_t mode = static_cast<mode_t>(permission & 07777) | S_IRUSR;
  return with_native(path, [mode](const char* n) { return ::chmod(n, mode); });
}

int set_times(const char* path, int64_t access_time, int64_t modification_time, bool now) {
  struct timespec times[2] = {{.tv_sec = access_time, .tv_nsec = 0},
                              {.tv_sec = modification_time, .tv_nsec = 0}};
  return with_native(path, [&times, now](const char* n) {
    // A null times pointer makes utimensat set both times to the current time, and the two given
    // values are then ignored.
    return ::utimensat(AT_FDCWD, n, now ? nullptr : times, 0);
  });
}

int disk_free(const char* path, uint64_t& out) {
  out = 0;
  return with_native(path, [&out](const char* n) {
    struct statvfs vfs;
    if (::statvfs(n, &vfs) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; 1000 blocks of
    // 4096 bytes give 4096000. The cast makes the product 64 bits wide.
    out = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return 0;
  });
}

int volume_file_system(const char*, std::string& out) {
  out.clear();
  return ENOTSUP;
}

// open_directory allocates this and close_directory frees it together with the DIR. dots_given
// runs from 0 to 2 and counts the dot entries already returned.
struct Directory {
  DIR* dir;
  int dots_given;
};

int open_directory(const char* path, Directory*& out) {
  out = nullptr;
  std::string native;
  if (int err = native_path(path, native); err != 0) return err;
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return errno;
  out = new Directory{.dir = dir, .dots_given = 0};
  return 0;
}

namespace {

// The type in the entry settles most cases without a further system call. Links, and entries whose
// file system reports no type, are looked up relative to the open directory; a link with no target
// fails that lookup and counts as no directory.
bool entry_is_directory(DIR* dir, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  // A link to a directory lists as a directory, as the original platform reports it.
  struct stat st;
  return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot_name(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void set_entry(DirEntry& out, const char* name, bool is_directory) {
  std::strncpy(out.name, name, sizeof(out.name) - 1);
  // strncpy writes no terminator when the name fills the space, so one is set here; longer names
  // are cut to 255 bytes.
  out.name[sizeof(out.name) - 1] = '\0';
  out.is_directory = is_directory;
}

}  // namespace

// "." and ".." come first, as the original platform lists them, whatever order the file
// system keeps.
int read_directory(Directory* directory, DirEntry& out) {
  if (directory->dots_given < 2) {
    set_entry(out, directory->dots_given == 0 ? "." : "..", true);
    ++directory->dots_given;
    return 0;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so a
    // value left from an earlier call must be cleared.
    errno = 0;
    const struct dirent* entry = ::readdir(directory->dir);
    if (entry == nullptr) return errno != 0 ? errno : ENOENT;
    // These two were already returned from dots_given, so the file system's own entries for them
    // would be duplicates.
    if (is_dot_name(entry->d_name)) continue;
    set_entry(out, entry->d_name, entry_is_directory(directory->dir, entry));
    return 0;
  }
}

void close_directory(Directory* directory) {
  if (directory == nullptr) return;
  ::closedir(directory->dir);
  delete directory;
}

int user_name(std::string& out) {
  out.clear();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggested size; the buffer then starts at 1024 bytes.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles while it is too small, until it has reached 1 MiB; after that ERANGE goes
    // back to the caller.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0) return err;
    // A user ID without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
    if (found == nullptr) return ENOENT;
    // pw_name points into buffer, so the name is copied before the buffer is released.
    out = found->pw_name;
    return 0;
  }
}

int host_name(std::string& out) {
  char buffer[256];
  if (::gethostname(buffer, sizeof(buffer)) != 0) return errno;
  // gethostname may leave a cut-off name without a terminator.
  buffer[sizeof(buffer) - 1] = '\0';
  out = buffer;
  return 0;
}

int canonical_host_name(const char* host, std::string& out) {
  struct addrinfo hints {};
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* info = nullptr;
  // getaddrinfo returns codes of its own rather than errno values, so every failure is reported as
  // ENOENT.
  if (::getaddrinfo(host, nullptr, &hints, &info) != 0) return ENOENT;
  int err = info->ai_canonname != nullptr ? 0 : ENOENT;
  // The name belongs to the result list and must be copied before freeaddrinfo releases it.
  if (err == 0) out = info->ai_canonname;
  ::freeaddrinfo(info);
  return err;
}

int os_name(std::string& name, std::string& release) {
  struct utsname un;
  if (::uname(&un) != 0) return errno;
  name = un.sysname;
  release = un.release;
  return 0;
}

int stream_on_descriptor(int fd, const char* mode, FILE*& out) {
  out = ::fdopen(fd, native_mode(mode).c_str());
  return out == nullptr ? errno : 0;
}

}  // namespace plat
