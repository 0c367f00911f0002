// Spies on the allocation and release hooks.
#pragma once

#include <cstdint>

#include "shared/indgen.h"

namespace ktxtest {

/// What reached the allocation and release hooks while a call ran.
struct AllocRecord {
  int allocations = 0;
  uint64_t last_size = 0;
  int releases = 0;
  const void* last_released = nullptr;
};

namespace alloc_record_detail {
inline AllocRecord* current = nullptr;
inline gen_calloc_fn saved_calloc = nullptr;
inline gen_free_fn saved_free = nullptr;

inline void* calloc_spy(uint64_t count, uint64_t size) {
  ++current->allocations;
  current->last_size = count * size;
  return saved_calloc(count, size);
}

inline void free_spy(void* block) {
  ++current->releases;
  current->last_released = block;
  saved_free(block);
}
}  // namespace alloc_record_detail

/// Runs call with recording hooks in place and returns what they saw.
template <typename Call>
AllocRecord record_allocations(Call call) {
  namespace d = alloc_record_detail;
  AllocRecord record;
  d::current = &record;
  d::saved_calloc = gen_calloc_hook;
  d::saved_free = gen_free_hook;
  gen_calloc_hook = d::calloc_spy;
  gen_free_hook = d::free_spy;
  call();
  gen_calloc_hook = d::saved_calloc;
  gen_free_hook = d::saved_free;
  return record;
}

/// Counts the calls of the allocation hook while it lives.
class AllocationCounter {
 public:
  AllocationCounter() : _saved(gen_calloc_hook) {
    calls = 0;
    gen_calloc_hook = counting;
  }
  ~AllocationCounter() { gen_calloc_hook = _saved; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  static inline int calls = 0;

 private:
  static void* counting(uint64_t count, uint64_t size) {
    ++calls;
    return gen_default_calloc(count, size);
  }
  gen_calloc_fn _saved;
};

}  // namespace ktxtest
