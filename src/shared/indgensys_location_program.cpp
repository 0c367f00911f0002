// Where the program lies: its directory, programs along PATH, redirect files and the test
// for a development tree.
#include <cstring>
#include <string>

#include "genout.h"
#include "indgen.h"
#include "indgeninit.h"
#include "indgensys.h"
#include "indgensys_location_testing.h"
#include "platform/plat_fs.h"
#include "skeld_log.h"

namespace {

// Owned here and allocated on the heap. gen_setprogdir and the testing reset free it, so pointers
// handed out earlier by gen_getprogdir end there.
constinit char* program_dir = nullptr;
// Limits the warning to one; the search itself is repeated on each call while program_dir is null.
constinit bool progdir_warned = false;
// -1 means not asked yet; after that the slot holds 0 or 1.
constinit signed char devtree_answer = -1;
constinit signed char devtree_answer2 = -1;

// gen_isexecutable gives -1 for a missing file, so a plain truth test would accept it.
bool is_executable(const char* path) { return gen_isexecutable(path) > 0; }

// The result with its directory part replaced by that directory's full path.
char* resolved(char* path) {
  // Takes over path: it is either returned unchanged, when it has no directory part, or freed. It
  // is freed last because the base name is taken from it.
  char* dir = gen_dirname(path);
  if (dir == nullptr) return path;
  char* full = gen_fullpath(dir);
  char* joined = gen_joinpath(full, gen_basename(path));
  gen_free_hook(full);
  gen_free_hook(dir);
  gen_free_hook(path);
  return joined;
}

// The first directory of PATH that holds name as a program. Empty and relative entries
// stand for the current directory, which a bare name is never looked up in.
char* search_path_variable(const char* name) {
  const char* value = gen_getenv("PATH", nullptr);
  if (value == nullptr) return nullptr;
  std::string list = value;
  size_t start = 0;
  // With ':' as separator, "/bin:/usr/bin" (13 characters) is cut at 4 and then at 13; start
  // becomes 5 and then 14, which ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(plat::path_list_separator, start);
    if (end == std::string::npos) end = list.size();
    std::string element = list.substr(start, end - start);
    // Must come before the continue below, or a skipped element would be looked at forever.
    start = end + 1;
    if (element.empty() || !gen_isabspath(element.c_str())) continue;
    char* candidate = gen_joinpath(element.c_str(), name);
    if (is_executable(candidate)) return candidate;
    gen_free_hook(candidate);
  }
  return nullptr;
}

int cached_devtree(signed char& answer) {
  // The test touches the file system, so its answer is kept in the caller's slot; only
  // gen_progdir_reset_for_testing sets it back to -1.
  if (answer < 0) answer = gen_is_devtree(gen_getprogdir()) ? 1 : 0;
  return answer;
}

bool isdir_below(const char* dir, const char* name) { return gen_isdir_in(dir, name) == 1; }

}  // namespace

SkeldThreadRecord* gen_init_thread_log() { return SKELD_GetThreadRecord(); }

const char* gen_getprogdir() {
  if (program_dir != nullptr) return program_dir;
  // The search must not include the program directory: for a bare name gen_findprogram would call
  // back here while program_dir is still null, and the two would recurse without end.
  program_dir = gen_findprogramdir(gen_getprogpath(), false, true);
  if (program_dir == nullptr && !progdir_warned) {
    progdir_warned = true;
    const char* path = gen_getprogpath();
    gen_warning(
        "gen_getprogdir(): for %s returns NULL\n\tmost likely gen_init() was not called "
        "with the correct argv[0] value",
        path != nullptr ? path : "(null)");
  }
  return program_dir;
}

const char* gen_setprogdir(const char* path) {
  // The old text is freed before path is read, so path must not point into it.
  gen_free_hook(program_dir);
  program_dir = gen_fullpath(path);
  return program_dir;
}

// A name with a directory part is tested only at that place; a bare name is looked for in the
// program directory, if asked, and then along PATH. The caller frees the result, and null means
// that no program was found.
char* gen_findprogram(const char* name, bool search_progdir, bool resolve) {
  if (name == nullptr || *name == '\0') return nullptr;
  char* found = nullptr;
  if (!gen_isbarename(name)) {
    found = gen_abspath(name);
    if (!is_executable(found)) gen_free_and_null(reinterpret_cast<void**>(&found));
  } else {
    if (search_progdir) {
      if (const char* dir = gen_getprogdir()) {
        char* candidate = gen_joinpath(dir, name);
        // Skips the resolve step, as program_dir has already been through gen_fullpath.
        if (is_executable(candidate)) return candidate;
        gen_free_hook(candidate);
      }
    }
    found = search_path_variable(name);
  }
  return found != nullptr && resolve ? resolved(found) : found;
}

char* gen_findprogramdir(const char* name, bool search_progdir, bool resolve) {
  char* program = gen_findprogram(name, search_progdir, resolve);
  if (program == nullptr) return nullptr;
  char* dir = gen_dirname(program);
  gen_free_hook(program);
  return dir;
}

// The first line of the file names the target, and a relative one is taken from directory, not
// from the current directory. Null means there was no line to read; otherwise the caller frees the
// result.
char* gen_readredirect(const char* directory, const char* file_name) {
  if (directory == nullptr || file_name == nullptr) return nullptr;
  char* path = gen_joinpath(directory, file_name);
  char* line = gen_firstline(path);
  gen_free_hook(path);
  if (line == nullptr) return nullptr;
  char* target = gen_resolvepath(directory, line);
  gen_free_hook(line);
  return target;
}

bool gen_is_devtree(const char* directory) {
  if (directory == nullptr) return false;
  char* d = gen_readredirect(directory, ".redirect_host32");
  // Without a redirect the directory itself is tested, as a copy so that d can be freed either
  // way.
  if (d == nullptr) d = gen_strdup(directory);
  // An installed tree has "target" or "defaults" in the directory itself; a development tree has
  // neither, but has both source directories beside it.
  bool devtree = !isdir_below(d, "target") && !isdir_below(d, "defaults") &&
                 isdir_below(d, "../src/target") && isdir_below(d, "../src/configuration");
  gen_free_hook(d);
  return devtree;
}

int gen_progdir_is_devtree() { return cached_devtree(devtree_answer); }

int gen_progdir_is_devtree2() { return cached_devtree(devtree_answer2); }

bool gen_path_add_progdir() {
  const char* dir = gen_getprogdir();
  if (dir == nullptr) return false;
  const char* old = gen_getenv("PATH", nullptr);
  // The program directory goes first, so its programs are found before others of the same name.
  // Each call puts it in front again.
  char* value =
      old != nullptr ? gen_strjoin_sep(dir, plat::path_list_separator, old) : gen_strdup(dir);
  bool set = gen_setenv("PATH", value);
  gen_free_hook(value);
  return set;
}

// Copies one element and returns where it ended, to be passed in as list for the next call.
// ";;ab;c" yields "ab" and returns ";c", then yields "c" and returns "", and then gives null. The
// separator is ';' whatever the platform uses for PATH.
const char* gen_nextpathelem(const char* list, char* out, int32_t size) {
  if (list == nullptr || out == nullptr) return nullptr;
  while (*list == ';') ++list;
  const char* end = list;
  while (*end != '\0' && *end != ';') ++end;
  size_t length = static_cast<size_t>(end - list);
  size_t limit = size > 0 ? static_cast<size_t>(size) : 0;
  // Up to size characters are kept and the terminator follows them, so out needs size + 1 bytes:
  // "abcd" with size 3 writes "abc" and a zero at out[3]. The returned position still lies after
  // the whole element.
  size_t kept = length < limit ? length : limit;
  std::memcpy(out, list, kept);
  out[kept] = '\0';
  // Leading separators were skipped, so an empty element can only mean the end of the list.
  return length == 0 ? nullptr : end;
}

void gen_progdir_reset_for_testing() {
  gen_free_and_null(reinterpret_cast<void**>(&program_dir));
  progdir_warned = false;
  devtree_answer = -1;
  devtree_answer2 = -1;
}
