// Linking, unlinking, searching and copying of the type-erased list core.
#include "shared/zpx_transport/zpx_linkedlist.h"

#include <new>
#include <utility>

namespace {

// Maintains a doubly linked list by rewiring nodes that callers allocate, while keeping head, tail
// and count in step. Removal goes through unlink and then frees the node, and copying builds new
// nodes from the value words alone. Freeing releases raw memory without running a destructor, so
// values that need one must be destroyed by the typed layer.
void free_node(LinkedListNode* node) { ::operator delete(static_cast<void*>(node)); }

}  // namespace

LinkedListNode* LinkedListCore::pushBack(LinkedListNode* node) {
  node->next = nullptr;
  node->prev = _tail;
  if (_tail != nullptr) {
    _tail->next = node;
  } else {
    _head = node;
  }
  _tail = node;
  ++_count;
  return node;
}

LinkedListNode* LinkedListCore::pushFront(LinkedListNode* node) {
  node->prev = nullptr;
  node->next = _head;
  if (_head != nullptr) {
    _head->prev = node;
  } else {
    _tail = node;
  }
  _head = node;
  ++_count;
  return node;
}

void LinkedListCore::insertBefore(LinkedListNode* position, LinkedListNode* node) {
  if (position == nullptr) {
    pushBack(node);
    return;
  }
  // The head has no predecessor, so the general path below would dereference a null prev.
  if (position == _head) {
    pushFront(node);
    return;
  }
  node->next = position;
  node->prev = position->prev;
  position->prev->next = node;
  position->prev = node;
  ++_count;
}

// The node must belong to this list: the count drops without a check, and a null link is taken to
// mean that the node is the head or tail.
void LinkedListCore::unlink(LinkedListNode* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    _head = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    _tail = node->prev;
  }
  --_count;
}

LinkedListNode* LinkedListCore::erase(LinkedListNode* node) {
  // Read before the node is freed, since the caller continues from it.
  LinkedListNode* next = node->next;
  unlink(node);
  free_node(node);
  return next;
}

// If last is not reachable from first, everything to the end is erased.
LinkedListNode* LinkedListCore::eraseRange(LinkedListNode* first, LinkedListNode* last) {
  while (first != nullptr && first != last) first = erase(first);
  return last;
}

void LinkedListCore::removeValue(uint64_t value) {
  LinkedListNode* node = _head;
  while (node != nullptr) {
    node = node->value == value ? erase(node) : node->next;
  }
}

void LinkedListCore::clear() {
  LinkedListNode* node = _head;
  while (node != nullptr) {
    LinkedListNode* next = node->next;
    free_node(node);
    node = next;
  }
  _head = nullptr;
  _tail = nullptr;
  _count = 0;
}

void LinkedListCore::reverse() {
  if (_count < 2) return;
  // After the swap prev holds the old next, so stepping through prev still walks the original
  // order.
  for (LinkedListNode* node = _head; node != nullptr; node = node->prev) {
    std::swap(node->next, node->prev);
  }
  std::swap(_head, _tail);
}

void LinkedListCore::splice(LinkedListNode* position, LinkedListCore& other) {
  // Splicing a list into itself would link it into a ring and then empty it.
  if (other._count == 0 || &other == this) return;
  if (_count == 0) {
    _head = other._head;
    _tail = other._tail;
  } else if (position == nullptr) {
    _tail->next = other._head;
    other._head->prev = _tail;
    _tail = other._tail;
  } else {
    LinkedListNode* before = position->prev;
    other._head->prev = before;
    other._tail->next = position;
    position->prev = other._tail;
    if (before != nullptr) {
      before->next = other._head;
    } else {
      _head = other._head;
    }
  }
  _count += other._count;
  // The nodes now belong to this list; leaving them in other would let both free them.
  other._head = nullptr;
  other._tail = nullptr;
  other._count = 0;
}

// Only neighbours are compared, so 1, 1, 2, 1 becomes 1, 2, 1; sort first to drop all duplicates.
void LinkedListCore::unique() {
  LinkedListNode* kept = _head;
  if (kept == nullptr) return;
  while (kept->next != nullptr) {
    if (kept->next->value == kept->value) {
      // kept stays put, because the node that moves up may be equal as well.
      erase(kept->next);
    } else {
      kept = kept->next;
    }
  }
}

LinkedListNode* LinkedListCore::findIf(void* argument, LinkedListPredicate predicate) const {
  for (LinkedListNode* node = _head; node != nullptr; node = node->next) {
    if (predicate(node, argument)) return node;
  }
  return nullptr;
}

LinkedListNode* LinkedListCore::findValue(uint64_t value) const {
  for (LinkedListNode* node = _head; node != nullptr; node = node->next) {
    if (node->value == value) return node;
  }
  return nullptr;
}

void LinkedListCore::appendCopy(const LinkedListCore* other) {
  if (other == nullptr) return;
  // Counting instead of running to the end lets a list append a copy of itself.
  LinkedListNode* source = other->_head;
  for (int32_t left = other->_count; left > 0; --left, source = source->next) {
    pushBack(new LinkedListNode{nullptr, nullptr, source->value});
  }
}

void LinkedListCore::assign(const LinkedListCore* other) {
  // Clearing first would destroy the source when both are the same list.
  if (other == this) return;
  clear();
  appendCopy(other);
}
