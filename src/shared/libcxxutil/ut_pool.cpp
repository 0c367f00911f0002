// The pool of owned blocks: a set of addresses released in ascending order at the end.
#include "shared/libcxxutil/ut_pool.h"

#include "shared/indgen.h"

UTAutoFreePool::~UTAutoFreePool() {
  for (SplaySetNode<void*>& node : _blocks) gen_free_hook(node.key);
}

void* UTAutoFreePool::add(void* block) {
  if (block != nullptr) hold(block);
  return block;
}

void UTAutoFreePool::remove(void* block) {
  if (block == nullptr) return;
  if (_blocks.find(block) != _blocks.end()) _blocks.eraseRoot();
}

void UTAutoFreePool::forgetAll() { _blocks.clear(); }

// Null elements of a counted array are held as well; releasing them does nothing.
void UTAutoFreePool::hold(void* block) { _blocks.insert(block); }
