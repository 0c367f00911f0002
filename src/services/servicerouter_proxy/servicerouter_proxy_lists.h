// The router client's lists: the program's linked list, emptied when it goes (the list
// itself leaves that to its owner), and the removal of a first entry.
#pragma once

#include "shared/zpx_transport/zpx_linkedlist.h"

template <class T>
class OwnedList : public LinkedList<T> {
 public:
  OwnedList() = default;
  /// A list of copies of other's values.
  explicit OwnedList(const LinkedList<T>& other) : LinkedList<T>(other) {}
  ~OwnedList() { this->clear(); }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
};

/// Removes the first node holding value; false when there is none.
template <typename T>
bool sr_erase_first(LinkedList<T>& list, T value) {
  LinkedListNode* node = list.findValue(value);
  if (node == nullptr) return false;
  list.erase(node);
  return true;
}
