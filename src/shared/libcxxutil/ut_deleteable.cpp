// The registry of objects deleted at exit and its at-exit function.
#include "shared/libcxxutil/ut_deleteable.h"

#include <cstdlib>
#include <map>

#include "shared/skeld_log.h"

namespace {

using Registry = std::multimap<float, DeleteAble*>;

constexpr const char* log_name = "deleteable";

// Plain data: made on the first registration, never by a static initialiser.
constinit Registry* registry = nullptr;
constinit bool at_exit_installed = false;

}  // namespace

DeleteAble::~DeleteAble() = default;

void DeleteAble::registerAtExit(DeleteAble* object, float order) {
  if (!at_exit_installed) {
    std::atexit(zap_them);
    at_exit_installed = true;
  }
  if (registry == nullptr) registry = new Registry;
  // A multimap puts a new entry behind every entry with an equal key.
  registry->emplace(order, object);
}

void DeleteAble::zap_them() {
  skeld_log_text(log_name, "zap_them: called");
  if (registry == nullptr) {
    skeld_log_text(log_name, "zap_them: returning early");
    return;
  }
  // One entry at a time from the front, so a destructor that registers another object
  // neither invalidates the walk nor escapes it.
  while (!registry->empty()) {
    auto first = registry->begin();
    DeleteAble* object = first->second;
    registry->erase(first);
    delete object;
  }
  delete registry;
  registry = nullptr;
  skeld_log_text(log_name, "zap_them: returning");
}
