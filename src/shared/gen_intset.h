// Hash sets of int keys carrying a word of flag bits each, and the descriptor wait built on
// them: collect descriptors for reading, writing and errors, wait, then ask by descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Flag sets -------------------------------------------------------------------------

struct gen_intset_node {
  int key;
  uint32_t flags;
  gen_intset_node* next;
};

struct gen_intset {
  int bucket_count;  // 0 until the first key, then 16, doubled when the keys reach it
  int key_count;
  gen_intset_node** buckets;
  gen_intset_node* free_list;  // nodes of cleared keys, kept for reuse
};

/// The set *set, created first when *set is null, after emptying it.
gen_intset* gen_intset_reset(gen_intset** set);
/// set, emptied; its nodes are kept for reuse and nothing is released.
gen_intset* gen_intset_clear(gen_intset* set);
/// ORs bits into the key's flags, adding the key with flags 0 first when it is absent.
void gen_intset_add(gen_intset* set, int key, uint32_t bits);
/// The key's flags ANDed with mask; 0 when the key is absent or set is null.
uint32_t gen_intset_test(const gen_intset* set, int key, uint32_t mask);
/// The link that holds the key's node, or the empty link ending its chain; null when the set
/// has no buckets.
gen_intset_node** gen_intset_find(gen_intset* set, int key);
/// The hash of key that picks its bucket.
uint64_t gen_inthash(int key);
/// Releases every node, the buckets and the set itself; null is ignored.
void gen_intset_release(gen_intset* set);

/// block resized to count * size bytes through the reallocation hook; when that fails, or
/// count is too large for an int, the process ends with "could not allocate memory!".
void* gen_set_reallocarray(void* block, uint64_t count, uint64_t size);

// ---- Descriptor wait -------------------------------------------------------------------

/// Conditions of a descriptor, as bits of gen_fdset_add and gen_fdset_isset.
enum : uint32_t { GEN_FD_READ = 1, GEN_FD_WRITE = 2, GEN_FD_ERROR = 4 };

/// The platform's socket-set layout: a 32-bit count, then that many 64-bit descriptors.
struct gen_socket_set {
  uint32_t count;
  uint64_t descriptors[];
};
static_assert(offsetof(gen_socket_set, descriptors) == 8);

struct gen_fdlist {
  int capacity;  // 64 at first, doubled when it overflows
  gen_socket_set* set;
};

/// Index of each list in gen_fdset::lists.
enum : int { GEN_FD_READ_LIST = 0, GEN_FD_WRITE_LIST = 1, GEN_FD_ERROR_LIST = 2 };

/// Plain data: a zero-filled state is a valid empty one.
struct gen_fdset {
  int nfds;  // one more than the highest descriptor added since the last clear
  gen_fdlist lists[3];
  gen_intset* ready;  // descriptor -> GEN_FD_* bits found by the last wait
};

/// A wait's time limit.
struct gen_timelimit {
  int64_t seconds;
  int64_t microseconds;
};

/// Empties the three lists (creating them on first use) and the ready set; nfds becomes 0.
void gen_fdset_clear(gen_fdset* state);
/// Lists descriptor in each list whose bit is set (again when it is listed already) and
/// raises nfds to descriptor + 1.
void gen_fdset_add(int descriptor, gen_fdset* state, uint32_t bits);
/// Waits up to limit (null: without limit) until a listed condition holds and leaves only the
/// ready descriptors listed; their number (each list counted), 0 on time-out or with nothing
/// to wait for (after sleeping for the limit), or a negated errno value.
int gen_fdset_select(gen_fdset* state, const gen_timelimit* limit);
/// The bits the last wait found for descriptor, ANDed with mask.
uint32_t gen_fdset_isset(int descriptor, const gen_fdset* state, uint32_t mask);
/// Releases the lists and the ready set, leaving an empty state.
void gen_fdset_release(gen_fdset* state);

// The process-wide state, for callers that keep none of their own.

/// gen_fdset_clear of the process-wide state.
void gen_fdset_clear();
/// gen_fdset_add of descriptor to the process-wide state.
void gen_fdset_add(int descriptor, uint32_t bits);
/// gen_fdset_select of the process-wide state with a limit in milliseconds (negative: none).
int gen_fdset_select(int32_t milliseconds);
/// gen_fdset_isset of descriptor in the process-wide state.
uint32_t gen_fdset_isset(int descriptor, uint32_t mask);
