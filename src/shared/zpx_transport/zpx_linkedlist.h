// The program's doubly linked list: a type-erased core over nodes {next, prev, value word}
// and a thin typed layer that allocates a node per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

/// One list node. The value is one 64-bit word (a pointer or an integer); a typed list with a
/// larger value keeps it in place behind the links.
struct LinkedListNode {
  LinkedListNode* next;
  LinkedListNode* prev;
  uint64_t value;
};
static_assert(sizeof(LinkedListNode) == 24);

/// Sort comparator: (context, pointer to node pointer a, pointer to node pointer b) giving a
/// negative, zero or positive int.
using LinkedListCompare = int (*)(void* context, const void* a, const void* b);
/// Two-value comparison called by LinkedListCore::compareByFunction.
using LinkedListValueCompare = int (*)(uint64_t a, uint64_t b);
/// Search predicate: true when the node is the one looked for.
using LinkedListPredicate = bool (*)(LinkedListNode* node, void* argument);

/// The type-erased list {head, tail, count}. It owns its linked nodes (allocated with the
/// global operator new, freed with the global operator delete) but never what the values
/// point to, and frees nothing when it goes: its owner clears it first.
class LinkedListCore {
 public:
  LinkedListCore() = default;
  ~LinkedListCore() = default;
  // A copy of the record would link the same nodes twice; copies go through appendCopy.
  LinkedListCore(const LinkedListCore&) = delete;
  LinkedListCore& operator=(const LinkedListCore&) = delete;

  /// The first node, null when the list is empty.
  LinkedListNode* head() const { return _head; }
  /// The last node, null when the list is empty.
  LinkedListNode* tail() const { return _tail; }
  /// The number of linked nodes.
  int32_t count() const { return _count; }
  /// True when no node is linked.
  bool empty() const { return _count == 0; }

  /// Links node at the tail; returns node.
  LinkedListNode* pushBack(LinkedListNode* node);
  /// Links node at the head; returns node.
  LinkedListNode* pushFront(LinkedListNode* node);
  /// Links node before position (null: at the tail).
  void insertBefore(LinkedListNode* position, LinkedListNode* node);
  /// Takes node out without freeing it; its own links are left as they were.
  void unlink(LinkedListNode* node);
  /// Unlinks and frees node; returns the node that followed it.
  LinkedListNode* erase(LinkedListNode* node);
  /// Erases from first up to, not including, last (null: to the end); returns last.
  LinkedListNode* eraseRange(LinkedListNode* first, LinkedListNode* last);
  /// Unlinks and frees every node whose value word equals value.
  void removeValue(uint64_t value);
  /// Frees every node and empties the list; the values are not touched.
  void clear();
  /// Reverses the order in place.
  void reverse();
  /// Sorts the nodes with compare (stable when asked); the count is unchanged.
  void sort(bool stable, void* context, LinkedListCompare compare);
  /// Moves every node of other before position (null: at the tail); other becomes empty.
  void splice(LinkedListNode* position, LinkedListCore& other);
  /// Removes each node whose value word equals that of the node kept before it.
  void unique();
  /// The first node for which predicate(node, argument) is true, or null.
  LinkedListNode* findIf(void* argument, LinkedListPredicate predicate) const;
  /// The first node whose value word equals value, or null.
  LinkedListNode* findValue(uint64_t value) const;
  /// Appends a new node holding each value word of other, in order; null other: nothing.
  void appendCopy(const LinkedListCore* other);
  /// clear, then appendCopy(other); assigning the list to itself changes nothing.
  void assign(const LinkedListCore* other);

  /// -1, 0 or 1: the value words of the two nodes compared as unsigned 64-bit numbers.
  static int compareValues(void* context, const void* a, const void* b);
  /// The result of the LinkedListValueCompare given as context over the two value words.
  static int compareByFunction(void* context, const void* a, const void* b);

 private:
  void relinkInOrder(LinkedListNode** nodes);

  LinkedListNode* _head = nullptr;
  LinkedListNode* _tail = nullptr;
  int32_t _count = 0;
};
static_assert(std::is_standard_layout_v<LinkedListCore>);
static_assert(sizeof(LinkedListCore) == 24);

/// True for values kept in the node's value word itself.
template <class T>
inline constexpr bool linked_list_word_value =
    std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(uint64_t);

/// The typed layer: a list whose nodes hold values of type T. Word-sized values live in the
/// value word (zero-extended), larger ones in place behind the links.
template <class T = void*>
class LinkedList : public LinkedListCore {
  static_assert(alignof(T) <= alignof(std::max_align_t));

  // A node that holds a value larger than a word; its value word stays 0.
  struct ItemNode : LinkedListNode {
    T item;
  };

 public:
  LinkedList() = default;
  /// A new list holding copies of other's values, in order.
  LinkedList(const LinkedList& other) : LinkedListCore() { copyFrom(other); }
  /// Replaces the nodes by copies of other's values; returns this list.
  LinkedList& operator=(const LinkedList& other) {
    if (&other == this) return *this;
    clear();
    copyFrom(other);
    return *this;
  }

  using LinkedListCore::pushBack;
  using LinkedListCore::pushFront;

  /// A new node holding a copy of value, linked at the tail; returns the node.
  LinkedListNode* pushBack(const T& value) { return LinkedListCore::pushBack(makeNode(value)); }
  /// A new node holding a copy of value, linked at the head; returns the node.
  LinkedListNode* pushFront(const T& value) { return LinkedListCore::pushFront(makeNode(value)); }

  /// Unlinks node, destroys its value and frees it; returns the node that followed it.
  LinkedListNode* erase(LinkedListNode* node) {
    LinkedListNode* next = node->next;
    unlink(node);
    destroyNode(node);
    return next;
  }
  /// Erases from first up to, not including, last (null: to the end); returns last.
  LinkedListNode* eraseRange(LinkedListNode* first, LinkedListNode* last) {
    while (first != nullptr && first != last) first = erase(first);
    return last;
  }
  /// Destroys every value, frees every node and empties the list.
  void clear() {
    if constexpr (std::is_trivially_destructible_v<T>) {
      LinkedListCore::clear();
    } else {
      while (head() != nullptr) erase(head());
    }
  }

  /// Unlinks and frees every node holding value.
  void removeValue(const T& value)
    requires linked_list_word_value<T>
  {
    LinkedListCore::removeValue(wordOf(value));
  }
  /// The first node holding value, or null.
  LinkedListNode* findValue(const T& value) const
    requires linked_list_word_value<T>
  {
    return LinkedListCore::findValue(wordOf(value));
  }

  /// Removes each node holding the value of the node kept before it.
  void unique()
    requires linked_list_word_value<T>
  {
    LinkedListCore::unique();
  }
  /// Appends a new node holding each value of other, in order; null other: nothing.
  void appendCopy(const LinkedList* other)
    requires linked_list_word_value<T>
  {
    LinkedListCore::appendCopy(other);
  }
  /// clear, then appendCopy(other).
  void assign(const LinkedList* other)
    requires linked_list_word_value<T>
  {
    LinkedListCore::assign(other);
  }

  /// The value word that holds value.
  static uint64_t wordOf(const T& value)
    requires linked_list_word_value<T>
  {
    uint64_t word = 0;
    std::memcpy(&word, &value, sizeof(T));
    return word;
  }
  /// The value held by node: a copy for word-sized values, a reference otherwise.
  static decltype(auto) valueOf(LinkedListNode* node) {
    if constexpr (linked_list_word_value<T>) {
      T value;
      std::memcpy(&value, &node->value, sizeof(T));
      return value;
    } else {
      return (static_cast<ItemNode*>(node)->item);
    }
  }

 private:
  static LinkedListNode* makeNode(const T& value) {
    if constexpr (linked_list_word_value<T>) {
      auto* node = new LinkedListNode{};
      node->value = wordOf(value);
      return node;
    } else {
      return new ItemNode{{}, value};
    }
  }
  static void destroyNode(LinkedListNode* node) {
    if constexpr (linked_list_word_value<T>) {
      delete node;
    } else {
      delete static_cast<ItemNode*>(node);
    }
  }
  void copyFrom(const LinkedList& other) {
    if constexpr (linked_list_word_value<T>) {
      appendCopy(&other);
    } else {
      for (LinkedListNode* n = other.head(); n != nullptr; n = n->next) pushBack(valueOf(n));
    }
  }
};
