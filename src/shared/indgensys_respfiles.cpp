// Response files: argument vectors too long for a command line, written to a file and read
// back from "@@" arguments.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gen_fileaccess.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "indgensys_testing.h"
#include "libvp.h"

namespace {

constexpr const char* remove_marker = "-remove_atatfile";
constexpr const char* atat_prefix = "@@";

// Texts of response files stay for the life of the process: vectors made from them point
// into them, and nothing tells when the last such vector is gone.
struct KeptText {
  char* text;
  KeptText* next;
};
constinit KeptText* kept_texts = nullptr;

void keep_text(char* text) {
  auto* kept = static_cast<KeptText*>(gen_calloc_hook(1, sizeof(KeptText)));
  *kept = {.text = text, .next = kept_texts};
  kept_texts = kept;
}

bool is_break(char c) { return c == '\r' || c == '\n'; }

// The arguments of the lines of text, cut in place: only lines followed by a break count,
// leading white space is dropped, and lines left empty give none.
std::vector<char*> file_arguments(char* text, int64_t length) {
  std::vector<char*> arguments;
  char* end = text + length;
  for (char* line = text; line < end;) {
    char* brk = line;
    while (brk < end && !is_break(*brk)) ++brk;
    if (brk == end) break;
    char* next = brk;
    while (next < end && is_break(*next)) ++next;
    *brk = '\0';
    while (gen_isspace(*line)) ++line;
    if (*line != '\0') arguments.push_back(line);
    line = next;
  }
  return arguments;
}

// Builds a vector from the parts in order, leaving out markers.
class VectorBuilder {
 public:
  explicit VectorBuilder(uint64_t capacity)
      : _entries(static_cast<char**>(gen_calloc_hook(capacity + 1, sizeof(char*)))) {}

  void add(char* argument) {
    if (gen_streq(argument, remove_marker)) {
      _saw_marker = true;
      return;
    }
    _entries[_count++] = argument;
  }
  int32_t count() const { return _count; }
  bool saw_marker() const { return _saw_marker; }
  char** entries() const { return _entries; }

 private:
  char** _entries;
  int32_t _count = 0;
  bool _saw_marker = false;
};

// A write or close that failed leaves a response file that would not give the vector back.
bool write_arguments(FILE* stream, char* const* argv) {
  bool ok = std::fputs(remove_marker, stream) >= 0 && std::fputc('\n', stream) != EOF;
  for (char* const* p = argv; ok && *p != nullptr; ++p) {
    ok = std::fputs(*p, stream) >= 0 && std::fputc('\n', stream) != EOF;
  }
  return std::fclose(stream) == 0 && ok;
}

}  // namespace

char** gen_expand_atat_one(const char* file, char** argv, int32_t* index, int32_t* count) {
  if (argv == nullptr || index == nullptr || count == nullptr) return nullptr;
  if (*index < 0 || *index >= *count) return nullptr;
  char* text = nullptr;
  int64_t length = 0;
  if (gen_readfile(file, &text, &length) != 0) return nullptr;
  std::vector<char*> inserted = file_arguments(text, length);
  // The file's arguments are bounded by its size; the vector's count must stay a 32-bit one.
  uint64_t capacity = static_cast<uint64_t>(*count) - 1 + inserted.size();
  if (capacity >= static_cast<uint64_t>(INT32_MAX)) {
    gen_free_hook(text);
    return nullptr;
  }
  VectorBuilder out(capacity);
  for (int32_t i = 0; i < *index; ++i) out.add(argv[i]);
  int32_t before = out.count();
  for (char* argument : inserted) out.add(argument);
  int32_t last = out.count() - 1;
  for (int32_t i = *index + 1; i < *count; ++i) out.add(argv[i]);
  if (last >= before) {
    keep_text(text);
  } else {
    gen_free_hook(text);
  }
  if (out.saw_marker()) V_unlink(file);
  *index = last;
  *count = out.count();
  return out.entries();
}

char** gen_expand_atat(char** argv, int32_t count, int32_t* new_count) {
  char** current = argv;
  // Arguments read from a file are passed over, so a file that names itself is read once.
  for (int32_t i = 1; i < count; ++i) {
    if (!gen_strprefix(current[i], atat_prefix)) continue;
    int32_t index = i;
    int32_t n = count;
    char** expanded = gen_expand_atat_one(current[i] + 2, current, &index, &n);
    if (expanded == nullptr) continue;
    if (current != argv) gen_free_hook(current);
    current = expanded;
    count = n;
    // Entry 0 stays unexpanded even when a marker before the insertion was removed.
    i = index < 0 ? 0 : index;
  }
  if (new_count != nullptr) *new_count = count;
  return current;
}

void gen_write_atat(char** argv, int64_t limit) {
  // A vector without entries has no room for the entry that would replace them.
  if (argv == nullptr || argv[0] == nullptr) return;
  int64_t total = 0;
  for (char** p = argv; *p != nullptr; ++p) total += static_cast<int64_t>(std::strlen(*p)) + 1;
  if (total < limit) return;
  char* name = gen_tempname_simple(nullptr, nullptr, "tmp");
  if (name == nullptr) {
    gen_fatal(1, "Can't even make a name for @@file\n");
    return;
  }
  FILE* stream = gen_fopen_local(name, "wt");
  if (stream == nullptr) {
    gen_fatal(1, "Can't open %s for writing\n", name);
    return;
  }
  if (!write_arguments(stream, argv)) {
    gen_unlink_novp(name);
    gen_fatal(1, "Can't write %s\n", name);
    return;
  }
  argv[0] = gen_strjoin2(atat_prefix, name);
  argv[1] = nullptr;
  gen_free_hook(name);
}

void gen_release_atat_texts_for_testing() {
  while (KeptText* kept = kept_texts) {
    kept_texts = kept->next;
    gen_free_hook(kept->text);
    gen_free_hook(kept);
  }
}
