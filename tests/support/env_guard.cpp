/*
 * Changes environment variables and puts them back when the guard is destroyed. Each change first
 * saves the old value, or its absence, and the destructor undoes them newest first, so a name
 * changed twice ends with its oldest value.
 */
#include "support/env_guard.h"

#include <cstdlib>

namespace ktxtest {

EnvGuard::~EnvGuard() {
  for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

void EnvGuard::remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

}  // namespace ktxtest
