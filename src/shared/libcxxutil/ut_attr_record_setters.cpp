// Changing attributes, and copying and merging records. Every new value is built in full
// before the value it replaces is released, so a value may be set from the attribute it
// replaces, and a record may be merged into itself.
#include <cstdint>
#include <type_traits>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_record.h"

namespace {

// Where an entry of each list kind keeps its chain, and what one cell holds.
template <typename Cell>
struct ListTraits;

// The primary template has no body, so a cell type without a specialisation fails to compile.
// Within one specialisation kind, head and tail must name the same list, because the code below
// picks the union member from the cell type alone.
template <>
struct ListTraits<AttrStringCell> {
  static constexpr uint8_t kind = attr_value::kStrList;
  static AttrStringCell*& head(attr_value& entry) { return entry.value.strings; }
  static AttrStringCell*& tail(attr_value& entry) { return entry.tail.strings; }
  static const char* item(const AttrStringCell* cell) { return cell->text; }
};

template <>
struct ListTraits<AttrInt32Cell> {
  static constexpr uint8_t kind = attr_value::kInt32List;
  static AttrInt32Cell*& head(attr_value& entry) { return entry.value.ints; }
  static AttrInt32Cell*& tail(attr_value& entry) { return entry.tail.ints; }
  static int32_t item(const AttrInt32Cell* cell) { return cell->value; }
};

// A null name becomes an empty one. The entry then has a name text to release, but findAttribute
// matches no empty name, so such an entry is reachable only by iteration.
char* copy_name(const char* name) { return gen_strdup(name != nullptr ? name : ""); }

// The cell owns a copy of the text. Zeroed memory leaves next null, which push_cell relies on to
// keep the chain terminated.
AttrStringCell* new_cell(const char* text) {
  auto* cell = static_cast<AttrStringCell*>(gen_calloc_hook(1, sizeof(AttrStringCell)));
  cell->text = gen_strdup(text);
  return cell;
}

// Overloading on the item type lets copied_list and one_element_list build either kind of cell
// with the same call.
AttrInt32Cell* new_cell(int32_t value) {
  auto* cell = static_cast<AttrInt32Cell*>(gen_calloc_hook(1, sizeof(AttrInt32Cell)));
  cell->value = value;
  return cell;
}

// Appends in constant time through the tail and takes over the cell. The cell's next must be null,
// since it becomes the end of the chain.
template <typename Cell>
void push_cell(attr_value& entry, Cell* cell) {
  using List = ListTraits<Cell>;
  // A null tail means an empty list, so head and tail must be set and cleared together.
  if (List::tail(entry) == nullptr) {
    List::head(entry) = cell;
  } else {
    List::tail(entry)->next = cell;
  }
  List::tail(entry) = cell;
}

// The values below are detached: kind, value and tail, no name, owned by nobody yet.

attr_value detached(uint8_t kind) {
  // Value-initialising clears the tail, so the first push_cell on the result sees an empty list.
  attr_value value{};
  value.kind = kind;
  return value;
}

attr_value str_value(const char* text) {
  attr_value value = detached(attr_value::kStr);
  value.value.text = gen_strdup(text);
  return value;
}

attr_value int32_value(int32_t number) {
  attr_value value = detached(attr_value::kInt32);
  value.value.int32 = number;
  return value;
}

attr_value int64_value(int64_t number) {
  attr_value value = detached(attr_value::kInt64);
  value.value.int64 = number;
  return value;
}

// Keeps the order of the chain. A null chain gives a list of the right kind with null head and
// tail, which set_list_from tests for.
template <typename Cell>
attr_value copied_list(const Cell* chain) {
  attr_value list = detached(ListTraits<Cell>::kind);
  for (; chain != nullptr; chain = chain->next) {
    push_cell(list, new_cell(ListTraits<Cell>::item(chain)));
  }
  return list;
}

template <typename Item>
attr_value one_element_list(Item item) {
  auto* cell = new_cell(item);
  // The overload of new_cell chosen for the item fixes the cell type, and that in turn fixes the
  // kind: a text gives kStrList, an int32_t gives kInt32List.
  attr_value list = detached(ListTraits<std::remove_pointer_t<decltype(cell)>>::kind);
  push_cell(list, cell);
  return list;
}

// A deep copy; integers, and kinds this code does not know, are copied as they are.
attr_value copied_value(const attr_value& from) {
  switch (from.kind) {
    case attr_value::kStr:
      return str_value(from.value.text);
    case attr_value::kStrList:
      return copied_list(from.value.strings);
    case attr_value::kInt32List:
      return copied_list(from.value.ints);
    default:
      // The name pointer is copied here too, but install ignores it, so two entries never come to
      // share one name through this path.
      return from;
  }
}

// Hands the value over without copying: afterwards the entry owns what filled points to. The old
// value is not released here, so the caller does that first, and the entry's name stays untouched.
void install(attr_value& entry, const attr_value& filled) {
  entry.kind = filled.kind;
  entry.value = filled.value;
  entry.tail = filled.tail;
}

// Appends even when the name is already present. Lookups return the first entry of a name, so a
// later duplicate stays hidden from them until the earlier one is removed.
void add_entry(attr_record& record, const char* name, const attr_value& filled) {
  attr_value* entry = record.addAttribute(filled.kind);
  entry->name = copy_name(name);
  install(*entry, filled);
}

// The first entry of the name takes the value, or a new entry does; true when one existed.
bool store(attr_record& record, const char* name, const attr_value& filled) {
  attr_value* entry = record.findAttribute(name);
  if (entry == nullptr) {
    add_entry(record, name, filled);
    return false;
  }
  // The new value was built before this call, so releasing here cannot destroy the text or chain
  // it was copied from. The kind may change with the value.
  entry->releaseValue();
  install(*entry, filled);
  return true;
}

// Extends an existing list of the same kind. An attribute of another kind is replaced, not
// converted: appending "b" to a str "a" leaves a list holding only "b". The result is true
// whenever the name existed.
template <typename Cell, typename Item>
bool append_to_list(attr_record& record, const char* name, Item item) {
  attr_value* entry = record.findAttribute(name);
  if (entry != nullptr && entry->kind == ListTraits<Cell>::kind) {
    push_cell(*entry, new_cell(item));
    return true;
  }
  return store(record, name, one_element_list(item));
}

template <typename Cell>
bool set_list_from(attr_record& record, const char* name, const Cell* chain) {
  // Copied before store releases anything, as the chain may belong to the attribute being
  // replaced.
  attr_value list = copied_list(chain);
  if (record.hasAttribute(name)) return store(record, name, list);
  // An empty chain empties an attribute that exists but does not create one that is absent.
  if (ListTraits<Cell>::head(list) != nullptr) add_entry(record, name, list);
  return false;
}

// Goes through the public setters, so the record receives its own copies. Pointers and numbers are
// read from the entry before the setter runs, so the entry may move while the array grows. Unlike
// copied_value, unknown kinds are skipped.
void merge_one(attr_record& record, const attr_value& from) {
  switch (from.kind) {
    case attr_value::kStr:
      record.setString(from.name, from.value.text);
      break;
    case attr_value::kInt32:
      record.setInt32(from.name, from.value.int32);
      break;
    case attr_value::kInt64:
      record.setInt64(from.name, from.value.int64);
      break;
    case attr_value::kStrList:
      record.setStringListFrom(from.name, from.value.strings);
      break;
    case attr_value::kInt32List:
      record.setInt32ListFrom(from.name, from.value.ints);
      break;
    default:
      break;
  }
}

}  // namespace

void attr_record::addString(const char* name, const char* text) {
  add_entry(*this, name, str_value(text));
}

bool attr_record::setString(const char* name, const char* text) {
  return store(*this, name, str_value(text));
}

// Joins onto a str attribute. An absent attribute, or one of another kind, is set to the text
// alone; only the absent case returns false.
bool attr_record::appendString(const char* name, const char* text) {
  attr_value* entry = findAttribute(name);
  if (entry == nullptr || entry->kind != attr_value::kStr) {
    return store(*this, name, str_value(text));
  }
  entry->value.text = gen_strjoin2_free(entry->value.text, text);
  return true;
}

void attr_record::addInt32(const char* name, int32_t value) {
  add_entry(*this, name, int32_value(value));
}

bool attr_record::setInt32(const char* name, int32_t value) {
  return store(*this, name, int32_value(value));
}

void attr_record::addInt64(const char* name, int64_t value) {
  add_entry(*this, name, int64_value(value));
}

bool attr_record::setInt64(const char* name, int64_t value) {
  return store(*this, name, int64_value(value));
}

void attr_record::addStringList(const char* name, const char* text) {
  add_entry(*this, name, one_element_list(text));
}

bool attr_record::setStringList(const char* name, const char* text) {
  return store(*this, name, one_element_list(text));
}

bool attr_record::appendToStringList(const char* name, const char* text) {
  return append_to_list<AttrStringCell>(*this, name, text);
}

bool attr_record::setStringListFrom(const char* name, const AttrStringCell* chain) {
  return set_list_from(*this, name, chain);
}

void attr_record::addInt32List(const char* name, int32_t value) {
  add_entry(*this, name, one_element_list(value));
}

bool attr_record::setInt32List(const char* name, int32_t value) {
  return store(*this, name, one_element_list(value));
}

bool attr_record::appendToInt32List(const char* name, int32_t value) {
  return append_to_list<AttrInt32Cell>(*this, name, value);
}

bool attr_record::setInt32ListFrom(const char* name, const AttrInt32Cell* chain) {
  return set_list_from(*this, name, chain);
}

void attr_record::mergeAttributes(const attr_record* source, bool override_present) {
  if (source == nullptr) return;
  // By index over the count at the start: merging a record into itself may add entries
  // (those of an empty name, which no lookup finds) and so move the array.
  const uint32_t count = source->_attr_count;
  for (uint32_t i = 0; i < count; ++i) {
    const attr_value& from = source->_attrs[i];
    // Presence is tested against the record as it grows. If the source holds k=1 and then k=2 and
    // the target has no k, overriding ends with 2, while not overriding keeps 1.
    if (override_present || !hasAttribute(from.name)) merge_one(*this, from);
  }
}

// The copy is built apart and linked last, so a record may be copied into itself or into
// one of its descendants.
attr_record* attr_record::copyChild(const attr_record* source, bool deep, const char* new_name) {
  if (source == nullptr) return nullptr;
  // Only the top record takes new_name; the recursive calls below pass null, so descendants keep
  // their names.
  attr_record* copy = new attr_record(new_name != nullptr ? new_name : source->_name);
  for (uint32_t i = 0; i < source->_attr_count; ++i) {
    const attr_value& from = source->_attrs[i];
    // Adding rather than setting preserves duplicate names and their order.
    add_entry(*copy, from.name, copied_value(from));
  }
  if (deep) {
    for (const attr_record* child = source->_first_child; child != nullptr;
         child = child->_next_sibling) {
      copy->copyChild(child, true, nullptr);
    }
  }
  linkChild(copy);
  return copy;
}

// The result has no parent and belongs to the caller. Top-level attributes pass through the
// setters, so entries sharing a nonempty name collapse into one holding the last value, whereas
// copyChild keeps them apart for descendants.
attr_record* attr_record::clone() const {
  attr_record* copy = new attr_record(_name);
  // With kReaderRoot kept, pathText would treat the copy as standing for a file and ask it for its
  // reader's files.
  copy->_flags = static_cast<uint8_t>(_flags & ~(kOpenBlock | kReaderRoot));
  copy->mergeAttributes(this, true);
  for (const attr_record* child = _first_child; child != nullptr; child = child->_next_sibling) {
    copy->copyChild(child, true, nullptr);
  }
  return copy;
}
