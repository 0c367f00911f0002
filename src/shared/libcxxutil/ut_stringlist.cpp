// The string list: copying, adding, linking, removing and searching nodes; sorting with
// duplicate removal, joining into one text and splitting a text into elements.
#include <cstring>
#include <vector>

#include "shared/gen_sort.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_checked_size.h"
#include "shared/libcxxutil/ut_stringlist.h"

namespace {

// The node belongs to no list yet; linkBefore sets both links and the list then owns it.
StringListNode* new_node(const SharedString& text) {
  return new StringListNode{text, nullptr, nullptr};
}

StringListNode* new_concat(const char* a, const char* b, const char* c) {
  auto* node = new StringListNode{SharedString(), nullptr, nullptr};
  node->value.assignConcat3(a, b, c);
  return node;
}

// Text is either a C string or a handle, so one linear walk serves both find overloads. Running
// off the end gives null.
template <class Text>
StringListNode* first_equal(StringListNode* node, const Text& text) {
  while (node != nullptr && !(node->value == text)) node = node->next;
  return node;
}

// The number of elements kept after moving each text that differs from the last one kept
// next to it.
int32_t squeeze_repeats(std::vector<SharedString>& texts) {
  // texts must not be empty, as the first element is counted as kept without a look. Only
  // neighbours are compared: a a b b a becomes a b a and gives 3, with leftovers behind them.
  size_t kept = 0;
  for (size_t i = 1; i < texts.size(); ++i) {
    if (texts[i] != texts[kept]) texts[++kept] = texts[i];
  }
  return static_cast<int32_t>(kept + 1);
}

char* put(char* out, const char* text, int32_t n) {
  // The test lets a null separator of length 0 through without handing the null to memcpy.
  if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  return out + n;
}

}  // namespace

StringList::StringList(const StringList& other) { appendAll(&other); }

StringList::~StringList() { clear(); }

StringList* StringList::clone(const StringList* other) {
  return other == nullptr ? nullptr : new StringList(*other);
}

StringList& StringList::operator=(const StringList& other) {
  // Without this test, clear would destroy the source before it is copied.
  if (&other == this) return *this;
  clear();
  appendAll(&other);
  return *this;
}

void StringList::clear() {
  StringListNode* node = _head;
  while (node != nullptr) {
    // The link is read before the node that holds it is deleted.
    StringListNode* next = node->next;
    delete node;
    node = next;
  }
  _head = _tail = nullptr;
  _count = 0;
}

StringListNode* StringList::linkBack(StringListNode* node) { return linkBefore(nullptr, node); }

// On an empty list _head is null, which linkBefore takes as the tail; there both ends are the same
// place.
StringListNode* StringList::linkFront(StringListNode* node) { return linkBefore(_head, node); }

// The insertions all end here, so the links, both ends and the count change together. node must
// not be in a list already. Putting b before c in a, c finds prev = a, then points a's next and
// c's prev at b; a missing neighbour means _head or _tail is set instead.
StringListNode* StringList::linkBefore(StringListNode* position, StringListNode* node) {
  StringListNode* prev = position == nullptr ? _tail : position->prev;
  node->next = position;
  node->prev = prev;
  (prev == nullptr ? _head : prev->next) = node;
  (position == nullptr ? _tail : position->prev) = node;
  ++_count;
  return node;
}

StringListNode* StringList::append(const SharedString& text) { return linkBack(new_node(text)); }

StringListNode* StringList::append(const char* text) { return append(SharedString(text)); }

StringListNode* StringList::appendConcat(const char* a, const char* b) {
  return linkBack(new_concat(a, b, nullptr));
}

StringListNode* StringList::appendConcat(const char* a, const char* b, const char* c) {
  return linkBack(new_concat(a, b, c));
}

StringListNode* StringList::prepend(const SharedString& text) { return linkFront(new_node(text)); }

StringListNode* StringList::prepend(const char* text) { return prepend(SharedString(text)); }

StringListNode* StringList::prependConcat(const char* a, const char* b) {
  return linkFront(new_concat(a, b, nullptr));
}

StringListNode* StringList::prependConcat(const char* a, const char* b, const char* c) {
  return linkFront(new_concat(a, b, c));
}

StringListNode* StringList::insertBefore(StringListNode* position, const SharedString& text) {
  return linkBefore(position, new_node(text));
}

StringListNode* StringList::insertBefore(StringListNode* position, const char* text) {
  return insertBefore(position, SharedString(text));
}

void StringList::appendAll(const StringList* other) {
  if (other == nullptr) return;
  // Counted beforehand: appending a list to itself must not chase its own new tail.
  int32_t n = other->_count;
  StringListNode* node = other->_head;
  // Each append shares the text through a new node. A list a, b appended to itself becomes a, b,
  // a, b.
  for (int32_t i = 0; i < n; ++i, node = node->next) append(node->value);
}

// Takes node out of the chain without deleting it. node must belong to this list, since its
// neighbours, or _head and _tail, and this list's count are changed.
StringListNode* StringList::unlink(StringListNode* node) {
  StringListNode* next = node->next;
  (node->prev == nullptr ? _head : node->prev->next) = next;
  (next == nullptr ? _tail : next->prev) = node->prev;
  --_count;
  return next;
}

// The returned successor lets the removal loops go on after their current node is deleted.
StringListNode* StringList::erase(StringListNode* node) {
  StringListNode* next = unlink(node);
  delete node;
  return next;
}

void StringList::removeFirst() {
  if (_head != nullptr) erase(_head);
}

void StringList::removeLast() {
  if (_tail != nullptr) erase(_tail);
}

void StringList::removeAll(const char* text) { removeAll(SharedString(text)); }

void StringList::removeAll(const SharedString& text) {
  // A handle of its own: text may be the value of a node that goes.
  SharedString key(text);
  StringListNode* node = _head;
  while (node != nullptr) node = node->value == key ? erase(node) : node->next;
}

// Searches other from its head for each node, so the cost grows with the product of both lengths.
// Given this same list it removes everything, since each node still finds at least itself.
void StringList::removeAllIn(const StringList* other) {
  if (other == nullptr) return;
  StringListNode* node = _head;
  while (node != nullptr) node = other->find(node->value) != nullptr ? erase(node) : node->next;
}

StringListNode* StringList::find(const char* text) const { return first_equal(_head, text); }

StringListNode* StringList::find(const SharedString& text) const {
  return first_equal(_head, text);
}

bool operator==(const StringList& a, const StringList& b) {
  if (a.count() != b.count()) return false;
  // Equal counts were checked above, so testing x alone also keeps y within its list.
  for (StringListNode *x = a.head(), *y = b.head(); x != nullptr; x = x->next, y = y->next) {
    if (x->value != y->value) return false;
  }
  return true;
}

// The nodes stay where they are: their handles are copied to an array, sorted there and written
// back from the head. A node pointer held by a caller may therefore show another text afterwards,
// or be gone if unique shortened the list.
void StringList::sort(bool stable, bool unique, gen_compare_fn compare) {
  if (_count < 2) return;
  std::vector<SharedString> texts;
  texts.reserve(static_cast<size_t>(_count));
  for (StringListNode* node = _head; node != nullptr; node = node->next) {
    texts.push_back(node->value);
  }
  // A handle is its one character pointer, so the sorts may move it as plain bytes.
  auto n = static_cast<uint64_t>(_count);
  if (stable) {
    gen_qsort_stable(nullptr, texts.data(), n, sizeof(SharedString), compare, nullptr);
  } else {
    gen_qsort(nullptr, texts.data(), n, sizeof(SharedString), compare, nullptr);
  }
  // Repeats are judged by text equality, not by compare. If compare ranks different texts as
  // equal, the same text can end up in separate places and stay more than once.
  int32_t kept = unique ? squeeze_repeats(texts) : _count;
  StringListNode* node = _head;
  for (int32_t i = 0; i < kept; ++i, node = node->next) node->value = texts[i];
  // The surplus nodes at the tail still hold their old texts and are removed here.
  keepFirst(kept);
}

// n must not be negative, because removeLast does nothing on an empty list and the loop would not
// end. sort passes at least 1.
void StringList::keepFirst(int32_t n) {
  while (_count > n) removeLast();
}

int StringList::compareText(void*, const void* a, const void* b) {
  return gen_strcmp(static_cast<const SharedString*>(a)->c_str(),
                    static_cast<const SharedString*>(b)->c_str());
}

void StringList::join(const char* separator, SharedString* out) const {
  if (_count == 0 || out == nullptr) return;
  int32_t separator_length = separator == nullptr ? 0 : ut_checked_count32(std::strlen(separator));
  // Text already in *out calls for a separator before the first element as well.
  bool lead = out->length() > 0;
  // Summed in 64 bits so that the check below sees the true size. Joining a, bc, d with ", " into
  // an empty *out needs 2 * 2 + 4 = 8 characters; after existing text it is 2 * 3 + 4 = 10.
  int64_t total = int64_t{separator_length} * (lead ? _count : _count - 1);
  for (StringListNode* node = _head; node != nullptr; node = node->next) {
    total += node->value.length();
  }
  // Built in a second handle: out may be one of the elements, whose text must stay as it
  // was while it is copied.
  SharedString result(*out);
  // The room is sized once, so the loop must write exactly total characters; its separator
  // condition has to match the count used above.
  char* room = result.appendSpace(ut_checked_count32(total));
  for (StringListNode* node = _head; node != nullptr; node = node->next) {
    if (lead || node != _head) room = put(room, separator, separator_length);
    room = put(room, node->value.c_str(), node->value.length());
  }
  *out = result;
}

// Pieces go behind the elements already in the list. Splitting "a,,b;" at ",;" appends a and b:
// the gap between the commas and the end after the semicolon give nothing.
void StringList::split(const SharedString& delimiters, const SharedString& text) {
  int32_t length = text.length();
  if (length == 0) return;
  int32_t delimiter_count = delimiters.length();
  if (delimiter_count == 0) {
    append(text);
    return;
  }
  const char* chars = text.c_str();
  int32_t piece = 0;
  // i runs one past the last character, so the end of the text closes the last piece like a
  // delimiter.
  for (int32_t i = 0; i <= length; ++i) {
    bool cut = i == length || std::memchr(delimiters.c_str(), chars[i],
                                          static_cast<size_t>(delimiter_count)) != nullptr;
    if (!cut) continue;
    // i equals piece when two delimiters meet or one stands at either end, and such empty pieces
    // are skipped.
    if (i > piece) append(SharedString(chars + piece, i - piece));
    piece = i + 1;
  }
}
