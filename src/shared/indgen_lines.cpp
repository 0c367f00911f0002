// Reading lines of text from streams and files.
#include <cstdio>

#include "indgen.h"
#include "libvp.h"

namespace {

constexpr int32_t first_size = 248;

// Room for one more byte and the terminator after used bytes.
void make_room(char** buffer, int32_t* size, int32_t used) {
  if (*size - used >= 2) return;
  int64_t grown = *size == 0 ? first_size : int64_t{*size} * 2 + 8;
  // The size is a 32-bit count: a line that outgrows it cannot be held.
  if (grown > INT32_MAX) gen_out_of_memory(static_cast<uint64_t>(grown));
  *buffer = static_cast<char*>(gen_realloc_hook(*buffer, grown));
  *size = static_cast<int32_t>(grown);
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
