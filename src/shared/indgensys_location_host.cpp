// The host and its user: home and application-data directories, user, host and system
// names; the rotating string hash and short names, and the replacing move.
#include <cstring>
#include <string>

#include "gen_printf.h"
#include "indgen.h"
#include "indgensys.h"
#include "indgensys_location_testing.h"
#include "platform/plat_fs.h"

namespace {

constexpr size_t user_capacity = 257;
constexpr size_t host_capacity = 256;
constexpr size_t fqdn_capacity = 1024;
constexpr int32_t shortname_overhead = 9;
constexpr int32_t shortname_default_size = 64;
constexpr int directory_mode = 0755;

constinit char* home_dir = nullptr;
constinit char* appdata_dir = nullptr;
constinit bool appdata_searching = false;
constinit char user_cache[user_capacity] = {};
constinit char host_cache[host_capacity] = {};
constinit char fqdn_cache[fqdn_capacity] = {};
constinit char* os_names[2] = {};

void copy_cut(char* buffer, size_t capacity, const char* text) {
  std::strncpy(buffer, text, capacity - 1);
  buffer[capacity - 1] = '\0';
}

bool is_directory(const char* path) { return path != nullptr && gen_isdir(path) == 1; }

// The configuration directory of the desktop conventions: $XDG_CONFIG_HOME when it names a
// directory, else $HOME/.config, created when missing.
char* desktop_config_dir() {
  const char* xdg = gen_getenv("XDG_CONFIG_HOME", nullptr);
  if (is_directory(xdg)) return gen_strdup(xdg);
  const char* home = gen_gethome();
  if (home == nullptr) return nullptr;
  char* config = gen_joinpath(home, ".config");
  if (gen_mkdir(config, directory_mode) == 0) return config;
  gen_free_hook(config);
  return nullptr;
}

// A folder for the user beside the program: <program dir>/../Users/<user>.
char* beside_program_dir() {
  const char* progdir = gen_getprogdir();
  if (progdir == nullptr) return nullptr;
  char* users = gen_joinpath_unless_abs(progdir, "../Users");
  char* user = gen_getusername();
  char* mine = gen_joinpath_unless_abs(users, user != nullptr ? user : "default");
  bool made = gen_mkdir(users, directory_mode) == 0 && gen_mkdir(mine, directory_mode) == 0;
  gen_free_hook(user);
  gen_free_hook(users);
  if (made) return mine;
  gen_free_hook(mine);
  return nullptr;
}

char* new_os_name() {
  std::string name;
  std::string release;
  if (plat::os_name(name, release) != 0 || name.empty()) return gen_strdup("Linux");
  return release.empty() ? gen_strdup(name.c_str())
                         : gen_strjoin_sep(name.c_str(), ' ', release.c_str());
}

uint32_t rotate_left(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

// A copy, so that a later change of the environment cannot pull the text away.
const char* gen_gethome() {
  if (home_dir == nullptr) home_dir = gen_strdup(gen_getenv("HOME", nullptr));
  return home_dir;
}

const char* gen_getappdatadir() {
  if (appdata_dir != nullptr) return appdata_dir;
  // Finding the program's directory may need the current directory, whose last resort is
  // this one: a second search while the first runs finds nothing.
  if (appdata_searching) return nullptr;
  appdata_searching = true;
  appdata_dir = desktop_config_dir();
  if (appdata_dir == nullptr) appdata_dir = beside_program_dir();
  appdata_searching = false;
  return appdata_dir;
}

char* gen_getusername() {
  if (user_cache[0] == '\0') {
    std::string name;
    if (plat::user_name(name) == 0) copy_cut(user_cache, user_capacity, name.c_str());
  }
  return user_cache[0] != '\0' ? gen_strdup(user_cache) : nullptr;
}

const char* gen_gethostname() {
  if (host_cache[0] == '\0') {
    std::string name;
    if (plat::host_name(name) == 0) copy_cut(host_cache, host_capacity, name.c_str());
  }
  return host_cache;
}

const char* gen_gethostfqdn(bool use_cache) {
  if (!use_cache || fqdn_cache[0] == '\0') {
    copy_cut(fqdn_cache, fqdn_capacity, gen_gethostname());
    std::string official;
    if (fqdn_cache[0] != '\0' && std::strchr(fqdn_cache, '.') == nullptr &&
        plat::canonical_host_name(fqdn_cache, official) == 0) {
      copy_cut(fqdn_cache, fqdn_capacity, official.c_str());
    }
  }
  return fqdn_cache[0] != '\0' ? fqdn_cache : nullptr;
}

// The system is named from the kernel here, where the original platform named its version.
const char* gen_getosname(int kind) {
  if (kind != 0 && kind != 1) return nullptr;
  if (os_names[kind] == nullptr) os_names[kind] = new_os_name();
  return os_names[kind];
}

uint32_t gen_strhash(const char* text) {
  if (text == nullptr) return 0;
  uint32_t hash = 0;
  for (const char* p = text; *p; ++p) hash = rotate_left(hash, 7) ^ static_cast<unsigned char>(*p);
  return hash;
}

char* gen_shortname_n(const char* name, int32_t size, bool hash_tail_only) {
  if (name == nullptr || size <= shortname_overhead) return nullptr;
  size_t length = std::strlen(name);
  size_t tail_length = static_cast<size_t>(size - shortname_overhead);
  const char* tail = length > tail_length ? name + length - tail_length : name;
  auto* text = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(size)));
  gen_snprintf(text, static_cast<uint64_t>(size), "%08x%s",
               gen_strhash(hash_tail_only ? tail : name), tail);
  for (char* p = text; *p; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') *p = '@';
  }
  return text;
}

char* gen_shortname(const char* name) {
  return gen_shortname_n(name, shortname_default_size, true);
}

// A rename here replaces its target in one step, which is what the original platform needed
// a transaction for.
int gen_rename_transacted(const char* from, const char* to) { return gen_rename(from, to); }

void gen_hostenv_reset_for_testing() {
  gen_free_and_null(reinterpret_cast<void**>(&home_dir));
  gen_free_and_null(reinterpret_cast<void**>(&appdata_dir));
  user_cache[0] = '\0';
  host_cache[0] = '\0';
  fqdn_cache[0] = '\0';
  for (char*& slot : os_names) gen_free_and_null(reinterpret_cast<void**>(&slot));
}
