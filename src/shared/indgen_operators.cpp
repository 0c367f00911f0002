// The program-wide allocation operators: all heap memory passes through the hook table.
#include <new>

#include "indgen.h"

// The single and array forms make the same hook call, with one element of size bytes, so a block
// from either can go back through any delete below.
void* operator new(std::size_t size) { return gen_calloc_hook(1, size); }
void* operator new[](std::size_t size) { return gen_calloc_hook(1, size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return gen_calloc_hook(1, size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return gen_calloc_hook(1, size);
}

void operator delete(void* block) noexcept { gen_free_hook(block); }
void operator delete[](void* block) noexcept { gen_free_hook(block); }
// The size is dropped because the hook takes only the block.
void operator delete(void* block, std::size_t) noexcept { gen_free_hook(block); }
void operator delete[](void* block, std::size_t) noexcept { gen_free_hook(block); }
// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* block, const std::nothrow_t&) noexcept { gen_free_hook(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { gen_free_hook(block); }
