// In-place quicksort, its stable form, and binary search, all with a caller's context.
#pragma once

#include <cstdint>

/// Negative, 0 or positive for a before, equal to or after b.
using gen_compare_fn = int (*)(void* context, const void* a, const void* b);
/// Exchanges two elements of size bytes; the result is ignored.
using gen_swap_fn = int (*)(void* a, void* b, uint64_t size);

/// Sorts count elements of size bytes in place; swap null exchanges the bytes. Not stable.
void gen_qsort(void* context, void* base, uint64_t count, uint64_t size, gen_compare_fn compare,
               gen_swap_fn swap);
/// As gen_qsort, with equal elements kept in their input order.
void gen_qsort_stable(void* context, void* base, uint64_t count, uint64_t size,
                      gen_compare_fn compare, gen_swap_fn swap);
/// An element of the sorted array that compares equal to key, called as (context, key,
/// element), or null.
void* gen_bsearch(void* context, const void* key, const void* base, uint64_t count, uint64_t size,
                  gen_compare_fn compare);
/// gen_strcmp of the texts that a and b point to.
int gen_strptrcmp(void* context, const void* a, const void* b);
/// Exchanges size bytes at a and b, a 32-bit word at a time when both and size are aligned;
/// returns 0.
int gen_swap_bytes(void* a, void* b, uint64_t size);
