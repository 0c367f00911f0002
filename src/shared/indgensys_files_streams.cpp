// Streams that report their failures in fixed words, some of them fatally.
#include <cerrno>
#include <cstring>

#include "gen_fileaccess.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"

namespace {

// The word for the first letter of mode that decides the direction.
const char* direction_of(const char* mode) {
  // The first of 'w', 'a' and 'r' wins and other letters are skipped, so "rb+" counts as input
  // although it also allows writing.
  for (const char* p = mode; *p; ++p) {
    if (*p == 'w' || *p == 'a') return "output";
    if (*p == 'r') return "input";
  }
  return "input";
}

// Follows the same first-letter rule as direction_of: "ab" appends, "r+" does not.
bool appends(const char* mode) {
  for (const char* p = mode; *p; ++p) {
    if (*p == 'w' || *p == 'r') return false;
    if (*p == 'a') return true;
  }
  return false;
}

void report_failed_read(const char* path) {
  if (path != nullptr) {
    gen_error_perror("Error reading from '%s'", path);
  } else {
    gen_error_perror("Error reading from file");
  }
}

}  // namespace

FILE* gen_safe_fopen(const char* path, const char* description, const char* mode) {
  if (mode == nullptr) mode = "";
  const char* direction = direction_of(mode);
  FILE* stream = nullptr;
  // The C library can open a directory for reading and fail only at the first read, so a directory
  // is turned down here, with EISDIR for the message below.
  if (gen_isdir(path) == 1) {
    errno = EISDIR;
  } else {
    stream = V_fopen(path, mode);
    // C leaves the starting position of an append stream to the implementation; the seek makes a
    // position query before the first write report the end.
    if (stream != nullptr && appends(mode)) gen_fseek64(stream, 0, SEEK_END);
  }
  if (stream != nullptr) return stream;
  if (description != nullptr) {
    gen_fatal_perror(1, "Unable to open %s '%s' for %s", description, path, direction);
  } else {
    gen_fatal_perror(1, "Unable to open %s for %s", path, direction);
  }
  // Reached only if gen_fatal_perror returns, and then the caller gets null.
  return nullptr;
}

int64_t gen_safe_fread(const char* path, void* buffer, uint64_t size, uint64_t count,
                       FILE* stream) {
  if (buffer == nullptr) {
    gen_error("internal: null buffer passed to gen_safe_fread");
    return -1;
  }
  return gen_safe_fread64(path, buffer, size, count, stream);
}

void* gen_safe_fread_alloc(const char* path, FILE* stream, void* buffer, uint64_t size) {
  // A block made here is zeroed and passes to the caller, who has to free it.
  if (buffer == nullptr) buffer = gen_calloc_hook(1, size);
  // Reads one item of size bytes, so a short read counts as a failure. A size of 0 is reported
  // too, because fread then returns 0.
  bool read = stream != nullptr && buffer != nullptr && std::fread(buffer, size, 1, stream) == 1;
  if (!read) {
    if (stream == nullptr) errno = EBADF;
    report_failed_read(path);
  }
  // The buffer is returned even after a failed read, so a non-null result does not prove that the
  // data arrived.
  return buffer;
}

int64_t gen_safe_fwrite(const char* path, const void* data, uint64_t size, uint64_t count,
                        FILE* stream) {
  return gen_safe_fwrite64(path, data, size, count, stream);
}

int gen_safe_fclose(const char* path, const char* description, FILE* stream) {
  // The text is built before the close so that nothing comes between fclose and the report of its
  // errno. With description "log" and path "a.txt" it reads "log 'a.txt'"; without a description
  // it is the bare path.
  char* text = description != nullptr ? gen_strjoin4(description, " '", path, "'")
                                      : gen_strdup(path != nullptr ? path : "(null)");
  // Stays -1 for a null stream; otherwise the result is that of fclose.
  int result = -1;
  if (stream == nullptr) {
    gen_error("Attempt to close NULL file %s", text);
  } else {
    result = std::fclose(stream);
    if (result != 0) gen_error_perror("Error closing %s", text);
  }
  gen_free_hook(text);
  return result;
}

int gen_safe_fseek(const char* path, FILE* stream, int32_t offset, int origin) {
  // A null stream never reaches fseek; the comma expression sets EBADF for the message and yields
  // -1.
  int result = stream != nullptr ? std::fseek(stream, offset, origin) : (errno = EBADF, -1);
  if (result < 0) {
    if (path != nullptr) {
      gen_fatal_perror(1, "seek failed to %d in '%s'", offset, path);
    } else {
      gen_fatal_perror(1, "seek failed to %d in file", offset);
    }
  }
  return result;
}

int gen_safe_fseek64(const char* path, FILE* stream, int64_t offset, int origin) {
  int result = gen_fseek64(stream, offset, origin);
  if (result < 0) {
    if (path != nullptr) {
      // The offset is printed in hexadecimal, 4096 as 0x1000, while gen_safe_fseek prints decimal.
      gen_fatal_perror(1, "seek failed to 0x%I64x in '%s'", offset, path);
    } else {
      gen_fatal_perror(1, "seek failed to 0x%I64x in file", offset);
    }
  }
  return result;
}
