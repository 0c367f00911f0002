// The user configuration directories and the searches for configuration files.
#include "indconfig.h"
#include "indconfig_internal.h"
#include "gen_printf.h"
#include "indgen.h"
#include "indgensys.h"
#include "libvp.h"

namespace {

using indconfig::state;

// Resolves the per-user configuration directories and finds configuration files by trying
// directories in a fixed order, the user's own first unless only defaults are wanted. The
// directory getters fill a process-wide cache, and the searches join the name to each directory in
// turn and stop at the first path that an accept test passes. A path found is a new string that
// the caller releases with gen_free_hook, while a directory returned by a getter belongs to the
// cache and lasts only until that entry is replaced or forgotten.
constexpr const char* user_dir_env = "KTX_VAL_CFG_DIR";
constexpr const char* create_failure = "Couldn't create user config directory: ";

void set_error(char** error, const char* directory) {
  // The message is a new string that passes to the caller.
  if (error != nullptr) *error = gen_strjoin2(create_failure, directory);
}

void clear_error(char** error) {
  // The old pointer is overwritten, not released, so a caller reusing its variable must release an
  // earlier message first.
  if (error != nullptr) *error = nullptr;
}

// A path is taken when accepted; a rejected one is released.
using Accept = bool (*)(const char* path, int mode);

char* try_in(const char* directory, const char* name, int mode, Accept accept) {
  // An unknown directory counts as a miss, so callers can pass a getter's result on without
  // testing it.
  if (directory == nullptr) return nullptr;
  char* candidate = gen_joinpath(directory, name);
  if (candidate != nullptr && accept(candidate, mode)) return candidate;
  if (candidate != nullptr) gen_free_hook(candidate);
  return nullptr;
}

char* try_list(const char* const* directories, const char* name, int mode, Accept accept) {
  for (; directories != nullptr && *directories != nullptr; ++directories) {
    if (char* found = try_in(*directories, name, mode, accept)) return found;
  }
  return nullptr;
}

char* try_user_dirs(const char* name, int mode, Accept accept, char** error) {
  // With create 0 neither getter makes a directory, so a search leaves the disk as it was. The
  // versioned directory goes first and so overrides the plain one.
  if (char* found = try_in(gen_getuserversionconfigdir(0, error), name, mode, accept)) {
    return found;
  }
  return try_in(gen_getuserconfigdir(0, error), name, mode, accept);
}

bool exists_not_dir(const char* path, int mode) {
  return V_access(path, mode) == 0 && gen_isdir(path) == 0;
}

bool config_accepts(const char* path, int mode) { return gen_config_access(path, mode) == 1; }

// An absolute name is taken or refused as it stands; searching never applies to it.
char* absolute_name(const char* name, int mode, Accept accept) {
  // The copy gives an absolute name the same ownership as a joined path: the caller releases
  // either one.
  return gen_isdir(name) == 0 && accept(name, mode) ? gen_strdup(name) : nullptr;
}

template <typename Directory>
char* try_types(const int32_t* types, const char* name, int mode, Directory directory_of) {
  // The list ends at the first 0, and its order is the order of preference.
  for (; *types != 0; ++types) {
    if (char* found = try_in(directory_of(*types), name, mode, config_accepts)) return found;
  }
  return nullptr;
}

}  // namespace

const char* gen_getuserconfigdir(unsigned char create, char** error) {
  clear_error(error);
  indconfig::State& s = state();
  const char* env = gen_getenv_nonempty(user_dir_env);
  if (env != nullptr) {
    // The environment text is applied once and then kept. Because gen_setuserconfigdir clears the
    // flag, a directory set explicitly gives way to a non-empty variable at the next call here.
    if (!s.user_env_applied) {
      gen_setuserconfigdir(env);
      // This must follow the setter, which resets the flag; set earlier, it would be lost and the
      // cached texts replaced on every call.
      s.user_env_applied = true;
    }
  } else if (s.user == nullptr) {
    s.user = gen_joinpath(gen_getappdatadir(), "KTX");
  }
  // Without create, the path is returned whether or not the directory exists.
  if (!create || s.user_created) return s.user;
  if (gen_mkdir(s.user, 0755) == 0) {
    s.user_created = true;
  } else {
    set_error(error, s.user);
  }
  return s.user;
}

const char* gen_getuserversionconfigdir(unsigned char create, char** error) {
  clear_error(error);
  indconfig::State& s = state();
  if (s.user_versioned == nullptr) {
    // A failure to create the parent is not reported from here; only the versioned directory's own
    // failure reaches error.
    const char* user = gen_getuserconfigdir(create, nullptr);
    if (user != nullptr) {
      char version[16];
      gen_snprintf(version, sizeof version, "v%d", gen_getmajorversion());
      // For major version 6 this gives the subdirectory "v6" of the user directory.
      s.user_versioned = gen_joinpath_unless_abs(user, version);
    }
  }
  if (create && s.user_versioned != nullptr && gen_mkdir(s.user_versioned, 0755) != 0) {
    set_error(error, s.user_versioned);
  }
  return s.user_versioned;
}

void gen_setuserconfigdir(const char* directory) {
  if (directory == nullptr || *directory == '\0') return;
  indconfig::State& s = state();
  indconfig::replace(s.user, directory);
  // The versioned path was built from the old user directory, so it has to be rebuilt on the next
  // request.
  indconfig::forget(s.user_versioned);
  s.user_created = false;
  s.user_env_applied = false;
}

void gen_reset_config_dirs() {
  indconfig::State& s = state();
  // Of the per-type arrays only the last slot is dropped; the other types keep their cached
  // directories. Pointers obtained earlier to the released texts must not be used afterwards.
  for (char** holder : {&s.user, &s.user_versioned, &s.config[indconfig::type_count - 1],
                        &s.site_defaults[indconfig::type_count - 1], &s.target}) {
    indconfig::forget(*holder);
  }
  s.user_created = false;
  s.user_env_applied = false;
}

char* gen_findconfigfile(const char* name, int mode, unsigned char defaults_only,
                         const char* const* before, const char* const* after, char** error) {
  clear_error(error);
  if (name == nullptr) return nullptr;
  if (gen_isabspath(name)) return exists_not_dir(name, mode) ? gen_strdup(name) : nullptr;
  if (!defaults_only) {
    if (char* found = try_user_dirs(name, mode, exists_not_dir, error)) return found;
  }
  // The caller's before list ranks below the user directories but above the IDE and default
  // directories; the after list is the last resort. With defaults_only set, just before, the
  // default directory and after remain.
  if (char* found = try_list(before, name, mode, exists_not_dir)) return found;
  if (!defaults_only) {
    if (char* found = try_in(gen_getideconfigdir(), name, mode, exists_not_dir)) return found;
  }
  if (char* found = try_in(gen_getdefaultconfigdir(4), name, mode, exists_not_dir)) return found;
  return try_list(after, name, mode, exists_not_dir);
}

char* gen_findinconfig(const int32_t* types, unsigned char defaults_only, const char* name,
                       int mode) {
  if (name == nullptr) return nullptr;
  if (gen_isabspath(name)) return absolute_name(name, mode, config_accepts);
  // A null type list ends the search before the user directories, whereas an empty list still has
  // them searched.
  if (types == nullptr) return nullptr;
  if (!defaults_only) {
    if (char* found = try_user_dirs(name, mode, config_accepts, nullptr)) return found;
    // All types are tried in the installation directories before any site default: for types 2, 1,
    // 0 the order is install 2, install 1, site 2, site 1.
    if (char* found = try_types(types, name, mode, gen_getinstallconfigdir)) return found;
  }
  return try_types(types, name, mode, gen_getsitedefaultconfigdir);
}

char* gen_findconfig_in(const int32_t* types, const char* directory, unsigned char defaults_only,
                        const char* name, int mode) {
  if (name == nullptr) return nullptr;
  if (gen_isabspath(name)) return absolute_name(name, mode, config_accepts);
  if (!defaults_only) {
    // Checked ahead of directory so that a user's file overrides the one there.
    if (char* found = try_user_dirs(name, mode, config_accepts, nullptr)) return found;
  }
  if (char* found = try_in(directory, name, mode, config_accepts)) return found;
  // Repeats the user directories, which have just missed, and then goes on to the types.
  return gen_findinconfig(types, defaults_only, name, mode);
}

char* gen_findininstall(const int32_t* types, const char* name, int mode) {
  if (name == nullptr) return nullptr;
  if (gen_isabspath(name)) return absolute_name(name, mode, config_accepts);
  if (types == nullptr) return nullptr;
  return try_types(types, name, mode, gen_getinstalldir);
}

int gen_config_access(const char* path, int mode) {
  if (V_access(path, mode) == 0) return 1;
  // Only a request for mode 1 exactly gets this second chance through gen_isexecutable.
  return mode == 1 && gen_isexecutable(path) == 1 ? 1 : 0;
}

char* gen_getcfgfile(const char* directory, const char* name, unsigned char allow_name_file,
                     unsigned char try_override) {
  // For directory "d" and name "foo.c" the candidates are d/override/foo.cfg, d/ktx.cfg and
  // d/foo.cfg, in that order.
  char* cfg_name = gen_replaceext(name, "cfg");
  if (try_override) {
    char* override_dir = gen_joinpath(directory, "override");
    char* candidate = gen_joinpath(override_dir, cfg_name);
    gen_free_hook(override_dir);
    if (V_access(candidate, 4) == 0) {
      gen_free_hook(cfg_name);
      return candidate;
    }
    gen_free_hook(candidate);
  }
  char* candidate = gen_joinpath(directory, "ktx.cfg");
  // When allow_name_file is 0 the ktx.cfg path is returned even if it cannot be read, so callers
  // must still handle a failed open.
  if (V_access(candidate, 4) == 0 || !allow_name_file) {
    gen_free_hook(cfg_name);
    return candidate;
  }
  gen_free_hook(candidate);
  char* named = gen_joinpath(directory, cfg_name);
  gen_free_hook(cfg_name);
  // This last candidate is returned untested as well.
  return named;
}
