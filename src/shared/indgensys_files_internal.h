// Helpers that the file primitives, the directories and the viewpath layer share; not part
// of the library's interface.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "indgen.h"
#include "indgensys.h"

namespace indgensys_files {

/// Some file systems fail a transfer with EINVAL now and then; it is tried this many more
/// times.
inline constexpr int einval_retries = 10;

/// gen_read, tried again while it fails with EINVAL.
inline int64_t read_retrying(int fd, void* buffer, uint64_t count) {
  int64_t got = gen_read(fd, buffer, count);
  for (int retry = 0; got < 0 && errno == EINVAL && retry < einval_retries; ++retry) {
    got = gen_read(fd, buffer, count);
  }
  return got;
}

/// gen_write, tried again while it fails with EINVAL; true when all count bytes went out.
inline bool write_retrying(int fd, const void* data, uint64_t count) {
  int64_t put = gen_write(fd, data, count);
  for (int retry = 0; put < 0 && errno == EINVAL && retry < einval_retries; ++retry) {
    put = gen_write(fd, data, count);
  }
  return put >= 0 && static_cast<uint64_t>(put) == count;
}

/// path as a directory is tested and created: a root form of 2 or more characters gets a
/// separator, any other path of 2 or more loses one trailing separator.
inline std::string directory_form(const char* path) {
  std::string adjusted = path;
  if (adjusted.size() < 2) return adjusted;
  bool trailing = gen_ispathsep(adjusted.back()) != 0;
  if (gen_isroot(adjusted.c_str(), static_cast<int32_t>(adjusted.size())) && !trailing) {
    adjusted += '\\';
  } else if (trailing) {
    adjusted.pop_back();
  }
  return adjusted;
}

}  // namespace indgensys_files
