// A pool of heap blocks from the allocation hook that are all released together when the
// pool is destroyed, typically a pool on the stack for the length of one operation.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_splay.h"

/// Owns the blocks handed to it until they are removed, forgotten or the pool ends.
class UTAutoFreePool {
 public:
  UTAutoFreePool() = default;
  UTAutoFreePool(const UTAutoFreePool&) = delete;
  UTAutoFreePool& operator=(const UTAutoFreePool&) = delete;
  /// Releases every block still held, in ascending address order.
  ~UTAutoFreePool();

  /// block, now owned by the pool (held once however often added); null stores nothing.
  void* add(void* block);
  /// block, now owned by the pool; null stores nothing.
  template <typename T>
  T* add(T* block) {
    add(static_cast<void*>(block));
    return block;
  }
  /// array, now owned by the pool with its elements: all count of them, or with count -1
  /// those before the first null one; null stores nothing.
  template <typename T>
  T** addArray(T** array, int32_t count) {
    if (array == nullptr) return nullptr;
    for (int32_t i = 0; count == -1 ? array[i] != nullptr : i < count; ++i) hold(array[i]);
    hold(array);
    return array;
  }
  /// Hands block back to the caller unreleased; nothing for null or a block not held.
  void remove(void* block);
  /// Hands every block back unreleased.
  void forgetAll();

 private:
  void hold(void* block);

  SplaySet<void*> _blocks;
};
