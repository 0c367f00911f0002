// The string list's nodes: copying, adding, linking, removing and searching.
#include "shared/libcxxutil/ut_stringlist.h"

namespace {

StringListNode* new_node(const SharedString& text) {
  return new StringListNode{text, nullptr, nullptr};
}

StringListNode* new_concat(const char* a, const char* b, const char* c) {
  auto* node = new StringListNode{SharedString(), nullptr, nullptr};
  node->value.assignConcat3(a, b, c);
  return node;
}

template <class Text>
StringListNode* first_equal(StringListNode* node, const Text& text) {
  while (node != nullptr && !(node->value == text)) node = node->next;
  return node;
}

}  // namespace

StringList::StringList(const StringList& other) { appendAll(&other); }

StringList::~StringList() { clear(); }

StringList* StringList::clone(const StringList* other) {
  return other == nullptr ? nullptr : new StringList(*other);
}

StringList& StringList::operator=(const StringList& other) {
  if (&other == this) return *this;
  clear();
  appendAll(&other);
  return *this;
}

void StringList::clear() {
  StringListNode* node = _head;
  while (node != nullptr) {
    StringListNode* next = node->next;
    delete node;
    node = next;
  }
  _head = _tail = nullptr;
  _count = 0;
}

StringListNode* StringList::linkBack(StringListNode* node) { return linkBefore(nullptr, node); }

StringListNode* StringList::linkFront(StringListNode* node) { return linkBefore(_head, node); }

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
  for (int32_t i = 0; i < n; ++i, node = node->next) append(node->value);
}

StringListNode* StringList::unlink(StringListNode* node) {
  StringListNode* next = node->next;
  (node->prev == nullptr ? _head : node->prev->next) = next;
  (next == nullptr ? _tail : next->prev) = node->prev;
  --_count;
  return next;
}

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
  for (StringListNode *x = a.head(), *y = b.head(); x != nullptr; x = x->next, y = y->next) {
    if (x->value != y->value) return false;
  }
  return true;
}
