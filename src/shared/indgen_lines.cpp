// Reading lines and words of text from streams, and the first line of a file.
#include <cstdio>
#include <cstring>

#include "indgen.h"
#include "libvp.h"

namespace {

constexpr int32_t first_size = 248;
constexpr int32_t word_step = 250;
constexpr int32_t fgetline_size = 2048;

// The buffer grown to new_size bytes; the sizes are 32-bit counts, so a text that outgrows
// them cannot be held.
void grow_to(char** buffer, int32_t* size, int64_t new_size) {
  if (new_size > INT32_MAX) gen_out_of_memory(static_cast<uint64_t>(new_size));
  *buffer = static_cast<char*>(gen_realloc_hook(*buffer, new_size));
  *size = static_cast<int32_t>(new_size);
}

// Room for one more byte and the terminator after used bytes.
void make_room(char** buffer, int32_t* size, int32_t used) {
  if (*size - used >= 2) return;
  grow_to(buffer, size, *size == 0 ? first_size : int64_t{*size} * 2 + 8);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Trims line in place as gen_readline_trimmed describes; a pointer into it.
char* trim(char* line, bool strip_comments) {
  while (is_blank(*line)) ++line;
  if (strip_comments) {
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
  }
  size_t n = std::strlen(line);
  while (n > 0 && is_blank(line[n - 1])) --n;
  line[n] = '\0';
  return line;
}

}  // namespace

char* gen_readline(FILE* stream, char** buffer, int32_t* size) {
  if (stream == nullptr || buffer == nullptr || size == nullptr) return nullptr;
  int32_t used = 0;
  bool at_end = false;
  for (;;) {
    int c = std::fgetc(stream);
    if (c == EOF) {
      at_end = true;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      int next = std::fgetc(stream);
      at_end = next == EOF;
      if (next != '\n' && !at_end && std::ungetc(next, stream) == EOF) return nullptr;
      break;
    }
    make_room(buffer, size, used);
    (*buffer)[used++] = static_cast<char>(c);
  }
  // Nothing stored before the end of input (a lone CR included) is no line.
  if (used == 0 && at_end) return nullptr;
  if (*buffer == nullptr) {
    *size += first_size;
    *buffer = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(*size)));
  }
  (*buffer)[used] = '\0';
  return *buffer;
}

char* gen_readline_trimmed(FILE* stream, char** buffer, int32_t* size, unsigned char skip_empty,
                           unsigned char strip_comments) {
  for (;;) {
    char* line = gen_readline(stream, buffer, size);
    if (line == nullptr) return nullptr;
    line = trim(line, strip_comments != 0);
    if (skip_empty == 0 || *line != '\0') return line;
  }
}

char* gen_readword(FILE* stream, char** buffer, int32_t* size) {
  if (stream == nullptr || buffer == nullptr || size == nullptr) return nullptr;
  int c = std::fgetc(stream);
  while (c != EOF && gen_isspace(c)) c = std::fgetc(stream);
  int32_t used = 0;
  for (; c != EOF && !gen_isspace(c); c = std::fgetc(stream)) {
    if (used + 1 >= *size) grow_to(buffer, size, int64_t{*size} + word_step);
    (*buffer)[used++] = static_cast<char>(c);
  }
  if (used == 0) return nullptr;
  (*buffer)[used] = '\0';
  return *buffer;
}

char* gen_fgetline(FILE* stream) {
  if (stream == nullptr) return nullptr;
  int32_t size = fgetline_size;
  auto* line = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(size)));
  if (std::fgets(line, size, stream) == nullptr) {
    line[0] = '\0';
    return line;
  }
  // A full buffer that does not end in a line feed holds only the start of the line.
  size_t n = std::strlen(line);
  while (n == static_cast<size_t>(size) - 1 && line[n - 1] != '\n') {
    grow_to(&line, &size, int64_t{size} * 2);
    if (std::fgets(line + n, size - static_cast<int32_t>(n), stream) == nullptr) {
      // A failed read leaves the part it wrote undefined.
      line[n] = '\0';
      break;
    }
    n += std::strlen(line + n);
  }
  return line;
}

char* gen_firstline(const char* path) {
  FILE* stream = V_fopen(path, "r");
  if (stream == nullptr) return nullptr;
  char* buffer = nullptr;
  int32_t size = 0;
  char* line = gen_readline(stream, &buffer, &size);
  std::fclose(stream);
  if (line == nullptr) gen_free_hook(buffer);
  return line;
}

char* gen_firstline_in(const char* dir, const char* a, const char* b, const char* dflt) {
  char* path = nullptr;
  if (a != nullptr && b != nullptr) {
    path = gen_joinpath3(dir, a, b);
  } else if (a != nullptr || b != nullptr) {
    path = gen_joinpath(dir, a != nullptr ? a : b);
  } else {
    path = gen_strdup(dir);
  }
  char* line = gen_firstline(path);
  gen_free_hook(path);
  return line != nullptr ? line : gen_strdup(dflt);
}
