// Installation directories, their configuration, site-defaults and target directories,
// tool paths and the tessaline installation rules.
#include "genout.h"
#include "indconfig.h"
#include "indconfig_internal.h"
#include "indconfig_testing.h"
#include "indgen.h"
#include "indgeninit.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_system.h"

namespace indconfig {

// Holds every cached directory and warned-once flag; the queries below fill it on demand.
constinit State process_state{};

State& state() { return process_state; }

void forget(char*& holder) {
  if (holder != nullptr) gen_free_hook(holder);
  holder = nullptr;
}

// The copy is made before the old text is released, so text may point into the string being
// replaced.
void replace(char*& holder, const char* text) {
  char* old = holder;
  holder = gen_strdup(text);
  if (old != nullptr) gen_free_hook(old);
}

}  // namespace indconfig

namespace {

using indconfig::state;

constexpr const char* redirect_file = ".redirect_host32";
constexpr const char* tessaline_file = ".rtos_is_tessaline";
constexpr const char* redirect_tools_file = ".redirect_tools";
constexpr const char* redirect_tools_env = "KTX_REDIRECT_TOOLS_PATH";
constexpr const char* ide_sequence_file = ".ide_sequence";

// Two names for the same directory, both relative to the installation directory. The
// development-tree form climbs out of it with "..".
struct SubdirNames {
  const char* installed;
  const char* devtree;
};

constexpr SubdirNames config_names = {"config", "../src/configuration/ktx_internal"};
constexpr SubdirNames defaults_names = {"defaults", "../src/configuration/defaults"};
constexpr SubdirNames target_names = {"target", "../src/target"};

// The cache slot of a type, or -1 for an unsupported one.
int slot_of(int32_t type) { return type >= 2 && type <= 4 ? type - 2 : -1; }

// Each caller passes its own flag, so one kind of warning does not silence another.
void warn_once(bool& warned, const char* text) {
  if (warned) return;
  warned = true;
  gen_warning("%s", text);
}

// A new copy of the redirected directory, else of dir (null stays null).
char* redirected_or_copy(const char* dir) {
  // A redirect result is already a new text and is kept as it is; otherwise dir is copied, so the
  // holder owns its text either way.
  char* redirect = gen_readredirect(dir, redirect_file);
  return redirect != nullptr ? redirect : gen_strdup(dir);
}

// The directory of types 2 and 3; a tessaline installation leaves it uncached so that
// gen_set_tessaline_toolsdir may still choose it.
const char* fill_tools_dir(char*& holder) {
  const char* dir = gen_getprogdir();
  char* redirect = gen_readredirect(dir, redirect_file);
  // This leads to gen_getinstalldir(4), which does not come back through this function, so the two
  // cannot call each other without end.
  const bool tessaline = gen_is_tessaline_install() != 0;
  // A redirect file wins over the tessaline rule and is cached, which also settles the directory
  // before gen_set_tessaline_toolsdir can choose one.
  if (redirect != nullptr) {
    holder = redirect;
  } else if (tessaline && dir != nullptr) {
    // Hands out the program directory with holder still null; gen_getinstalldir recognises this
    // case by that difference.
    return dir;
  } else {
    holder = gen_strdup(dir);
  }
  return holder;
}

void warn_null_install() {
  if (state().warned_install_null) return;
  state().warned_install_null = true;
  const char* path = gen_getprogpath();
  gen_warning(
      "gen_getinstalldir(): for %s returns NULL\n\tmost likely gen_init() was not called "
      "with the correct argv[0] value",
      path != nullptr ? path : "(null)");
}

// install joined with the installed or development-tree name, cached in holder.
const char* below_install(char*& holder, const char* install, bool devtree,
                          const SubdirNames& names) {
  // With no installation directory the holder stays null, so the failure is not cached and a later
  // call tries again.
  if (holder != nullptr || install == nullptr) return holder;
  holder = gen_joinpath(install, devtree ? names.devtree : names.installed);
  return holder;
}

const char* below_install_of(char*& holder, int32_t type, const SubdirNames& names) {
  // Tested first so that a cached answer avoids looking up the installation directory and any
  // warning that lookup might give.
  if (holder != nullptr) return holder;
  const char* install = gen_getinstalldir(type);
  return below_install(holder, install, install != nullptr && gen_is_devtree(install), names);
}

}  // namespace

const char* gen_getinstalldir(int32_t type) {
  // Types 2, 3 and 4 use slots 0, 1 and 2; any other type gives -1 and must not reach the arrays.
  const int slot = slot_of(type);
  if (slot < 0) {
    warn_once(state().warned_install_type, "gen_getinstalldir(): Unsupported install type");
    return nullptr;
  }
  char*& holder = state().install[slot];
  if (holder == nullptr) {
    if (type != 4) {
      const char* uncached = fill_tools_dir(holder);
      // The two differ only for a tessaline installation without a redirect, where holder is null
      // and uncached is the program directory. If both are null, control falls through to the
      // warning.
      if (uncached != holder) return uncached;
    } else {
      holder = redirected_or_copy(gen_getprogdir());
    }
  }
  if (holder == nullptr) warn_null_install();
  return holder;
}

const char* gen_getinstallconfigdir(int32_t type) {
  const int slot = slot_of(type);
  if (slot < 0) {
    warn_once(state().warned_config_type, "gen_getinstallconfigdir(): Unsupported install type");
    return nullptr;
  }
  // The path is cached even when the type 2 or 3 directory behind it was not, so
  // gen_set_tessaline_toolsdir has to clear it.
  return below_install_of(state().config[slot], type, config_names);
}

const char* gen_getsitedefaultconfigdir(int32_t type) {
  const int slot = slot_of(type);
  if (slot < 0) {
    warn_once(state().warned_defaults_type,
              "gen_getsitedefaultconfigdir(): Unsupported install type");
    return nullptr;
  }
  return below_install_of(state().site_defaults[slot], type, defaults_names);
}

const char* gen_getdefaultconfigdir(int32_t type) { return gen_getsitedefaultconfigdir(type); }

const char* gen_gettargetdir() { return below_install_of(state().target, 2, target_names); }

const char* gen_getideconfigdir() {
  // This is the slot that gen_getinstallconfigdir(4) fills too, so whichever runs first settles
  // the path for both until the slot is cleared.
  char*& holder = state().config[slot_of(4)];
  if (holder != nullptr) return holder;
  return below_install(holder, gen_getinstalldir(4), gen_progdir_is_devtree() != 0,
                       config_names);
}

const char* gen_gethostplatform() { return plat::host_platform_name; }

int gen_host_is_64bit() {
  // Records that the question was asked; the answer itself does not depend on the flag.
  state().host_64bit = true;
  return 1;
}

// For "as" in "/opt/x" with prefer_64bit set, "/opt/x/host64/as" is tried first and returned only
// if executable. Otherwise the result is "/opt/x/as", which is not tested. The caller owns the
// returned path.
char* gen_gettoolpath(const char* name, const char* directory, unsigned char prefer_64bit) {
  if (directory == nullptr) directory = gen_getinstalldir(2);
  if (prefer_64bit && gen_host_is_64bit()) {
    char* host64 = gen_joinpath(directory, "host64");
    char* candidate = gen_joinpath(host64, name);
    gen_free_hook(host64);
    if (gen_isexecutable(candidate) == 1) return candidate;
    gen_free_hook(candidate);
  }
  return gen_joinpath(directory, name);
}

char* gen_getredirecttoolsdir(const char* directory, unsigned char ignore_environment) {
  // The file is needed even when the environment supplies the path: the variable replaces the
  // line's text but cannot stand in for a missing file.
  char* line = gen_firstline_in(directory, redirect_tools_file, nullptr, nullptr);
  if (line == nullptr) return nullptr;
  const char* env = ignore_environment ? nullptr : gen_getenv_nonempty(redirect_tools_env);
  char* resolved = gen_resolvepath(directory, env != nullptr ? env : line);
  gen_free_hook(line);
  return resolved;
}

const char* gen_redirect_tools_envname() { return redirect_tools_env; }

char* gen_progdir_file(const char* name) { return gen_joinpath(gen_getprogdir(), name); }

const char* gen_getprogdir_alias() { return gen_getprogdir(); }

const char* gen_getprogbase() {
  // A null result is not remembered as an answer, so the join is tried again on the next call.
  if (state().progbase == nullptr) {
    state().progbase = gen_joinpath(gen_getprogdir(), gen_getprogname());
  }
  return state().progbase;
}

int gen_has_ide_sequence() {
  // A negative value means not looked up yet; 0 and 1 are both final answers until the state is
  // reset.
  if (state().ide_sequence >= 0) return state().ide_sequence;
  char* program_dir = gen_findprogramdir(gen_getprogpath(), false, true);
  const char* defaults =
      gen_progdir_is_devtree() ? defaults_names.devtree : defaults_names.installed;
  char* defaults_dir = gen_joinpath(program_dir, defaults);
  char* marker = gen_joinpath(defaults_dir, ide_sequence_file);
  // A null marker, from a path that could not be built, counts as absent.
  state().ide_sequence = marker != nullptr && V_access(marker, 0) == 0 ? 1 : 0;
  gen_free_and_null(reinterpret_cast<void**>(&marker));
  gen_free_and_null(reinterpret_cast<void**>(&defaults_dir));
  gen_free_and_null(reinterpret_cast<void**>(&program_dir));
  return state().ide_sequence;
}

int gen_is_tessaline_install() {
  if (state().tessaline_tested) return state().tessaline ? 1 : 0;
  // Kept apart from the answer so that a missing file is remembered too and not looked for again.
  state().tessaline_tested = true;
  char* line = gen_firstline_in(gen_getinstalldir(4), tessaline_file, nullptr, nullptr);
  // Only the presence of a first line matters; its text is dropped.
  state().tessaline = line != nullptr;
  if (line != nullptr) gen_free_hook(line);
  return state().tessaline ? 1 : 0;
}

int gen_set_tessaline_toolsdir(const char* directory) {
  if (!gen_is_tessaline_install() || directory == nullptr) return 0;
  char*& tools = state().install[slot_of(2)];
  // Once a type-2 directory is set it is not replaced; the call then merely reports whether
  // directory names the same place.
  if (tools != nullptr) return gen_samefile_b(tools, directory) ? 1 : 0;
  indconfig::replace(tools, directory);
  // Paths built from the program directory may already be cached for these types. Dropping them
  // makes the next query derive them anew, and it ends the life of pointers handed out for them
  // earlier.
  for (int32_t type : {2, 3}) {
    indconfig::forget(state().config[slot_of(type)]);
    indconfig::forget(state().site_defaults[slot_of(type)]);
  }
  return 1;
}

void gen_config_noop() {}

void gen_config_reset_for_testing() {
  indconfig::State& s = state();
  for (int i = 0; i < indconfig::type_count; ++i) {
    indconfig::forget(s.install[i]);
    indconfig::forget(s.config[i]);
    indconfig::forget(s.site_defaults[i]);
  }
  // Lists the owned texts outside the per-type arrays. A new one must be added here, or the
  // assignment below would lose it without releasing it.
  for (char** holder : {&s.target, &s.user, &s.user_versioned, &s.progbase}) {
    indconfig::forget(*holder);
  }
  // Also clears the warned and tested flags, so warnings can appear again and the marker files are
  // looked up afresh.
  s = indconfig::State{};
}
