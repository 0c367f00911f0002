// Records and their children: construction and destruction, the sibling list with its
// name map, iteration, sorting and moving children to the front.
#include <cstring>
#include <vector>

#include "shared/gen_sort.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_record.h"

namespace {

// Steps with nextSibling(false), which returns the direct sibling, so the skipping happens in this
// loop and not by recursion.
attr_record* skip_hidden_from(attr_record* record, bool skip_hidden) {
  while (skip_hidden && record != nullptr && record->hasFlag(attr_record::kHidden)) {
    record = record->nextSibling(false);
  }
  return record;
}

// Up to three texts per child; unused and missing ones are null.
struct SortEntry {
  attr_record* child;
  const char* text[3];
};

// Chooses the texts to compare, strongest first. With key1 alone they are its value, then the
// name; with both keys, the two values, then the name. With fall_back, a missing first value is
// replaced by the name or by the second value respectively. The texts are borrowed from the
// children, so attributes must not change during the sort.
SortEntry sort_entry(attr_record* child, const char* key1, const char* key2, bool fall_back) {
  SortEntry entry{child, {child->name(), nullptr, nullptr}};
  if (key1 == nullptr) return entry;
  const char* first = child->getString(key1, nullptr);
  if (key2 == nullptr) {
    entry.text[0] = first != nullptr || !fall_back ? first : child->name();
    entry.text[1] = child->name();
    return entry;
  }
  const char* second = child->getString(key2, nullptr);
  entry.text[0] = first != nullptr || !fall_back ? first : second;
  entry.text[1] = second;
  entry.text[2] = child->name();
  return entry;
}

// A missing text sorts after every text.
int compare_sort_entries(void* context, const void* a, const void* b) {
  const bool ignore_case = *static_cast<const bool*>(context);
  const SortEntry& x = *static_cast<const SortEntry*>(a);
  const SortEntry& y = *static_cast<const SortEntry*>(b);
  for (int i = 0; i < 3; ++i) {
    const char* s = x.text[i];
    const char* t = y.text[i];
    if (s == nullptr || t == nullptr) {
      // Two nulls tie and the next text decides; one null loses to any text, even an empty one.
      if (s != t) return s == nullptr ? 1 : -1;
      continue;
    }
    int order = ignore_case ? gen_strcasecmp(s, t) : std::strcmp(s, t);
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace

// A null name is stored as an empty text, so code such as pathText can take the length of _name
// without a check.
attr_record::attr_record(const char* name) : _name(gen_strdup(name != nullptr ? name : "")) {}

// Destroys the whole subtree but does not touch the parent's list, so a linked child has to be
// unlinked first, as removeChild does.
attr_record::~attr_record() {
  gen_free_hook(_name);
  for (uint32_t i = 0; i < _attr_count; ++i) {
    _attrs[i].releaseValue();
    gen_free_hook(_attrs[i].name);
  }
  gen_free_hook(_attrs);
  for (attr_record* child = _first_child; child != nullptr;) {
    attr_record* next = child->_next_sibling;
    delete child;
    child = next;
  }
  _children.clear();
}

void attr_record::setFlag(uint8_t bits, bool on) {
  _flags = static_cast<uint8_t>(on ? _flags | bits : _flags & ~bits);
}

// Appends the child, whose _next_sibling must already be null because it is not cleared here.
// Among children of one name the map points to the newest, while all stay in the sibling list.
// Unnamed children are reachable only by iteration.
void attr_record::linkChild(attr_record* child) {
  child->_parent = this;
  if (_last_child == nullptr) {
    _first_child = child;
  } else {
    _last_child->_next_sibling = child;
  }
  _last_child = child;
  if (child->_name[0] != '\0') _children[SharedString(child->_name)] = child;
}

// A child that is not in the list is left alone: its fields may name another tree.
bool attr_record::unlinkChild(attr_record* child) {
  attr_record* previous = nullptr;
  attr_record* at = _first_child;
  while (at != nullptr && at != child) {
    previous = at;
    at = at->_next_sibling;
  }
  if (at == nullptr) return false;
  (previous == nullptr ? _first_child : previous->_next_sibling) = child->_next_sibling;
  // When the only child goes, previous is null and both ends of the list become null.
  if (_last_child == child) _last_child = previous;
  if (child->_name[0] != '\0') {
    auto entry = _children.find(SharedString(child->_name));
    if (entry != _children.end()) _children.eraseRoot();
  }
  return true;
}

attr_record* attr_record::createChild(const char* name) {
  attr_record* child = new attr_record(name);
  linkChild(child);
  return child;
}

attr_record* attr_record::findChild(const char* name) {
  // Empty names are never put in the map, so no lookup is needed.
  if (name == nullptr || name[0] == '\0') return nullptr;
  auto* node = _children.findScratch(SharedString(name));
  return node != nullptr ? node->value : nullptr;
}

// With a null or empty name each call creates another child, since findChild finds none.
attr_record* attr_record::findOrCreateChild(const char* name) {
  attr_record* child = findChild(name);
  return child != nullptr ? child : createChild(name);
}

// The replacement is linked at the end of the list, not in the old child's place. When no child
// has the name, the removal does nothing.
attr_record* attr_record::replaceChild(const char* name) {
  removeChild(findChild(name), true);
  return createChild(name);
}

// With destroy false the detached child is returned and the caller owns it. Null means either that
// it was destroyed or that it was not a child of this record.
attr_record* attr_record::removeChild(attr_record* child, bool destroy) {
  if (child == nullptr || !unlinkChild(child)) return nullptr;
  // A detached child keeps no link into this tree, which may go before it does.
  child->_parent = nullptr;
  child->_next_sibling = nullptr;
  if (!destroy) return child;
  delete child;
  return nullptr;
}

attr_record* attr_record::removeChildByName(const char* name, bool destroy) {
  return removeChild(findChild(name), destroy);
}

attr_record* attr_record::findChild2(const char* a, const char* b) {
  attr_record* child = findChild(a);
  return child != nullptr ? child->findChild(b) : nullptr;
}

attr_record* attr_record::findChild3(const char* a, const char* b, const char* c) {
  attr_record* child = findChild2(a, b);
  return child != nullptr ? child->findChild(c) : nullptr;
}

// Walks the siblings on each call, so the cost grows with their number.
uint32_t attr_record::countChildren(bool skip_hidden) const {
  uint32_t count = 0;
  for (attr_record* child = firstChild(skip_hidden); child != nullptr;
       child = child->nextSibling(skip_hidden)) {
    ++count;
  }
  return count;
}

attr_record* attr_record::firstChild(bool skip_hidden) const {
  return skip_hidden_from(_first_child, skip_hidden);
}

attr_record* attr_record::nextSibling(bool skip_hidden) const {
  return skip_hidden_from(_next_sibling, skip_hidden);
}

// Sorts an array of entries, then rebuilds the sibling links from it. The name map needs no
// change, as it points to the records themselves and these do not move.
void attr_record::sortChildren(const char* key1, const char* key2, bool ignore_case,
                               bool fall_back) {
  if (_first_child == nullptr || _first_child->_next_sibling == nullptr) return;
  std::vector<SortEntry> entries;
  for (attr_record* child = _first_child; child != nullptr; child = child->_next_sibling) {
    entries.push_back(sort_entry(child, key1, key2, fall_back));
  }
  gen_qsort(&ignore_case, entries.data(), entries.size(), sizeof(SortEntry),
            compare_sort_entries, nullptr);
  _first_child = entries.front().child;
  for (size_t i = 1; i < entries.size(); ++i) {
    entries[i - 1].child->_next_sibling = entries[i].child;
  }
  _last_child = entries.back().child;
  // The new last child may still point at an old sibling. If A, B, C sorts to C, A, B, then B
  // still leads to C, and without this the list would loop.
  _last_child->_next_sibling = nullptr;
}

void attr_record::sortChildrenByName() { sortChildren(nullptr, nullptr, false, false); }

// Moves each match to the head in turn, so several matches end up reversed: a, x1, b, x2 becomes
// x2, x1, a, b when x1 and x2 share the name. The scan starts at the second child because the
// first is already in front.
void attr_record::moveToFront(const char* name) {
  if (name == nullptr || _first_child == nullptr) return;
  attr_record* previous = _first_child;
  for (attr_record* child = previous->_next_sibling; child != nullptr;) {
    // Read first, because moving the child overwrites its link.
    attr_record* next = child->_next_sibling;
    if (std::strcmp(child->_name, name) == 0) {
      previous->_next_sibling = next;
      if (_last_child == child) _last_child = previous;
      child->_next_sibling = _first_child;
      _first_child = child;
    } else {
      previous = child;
    }
    child = next;
  }
}
