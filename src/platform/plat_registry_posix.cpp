// POSIX back end of the registry of file types: there is none, so every key is missing;
// tests may put a reader in its place.
#include <cerrno>

#include "platform/plat_registry.h"
#include "platform/plat_registry_testing.h"

namespace plat {
namespace {

constinit ClassDefaultReader test_reader = nullptr;

}  // namespace

int read_class_default(const char* key, std::string& value, bool& is_text) {
  value.clear();
  is_text = false;
  if (test_reader != nullptr) return test_reader(key, value, is_text);
  return ENOENT;
}

ClassDefaultReader set_class_default_reader_for_testing(ClassDefaultReader reader) {
  ClassDefaultReader previous = test_reader;
  test_reader = reader;
  return previous;
}

}  // namespace plat
