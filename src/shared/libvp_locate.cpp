// Finding a name in the nodes: names below node 0, the lookup in lower nodes, the pairwise
// lookup, copying a lower file down and moving names between nodes.
#include <cerrno>
#include <cstring>

#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "indgensys_files_internal.h"
#include "libvp.h"
#include "libvp_internal.h"

namespace libvp {

// Maps a name to the place where it is found in an ordered list of nodes, node 0 being the local
// tree. V_locate is the centre: it expands a leading '^', tries the local name, then either has
// V_copydown fetch a lower file or searches nodes 1 and up; a pairwise list goes to V_pairlocate
// instead. V_copydown relies on V_access and V_open, whose own lookups find the lower file. The
// nodes, current directory and modes come from the shared state(), and the names handed back are
// new strings that the caller frees.
char* expand_node0(const char* name) {
  const State& s = state();
  if (s.count == 0 || name[0] != '^') return gen_strdup(name);
  if (name[1] == '\0') return gen_strdup(s.nodes[0]);
  // With node 0 "/n0", "^/lib/a.c" joins "/n0" and "lib/a.c". A name such as "^x" matches neither
  // form and is copied unchanged.
  if (name[1] == '/') return gen_joinpath(s.nodes[0], name + 2);
  return gen_strdup(name);
}

bool exists_plainly(const char* name) { return gen_access_novp(name, GEN_F_OK) == 0; }

bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

// Null means there is no directory to create: it exists locally, or gen_dirname gave none.
// Otherwise the caller frees the result.
char* missing_local_dir(const char* name) {
  char* dir = gen_dirname(name);
  if (dir != nullptr && exists_plainly(dir)) gen_free_and_null(reinterpret_cast<void**>(&dir));
  return dir;
}

namespace {

constexpr int copy_block = 8192;
constexpr int32_t pair_max_levels = 3;

char fold_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool same_path_char(char a, char b) {
  return (gen_ispathsep(a) && gen_ispathsep(b)) || fold_letter(a) == fold_letter(b);
}

// The rest of name below root ("." for root itself), or null when name is not below it.
// A root written with a trailing separator ends at that separator.
char* rest_below(const char* root, const char* name) {
  size_t i = 0;
  while (root[i] != '\0' && name[i] != '\0' && same_path_char(root[i], name[i])) ++i;
  if (root[i] != '\0') return nullptr;
  // Root "/src" and name "/SRC/lib/x.c" match for four characters and leave "lib/x.c". Name
  // "/srcs" matches as far, but 's' is no boundary, so it is not below the root.
  bool boundary =
      name[i] == '\0' || gen_ispathsep(name[i]) || (i > 0 && gen_ispathsep(root[i - 1]));
  if (!boundary) return nullptr;
  const char* rest = name + i;
  while (gen_ispathsep(*rest)) ++rest;
  return gen_strdup(*rest == '\0' ? "." : rest);
}

// The first of node i joined with relative, from node 1 on, that exists or is refused for
// another reason than being missing; else the candidate of the last node.
char* search_lower(const char* relative) {
  const State& s = state();
  char* candidate = nullptr;
  for (int32_t i = 1; i < s.count; ++i) {
    gen_free_hook(candidate);
    candidate = gen_joinpath(s.nodes[i], relative);
    // errno must be read directly after the failed access test. A refusal such as EACCES ends the
    // search, so the caller's open meets that file instead of a deeper one.
    if (exists_plainly(candidate) || !is_missing(errno)) {
      if (s.debug) gen_info("Located file: %s", candidate);
      break;
    }
  }
  return candidate;
}

bool copy_all(int from, int to) {
  char block[copy_block];
  for (;;) {
    int64_t got = indgensys_files::read_retrying(from, block, sizeof(block));
    if (got == 0) return true;
    // A negative count is a read error; past that test got is positive, so the cast keeps its
    // value.
    if (got < 0 || !indgensys_files::write_retrying(to, block, static_cast<uint64_t>(got))) {
      return false;
    }
  }
}

// The rest of name below node (the name equal to the node is not below it), or null.
const char* below_node(const char* node, const char* name) {
  size_t length = std::strlen(node);
  if (length == 0 || std::strncmp(node, name, length) != 0 || name[length] == '\0') {
    return nullptr;
  }
  // Node "/a" gives "c" for "/a/c" but null for "/ab/c". A node ending in '/' has already consumed
  // the separator. Unlike rest_below, the comparison is exact in case and separators.
  if (name[length] == '/') return name + length + 1;
  return node[length - 1] == '/' ? name + length : nullptr;
}

}  // namespace
}  // namespace libvp

using libvp::state;

char* V_relpath(const char* name) {
  const libvp::State& s = state();
  if (name == nullptr || s.count == 0) return nullptr;
  char* full;
  if (gen_isabspath(name)) {
    full = gen_strdup(name);
  } else {
    full = gen_joinpath(s.cwd, name);
    V_compath(full);
  }
  char* rest = libvp::rest_below(s.nodes[0], full);
  // Node 0 is stored resolved, so a name spelled through the list's original absolute entry
  // matches only the alternate root.
  if (rest == nullptr && s.alternate_root != nullptr) {
    rest = libvp::rest_below(s.alternate_root, full);
  }
  gen_free_hook(full);
  return rest;
}

char* V_locate(const char* name, int type) {
  const libvp::State& s = state();
  if (name == nullptr) return nullptr;
  if (!s.active) return gen_strdup(name);
  // Pairwise lookup is chosen before '^' is expanded and ignores type, so it neither skips the
  // lookup nor copies down.
  if (s.pairwise) return V_pairlocate(name);
  char* expanded = libvp::expand_node0(name);
  if (type == VP_ACCESS_NOLOOKUP || libvp::exists_plainly(expanded)) return expanded;
  // The result of the copy is not needed: the local name is returned either way, and the caller's
  // open succeeds or fails on it.
  if (type == VP_ACCESS_COPYDOWN) {
    V_copydown(expanded);
    return expanded;
  }
  char* relative = V_relpath(expanded);
  if (relative == nullptr || s.count == 1) {
    gen_free_hook(relative);
    return expanded;
  }
  char* candidate = libvp::search_lower(relative);
  gen_free_hook(relative);
  gen_free_hook(expanded);
  return candidate;
}

char* V_pairlocate(const char* name) {
  const libvp::State& s = state();
  if (name == nullptr) return nullptr;
  char* absolute = gen_isabspath(name) ? gen_strdup(name) : gen_joinpath(s.cwd, name);
  // Nodes form pairs (0,1), (2,3) and so on: a name below the first is looked for below the
  // second. With five nodes the last has no partner and is not used.
  for (int32_t i = 0; i + 1 < s.count; i += 2) {
    char* relative = gen_relpath(s.nodes[i], absolute, 0, libvp::pair_max_levels);
    if (relative == nullptr) continue;
    char* candidate = gen_joinpath(s.nodes[i + 1], relative);
    gen_free_hook(relative);
    if (libvp::exists_plainly(candidate) || !libvp::is_missing(errno)) {
      if (s.debug) gen_info("Located file: %s", candidate);
      gen_free_hook(absolute);
      return candidate;
    }
    gen_free_hook(candidate);
  }
  return absolute;
}

int V_copydown(const char* name) {
  if (name == nullptr) return -1;
  // A directory that exists only in a lower node is created locally first, as the open for writing
  // below would otherwise fail.
  if (char* dir = libvp::missing_local_dir(name)) {
    bool found = V_access(dir, GEN_F_OK) == 0;
    if (found) V_mkdir(dir);
    gen_free_hook(dir);
    if (!found) return -1;
  }
  int from = V_open(name, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (from < 0) return -1;
  gen_statbuf st;
  gen_fstat(from, &st);
  // Write permission is added because the copy is made to be changed: mode 0444 asks for 0666,
  // before the umask.
  int to = gen_open_novp(name, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_BINARY, (st.mode & 0777) | 0222);
  if (to < 0) {
    plat::close(from);
    return -1;
  }
  bool copied = libvp::copy_all(from, to);
  if (copied && state().debug) gen_info("Copied file to %s", name);
  if (!copied && state().debug) gen_error_perror("Unable to copy file to %s", name);
  plat::close(from);
  plat::close(to);
  if (copied) return 0;
  // A partial copy left in place would hide the complete lower file from later lookups.
  gen_unlink_novp(name);
  return -1;
}

char* V_node0path(const char* name) {
  const libvp::State& s = state();
  char full[libvp::list_capacity];
  if (s.count == 0 || V_fullnode(name, full) == nullptr) return nullptr;
  // A name already below node 0 is returned as it is; with nodes "/n0" and "/n1", "/n1/a/b"
  // becomes "/n0/a/b". A name equal to a node gives null.
  if (libvp::below_node(s.nodes[0], full) != nullptr) return gen_strdup(full);
  for (int32_t i = 1; i < s.count; ++i) {
    if (const char* rest = libvp::below_node(s.nodes[i], full)) {
      return gen_joinpath(s.nodes[0], rest);
    }
  }
  return nullptr;
}

char* V_nextnodepath(const char* name) {
  const libvp::State& s = state();
  char full[libvp::list_capacity];
  if (V_fullnode(name, full) == nullptr) return nullptr;
  for (int32_t i = 0; i + 1 < s.count; ++i) {
    const char* rest = libvp::below_node(s.nodes[i], full);
    if (rest == nullptr) continue;
    char* candidate = gen_joinpath(s.nodes[i + 1], rest);
    // Only the node directly after the matching one is tried. The loop goes on because nested
    // nodes can let a later one contain the name too.
    if (libvp::exists_plainly(candidate)) return candidate;
    gen_free_hook(candidate);
  }
  return nullptr;
}
