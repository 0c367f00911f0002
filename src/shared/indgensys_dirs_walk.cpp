// The directory walker with its filters, listings and the recursive search.
#include <cstring>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_fs.h"

namespace {

constexpr int32_t first_list_capacity = 32;

bool is_dot_name(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool is_vc_folder(const char* name) {
  return std::strcmp(name, "CVS") == 0 || std::strcmp(name, ".svn") == 0;
}

// Directories and files are judged by separate rules: the extension applies to files only, the dot
// and version control flags to directories only.
bool passes(const gen_dir* w, const char* name) {
  if (w->is_directory) {
    if (w->skip_directories) return false;
    if (w->skip_dot_entries && is_dot_name(name)) return false;
    return !(w->skip_vc_folders && is_vc_folder(name));
  }
  if (w->skip_files) return false;
  return w->extension == nullptr || gen_hasext(name, w->extension);
}

// Moves the walker to the next entry of the listing; false at its end.
bool advance(gen_dir* w) {
  // A null find_data marks a walker that has not started. Opening the listing is put off until the
  // first step, so filters can be set after gen_dir_open. If the open fails, find_data stays set
  // and later calls do not try again.
  if (w->find_data == nullptr) {
    w->find_data = static_cast<plat::DirEntry*>(gen_calloc_hook(1, sizeof(plat::DirEntry)));
    if (plat::open_directory(w->directory, w->handle) != 0) return false;
  }
  if (w->handle == nullptr || plat::read_directory(w->handle, *w->find_data) != 0) return false;
  w->name = w->find_data->name;
  // The previous path is freed on every step and the name lies in the reused find_data, so a
  // caller that wants to keep either must copy it.
  gen_free_hook(w->path);
  w->path = gen_joinpath_unless_abs(w->directory, w->name);
  w->is_directory = w->find_data->is_directory ? 1 : 0;
  return true;
}

void grow_list(char*** out, int32_t count, int32_t& capacity) {
  // One slot always stays null behind the last entry. With capacity 32, entry 30 still fits and
  // leaves slot 31 null; at count 31 the list grows to 64 first.
  if (count + 1 < capacity) return;
  capacity *= 2;
  *out =
      static_cast<char**>(gen_reallocarray(*out, static_cast<uint64_t>(capacity), sizeof(char*)));
  for (int32_t i = count; i < capacity; ++i) (*out)[i] = nullptr;
}

char* find_below(const char* directory, const char* name, int mode) {
  gen_dir w;
  if (!gen_dir_open(&w, directory)) return nullptr;
  // Files are skipped because gen_dir_find has already looked for the name in this directory. Only
  // subdirectories remain to be searched, each by a call back into gen_dir_find.
  gen_dir_set_filefilter(&w, 1, nullptr);
  char* found = nullptr;
  while (found == nullptr && gen_dir_next(&w) != nullptr) {
    // A link back up the tree would make the search endless.
    if (gen_islink(w.path)) continue;
    found = gen_dir_find(w.path, name, mode, true);
  }
  gen_dir_close(&w);
  return found;
}

// True when the walk of directory yields no entry; false when it cannot be opened.
bool walks_empty(gen_dir& w, const char* directory) {
  if (!gen_dir_open(&w, directory)) return false;
  // The defaults from gen_dir_open apply: "." and ".." do not count as entries, but a subdirectory
  // does.
  bool empty = gen_dir_next(&w) == nullptr;
  gen_dir_close(&w);
  return empty;
}

}  // namespace

// The walker is overwritten without freeing what it held, so one in use must go through
// gen_dir_close first. After a false return it is blank, and gen_dir_next yields null.
bool gen_dir_open(gen_dir* walker, const char* directory) {
  if (walker == nullptr) return false;
  *walker = gen_dir{};
  if (directory == nullptr || gen_isdir(directory) != 1) return false;
  walker->directory = gen_strdup(directory);
  walker->skip_dot_entries = 1;
  return true;
}

void gen_dir_set_filefilter(gen_dir* walker, unsigned char skip_files, const char* extension) {
  walker->skip_files = skip_files;
  gen_strset(&walker->extension, extension);
}

// Replaces all three flags at once, including the dot entry skipping that gen_dir_open turned on,
// so callers that recurse must pass 1 for it.
void gen_dir_set_options(gen_dir* walker, unsigned char skip_directories,
                         unsigned char skip_dot_entries, unsigned char skip_vc_folders) {
  walker->skip_directories = skip_directories;
  walker->skip_dot_entries = skip_dot_entries;
  walker->skip_vc_folders = skip_vc_folders;
}

// Steps over rejected entries until one passes. The walker's path and is_directory then describe
// the returned entry, and the name is valid until the next call or the close.
const char* gen_dir_next(gen_dir* walker) {
  if (walker == nullptr || walker->directory == nullptr) return nullptr;
  while (advance(walker)) {
    if (passes(walker, walker->name)) return walker->name;
  }
  return nullptr;
}

// The walker owns its strings, find_data and handle. Blanking it afterwards leaves no stale
// pointers, and a later gen_dir_next returns null.
void gen_dir_close(gen_dir* walker) {
  if (walker == nullptr) return;
  gen_free_hook(walker->directory);
  gen_free_hook(walker->extension);
  gen_free_hook(walker->find_data);
  gen_free_hook(walker->path);
  plat::close_directory(walker->handle);
  *walker = gen_dir{};
}

void gen_dir_set_reserved1(gen_dir* walker, unsigned char value) { walker->reserved1 = value; }

void gen_dir_set_reserved2(gen_dir* walker, unsigned char value) { walker->reserved2 = value; }

int32_t gen_dir_list(const char* directory, char*** out) {
  if (out != nullptr) *out = nullptr;
  gen_dir w;
  if (!gen_dir_open(&w, directory)) return 0;
  // With all flags off, nothing is filtered, so "." and ".." are counted and listed if the
  // platform reports them.
  gen_dir_set_options(&w, 0, 0, 0);
  int32_t count = 0;
  int32_t capacity = first_list_capacity;
  // A null out asks for the count alone. Otherwise the caller receives the array and its strings,
  // and an empty listing still gives an allocated array.
  if (out != nullptr) *out = static_cast<char**>(gen_calloc_hook(capacity, sizeof(char*)));
  while (gen_dir_next(&w) != nullptr) {
    if (out != nullptr) {
      grow_list(out, count, capacity);
      (*out)[count] = gen_strdup(w.path);
    }
    ++count;
  }
  gen_dir_close(&w);
  return count;
}

char* gen_dir_find(const char* directory, const char* name, int mode, bool recurse) {
  if (name == nullptr || !gen_isbarename(name) || gen_isdir(directory) != 1) return nullptr;
  char* candidate = gen_joinpath_unless_abs(directory, name);
  // A directory of the wanted name is not a match. The current directory is tried before those
  // below it, and the caller owns the returned path.
  if (V_access(candidate, mode) == 0 && gen_isdir(candidate) != 1) return candidate;
  gen_free_hook(candidate);
  return recurse ? find_below(directory, name, mode) : nullptr;
}

bool gen_dir_isempty(const char* directory) {
  gen_dir w;
  return walks_empty(w, directory);
}

bool gen_dir_isempty2(const char* directory) {
  gen_dir w{};
  gen_dir_set_reserved2(&w, 1);
  return walks_empty(w, directory);
}

// Matching is exact, including case, and covers the file name mvc.log besides the folders that the
// walker can skip.
bool gen_isvcname(const char* name) {
  if (name == nullptr) return false;
  return is_vc_folder(name) || std::strcmp(name, "mvc.log") == 0;
}
