// Turning viewpathing on and off, and reading the node list from the environment.
#include <cerrno>
#include <cstring>
#include <string>

#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"
#include "libvp_internal.h"
#include "libvp_testing.h"
#include "platform/plat_fs.h"

namespace libvp {
namespace {

// Holds the one viewpath state of the process and switches it on and off. gen_viewpathing settles
// the mode from its argument and the environment, then turn_on has V_get_vpath split the list into
// resolved nodes, or V_release drops them. The list is read once, and the state becomes active
// only when at least one node was found. Order matters: nodes must be added while the state is
// inactive, because V_fullnode stops resolving names once it is active.
constinit State vp_state{};

constexpr int mode_off = 0;
constexpr int mode_slow = 1;
constexpr int mode_fast = 2;
// A bit of switch_options, which gen_viewpathing takes from KTX_VP_XSW.
constexpr int32_t ignore_alternate_root = 1;

// Variables count as set only with a non-empty value.
const char* env(const char* name) { return gen_getenv(name, nullptr); }

void copy_bounded(char* buffer, const char* text) {
  // The buffer must hold list_capacity bytes. strncpy writes no terminator when the text fills its
  // limit, hence the explicit one; longer text is cut.
  std::strncpy(buffer, text, list_capacity - 1);
  buffer[list_capacity - 1] = '\0';
}

char* new_current_directory() {
  std::string cwd;
  if (plat::current_directory(cwd) == 0) return gen_strdup(cwd.c_str());
  return gen_strdup(gen_getcwd());
}

// The end of the entry that begins at p: the next ':' or ';' after a drive prefix.
char* entry_end(char* p) {
  // The drive's colon must not end the entry: "C:/a:D:/b" splits into "C:/a" and "D:/b".
  if (gen_isalnum(p[0]) && p[1] == ':' && gen_ispathsep(p[2])) p += 3;
  while (*p != '\0' && *p != ':' && *p != ';') ++p;
  return p;
}

void choose_alternate_root(State& s, const char* entry) {
  // Node 0 holds the resolved name. An absolute entry that reads differently, for example through
  // a symbolic link, is kept so that V_relpath accepts names under both spellings.
  if (!gen_isabspath(entry) || std::strcmp(entry, s.nodes[0]) == 0) return;
  if (s.switch_options & ignore_alternate_root) {
    if (s.debug) gen_info("Ignoring alternate root: %s", entry);
    return;
  }
  s.alternate_root = gen_strdup(entry);
  if (s.debug) gen_info("Using alternate root: %s", s.alternate_root);
}

void add_node(State& s, const char* entry) {
  char full[list_capacity];
  if (V_fullnode(entry, full) == nullptr) {
    gen_warning("V_get_vpath:  Cannot resolve vpath node '%s', error near '%s'", entry, s.list);
    // An entry that cannot be resolved takes no slot; the next one gets its number.
    return;
  }
  s.nodes[s.count++] = gen_strdup(full);
  if (s.debug) gen_info("Adding viewpath node %d: %s", s.count, s.nodes[s.count - 1]);
  if (s.count == 1) choose_alternate_root(s, entry);
}

// list_read stays set, so a release does not cause the environment to be read again.
void release_nodes(State& s) {
  for (int32_t i = s.count; i > 0; --i) gen_free_hook(s.nodes[i - 1]);
  gen_free_and_null(reinterpret_cast<void**>(&s.nodes));
  gen_free_and_null(reinterpret_cast<void**>(&s.cwd));
  gen_free_and_null(reinterpret_cast<void**>(&s.alternate_root));
  s.count = 0;
  s.active = false;
}

void turn_on(State& s, int mode) {
  if (s.debug)
    gen_info(mode == mode_slow ? "Viewpathing support is ON (SLOW)."
                               : "Viewpathing support is ON (FAST).");
  // Set before the early return, so a second call can change between SLOW and FAST without
  // rebuilding the nodes.
  s.slow = mode == mode_slow;
  if (s.active) return;
  int saved_errno = errno;
  V_get_vpath();
  if (s.count > 0) {
    s.cwd = new_current_directory();
    // Set last, after the nodes are resolved and cwd is filled in. Without nodes viewpathing stays
    // inactive and names are used as given.
    s.active = true;
  }
  errno = saved_errno;
}

}  // namespace

State& state() { return vp_state; }

}  // namespace libvp

using libvp::state;

void gen_viewpathing(int mode) {
  libvp::State& s = state();
  // The switches and the debug flag are read first because adding the nodes depends on both.
  if (const char* xsw = libvp::env("KTX_VP_XSW")) s.switch_options = gen_strtoi(xsw, nullptr, 10);
  if (libvp::env("KTX_VP_DEBUG") != nullptr) s.debug = true;
  // KTX_VP_OFF wins over every other choice; KTX_VP_SLOW only lowers FAST to SLOW and does not
  // turn viewpathing on.
  if (mode != libvp::mode_off && libvp::env("KTX_VP_OFF") != nullptr) {
    mode = libvp::mode_off;
    if (s.debug) {
      gen_info("Disabling viewpathing mode \n\tbecause environment variable (%s) is set.",
               "KTX_VP_OFF");
    }
  }
  if (mode == libvp::mode_fast && libvp::env("KTX_VP_SLOW") != nullptr) {
    mode = libvp::mode_slow;
    if (s.debug) {
      gen_info("Disabling FAST viewpathing mode \n\tbecause environment variable (%s) is set.",
               "KTX_VP_SLOW");
    }
  }
  if (mode == libvp::mode_slow || mode == libvp::mode_fast) {
    libvp::turn_on(s, mode);
    return;
  }
  // An unknown mode is reported and then treated as off, so the nodes are released.
  if (mode != libvp::mode_off) gen_error("Illegal viewpath option passed to gen_viewpathing");
  if (s.debug) gen_info("Viewpathing support is OFF.");
  V_release();
}

void V_release() { libvp::release_nodes(state()); }

void V_get_vpath() {
  libvp::State& s = state();
  if (s.list_read) return;
  // Set before anything can fail, so a missing or overlong list is not tried again.
  s.list_read = true;
  s.count = 0;
  gen_free_and_null(reinterpret_cast<void**>(&s.alternate_root));
  const char* list = libvp::env("NVPATH");
  if (list == nullptr) {
    list = libvp::env("NVSRPATH");
    if (list == nullptr) return;
    // NVSRPATH is consulted only when NVPATH is unset or empty, and its nodes are then used in
    // pairs.
    s.pairwise = true;
  }
  // A list cut at the end of the buffer would name a wrong last node.
  if (std::strlen(list) >= libvp::list_capacity) {
    gen_warning("V_get_vpath:  viewpath list longer than %d characters ignored",
                libvp::list_capacity - 1);
    return;
  }
  libvp::copy_bounded(s.list, list);
  s.nodes = static_cast<char**>(gen_calloc_hook(libvp::max_nodes, sizeof(char*)));
  char* p = s.list;
  while (*p != '\0' && s.count < libvp::max_nodes) {
    char* entry = p;
    p = libvp::entry_end(p);
    // Entries are cut out of the stored list in place. In "/a::/b" the middle one is empty and
    // skipped, leaving two nodes.
    if (*p != '\0') *p++ = '\0';
    // An empty entry would make a relative node of the current directory.
    if (*entry != '\0') libvp::add_node(s, entry);
  }
}

int gen_viewpathing_on() { return state().active && state().count > 0 ? 1 : 0; }

const char* gen_getviewpath() { return libvp::env("NVPATH"); }

char** gen_getviewpathnodes(int32_t* count, void*, void*, void*) {
  gen_error("[gen_getviewpathnodes]: not implemented");
  if (count != nullptr) *count = 0;
  return nullptr;
}

char* V_fullnode(const char* node, char* buffer) {
  if (node == nullptr || buffer == nullptr) return nullptr;
  // Once active, the name is copied without being resolved, so callers that compare it with the
  // nodes must pass it in the same absolute form.
  if (state().active) {
    libvp::copy_bounded(buffer, node);
    return buffer;
  }
  char* full = gen_fullpath(node);
  if (full == nullptr) return nullptr;
  libvp::copy_bounded(buffer, full);
  gen_free_hook(full);
  return buffer;
}

void V_reset_for_testing() {
  libvp::State& s = state();
  // The strings must be released before the state is overwritten, or their pointers would be lost.
  libvp::release_nodes(s);
  s = libvp::State{};
}
