// Whole files as text and as words, line counts, appends and copies of files to streams.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_fs.h"

namespace {

constexpr size_t copy_block = 8192;
// gen_read takes 32-bit counts; larger files are read in pieces.
constexpr uint64_t read_piece = uint64_t{1} << 30;

constexpr int read_flags = GEN_O_RDONLY | GEN_O_BINARY;

// Bytes read from fd into buffer, up to count; -1 when a read fails.
int64_t read_up_to(int fd, char* buffer, uint64_t count) {
  uint64_t total = 0;
  while (total < count) {
    int64_t got = gen_read(fd, buffer + total, std::min(count - total, read_piece));
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(total);
}

struct FileText {
  char* text = nullptr;
  int64_t length = 0;
};

// The whole file in a new block of its size + extra bytes, terminated after the bytes
// read; no text when the file cannot be opened, sized or read.
FileText read_whole(const char* path, uint64_t extra) {
  int fd = V_open(path, read_flags, 0);
  if (fd < 0) return {};
  FileText out;
  gen_statbuf st;
  // The size is the open file's own, checked before it decides an allocation.
  if (gen_fstat(fd, &st) == 0 && st.size <= static_cast<uint64_t>(INT64_MAX) - extra) {
    out.text = static_cast<char*>(gen_calloc_hook(1, st.size + extra));
    out.length = read_up_to(fd, out.text, st.size);
    if (out.length < 0) {
      gen_free_hook(out.text);
      out = {};
    }
  }
  plat::close(fd);
  return out;
}

// Copies n bytes of in to out with every CR LF turned into LF. A CR at the end of in waits
// in pending_cr for the next piece, so out needs n + 1 bytes; out may be in while nothing
// is pending at the start.
size_t fold_crlf(const char* in, size_t n, char* out, bool& pending_cr) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = in[i];
    if (pending_cr) {
      pending_cr = false;
      if (c != '\n') out[o++] = '\r';
    }
    if (c == '\r') {
      pending_cr = true;
      continue;
    }
    out[o++] = c;
  }
  return o;
}

char* slurp(const char* path, bool text_mode) {
  FileText file = read_whole(path, 1);
  if (file.length <= 0) {
    gen_free_hook(file.text);
    gen_fatal(1, "Cannot open file '%s'\n", path);
    return nullptr;
  }
  if (text_mode) {
    bool pending_cr = false;
    size_t n = fold_crlf(file.text, static_cast<size_t>(file.length), file.text, pending_cr);
    if (pending_cr) file.text[n++] = '\r';
    file.text[n] = '\0';
  }
  return file.text;
}

int copy_to_stream(const char* path, FILE* stream, bool text_mode) {
  if (stream == nullptr) return -1;
  int fd = V_open(path, read_flags, 0);
  if (fd < 0) return -1;
  char block[copy_block];
  char folded[copy_block + 1];
  bool pending_cr = false;
  int result = 0;
  for (;;) {
    int64_t got = gen_read(fd, block, sizeof(block));
    if (got <= 0) {
      // A failed read would leave the copy incomplete.
      if (got < 0) result = -1;
      break;
    }
    const char* out = block;
    size_t n = static_cast<size_t>(got);
    if (text_mode) {
      n = fold_crlf(block, n, folded, pending_cr);
      out = folded;
    }
    if (std::fwrite(out, 1, n, stream) != n) {
      result = -1;
      break;
    }
  }
  plat::close(fd);
  if (result != 0) return result;
  if (pending_cr && std::fputc('\r', stream) == EOF) return -1;
  return std::fflush(stream) == 0 ? 0 : -1;
}

bool is_word_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int64_t count_words(const char* text) {
  int64_t count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!is_word_space(*p) && (p == text || is_word_space(p[-1]))) ++count;
  }
  return count;
}

}  // namespace

int64_t gen_countlines(const char* path) {
  FILE* stream = V_fopen(path, "rb");
  if (stream == nullptr) return 0;
  char block[copy_block];
  int64_t lines = 0;
  char last = '\n';
  for (size_t got; (got = std::fread(block, 1, sizeof(block), stream)) > 0;) {
    lines += std::count(block, block + got, '\n');
    last = block[got - 1];
  }
  std::fclose(stream);
  return last == '\n' ? lines : lines + 1;
}

int64_t gen_readfile_n(const char* path, void* buffer, uint64_t count) {
  if (buffer == nullptr) return -1;
  int fd = V_open(path, read_flags, 0);
  if (fd < 0) return -1;
  int64_t got = read_up_to(fd, static_cast<char*>(buffer), count);
  plat::close(fd);
  return got;
}

char* gen_slurp(const char* path) { return slurp(path, false); }

char* gen_slurp_text(const char* path) { return slurp(path, true); }

int gen_readfile(const char* path, char** text, int64_t* length) {
  if (length != nullptr) *length = 0;
  if (text == nullptr) return -1;
  FileText file = read_whole(path, 1);
  *text = file.text;
  if (file.text == nullptr) return -1;
  if (length != nullptr) *length = file.length;
  return 0;
}

char** gen_splitwords(const char* text, int64_t* count) {
  int64_t words = text == nullptr ? 0 : count_words(text);
  if (count != nullptr) *count = words;
  if (words == 0) return nullptr;
  auto** array =
      static_cast<char**>(gen_calloc_hook(static_cast<uint64_t>(words) + 2, sizeof(char*)));
  int64_t k = 0;
  for (const char* p = text; *p != '\0';) {
    if (is_word_space(*p)) {
      ++p;
      continue;
    }
    const char* start = p;
    while (*p != '\0' && !is_word_space(*p)) ++p;
    array[k++] = gen_strndup(start, p - start);
  }
  return array;
}

char** gen_splitfile(const char* path, int64_t* count) {
  if (count != nullptr) *count = 0;
  FileText file = read_whole(path, 3);
  if (file.text == nullptr) return nullptr;
  char** words = gen_splitwords(file.text, count);
  gen_free_hook(file.text);
  return words;
}

void gen_freewords(char** array, int64_t count) {
  if (array == nullptr) return;
  for (int64_t i = 0; i < count; ++i) gen_free_hook(array[i]);
  gen_free_hook(array);
}

int gen_appendf(const char* path, const char* format, ...) {
  if (format == nullptr) return -1;
  FILE* stream = V_fopen(path, "at");
  if (stream == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(stream, format, args);
  va_end(args);
  // Text that did not reach the file is no append.
  int closed = std::fclose(stream);
  return written < 0 || closed != 0 ? -1 : 0;
}

int gen_copyfile_to_stream(const char* path, FILE* stream) {
  return copy_to_stream(path, stream, false);
}

int gen_copyfile_to_stream_text(const char* path, FILE* stream) {
  return copy_to_stream(path, stream, true);
}
