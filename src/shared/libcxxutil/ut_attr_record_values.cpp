// Attribute entries and their getters: kinds and list cells, the array of a record,
// lookups by name (the required lookup with its warning), the accessors of one entry and
// the typed getters of a record, its children and grandchildren.
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_record.h"
#include "shared/libcxxutil/ut_checked_size.h"

namespace {

// Indexed by kind, so the order must follow the kind constants. The assertion below checks the
// number of names, not their order.
constexpr const char* kind_names[] = {"str", "int32", "str_list", "int32_list", "int64"};
static_assert(sizeof kind_names / sizeof kind_names[0] == attr_value::kInt64 + 1);

// Frees a whole chain. The next pointer is read before the cell goes, and only string cells own a
// text of their own.
template <typename Cell>
void release_chain(Cell* cell) {
  while (cell != nullptr) {
    Cell* next = cell->next;
    if constexpr (std::is_same_v<Cell, AttrStringCell>) gen_free_hook(cell->text);
    gen_free_hook(cell);
    cell = next;
  }
}

// An int32 entry also serves where an int64 is asked for.
bool serves_kind(const attr_value* entry, uint8_t kind) {
  if (entry == nullptr) return false;
  // The reverse does not hold: an int64 entry does not serve an int32 request. A caller that asks
  // for int64 must still look at the kind before reading the union, as int64_of does.
  return entry->kind == kind || (kind == attr_value::kInt64 && entry->kind == attr_value::kInt32);
}

// Counts in 64 bits so that toStringArray can check the number before narrowing it.
int64_t string_list_length(const AttrStringCell* cell) {
  int64_t n = 0;
  for (; cell != nullptr; cell = cell->next) ++n;
  return n;
}

const char* const truth_words[] = {"yes", "on", "1", "true"};

}  // namespace

// Frees what the value owns; integers own nothing. The kind and name stay, so the caller either
// installs a new value or drops the entry.
void attr_value::releaseValue() {
  switch (kind) {
    case kStr:
      gen_free_hook(value.text);
      break;
    case kStrList:
      release_chain(value.strings);
      break;
    case kInt32List:
      release_chain(value.ints);
      break;
    default:
      break;
  }
  value = {};
  // The tail points into the chain just freed. Left in place, it would make a later push_cell
  // write to a released cell.
  tail = {};
}

// Out-of-range kinds, including the -1 that attributeKind gives for a null entry, yield an empty
// text.
const char* attr_value::kindName(int kind) {
  if (kind < 0 || kind > kInt64) return "";
  return kind_names[kind];
}

// Passing null through lets a caller step from an empty list or past the end without a test of its
// own.
AttrStringCell* attr_value::nextCell(const AttrStringCell* cell) {
  return cell != nullptr ? cell->next : nullptr;
}

AttrInt32Cell* attr_value::nextCell(const AttrInt32Cell* cell) {
  return cell != nullptr ? cell->next : nullptr;
}

const char* attr_value::cellText(const AttrStringCell* cell) {
  return cell != nullptr ? cell->text : nullptr;
}

// Grows the array by one entry, which may move it: pointers obtained earlier from findAttribute,
// firstAttribute or nextAttribute must not be used afterwards. The new entry has no name yet; the
// caller fills in name and value.
attr_value* attr_record::addAttribute(uint8_t kind) {
  _attrs = static_cast<attr_value*>(
      gen_reallocarray(_attrs, uint64_t{_attr_count} + 1, sizeof(attr_value)));
  attr_value* entry = &_attrs[_attr_count++];
  *entry = attr_value{};
  entry->kind = kind;
  return entry;
}

attr_value* attr_record::findAttribute(const char* name) {
  // as_const selects the const overload; without it this function would call itself. Casting the
  // const away is sound because this overload runs on a non-const record.
  return const_cast<attr_value*>(std::as_const(*this).findAttribute(name));
}

// Linear search that returns the first entry of the name. Later duplicates are not seen by the
// getters, setters or removal, which all come through here.
const attr_value* attr_record::findAttribute(const char* name) const {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (uint32_t i = 0; i < _attr_count; ++i) {
    const char* entry_name = _attrs[i].name;
    if (entry_name != nullptr && std::strcmp(entry_name, name) == 0) return &_attrs[i];
  }
  return nullptr;
}

// An attribute of the wrong kind counts as missing just like an absent one. Each failure sets
// kMissingRequired on this record and issues a warning, so the flag can be tested after a series
// of reads.
attr_value* attr_record::findRequired(const char* name, uint8_t kind) {
  attr_value* entry = findAttribute(name);
  if (serves_kind(entry, kind)) return entry;
  setFlag(kMissingRequired, true);
  // pathText allocates the text, so it is released once the warning has been issued.
  char* path = pathText(true);
  gen_warning("\"%s\": is missing required %s attribute \"%s\"", path != nullptr ? path : "",
              attr_value::kindName(kind), name != nullptr ? name : "");
  gen_free_hook(path);
  return nullptr;
}

bool attr_record::hasAttribute(const char* name) const { return findAttribute(name) != nullptr; }

// Removes only the first entry of the name; a later duplicate then becomes the one that lookups
// find.
bool attr_record::removeAttribute(const char* name) {
  attr_value* entry = findAttribute(name);
  if (entry == nullptr) return false;
  entry->releaseValue();
  gen_free_hook(entry->name);
  attr_value* end = _attrs + _attr_count;
  // Closes the gap and keeps the order of the rest. The entry's address now holds its successor,
  // so a loop that removes while iterating must not step past it.
  std::memmove(static_cast<void*>(entry), entry + 1,
               static_cast<size_t>(end - (entry + 1)) * sizeof(attr_value));
  // Dropping the array with its last entry leaves a null pointer, so the next addAttribute starts
  // afresh.
  if (--_attr_count == 0) gen_free_and_null(reinterpret_cast<void**>(&_attrs));
  return true;
}

const attr_value* attr_record::firstAttribute() const {
  return _attr_count != 0 ? _attrs : nullptr;
}

// Returns null for the last entry and for a pointer outside the array. With three entries, the
// first two have a successor and the third does not.
const attr_value* attr_record::nextAttribute(const attr_value* entry) const {
  if (entry == nullptr || _attr_count == 0) return nullptr;
  // std::less gives a total order even for pointers into different arrays, where the built-in <
  // does not promise one.
  std::less<const attr_value*> before;
  const attr_value* last = _attrs + (_attr_count - 1);
  if (before(entry, _attrs) || !before(entry, last)) return nullptr;
  return entry + 1;
}

int attr_record::attributeKind(const attr_value* entry) {
  return entry != nullptr ? entry->kind : -1;
}

const char* attr_record::attributeName(const attr_value* entry) {
  return entry != nullptr ? entry->name : nullptr;
}

const char* attr_record::attributeString(const attr_value* entry) {
  return entry != nullptr && entry->kind == attr_value::kStr ? entry->value.text : nullptr;
}

// -1 stands for a null entry or another kind, but may also be a stored value; attributeKind tells
// these apart.
int32_t attr_record::attributeInt32(const attr_value* entry) {
  return entry != nullptr && entry->kind == attr_value::kInt32 ? entry->value.int32 : -1;
}

// Widens an int32 entry with its sign, so -1 stays -1. There is no zero-extending choice here,
// unlike in getInt64.
int64_t attr_record::attributeInt64(const attr_value* entry) {
  if (entry == nullptr) return -1;
  if (entry->kind == attr_value::kInt64) return entry->value.int64;
  return entry->kind == attr_value::kInt32 ? entry->value.int32 : -1;
}

const AttrInt32Cell* attr_record::attributeInt32List(const attr_value* entry) {
  return entry != nullptr && entry->kind == attr_value::kInt32List ? entry->value.ints : nullptr;
}

// Turns a str into an array of one text and a list into one text per cell. Other kinds, a null
// entry and an empty list give null with a count of 0. With copy false the texts still belong to
// the entry, so only the array may be freed and it must not outlive the value.
char** attr_record::toStringArray(const attr_value* entry, bool copy, int32_t* count) {
  int32_t n = 0;
  if (entry != nullptr && entry->kind == attr_value::kStr) n = 1;
  if (entry != nullptr && entry->kind == attr_value::kStrList) {
    n = ut_checked_count32(string_list_length(entry->value.strings));
  }
  if (count != nullptr) *count = n;
  if (n == 0) return nullptr;
  // The extra zeroed slot ends the array with a null: two texts take three slots, so the array can
  // also be walked without the count.
  char** array = static_cast<char**>(gen_calloc_hook(uint64_t(n) + 1, sizeof(char*)));
  const auto take = [copy](char* text) { return copy ? gen_strdup(text) : text; };
  if (entry->kind == attr_value::kStr) {
    array[0] = take(entry->value.text);
    return array;
  }
  int32_t i = 0;
  for (const AttrStringCell* cell = entry->value.strings; cell != nullptr; cell = cell->next) {
    array[i++] = take(cell->text);
  }
  return array;
}

// An int32 is true when nonzero, a str when it matches one of truth_words after leading white
// space; trailing space is not skipped. Other kinds are false.
bool attr_record::truthValue(const attr_value* entry) {
  if (entry == nullptr) return false;
  if (entry->kind == attr_value::kInt32) return entry->value.int32 != 0;
  if (entry->kind != attr_value::kStr || entry->value.text == nullptr) return false;
  const char* text = entry->value.text;
  while (gen_isspace(*text)) ++text;
  for (const char* word : truth_words) {
    if (gen_strequal(text, word)) return true;
  }
  return false;
}

namespace {

// What a lenient getter made of the first attribute of its name. A str attribute that does
// not read as a number is unusable but present, so the required forms do not warn of it.
enum class Lenient { kValue, kUnusable, kAbsent };

// Writes out only when it returns kValue. Kinds other than int32 and str count as absent, which
// makes the required form report them.
Lenient lenient_int32(const attr_value* entry, int32_t& out) {
  if (entry == nullptr) return Lenient::kAbsent;
  if (entry->kind == attr_value::kInt32) {
    out = entry->value.int32;
    return Lenient::kValue;
  }
  if (entry->kind != attr_value::kStr) return Lenient::kAbsent;
  if (entry->value.text == nullptr) return Lenient::kUnusable;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base, so "0x10" reads as 16 and "010" as 8.
  uint32_t value = gen_strtoul(entry->value.text, &end, 0);
  // The whole text must be consumed, so "12ab" is refused. UINT32_MAX is refused as well, so a
  // text never yields -1, though an int32 attribute can.
  if (*end != '\0' || value == UINT32_MAX) return Lenient::kUnusable;
  // Values above INT32_MAX wrap to negative: 4294967294 becomes -2.
  out = static_cast<int32_t>(value);
  return Lenient::kValue;
}

// Reads an entry of either integer kind. zero_extend matters only for int32 entries; a stored
// int64 is returned unchanged.
bool int64_of(const attr_value* entry, bool zero_extend, int64_t& out) {
  if (!serves_kind(entry, attr_value::kInt64)) return false;
  if (entry->kind == attr_value::kInt64) {
    out = entry->value.int64;
  } else {
    const int32_t value = entry->value.int32;
    // A stored -1 becomes 4294967295 with zero_extend and stays -1 without it.
    out = zero_extend ? int64_t{static_cast<uint32_t>(value)} : int64_t{value};
  }
  return true;
}

// Tries the integer kinds first and parses text only for a str. zero_extend has no effect on
// parsed text.
Lenient lenient_int64(const attr_value* entry, bool zero_extend, int64_t& out) {
  if (int64_of(entry, zero_extend, out)) return Lenient::kValue;
  if (entry == nullptr || entry->kind != attr_value::kStr) return Lenient::kAbsent;
  // The 64-bit reader treats a null text as fatal.
  if (entry->value.text == nullptr) return Lenient::kUnusable;
  char* end = nullptr;
  uint64_t value = gen_strtoull(entry->value.text, &end, 0);
  // As in the 32-bit form, trailing characters and the all-ones value are refused, while other
  // values above INT64_MAX wrap to negative.
  if (*end != '\0' || value == UINT64_MAX) return Lenient::kUnusable;
  out = static_cast<int64_t>(value);
  return Lenient::kValue;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lets the child getters share one null check: a missing record gives the default and get is not
// called.
template <typename T, typename Get>
T on_record(attr_record* record, T dflt, Get get) {
  return record != nullptr ? get(*record) : dflt;
}

}  // namespace

// The default stands in only when findRequired fails; a str entry that holds a null text returns
// that null.
const char* attr_record::getRequiredString(const char* name, const char* dflt) {
  const attr_value* entry = findRequired(name, attr_value::kStr);
  return entry != nullptr ? entry->value.text : dflt;
}

const char* attr_record::getString(const char* name, const char* dflt) const {
  const attr_value* entry = findAttribute(name);
  return serves_kind(entry, attr_value::kStr) ? entry->value.text : dflt;
}

// The default goes through the quoting as well, just like a stored text.
char* attr_record::getRequiredQuotedString(const char* name, const char* dflt) {
  return gen_quote_dq(getRequiredString(name, dflt));
}

char* attr_record::getRequiredEscapedString(const char* name, const char* dflt) {
  return gen_escape(getRequiredString(name, dflt));
}

// The check only warns; the text is returned unchanged. A default is checked too, and the warning
// then names the attribute although the text did not come from it.
const char* attr_record::getRequiredFilename(const char* name, const char* dflt) {
  const char* text = getRequiredString(name, dflt);
  checkFilename(name, text);
  return text;
}

const char* attr_record::getFilename(const char* name, const char* dflt) const {
  const char* text = getString(name, dflt);
  checkFilename(name, text);
  return text;
}

int32_t attr_record::getRequiredInt32(const char* name, int32_t dflt) {
  const attr_value* entry = findRequired(name, attr_value::kInt32);
  return entry != nullptr ? entry->value.int32 : dflt;
}

// Accepts int32 entries only. An int64 entry gives the default even when its number would fit.
int32_t attr_record::getInt32(const char* name, int32_t dflt) const {
  const attr_value* entry = findAttribute(name);
  return serves_kind(entry, attr_value::kInt32) ? entry->value.int32 : dflt;
}

int32_t attr_record::getRequiredInt32Lenient(const char* name, int32_t dflt) {
  int32_t value = dflt;
  Lenient found = lenient_int32(findAttribute(name), value);
  // Called only for its warning and flag; it cannot succeed here, since an int32 entry would
  // already have given kValue. An unreadable str gives the default without a warning.
  if (found == Lenient::kAbsent) findRequired(name, attr_value::kInt32);
  return found == Lenient::kValue ? value : dflt;
}

int32_t attr_record::getInt32Lenient(const char* name, int32_t dflt) const {
  int32_t value = dflt;
  return lenient_int32(findAttribute(name), value) == Lenient::kValue ? value : dflt;
}

int64_t attr_record::getRequiredInt64(const char* name, int64_t dflt, bool zero_extend) {
  int64_t value = dflt;
  // findRequired returns null on failure and int64_of accepts null, so both failures end in the
  // default.
  return int64_of(findRequired(name, attr_value::kInt64), zero_extend, value) ? value : dflt;
}

int64_t attr_record::getInt64(const char* name, int64_t dflt, bool zero_extend) const {
  int64_t value = dflt;
  return int64_of(findAttribute(name), zero_extend, value) ? value : dflt;
}

int64_t attr_record::getRequiredInt64Lenient(const char* name, int64_t dflt, bool zero_extend) {
  int64_t value = dflt;
  Lenient found = lenient_int64(findAttribute(name), zero_extend, value);
  // As in the 32-bit form, this call serves to report the missing attribute, and its result is not
  // needed.
  if (found == Lenient::kAbsent) findRequired(name, attr_value::kInt64);
  return found == Lenient::kValue ? value : dflt;
}

int64_t attr_record::getInt64Lenient(const char* name, int64_t dflt, bool zero_extend) const {
  int64_t value = dflt;
  return lenient_int64(findAttribute(name), zero_extend, value) == Lenient::kValue ? value : dflt;
}

// Needs an int32 attribute, so a str such as "yes" is reported as missing although truthValue
// alone would accept it.
bool attr_record::getRequiredBool(const char* name, bool dflt) {
  const attr_value* entry = findRequired(name, attr_value::kInt32);
  return entry != nullptr ? truthValue(entry) : dflt;
}

// Unlike truthValue, reads no words: a str "yes" gives the default.
bool attr_record::getBool(const char* name, bool dflt) const {
  const attr_value* entry = findAttribute(name);
  return serves_kind(entry, attr_value::kInt32) ? entry->value.int32 != 0 : dflt;
}

// The cells still belong to the attribute and last only until its value is changed or released.
// Null means either a missing attribute or an empty list.
const AttrStringCell* attr_record::getRequiredStringList(const char* name) {
  const attr_value* entry = findRequired(name, attr_value::kStrList);
  return entry != nullptr ? entry->value.strings : nullptr;
}

const AttrStringCell* attr_record::getStringList(const char* name) const {
  const attr_value* entry = findAttribute(name);
  return serves_kind(entry, attr_value::kStrList) ? entry->value.strings : nullptr;
}

const AttrInt32Cell* attr_record::getRequiredInt32List(const char* name) {
  const attr_value* entry = findRequired(name, attr_value::kInt32List);
  return entry != nullptr ? entry->value.ints : nullptr;
}

const AttrInt32Cell* attr_record::getInt32List(const char* name) const {
  const attr_value* entry = findAttribute(name);
  return serves_kind(entry, attr_value::kInt32List) ? entry->value.ints : nullptr;
}

// Warns about a drive letter and colon with no separator after them: "C:temp" is reported,
// "C:/temp" and "temp" are not. A bare "C:" is reported as well.
void attr_record::checkFilename(const char* attribute, const char* text) {
  // The tests run in this order so that no character beyond the terminator is read, even for an
  // empty or one-letter text.
  if (text == nullptr || !is_ascii_letter(text[0]) || text[1] != ':') return;
  if (text[2] == '/' || text[2] == '\\') return;
  gen_warning("filename attribute \"%s\" appears to not have been backslashed \"%s\"",
              attribute != nullptr ? attribute : "", text);
}

// Only the attribute is required. If the child is missing the default comes back without a
// warning; if the attribute is missing, the warning and the kMissingRequired flag concern the
// child, not this record.
const char* attr_record::getRequiredChildString(const char* child, const char* name,
                                                const char* dflt) {
  return on_record(findChild(child), dflt,
                   [&](attr_record& r) { return r.getRequiredString(name, dflt); });
}

const char* attr_record::getChildString(const char* child, const char* name,
                                        const char* dflt) {
  return on_record(findChild(child), dflt,
                   [&](attr_record& r) { return r.getString(name, dflt); });
}

int32_t attr_record::getRequiredChildInt32(const char* child, const char* name, int32_t dflt) {
  return on_record(findChild(child), dflt,
                   [&](attr_record& r) { return r.getRequiredInt32(name, dflt); });
}

int32_t attr_record::getChildInt32(const char* child, const char* name, int32_t dflt) {
  return on_record(findChild(child), dflt, [&](attr_record& r) { return r.getInt32(name, dflt); });
}

// Passes false for zero_extend, so an int32 attribute is widened with its sign. The other child
// and grandchild int64 getters do the same.
int64_t attr_record::getRequiredChildInt64(const char* child, const char* name, int64_t dflt) {
  return on_record(findChild(child), dflt,
                   [&](attr_record& r) { return r.getRequiredInt64(name, dflt, false); });
}

int64_t attr_record::getChildInt64(const char* child, const char* name, int64_t dflt) {
  return on_record(findChild(child), dflt,
                   [&](attr_record& r) { return r.getInt64(name, dflt, false); });
}

// Follows getBool, so only an int32 attribute of the child can override the default.
bool attr_record::getChildBool(const char* child, const char* name, bool dflt) {
  return on_record(findChild(child), dflt, [&](attr_record& r) { return r.getBool(name, dflt); });
}

// The grandchild forms go through findChild2, so a gap at either level gives the default silently.
// At each level the newest child of a repeated name is the one searched.
const char* attr_record::getRequiredChildString(const char* child, const char* grandchild,
                                                const char* name, const char* dflt) {
  return on_record(findChild2(child, grandchild), dflt,
                   [&](attr_record& r) { return r.getRequiredString(name, dflt); });
}

const char* attr_record::getChildString(const char* child, const char* grandchild,
                                        const char* name, const char* dflt) {
  return on_record(findChild2(child, grandchild), dflt,
                   [&](attr_record& r) { return r.getString(name, dflt); });
}

int32_t attr_record::getRequiredChildInt32(const char* child, const char* grandchild,
                                           const char* name, int32_t dflt) {
  return on_record(findChild2(child, grandchild), dflt,
                   [&](attr_record& r) { return r.getRequiredInt32(name, dflt); });
}

int32_t attr_record::getChildInt32(const char* child, const char* grandchild, const char* name,
                                   int32_t dflt) {
  return on_record(findChild2(child, grandchild), dflt,
                   [&](attr_record& r) { return r.getInt32(name, dflt); });
}

int64_t attr_record::getRequiredChildInt64(const char* child, const char* grandchild,
                                           const char* name, int64_t dflt) {
  return on_record(findChild2(child, grandchild), dflt,
                   [&](attr_record& r) { return r.getRequiredInt64(name, dflt, false); });
}

int64_t attr_record::getChildInt64(const char* child, const char* grandchild, const char* name,
                                   int64_t dflt) {
  return on_record(findChild2(child, grandchild), dflt,
                   [&](attr_record& r) { return r.getInt64(name, dflt, false); });
}
