// Directory references in include names and file tests: the installation's directory macros,
// the retired names, and ${NAME} references to any macro, expanded recursively.
#include <algorithm>
#include <string>
#include <vector>

#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_preprocessor.h"

// The expansion of one text: the macros being expanded, those found to refer to themselves,
// and what the expansion has cost so far.
struct simple_preprocessor::Substitution {
  std::vector<std::string> active;
  std::vector<std::string> cyclic;
  int64_t work = 0;
  bool exhausted = false;
};

namespace {

// Each rescan after a replacement costs the length of the text; this many characters of
// such work end the expansion.
constexpr int64_t max_substitution_work = int64_t{64} << 20;

constexpr const char* defaults_marker =
    "MACRO_QUILB_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
constexpr const char* retired_marker = "QUILB_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Replaces every occurrence of pattern, left to right; the search goes on after the inserted
// text, so a replacement is never searched again. A null replacement changes nothing.
void replace_all(std::string& text, const std::string& pattern, const char* replacement) {
  if (replacement == nullptr || pattern.empty()) return;
  const size_t inserted = std::char_traits<char>::length(replacement);
  for (size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + inserted)) {
    text.replace(at, pattern.size(), replacement);
  }
}

}  // namespace

char* simple_preprocessor::substitute_dirs(char* text) {
  if (text == nullptr) return nullptr;
  std::string expanded(text);
  gen_free_hook(text);
  Substitution state;
  substitute(expanded, state);
  return gen_strdup(expanded.c_str());
}

void simple_preprocessor::substitute(std::string& text, Substitution& state) {
  replace_fixed_dirs(text);
  replace_references(text, state);
}

void simple_preprocessor::replace_fixed_dirs(std::string& text) {
  if (!contains(text, "_DIR")) return;
  const char* dir = lookup_macro("__DIR__", false);
  replace_all(text, "${__DIR__}", dir != nullptr ? dir : gen_getcwd());
  replace_all(text, "${__OS_DIR__}", lookup_macro("__OS_DIR__", false));
  if (contains(text, "_QUILB")) {
    const char* target = lookup_macro("__QUILB_TARGET_DIR__", false);
    replace_all(text, "${__QUILB_TARGET_DIR__}", target != nullptr ? target : gen_gettargetdir());
    replace_all(text, "${__QUILB_DEFAULTS_DIR__}", defaults_marker);
    replace_all(text, "${__QUILB_DIR__}", retired_marker);
    replace_all(text, "${_QUILB_DIR}", retired_marker);
    replace_all(text, "_QUILB_DIR", retired_marker);
  } else if (contains(text, "_TOOLS")) {
    const char* defaults = lookup_macro("__TOOLS_DEFAULTS_DIR__", false);
    const char* tools = lookup_macro("__TOOLS_DIR__", false);
    replace_all(text, "${__TOOLS_DEFAULTS_DIR__}",
                defaults != nullptr ? defaults : gen_getdefaultconfigdir(2));
    replace_all(text, "${__TOOLS_DIR__}", tools != nullptr ? tools : gen_getinstalldir(2));
  }
  replace_all(text, "${__TARGET_DIR__}", lookup_macro("__TARGET_DIR__", false));
}

void simple_preprocessor::replace_references(std::string& text, Substitution& state) {
  size_t from = 0;
  while (!state.exhausted) {
    size_t open = text.find("${", from);
    if (open == std::string::npos) return;
    size_t close = text.find('}', open + 2);
    if (close == std::string::npos) return;
    std::string name = text.substr(open + 2, close - open - 2);
    const char* value = listed(state.cyclic, name) ? nullptr : lookup_macro(name.c_str(), false);
    // An undefined name, or one whose value leads back to it, stays as it is.
    if (value == nullptr) {
      from = open + 1;
      continue;
    }
    if (listed(state.active, name) ||
        static_cast<int32_t>(state.active.size()) >= max_substitution_depth) {
      error(listed(state.active, name) ? "macro recursion detected for: \"%s\""
                                       : "macro references nested too deeply at: \"%s\"",
            name.c_str());
      state.cyclic.push_back(name);
      from = open + 1;
      continue;
    }
    std::string replacement(value);
    state.active.push_back(name);
    substitute(replacement, state);
    state.active.pop_back();
    if (state.exhausted) return;
    replace_all(text, text.substr(open, close - open + 1), replacement.c_str());
    state.work += static_cast<int64_t>(text.size());
    if (static_cast<int64_t>(text.size()) > max_substitution_length ||
        state.work > max_substitution_work) {
      error("macro references expand to more than %d characters", max_substitution_length);
      state.exhausted = true;
      return;
    }
    // A replacement may complete a reference that began before it.
    from = 0;
  }
}
