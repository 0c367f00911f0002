// Reads and writes of streams that report their failures, and copies of whole files.
#include <cerrno>

#include "gen_fileaccess.h"
#include "genout.h"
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
  bool fits = transfer_fits(size, count, stream) && (data != nullptr || count == 0);
  uint64_t written = fits ? std::fwrite(data, size, count, stream) : 0;
  if (written != count) report(name, "Error writing to '%s'", "Error writing to file");
  return static_cast<int64_t>(written);
}

// The copy of the directory services does exactly this: one place for both.
int gen_copyfile(const char* source, const char* destination) {
  return gen_copyfile_mode(source, destination);
}
