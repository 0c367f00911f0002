// Ordered containers: a set of keys and a map from key to value, each a top-down splay tree
// whose nodes are also threaded, in key order, into a circular list through a header node.
// Lookups bring the node last touched to the root; iteration follows the thread only.
//
// Keys order by std::less of the key type: signed for integers, unsigned addresses for
// pointers, operator< for SharedString (the null and the empty string are one key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <type_traits>

#include "shared/indgen.h"

/// The links every node carries: tree children and the in-order thread.
struct SplayLinks {
  SplayLinks* left;
  SplayLinks* right;
  SplayLinks* next;
  SplayLinks* prev;
};

/// The key-independent part of the containers: the splay, linking and unlinking.
class SplayTreeBase {
 public:
  SplayTreeBase(const SplayTreeBase&) = delete;
  SplayTreeBase& operator=(const SplayTreeBase&) = delete;

  /// The number of elements.
  int32_t count() const { return _count; }
  /// True when there are no elements.
  bool empty() const { return _count == 0; }

 protected:
  /// Negative, zero or positive as key orders before, with or after the node's key.
  using Compare = int (*)(const void* key, const SplayLinks* node);
  using Destroy = void (*)(SplayLinks* node);

  explicit SplayTreeBase(Compare compare) : _compare(compare) {}
  ~SplayTreeBase() = default;

  /// Threads the header to itself; the container is empty.
  void attachHeader(SplayLinks* header);
  /// The node holding key (and being tie when tie is given), now the root; otherwise the
  /// header, with the last node visited at the root.
  SplayLinks* splay(const void* key, const SplayLinks* tie);
  /// Links a new node holding key beside the root, behind it when key orders after the
  /// root's (equal keys: by address), and makes the node the root.
  void linkAtRoot(SplayLinks* node, const void* key);
  /// Takes the root, whose key is root_key, out of the tree and the thread.
  void unlinkRoot(const void* root_key);
  /// Destroys every node; the container is empty afterwards.
  void destroyAll(Destroy destroy);

  /// The root, null when empty.
  SplayLinks* rootLinks() const { return _root; }

 private:
  SplayLinks* splaySubtree(SplayLinks* top, const void* key, const SplayLinks* tie,
                           bool& found) const;

  SplayLinks* _root = nullptr;
  SplayLinks* _header = nullptr;
  int32_t _count = 0;
  Compare _compare;
};

/// A bidirectional position in a container's thread; the header stands for the end.
template <typename Node>
class SplayIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = std::remove_cv_t<Node>;
  using difference_type = std::ptrdiff_t;
  using pointer = Node*;
  using reference = Node&;

  explicit SplayIterator(Node* node) : _node(node) {}

  /// The node at this position.
  Node* node() const { return _node; }
  /// The node at this position.
  Node& operator*() const { return *_node; }
  /// The node at this position.
  Node* operator->() const { return _node; }
  /// Moves to the successor; returns this position.
  SplayIterator& operator++() {
    _node = static_cast<Node*>(_node->next);
    return *this;
  }
  /// Moves to the predecessor; returns this position.
  SplayIterator& operator--() {
    _node = static_cast<Node*>(_node->prev);
    return *this;
  }
  /// True when both stand at one node.
  friend bool operator==(SplayIterator a, SplayIterator b) { return a._node == b._node; }

 private:
  Node* _node;
};

template <typename K>
struct SplaySetNode : SplayLinks {
  K key;
};

template <typename K, typename V>
struct SplayMapNode : SplayLinks {
  K key;
  V value;
};

/// What the set and the map share: lookup, erasure, clearing and iteration.
template <typename NodeType>
class SplayContainer : public SplayTreeBase {
 public:
  using Node = NodeType;
  using Key = decltype(Node::key);
  using iterator = SplayIterator<Node>;
  using const_iterator = SplayIterator<const Node>;

  ~SplayContainer() { clear(); }

  /// The node holding key (tie itself when given), now the root; end() when absent.
  iterator find(const Key& key, const Node* tie = nullptr) {
    return iterator(static_cast<Node*>(splay(&key, tie)));
  }
  /// Removes and frees the root, which a successful find has just made the node found.
  void eraseRoot() {
    Node* node = root();
    if (node == nullptr) return;
    unlinkRoot(&node->key);
    destroy(node);
  }
  /// Removes and frees the node; nothing for end().
  void erase(iterator position) {
    Node* node = position.node();
    if (node == &_header) return;
    if (find(node->key, node).node() == node) eraseRoot();
  }
  /// Removes and frees every node.
  void clear() { destroyAll(destroy); }

  /// The root node, null when empty.
  Node* root() const { return static_cast<Node*>(rootLinks()); }

  /// The smallest element, end() when empty.
  iterator begin() { return iterator(static_cast<Node*>(_header.next)); }
  /// The header.
  iterator end() { return iterator(&_header); }
  /// The smallest element, end() when empty.
  const_iterator begin() const { return const_iterator(static_cast<const Node*>(_header.next)); }
  /// The header.
  const_iterator end() const { return const_iterator(&_header); }

 protected:
  SplayContainer() : SplayTreeBase(compare) { attachHeader(&_header); }

  /// True when a node was added; false when the key is present (that node is the root).
  template <typename... Rest>
  bool insertUnique(const Key& key, const Rest&... rest) {
    if (splay(&key, nullptr) != &_header) return false;
    linkAtRoot(makeNode(key, rest...), &key);
    return true;
  }
  /// The node added for key, also when the key is present; it is the root.
  template <typename... Rest>
  Node* insertEqualNode(const Key& key, const Rest&... rest) {
    Node* node = makeNode(key, rest...);
    // Cannot find the new node; brings its in-order neighbour to the root.
    splay(&node->key, node);
    linkAtRoot(node, &node->key);
    return node;
  }

 private:
  template <typename... Fields>
  static Node* makeNode(const Fields&... fields) {
    void* block = gen_calloc_hook(1, sizeof(Node));
    return new (block) Node{SplayLinks{}, fields...};
  }
  static void destroy(SplayLinks* links) {
    Node* node = static_cast<Node*>(links);
    node->~Node();
    gen_free_hook(node);
  }
  static int compare(const void* key, const SplayLinks* links) {
    const Key& a = *static_cast<const Key*>(key);
    const Key& b = static_cast<const Node*>(links)->key;
    std::less<Key> less;
    if (less(a, b)) return -1;
    return less(b, a) ? 1 : 0;
  }

  Node _header{};
};

/// An ordered set of distinct keys.
template <typename K>
class SplaySet : public SplayContainer<SplaySetNode<K>> {
 public:
  SplaySet() = default;

  /// True when key was added; false when present (its node is then the root).
  bool insert(const K& key) { return this->insertUnique(key); }
};

/// An ordered map from key to value, with two scratch entries for lookups and inserts.
template <typename K, typename V>
class SplayMap : public SplayContainer<SplayMapNode<K, V>> {
 public:
  using Node = SplayMapNode<K, V>;
  struct Entry {
    K key;
    V value;
  };

  SplayMap() = default;

  /// True when a node holding a copy of entry was added; false when its key is present
  /// (that node is then the root).
  bool insert(const Entry& entry) { return this->insertUnique(entry.key, entry.value); }
  /// insert of the insert entry after copying key and value into it.
  bool insert(const K& key, const V& value) {
    _insert_entry.key = key;
    _insert_entry.value = value;
    return insert(_insert_entry);
  }
  /// Adds a node holding a copy of entry, also when its key is present: equal keys order
  /// by node address.
  void insertEqual(const Entry& entry) { this->insertEqualNode(entry.key, entry.value); }
  /// The node holding key, now the root; null when absent.
  Node* findScratch(const K& key) {
    if (this->empty()) return nullptr;
    Node* node = this->find(key).node();
    return node == this->end().node() ? nullptr : node;
  }
  /// The value of the node holding key, added with a default value when absent. The key
  /// passes through the lookup entry.
  V& operator[](const K& key) {
    _lookup_entry.key = key;
    if (Node* node = findScratch(_lookup_entry.key)) return node->value;
    return this->insertEqualNode(_lookup_entry.key, _lookup_entry.value)->value;
  }
  /// The entry through which lookups by key pass; it keeps the last key until the next.
  Entry& lookupEntry() { return _lookup_entry; }

 private:
  Entry _lookup_entry{};
  Entry _insert_entry{};
};
