// The macro table over the splay-tree map: names pass through the map's lookup entry, so
// that the searched key outlives the caller's temporary.
#include "shared/libcxxutil/ut_macro_table.h"

// Searches by the key held in the map's lookup entry, which each call overwrites. A hit is left at
// the root of the tree, which undefine relies on; null means the name is absent.
macro_table::Map::Node* macro_table::find(const SharedString& name) {
  _map.lookupEntry().key = name;
  return _map.findScratch(_map.lookupEntry().key);
}

void macro_table::define(const SharedString& name, const SharedString& value, bool flag) {
  if (Map::Node* node = find(name)) {
    node->value = macro{value, flag};
    return;
  }
  _map.insert(name, macro{value, flag});
}

void macro_table::define(const char* name, const char* value, bool flag) {
  define(SharedString(name), SharedString(value), flag);
}

void macro_table::define(const char* name, int32_t name_length, const char* value,
                         int32_t value_length, bool flag) {
  define(SharedString(name, name_length), SharedString(value, value_length), flag);
}

void macro_table::undefine(const SharedString& name) {
  // eraseRoot takes no name, so no other operation on the map may come between the search and the
  // removal.
  if (find(name) != nullptr) _map.eraseRoot();
}

void macro_table::undefine(const char* name) { undefine(SharedString(name)); }

void macro_table::undefine(const char* name, int32_t name_length) {
  undefine(SharedString(name, name_length));
}

const char* macro_table::lookup(const SharedString& name) {
  Map::Node* node = find(name);
  return node == nullptr ? nullptr : node->value.value.c_str();
}

// The temporary name dies on return, but the result points into the stored value and not into the
// name.
const char* macro_table::lookup(const char* name) { return lookup(SharedString(name)); }

const char* macro_table::lookup(const char* name, int32_t name_length) {
  return lookup(SharedString(name, name_length));
}

void macro_table::merge(const macro_table& other) {
  // insert leaves an existing entry alone, unlike define: with A as 1 here and 2 in other, A stays
  // 1.
  for (const Map::Node& entry : other._map) _map.insert(entry.key, entry.value);
}
