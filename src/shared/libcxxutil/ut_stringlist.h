// The ordered list of shared texts: arguments, file names and guards kept in order.
// Elements are SharedString handles, so copying, sorting and joining lists share texts
// instead of copying characters.
#pragma once

#include <cstdint>

#include "shared/gen_sort.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

/// One element of a StringList, allocated with the global operator new.
struct StringListNode {
  SharedString value;
  StringListNode* next;
  StringListNode* prev;
};

/// A doubly linked list {head, tail, count} that owns its nodes and their handles.
class StringList {
 public:
  StringList() = default;
  /// A list sharing every text of other, in order.
  StringList(const StringList& other);
  ~StringList();

  /// A new heap list copied from other; null for null.
  static StringList* clone(const StringList* other);
  /// Replaces the elements by shares of other's; returns this list.
  StringList& operator=(const StringList& other);
  /// Destroys every node and empties the list.
  void clear();

  /// The first node, null when the list is empty.
  StringListNode* head() const { return _head; }
  /// The last node, null when the list is empty.
  StringListNode* tail() const { return _tail; }
  /// The number of nodes.
  int32_t count() const { return _count; }
  /// True when the list has no node.
  bool empty() const { return _count == 0; }

  /// A new node at the tail sharing text; returns it.
  StringListNode* append(const SharedString& text);
  /// A new node at the tail holding a copy of text (null: the null string); returns it.
  StringListNode* append(const char* text);
  /// A new node at the tail holding a then b (null parts empty); returns it.
  StringListNode* appendConcat(const char* a, const char* b);
  /// A new node at the tail holding a, b then c (null parts empty); returns it.
  StringListNode* appendConcat(const char* a, const char* b, const char* c);
  /// A new node at the head sharing text; returns it.
  StringListNode* prepend(const SharedString& text);
  /// A new node at the head holding a copy of text; returns it.
  StringListNode* prepend(const char* text);
  /// A new node at the head holding a then b; returns it.
  StringListNode* prependConcat(const char* a, const char* b);
  /// A new node at the head holding a, b then c; returns it.
  StringListNode* prependConcat(const char* a, const char* b, const char* c);
  /// A new node sharing text before position (null: at the tail); returns it.
  StringListNode* insertBefore(StringListNode* position, const SharedString& text);
  /// A new node holding a copy of text before position (null: at the tail); returns it.
  StringListNode* insertBefore(StringListNode* position, const char* text);
  /// Appends a share of every element of other, in order; nothing for null.
  void appendAll(const StringList* other);

  /// Links node at the tail; returns it.
  StringListNode* linkBack(StringListNode* node);
  /// Links node at the head; returns it.
  StringListNode* linkFront(StringListNode* node);
  /// Links node before position (null: at the tail); returns it.
  StringListNode* linkBefore(StringListNode* position, StringListNode* node);

  /// Unlinks and destroys node; returns the node that followed it.
  StringListNode* erase(StringListNode* node);
  /// Erases the head node, if any.
  void removeFirst();
  /// Erases the tail node, if any.
  void removeLast();
  /// Erases every node whose text equals text (null equals the empty text).
  void removeAll(const char* text);
  /// Erases every node whose text equals text.
  void removeAll(const SharedString& text);
  /// Erases every node whose text occurs in other, keeping the order; nothing for null.
  void removeAllIn(const StringList* other);
  /// The first node whose text equals text (null equals the empty text), or null.
  StringListNode* find(const char* text) const;
  /// The first node whose text equals text, or null.
  StringListNode* find(const SharedString& text) const;

  /// Sorts the elements with compare (a NULL context and pointers to SharedStrings), stable
  /// when asked; with unique, repeated adjacent texts then go.
  void sort(bool stable, bool unique, gen_compare_fn compare);
  /// The strcmp order of the texts of the SharedStrings that a and b point to.
  static int compareText(void* context, const void* a, const void* b);
  /// Appends the texts to *out, separator (null: none) between them and before the first
  /// when *out was not empty; nothing for an empty list or a null out.
  void join(const char* separator, SharedString* out) const;
  /// Appends each non-empty piece of text between characters of delimiters; the whole text
  /// for an empty delimiter set; nothing for an empty text.
  void split(const SharedString& delimiters, const SharedString& text);

 private:
  StringListNode* unlink(StringListNode* node);
  void keepFirst(int32_t n);

  StringListNode* _head = nullptr;
  StringListNode* _tail = nullptr;
  int32_t _count = 0;
};

/// True when both lists hold equal texts in the same order.
bool operator==(const StringList& a, const StringList& b);
