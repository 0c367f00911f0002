// Root-directory lists: parsing a list of roots, and telling a path relative to the root
// that contains it.
#include <cstring>

#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "libvp_rootdirs_testing.h"

namespace {

// Keeps a process-wide list of root directories and turns a path into its rest below the first
// root that contains it. rootdir_parse splits a text into two parallel arrays, the names and their
// alternate spellings; gen_setrootdirs replaces the list with resolved names, while
// gen_addrootdirs stores them as written and can append. Lookups pass through relpath_in, which
// hands over to V_relpath when the list follows an active viewpath and otherwise tests each root
// with rootdir_below. The arrays from gen_getrootdirs still belong to the list, so a later set,
// add or free can invalidate them.
constexpr int max_entries = 128;
// The roots of one call and the null entry after them.
constexpr int fresh_slots = max_entries + 1;
// Leaves nine slots to spare over the 129 a call needs. After growing from empty to 138, a call
// starting at 9 still fits, and one starting at 10 grows the arrays to 148.
constexpr int grown_slots = 138;
// Both marks are negative so that they cannot be confused with a slot number, which a map entry
// holds for a repeated root.
constexpr int map_new_root = -1;
constexpr int map_empty_entry = -2;
constexpr size_t full_node_capacity = 1024;

// names and alternates run in parallel, and capacity counts the slots of each. An alternate is
// null unless the root was written as an absolute path that differs from its resolved name.
struct RootList {
  char** names;
  char** alternates;
  int count;
  int capacity;
  int kept_as_written;
  int follow_viewpath;
};

constinit RootList roots = {};

bool is_list_separator(char c) { return c == ';' || c == ','; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty entries count too: "a;b,,c" gives 4. The cap matches the most roots that one call adds.
int count_entries(const char* text) {
  int n = 1;
  for (; *text != '\0'; ++text) n += is_list_separator(*text) ? 1 : 0;
  return n < max_entries ? n : max_entries;
}

// Room for the roots of one call and the null entry after them, beyond start.
void make_room(char*** names, char*** alternates, int start, int* capacity) {
  int slots = start + fresh_slots;
  if (capacity != nullptr) {
    // Without a capacity to consult, the arrays are resized on every call.
    if (*capacity - start >= fresh_slots) return;
    slots = start + grown_slots;
    *capacity = slots;
  }
  *names = static_cast<char**>(gen_reallocarray(*names, slots, sizeof(char*)));
  *alternates = static_cast<char**>(gen_reallocarray(*alternates, slots, sizeof(char*)));
}

// One parse: where it stores, what it was asked to do, and how far it got.
struct Parse {
  char** names;
  char** alternates;
  int* kept_as_written;
  int* map;
  int map_count;
  int normalise;
  int resolve;
  int next;
  // Counts new slots only; empty entries and repeated roots do not use up the limit of
  // max_entries.
  int added;
};

void mark_entry(Parse& parse, int entry, int value) {
  // A text of more entries than the map holds still adds roots from the later ones.
  if (parse.map != nullptr && entry < parse.map_count) parse.map[entry] = value;
}

int find_root(const Parse& parse, const char* written) {
  // The search starts at slot 0, so roots kept from earlier calls are found as well.
  for (int i = 0; i < parse.next; ++i) {
    if (gen_strequal(parse.names[i], written)) return i;
  }
  return -1;
}

char* resolved_copy(const char* written) {
  char buffer[full_node_capacity];
  const char* full = V_fullnode(written, buffer);
  return gen_strdup(full != nullptr ? full : written);
}

// The slot that the entry goes to: a new one, or with a map the one of a root it repeats.
int choose_slot(Parse& parse, const char* written, int entry) {
  int repeat = parse.resolve || parse.map == nullptr ? -1 : find_root(parse, written);
  // In "a;b;a" with a map and an empty list, the third entry reuses slot 0 and the map becomes -1,
  // -1, 0. The old strings are freed here because add_entry stores new ones in the same slot.
  if (repeat >= 0) {
    mark_entry(parse, entry, repeat);
    gen_free_hook(parse.names[repeat]);
    gen_free_hook(parse.alternates[repeat]);
    return repeat;
  }
  ++parse.added;
  return parse.next++;
}

void add_entry(Parse& parse, const char* start, size_t length, int entry) {
  if (length == 0) {
    mark_entry(parse, entry, map_empty_entry);
    return;
  }
  char* written = gen_strndup(start, static_cast<int64_t>(length));
  int slot = choose_slot(parse, written, entry);
  char* stored = parse.resolve ? resolved_copy(written) : gen_strdup(written);
  // Remembered so that lookups compare a relative path as it stands, since these roots may be
  // relative themselves.
  if (!parse.resolve && parse.kept_as_written != nullptr) *parse.kept_as_written = 1;
  // Compared before normalising, so a change made by gen_normpath alone does not create an
  // alternate. Without resolving, the two strings are equal and there is none.
  bool alternate = gen_isabspath(written) && std::strcmp(written, stored) != 0;
  parse.alternates[slot] = alternate ? gen_strdup(written) : nullptr;
  if (parse.normalise) gen_normpath(stored);
  parse.names[slot] = stored;
  gen_free_hook(written);
}

void add_entries(Parse& parse, const char* text) {
  const char* at = text;
  for (int entry = 0; parse.added < max_entries; ++entry) {
    const char* end = at;
    while (*end != '\0' && !is_list_separator(*end)) ++end;
    // Trailing separators are dropped, but one character always stays: "/src//" becomes "/src" and
    // "/" remains "/".
    size_t length = static_cast<size_t>(end - at);
    while (length > 1 && gen_ispathsep(at[length - 1])) --length;
    add_entry(parse, at, length, entry);
    // The end is tested after the entry is added, so "a;" still yields a second, empty entry, as
    // count_entries expects.
    if (*end == '\0') return;
    at = end + 1;
  }
}

void give_map(const char* text, int** map, int* map_count, Parse& parse) {
  if (map == nullptr) return;
  parse.map_count = count_entries(text);
  // The map passes to the caller, who must free it; parse only borrows it while the entries are
  // added.
  parse.map = static_cast<int*>(gen_calloc_hook(parse.map_count, sizeof(int)));
  for (int i = 0; i < parse.map_count; ++i) parse.map[i] = map_new_root;
  *map = parse.map;
  if (map_count != nullptr) *map_count = parse.map_count;
}

bool same_char(char root, char path, bool drive) {
  // Setting bit 0x20 makes 'C' (0x43) equal to 'c' (0x63). Roots without a drive are compared
  // exactly.
  auto folded = [](char c) { return static_cast<unsigned char>(c) | 0x20; };
  return drive ? folded(root) == folded(path) : root == path;
}

// List order decides, not the longest match: with roots "/a" and "/a/b", path "/a/b/c" gives index
// 0 and "b/c". A root's alternate is tried before the next root.
char* first_below(char** names, char** alternates, int count, const char* path, int* index) {
  for (int i = 0; i < count; ++i) {
    char* rest = names[i] != nullptr ? rootdir_below(names[i], path) : nullptr;
    if (rest == nullptr && alternates != nullptr && alternates[i] != nullptr) {
      rest = rootdir_below(alternates[i], path);
    }
    if (rest == nullptr) continue;
    *index = i;
    return rest;
  }
  return nullptr;
}

char* rootdir_lookup(char** names, char** alternates, int count, const char* path, int* index) {
  // Resolved roots need an absolute path to match, so a relative one is first joined to the
  // current directory.
  if (gen_isabspath(path) || roots.kept_as_written) {
    return first_below(names, alternates, count, path, index);
  }
  char* absolute = gen_joinpath(gen_getcwd(), path);
  char* rest = first_below(names, alternates, count, absolute, index);
  gen_free_hook(absolute);
  return rest;
}

char* relpath_in(const char* path, int* index, char** names, char** alternates, int count) {
  int ignored = -1;
  if (index == nullptr) index = &ignored;
  *index = -1;
  if (path == nullptr) return nullptr;
  // The given arrays are not consulted here. The index is 0 even if V_relpath finds nothing, so
  // callers must test the returned string.
  if (roots.follow_viewpath && gen_viewpathing_on()) {
    *index = 0;
    return V_relpath(path);
  }
  if (count <= 0 || names == nullptr) return nullptr;
  return rootdir_lookup(names, alternates, count, path, index);
}

}  // namespace

// Returns the slot after the last root, which is the new total when start is the old one. An empty
// text returns start and leaves both arrays alone.
int rootdir_parse(const char* text, int normalise, char*** names, char*** alternates,
                  int* kept_as_written, int resolve, int start, int* capacity, int** map,
                  int* map_count) {
  if (names == nullptr || alternates == nullptr) return 0;
  if (map != nullptr) *map = nullptr;
  if (map_count != nullptr) *map_count = 0;
  if (text == nullptr || *text == '\0') {
    if (kept_as_written != nullptr) *kept_as_written = 0;
    return start;
  }
  make_room(names, alternates, start, capacity);
  if (kept_as_written != nullptr) *kept_as_written = 0;
  Parse parse = {.names = *names,
                 .alternates = *alternates,
                 .kept_as_written = kept_as_written,
                 .map = nullptr,
                 .map_count = 0,
                 .normalise = normalise,
                 .resolve = resolve,
                 .next = start,
                 .added = 0};
  // The map must exist before the entries are added: choose_slot looks for repeats only when there
  // is one.
  give_map(text, map, map_count, parse);
  add_entries(parse, text);
  // make_room reserved this slot: 128 new roots from start 0 fill slots 0 to 127, and the null
  // goes into 128.
  parse.names[parse.next] = nullptr;
  parse.alternates[parse.next] = nullptr;
  return parse.next;
}

int gen_setrootdirs(const char* text, int normalise) {
  gen_freerootdirs();
  roots.count = rootdir_parse(text, normalise, &roots.names, &roots.alternates,
                              &roots.kept_as_written, 1, 0, &roots.capacity, nullptr, nullptr);
  return roots.count;
}

int gen_addrootdirs(const char* text, int normalise, int keep, int** map, int* map_count) {
  if (!keep) gen_freerootdirs();
  int before = roots.count;
  roots.count = rootdir_parse(text, normalise, &roots.names, &roots.alternates,
                              &roots.kept_as_written, 0, before, &roots.capacity, map, map_count);
  // Counts only the slots added by this call; a repeated root that reused its slot is not
  // included.
  return roots.count - before;
}

void gen_freerootdirs() {
  for (int i = 0; i < roots.count; ++i) {
    gen_free_hook(roots.names[i]);
    gen_free_hook(roots.alternates[i]);
  }
  gen_free_and_null(reinterpret_cast<void**>(&roots.names));
  gen_free_and_null(reinterpret_cast<void**>(&roots.alternates));
  roots.count = 0;
  // A zero capacity makes the next parse allocate again. The two flags are not cleared here.
  roots.capacity = 0;
}

int gen_getrootdirs(char*** names, char*** alternates) {
  if (names != nullptr) *names = roots.names;
  if (alternates != nullptr) *alternates = roots.alternates;
  return roots.count;
}

char* gen_rootdir_relpath(const char* path, int* index) {
  return gen_rootdir_relpath_in(path, index, roots.names, roots.alternates, roots.count, -1);
}

char* gen_rootdir_relpath_in(const char* path, int* index, char** names, char** alternates,
                             int count, int override_kept) {
  int saved = roots.kept_as_written;
  // Only 0 and 1 override the shared flag, for this one lookup; the saved value is put back below.
  if (override_kept == 0 || override_kept == 1) roots.kept_as_written = override_kept;
  char* rest = relpath_in(path, index, names, alternates, count);
  roots.kept_as_written = saved;
  return rest;
}

int* gen_rootdirs_use_viewpath() {
  roots.follow_viewpath = 1;
  // Handing out the flag's address lets a caller write 0 to stop following the viewpath.
  return &roots.follow_viewpath;
}

char* rootdir_below(const char* root, const char* path) {
  if (root == nullptr || path == nullptr) return nullptr;
  bool drive = rootdir_isdrive(root) != 0;
  const char* begin = root;
  while (*root != '\0' && *path != '\0' && same_char(*root, *path, drive)) {
    ++root;
    ++path;
  }
  // A root that ends with its separator ("/" or "C:\\") has every longer path below it.
  bool matched_separator = root > begin && gen_ispathsep(root[-1]) != 0;
  while (gen_ispathsep(*root)) ++root;
  // A root with characters left over is longer than the path or differs from it. Trailing
  // separators were skipped first, so "/src/" still contains "/src", which gives ".".
  if (*root != '\0') return nullptr;
  if (*path == '\0') return gen_strdup(".");
  if (!gen_ispathsep(*path) && !matched_separator) return nullptr;
  while (gen_ispathsep(*path)) ++path;
  return gen_strdup(*path != '\0' ? path : ".");
}

int rootdir_isdrive(const char* text) {
  if (text == nullptr || !is_ascii_letter(text[0])) return 0;
  if (text[1] == ':' && text[2] == '\0') return 1;
  const char* colon = std::strstr(text, ":\\");
  if (colon == nullptr) return 0;
  // The colon must come before any backslash: "C:\\x" is a drive, while "a\\b:\\c" is not.
  return std::memchr(text, '\\', static_cast<size_t>(colon - text)) == nullptr ? 1 : 0;
}

int gen_rootdirs_noop_minus_one() { return -1; }

int gen_rootdirs_noop_zero() { return 0; }

void gen_rootdirs_reset_for_testing() {
  gen_freerootdirs();
  roots.kept_as_written = 0;
  roots.follow_viewpath = 0;
}
