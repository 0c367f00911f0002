// Sorting the list core through an array of its node pointers, and the two comparators.
#include "shared/gen_sort.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_linkedlist.h"

namespace {

// Orders a list by sorting an array of pointers to its nodes and then rebuilding the links from
// that array. Nodes stay at their addresses, so outside pointers to them remain valid. Comparators
// receive the address of an array slot, hence the extra dereference to reach a node.
const LinkedListNode* node_at(const void* element) {
  return *static_cast<LinkedListNode* const*>(element);
}

}  // namespace

void LinkedListCore::sort(bool stable, void* context, LinkedListCompare compare) {
  // Also guarantees relinkInOrder a first and last slot.
  if (_count < 2) return;
  auto count = static_cast<uint64_t>(_count);
  auto** nodes = static_cast<LinkedListNode**>(gen_calloc_hook(count, sizeof(LinkedListNode*)));
  LinkedListNode* node = _head;
  for (uint64_t i = 0; i < count; ++i, node = node->next) nodes[i] = node;
  if (stable) {
    gen_qsort_stable(context, nodes, count, sizeof(LinkedListNode*), compare, nullptr);
  } else {
    gen_qsort(context, nodes, count, sizeof(LinkedListNode*), compare, nullptr);
  }
  relinkInOrder(nodes);
  gen_free_hook(nodes);
}

void LinkedListCore::relinkInOrder(LinkedListNode** nodes) {
  _head = nodes[0];
  _tail = nodes[_count - 1];
  // The outer links still hold their old neighbours; left alone, they could turn the list into a
  // cycle.
  _head->prev = nullptr;
  _tail->next = nullptr;
  for (int32_t i = 0; i + 1 < _count; ++i) {
    nodes[i]->next = nodes[i + 1];
    nodes[i + 1]->prev = nodes[i];
  }
}

int LinkedListCore::compareValues(void*, const void* a, const void* b) {
  uint64_t left = node_at(a)->value;
  uint64_t right = node_at(b)->value;
  // Compared rather than subtracted, as a 64-bit difference may not fit an int.
  if (left < right) return -1;
  return left > right ? 1 : 0;
}

int LinkedListCore::compareByFunction(void* context, const void* a, const void* b) {
  auto compare = reinterpret_cast<LinkedListValueCompare>(context);
  return compare(node_at(a)->value, node_at(b)->value);
}
