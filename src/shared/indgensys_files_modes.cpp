// Permission bits, sizes, truncation, the identity of a file and free disk space.
#include <cerrno>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_fs.h"

namespace {

// Stands in whenever no usable mode is found, either because the stat fails or because it reports
// mode 0.
constexpr int32_t mode_without_status = 0664;
constexpr size_t first_hash_bytes = 15;

// One shared slot: the next successful gen_file_identity call overwrites it, so an identity that
// must outlive that call has to go through gen_file_identity_copy.
constinit gen_file_id identity{};

// Zero means the stat failed; callers treat it as "no mode known".
int32_t current_mode(const char* path) {
  gen_statbuf st;
  return gen_stat(path, &st) == 0 ? static_cast<int32_t>(st.mode) : 0;
}

// The mode an operation starts from: the caller's, else the file's, else 0664.
int32_t base_mode(const char* path, int32_t base) {
  // A base of 0 counts as not given, so a caller cannot ask to start from an empty mode.
  if (base != 0) return base;
  int32_t mode = current_mode(path);
  return mode != 0 ? mode : mode_without_status;
}

int32_t apply_mode(const char* path, int32_t mode) {
  // The outcome of setting the bits is not passed on. The mode is read again instead, so the
  // caller sees what the file really has, or 0 when it cannot be read.
  if (path != nullptr) plat::set_permissions(path, static_cast<uint32_t>(mode));
  return current_mode(path);
}

}  // namespace

// *mode is filled only when it comes in as 0. The return value stays 0 for a file without status
// even when *mode receives 0664.
int32_t gen_getmode(const char* path, int32_t* mode) {
  int32_t found = current_mode(path);
  if (mode != nullptr && *mode == 0) *mode = found != 0 ? found : mode_without_status;
  return found;
}

// Clears every read bit and keeps write and execute bits: 0664 & 0333 gives 0220.
int32_t gen_make_unreadable(const char* path, int32_t base) {
  return apply_mode(path, base_mode(path, base) & 0333);
}

int32_t gen_make_readonly(const char* path, int32_t base) {
  return apply_mode(path, base_mode(path, base) & 0155);
}

int32_t gen_make_readable(const char* path, int32_t base) {
  return apply_mode(path, base_mode(path, base) | 0440);
}

int32_t gen_make_writable(const char* path, int32_t base) {
  return apply_mode(path, base_mode(path, base) | 0220);
}

int32_t gen_make_readwrite(const char* path, int32_t base) {
  return apply_mode(path, base_mode(path, base) | 0660);
}

int32_t gen_make_writeonly(const char* path, int32_t base) {
  return apply_mode(path, (base_mode(path, base) & 0155) | 0200);
}

int32_t gen_make_executable(const char* path) {
  return apply_mode(path, current_mode(path) | 0110);
}

// Returns the mode of from, not the one that to ends up with. A result of 0 means that from had no
// readable mode and to was left alone.
int32_t gen_copymode(const char* to, const char* from) {
  int32_t mode = current_mode(from);
  if (mode != 0 && to != nullptr) plat::set_permissions(to, static_cast<uint32_t>(mode));
  return mode;
}

int64_t gen_filesize(const char* path) {
  gen_statbuf st;
  if (V_stat(path, &st) != 0) return -1;
  return st.size32;
}

int gen_truncate(const char* path, int32_t size) {
  int fd = gen_open(path, GEN_O_RDWR | GEN_O_BINARY, 0);
  if (fd < 0) return -1;
  int result = gen_ftruncate(fd, size);
  // Closing may change errno, and the caller needs the one from the truncation.
  int saved_errno = errno;
  plat::close(fd);
  errno = saved_errno;
  return result;
}

int gen_ftruncate(int descriptor, int32_t size) {
  // The platform layer returns an error number; it is turned into -1 with errno here. A negative
  // size never reaches it.
  int err = size < 0 ? EINVAL : plat::truncate_descriptor(descriptor, size);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

gen_file_id* gen_file_identity(const char* path) {
  char* full = gen_fullpath(path);
  if (full == nullptr) return nullptr;
  gen_file_id hashes{};
  size_t index = 0;
  // h1 covers just the first 15 bytes, h2 and h3 the whole full path. For "/a" (bytes 47 and 97)
  // h1 is 47 * 47 + 97 = 2306 and h2 is 47 * 53 + 97 = 2588. The text is hashed, not the file, so
  // two links to one file differ.
  for (const char* p = full; *p; ++p, ++index) {
    uint32_t byte = static_cast<unsigned char>(*p);
    if (index < first_hash_bytes) hashes.h1 = hashes.h1 * 47 + byte;
    hashes.h2 = hashes.h2 * 53 + byte;
    hashes.h3 = hashes.h3 * 97 + byte;
  }
  gen_free_hook(full);
  identity = hashes;
  return &identity;
}

gen_file_id* gen_file_identity_wrap(const char* path) { return gen_file_identity(path); }

gen_file_id* gen_file_identity_copy(const gen_file_id* id) {
  return static_cast<gen_file_id*>(gen_memdup(id, sizeof(gen_file_id)));
}

bool gen_file_identity_equal(const gen_file_id* a, const gen_file_id* b) {
  // Null equals nothing here, not even another null.
  return a != nullptr && b != nullptr && a->h1 == b->h1 && a->h2 == b->h2 && a->h3 == b->h3;
}

uint64_t gen_diskfree(const char* path) {
  uint64_t free_bytes = 0;
  // A failed query and a full disk both give 0.
  if (path == nullptr || plat::disk_free(path, free_bytes) != 0) return 0;
  return free_bytes;
}
