// Flag sets: chained hash buckets at load factor 1, with a free list so that a set cleared
// and refilled allocates nothing.
#include "shared/gen_intset.h"

#include <cstring>

#include "platform/plat_process.h"
#include "shared/indgen.h"

namespace {

// Must be a power of two: doubling keeps it one, and gen_intset_find masks the hash with the
// bucket count minus 1.
constexpr int first_bucket_count = 16;

[[noreturn]] void out_of_memory() {
  gen_fatal(1, "could not allocate memory!");
  // A replaced exit hook must not return into a null block.
  plat::exit_immediately(1);
}

void* checked(void* block) {
  if (block == nullptr) out_of_memory();
  return block;
}

// A reused node still carries its old key, flags and link; gen_intset_add overwrites all three
// before linking it in.
gen_intset_node* take_node(gen_intset* set) {
  gen_intset_node* node = set->free_list;
  if (node == nullptr) {
    return static_cast<gen_intset_node*>(checked(gen_calloc_hook(1, sizeof(gen_intset_node))));
  }
  set->free_list = node->next;
  return node;
}

void clear_buckets(gen_intset_node** first, int count) {
  std::memset(first, 0, static_cast<size_t>(count) * sizeof(gen_intset_node*));
}

// Moves every node of chain to the free list and adds its key again, which takes that node.
void readd_chain(gen_intset* set, gen_intset_node* chain) {
  while (chain != nullptr) {
    gen_intset_node* next = chain->next;
    chain->next = set->free_list;
    set->free_list = chain;
    gen_intset_add(set, chain->key, chain->flags);
    chain = next;
  }
}

// Doubles the buckets and spreads the keys over them again without allocating nodes. The count is
// computed in 64 bits: from 2^30 it becomes 2^31, which gen_set_reallocarray refuses by ending the
// process, so the cast back to int cannot overflow.
void grow(gen_intset* set) {
  int old_count = set->bucket_count;
  int64_t grown = old_count == 0 ? first_bucket_count : int64_t{old_count} * 2;
  set->buckets = static_cast<gen_intset_node**>(
      gen_set_reallocarray(set->buckets, static_cast<uint64_t>(grown), sizeof(gen_intset_node*)));
  int new_count = static_cast<int>(grown);
  set->bucket_count = new_count;
  if (old_count == 0) {
    clear_buckets(set->buckets, new_count);
    return;
  }
  clear_buckets(set->buckets + old_count, old_count);
  // gen_intset_add counts the keys anew; starting from 0 also keeps the count below the new bucket
  // count, so re-adding cannot call grow again.
  set->key_count = 0;
  gen_intset_node* kept_free = set->free_list;
  set->free_list = nullptr;
  for (int i = 0; i < old_count; ++i) {
    gen_intset_node* chain = set->buckets[i];
    // Emptied before its keys return, since a key of bucket i lands in i or i + old_count: with 16
    // growing to 32, a hash ending in binary 10101 moves from 5 to 21.
    set->buckets[i] = nullptr;
    readd_chain(set, chain);
  }
  set->free_list = kept_free;
}

void release_chain(gen_intset_node* node) {
  while (node != nullptr) {
    gen_intset_node* next = node->next;
    gen_free_hook(node);
    node = next;
  }
}

}  // namespace

void* gen_set_reallocarray(void* block, uint64_t count, uint64_t size) {
  // The sets count in int; a size they could not count is as fatal as a failed allocation.
  if (count > static_cast<uint64_t>(INT32_MAX)) out_of_memory();
  return checked(gen_reallocarray(block, count, size));
}

uint64_t gen_inthash(int key) {
  uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(key));
  k += ~(k << 15);
  k ^= k >> 10;
  k += k << 3;
  k ^= k >> 6;
  k += ~(k << 11);
  k ^= k >> 16;
  return k;
}

gen_intset* gen_intset_reset(gen_intset** set) {
  if (*set == nullptr) {
    *set = static_cast<gen_intset*>(checked(gen_calloc_hook(1, sizeof(gen_intset))));
  }
  return gen_intset_clear(*set);
}

gen_intset* gen_intset_clear(gen_intset* set) {
  for (int i = 0; i < set->bucket_count; ++i) {
    // Follows the chain to its null end, hangs the present free list there and makes the chain's
    // first node the new head. The bucket array keeps its size, so refilling with as many keys
    // needs no growth.
    gen_intset_node** link = &set->buckets[i];
    if (*link == nullptr) continue;
    while (*link != nullptr) link = &(*link)->next;
    *link = set->free_list;
    set->free_list = set->buckets[i];
    set->buckets[i] = nullptr;
  }
  set->key_count = 0;
  return set;
}

gen_intset_node** gen_intset_find(gen_intset* set, int key) {
  if (set->bucket_count == 0) return nullptr;
  uint64_t bucket = gen_inthash(key) & static_cast<uint64_t>(set->bucket_count - 1);
  gen_intset_node** link = &set->buckets[bucket];
  while (*link != nullptr && (*link)->key != key) link = &(*link)->next;
  return link;
}

void gen_intset_add(gen_intset* set, int key, uint32_t bits) {
  // Growth comes before the lookup because it can move the bucket array, and it gives an empty set
  // its first buckets, so the link is not null. With 16 keys in 16 buckets, even adding a key
  // already present doubles the array.
  if (set->key_count == set->bucket_count) grow(set);
  gen_intset_node** link = gen_intset_find(set, key);
  if (*link == nullptr) {
    gen_intset_node* node = take_node(set);
    *node = {.key = key, .flags = 0, .next = nullptr};
    *link = node;
    ++set->key_count;
  }
  (*link)->flags |= bits;
}

uint32_t gen_intset_test(const gen_intset* set, int key, uint32_t mask) {
  if (set == nullptr) return 0;
  // Finding changes nothing; the link is only read here.
  gen_intset_node** link = gen_intset_find(const_cast<gen_intset*>(set), key);
  if (link == nullptr || *link == nullptr) return 0;
  return (*link)->flags & mask;
}

void gen_intset_release(gen_intset* set) {
  if (set == nullptr) return;
  // A node is in a bucket chain or on the free list, not both, so the two passes release it once.
  for (int i = 0; i < set->bucket_count; ++i) release_chain(set->buckets[i]);
  release_chain(set->free_list);
  gen_free_hook(set->buckets);
  gen_free_hook(set);
}
