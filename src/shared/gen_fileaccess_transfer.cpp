// Reads and writes of streams that report their failures, copies of whole files and views
// of files mapped into memory.
#include <cerrno>

#include "gen_fileaccess.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"

namespace {

// fread and fwrite compute size * count in a size_t; a product that does not fit would
// move fewer bytes than the caller's count says.
bool transfer_fits(uint64_t size, uint64_t count, FILE* stream) {
  if (stream == nullptr) {
    errno = EBADF;
    return false;
  }
  if (size != 0 && count > UINT64_MAX / size) {
    errno = EOVERFLOW;
    return false;
  }
  return true;
}

void report(const char* name, const char* named_format, const char* unnamed_format) {
  if (name != nullptr) {
    gen_error_perror(named_format, name);
  } else {
    gen_error_perror("%s", unnamed_format);
  }
}

// Taken from the system the first time a view is mapped.
constinit uint64_t granularity = 0;

uint64_t allocation_granularity() {
  if (granularity == 0) granularity = plat::allocation_granularity;
  return granularity;
}

}  // namespace

int64_t gen_safe_fread64(const char* name, void* buffer, uint64_t size, uint64_t count,
                         FILE* stream) {
  if (buffer == nullptr) {
    gen_error("internal: null buffer passed to gen_safe_fread64");
    return -1;
  }
  uint64_t got = transfer_fits(size, count, stream) ? std::fread(buffer, size, count, stream) : 0;
  if (got == 0) report(name, "Error reading from '%s'", "Error reading from file");
  return static_cast<int64_t>(got);
}

int64_t gen_safe_fwrite64(const char* name, const void* data, uint64_t size, uint64_t count,
                          FILE* stream) {
  if (data == nullptr && count != 0) errno = EINVAL;
  bool fits = (data != nullptr || count == 0) && transfer_fits(size, count, stream);
  uint64_t written = fits ? std::fwrite(data, size, count, stream) : 0;
  if (written != count) report(name, "Error writing to '%s'", "Error writing to file");
  return static_cast<int64_t>(written);
}

// The copy of the directory services does exactly this: one place for both.
int gen_copyfile(const char* source, const char* destination) {
  return gen_copyfile_mode(source, destination);
}


void* gen_mapview(int64_t handle, uint64_t length, uint64_t offset, int read_only,
                  int copy_on_write, gen_mapping** record) {
  if (record == nullptr) return nullptr;
  *record = nullptr;
  uint64_t delta = offset % allocation_granularity();
  if (handle < 0 || handle > INT32_MAX) return nullptr;
  // A length that cannot be widened by delta cannot be mapped.
  if (length > UINT64_MAX - delta) {
    errno = EOVERFLOW;
    return nullptr;
  }
  uint64_t view_length = length == 0 ? 0 : length + delta;
  void* base = nullptr;
  uint64_t mapped = 0;
  int err = plat::map_view(static_cast<int>(handle), offset - delta, view_length, read_only != 0,
                           copy_on_write != 0, base, mapped);
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  auto* view = static_cast<gen_mapping*>(gen_calloc_hook(1, sizeof(gen_mapping)));
  view->length = mapped;
  view->base = base;
  *record = view;
  return static_cast<char*>(base) + delta;
}

void* gen_mapfile(const char* name, uint64_t length, uint64_t offset, int read_only,
                  int copy_on_write, gen_mapping** record) {
  if (record == nullptr) return nullptr;
  *record = nullptr;
  int fd = gen_open(name, read_only ? GEN_O_RDONLY : GEN_O_RDWR, 0);
  if (fd < 0) return nullptr;
  void* first = gen_mapview(fd, length, offset, read_only, copy_on_write, record);
  int saved_errno = errno;
  plat::close(fd);
  errno = saved_errno;
  return first;
}

int gen_unmapfile(gen_mapping* record) {
  if (record == nullptr) return -1;
  int err = plat::unmap_view(record->base, record->length);
  gen_free_hook(record);
  if (err == 0) return 0;
  errno = err;
  return -1;
}
