// Free names for temporary files: "kt_" + process id + counter + suffix, or the name a build
// system asks for in BUILDER_TEMPORARY_NAME.
#include <cstring>
#include <string>
#include <string_view>

#include "indgen.h"
#include "indgensys.h"
#include "indgensys_tempnames_testing.h"

namespace {

constexpr char digit_alphabet[] = "0123456789abcdefghijklmnopqrstuv";
constexpr int32_t counter_limit = 0xfffff;
constexpr int32_t attempt_limit = 0xfffff;
constexpr int pid_places = 7;
constexpr const char* override_variable = "BUILDER_TEMPORARY_NAME";
constexpr std::string_view name_template = "kt_XXXXXXXxxxx.yyy";
constexpr std::string_view name_prefix = "kt_";

constinit int32_t name_counter = 0;

int32_t next_counter() {
  name_counter = name_counter >= counter_limit ? 1 : name_counter + 1;
  return name_counter;
}

// The process id in base 32, seven digits with leading zeros.
std::string pid_digits() {
  auto pid = static_cast<uint32_t>(gen_getpid());
  std::string out;
  for (int k = 0; k < pid_places; ++k) out += digit_alphabet[(pid >> (30 - 5 * k)) & 31];
  return out;
}

// The counter in base 32 without leading zeros, then the dot before the suffix.
std::string counter_stem(int32_t counter) {
  std::string out;
  for (auto v = static_cast<uint32_t>(counter); v != 0; v /= 32) {
    out.insert(out.begin(), digit_alphabet[v % 32]);
  }
  return out + ".";
}

std::string suffix_text(const char* suffix) {
  if (suffix == nullptr) return {};
  return suffix[0] == '.' ? suffix + 1 : suffix;
}

std::string joined(const char* dir, std::string_view name) {
  std::string part(name);
  char* path = gen_joinpath(dir, part.c_str());
  std::string out = path != nullptr ? path : "";
  gen_free_hook(path);
  return out;
}

std::string with_dot(std::string name) {
  if (name.empty() || name.back() != '.') name += '.';
  return name;
}

// name without its last component.
std::string dir_part(const std::string& name) {
  return name.substr(0, static_cast<size_t>(gen_basename(name.c_str()) - name.c_str()));
}

struct TempRequest {
  const char* directory;
  const char* second_directory;
  const char* suffix[3];
  bool want[3];
};

struct TempNames {
  std::string name[3];
};

// The candidate names of a search: heads of names 1 and 2 that stay, and the stem that
// changes behind them.
struct Candidate {
  std::string head[2];
  std::string stem;

  std::string full(int which, const std::string& suffix) const {
    return head[which] + stem + suffix;
  }
};

// The first candidate, already counted in the template style; the override style tests its
// name once as it stands.
Candidate first_candidate(const TempRequest& r, const char* override_name, bool& counted) {
  const char* dirs[2] = {r.directory,
                         r.second_directory != nullptr ? r.second_directory : r.directory};
  Candidate c;
  counted = override_name == nullptr;
  for (int i = 0; i < 2; ++i) {
    if (override_name != nullptr) {
      c.head[i] = with_dot(joined(dirs[i], override_name));
      continue;
    }
    std::string path = joined(dirs[i], name_template);
    c.head[i] =
        path.substr(0, path.size() - name_template.size() + name_prefix.size()) + pid_digits();
  }
  return c;
}

// Every name asked for is free with this stem.
bool all_free(const Candidate& c, const TempRequest& r, const std::string (&suffix)[3],
              TempNames& out) {
  out.name[0] = c.full(0, suffix[0]);
  out.name[1] = r.want[1] ? c.full(1, suffix[1]) : std::string();
  out.name[2] = r.want[2] ? c.full(0, suffix[2]) : std::string();
  for (int i = 0; i < 3; ++i) {
    if ((i == 0 || r.want[i]) && gen_exists(out.name[i].c_str())) return false;
  }
  return true;
}

// Names sharing one stem, all free at the moment of the test; false when no stem was free
// within the attempt limit.
bool find_names(const TempRequest& r, TempNames& out) {
  const std::string suffix[3] = {suffix_text(r.suffix[0]), suffix_text(r.suffix[1]),
                                 suffix_text(r.suffix[2])};
  const char* override_name = gen_getenv(override_variable, nullptr);
  bool counted = false;
  Candidate c = first_candidate(r, override_name, counted);
  for (int32_t attempts = 0;;) {
    if (counted) {
      if (++attempts > attempt_limit) return false;
      c.stem = counter_stem(next_counter());
    }
    if (all_free(c, r, suffix, out)) return true;
    if (override_name != nullptr && !counted) {
      // The asked-for name is taken: counter digits stand in for its last component.
      for (std::string& head : c.head) head = dir_part(head);
    }
    counted = true;
  }
}

char* copy_out(const std::string& name, char* buffer) {
  if (buffer == nullptr) return gen_strdup(name.c_str());
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return buffer;
}

char* make_names(const TempRequest& r, char* name1, char* name2, char* name3) {
  TempNames names;
  if (!find_names(r, names)) return nullptr;
  if (name2 != nullptr) copy_out(names.name[1], name2);
  if (name3 != nullptr) copy_out(names.name[2], name3);
  return copy_out(names.name[0], name1);
}

}  // namespace

char* gen_maketempname(const char* directory, char* name1, const char* suffix1, char* name2,
                       const char* suffix2, char* name3, const char* suffix3) {
  TempRequest r{.directory = directory,
                .second_directory = nullptr,
                .suffix = {suffix1, suffix2, suffix3},
                .want = {true, name2 != nullptr, name3 != nullptr}};
  return make_names(r, name1, name2, name3);
}

char* gen_tempname(const char* dflt, char* name1, const char* suffix1, char* name2,
                   const char* suffix2, char* name3, const char* suffix3) {
  return gen_maketempname(gen_tmpdir_hook(dflt), name1, suffix1, name2, suffix2, name3, suffix3);
}

char* gen_tempname_simple(const char* dflt, char* name, const char* suffix) {
  return gen_tempname(dflt, name, suffix, nullptr, nullptr, nullptr, nullptr);
}

char* gen_tempname_pair(const char* dflt, char* name, const char* suffix,
                        const char* second_directory, const char* second_suffix) {
  TempRequest r{.directory = gen_tmpdir_hook(dflt),
                .second_directory = second_directory,
                .suffix = {suffix, second_suffix, nullptr},
                .want = {true, true, false}};
  return make_names(r, name, nullptr, nullptr);
}

char* gen_tempname_beside(const char* path, const char* suffix) {
  if (path == nullptr) return gen_tempname_simple(nullptr, nullptr, suffix);
  char* dir = gen_dirname(path);
  char* name = gen_maketempname(dir, nullptr, suffix, nullptr, nullptr, nullptr, nullptr);
  gen_free_hook(dir);
  return name;
}

void gen_tempname_counter_set_for_testing(int32_t value) { name_counter = value; }
