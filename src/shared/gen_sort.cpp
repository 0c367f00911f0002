// Quicksort without recursion over a fixed range stack, its stable form, and binary search.
#include "gen_sort.h"

#include <cstring>

#include "indgen.h"

namespace {

// Ranges shorter than this are sorted by exchange.
constexpr uint64_t exchange_sort_below = 6;
// From this size on the pivot is the median of three medians.
constexpr uint64_t ninther_from = 36;
// Only the larger part is pushed and the smaller one is sorted next, so each entry stands
// for at least a halving: 64 entries cover any 64-bit count.
constexpr int range_stack_entries = 64;
// The stable sort keeps the input positions of up to this many elements on the stack.
constexpr uint64_t local_positions = 64;

class Sorter {
 public:
  Sorter(void* context, void* base, uint64_t size, gen_compare_fn compare, gen_swap_fn swap,
         uint64_t* positions)
      : _context(context),
        _base(static_cast<char*>(base)),
        _size(size),
        _compare(compare),
        _swap(swap),
        _positions(positions) {}

  void sort(uint64_t count);

 private:
  struct Range {
    uint64_t first;
    uint64_t end;
  };

  char* at(uint64_t i) const { return _base + i * _size; }
  int plain(uint64_t a, uint64_t b) const { return _compare(_context, at(a), at(b)); }
  int ordered(uint64_t a, uint64_t b) const;
  void exchange(uint64_t a, uint64_t b);
  uint64_t median(uint64_t a, uint64_t b, uint64_t c) const;
  uint64_t choose_pivot(uint64_t first, uint64_t n) const;
  uint64_t partition(uint64_t i, uint64_t j, uint64_t p);
  void exchange_sort(uint64_t first, uint64_t n);

  void* _context;
  char* _base;
  uint64_t _size;
  gen_compare_fn _compare;
  gen_swap_fn _swap;
  uint64_t* _positions;
};

// When stable, elements that compare equal are ordered by their input positions, so no two
// elements are ever equal.
int Sorter::ordered(uint64_t a, uint64_t b) const {
  int order = plain(a, b);
  if (order != 0 || _positions == nullptr) return order;
  return _positions[a] < _positions[b] ? -1 : 1;
}

void Sorter::exchange(uint64_t a, uint64_t b) {
  if (_swap != nullptr) {
    _swap(at(a), at(b), _size);
  } else {
    gen_swap_bytes(at(a), at(b), _size);
  }
  if (_positions == nullptr) return;
  uint64_t held = _positions[a];
  _positions[a] = _positions[b];
  _positions[b] = held;
}

uint64_t Sorter::median(uint64_t a, uint64_t b, uint64_t c) const {
  if (plain(a, b) > 0) {
    if (plain(b, c) >= 0) return b;
    return plain(a, c) > 0 ? c : a;
  }
  if (plain(b, c) <= 0) return b;
  return plain(a, c) > 0 ? a : c;
}

uint64_t Sorter::choose_pivot(uint64_t first, uint64_t n) const {
  const uint64_t mid = first + (n + 1) / 2;
  const uint64_t last = first + n - 1;
  if (n < ninther_from) return median(first, mid, last);
  const uint64_t s = n / 8;
  // Named steps keep the comparisons in a fixed order.
  const uint64_t low = median(first, first + s, first + 2 * s);
  const uint64_t middle = median(mid - s, mid, mid + s);
  const uint64_t high = median(last - 2 * s, last - s, last);
  return median(low, middle, high);
}

// Returns the final place of the pivot, which starts at p, within [i, j].
uint64_t Sorter::partition(uint64_t i, uint64_t j, uint64_t p) {
  while (i < j) {
    while (i < p && ordered(i, p) <= 0) ++i;
    while (p < j && ordered(p, j) <= 0) --j;
    if (i == j) break;
    exchange(i, j);
    if (i == p) {
      p = j;
      ++i;
    } else if (j == p) {
      p = i;
      --j;
    } else {
      ++i;
      --j;
    }
  }
  return p;
}

void Sorter::exchange_sort(uint64_t first, uint64_t n) {
  const uint64_t end = first + n;
  for (uint64_t i = first; i + 1 < end; ++i) {
    for (uint64_t j = i + 1; j < end; ++j) {
      if (ordered(i, j) > 0) exchange(i, j);
    }
  }
}

void Sorter::sort(uint64_t count) {
  Range stack[range_stack_entries];
  int depth = 0;
  Range range{0, count};
  for (;;) {
    const uint64_t n = range.end - range.first;
    if (n < exchange_sort_below) {
      exchange_sort(range.first, n);
      if (depth == 0) return;
      range = stack[--depth];
      continue;
    }
    const uint64_t p = partition(range.first, range.end - 1, choose_pivot(range.first, n));
    const Range left{range.first, p};
    const Range right{p + 1, range.end};
    const uint64_t left_n = p - range.first;
    const uint64_t right_n = range.end - right.first;
    // n >= 6, so a left part of at most one element leaves a right part to sort.
    if (left_n <= 1) {
      range = right;
    } else if (right_n == 0) {
      range = left;
    } else if (right_n <= left_n) {
      stack[depth++] = left;
      range = right;
    } else {
      stack[depth++] = right;
      range = left;
    }
  }
}

}  // namespace

void gen_qsort(void* context, void* base, uint64_t count, uint64_t size, gen_compare_fn compare,
               gen_swap_fn swap) {
  if (count == 0) return;
  Sorter(context, base, size, compare, swap, nullptr).sort(count);
}

void gen_qsort_stable(void* context, void* base, uint64_t count, uint64_t size,
                      gen_compare_fn compare, gen_swap_fn swap) {
  if (count == 0) return;
  // 64-bit positions, so that no count can overflow them.
  uint64_t on_stack[local_positions];
  uint64_t* positions = count <= local_positions
                            ? on_stack
                            : static_cast<uint64_t*>(gen_calloc_hook(count, sizeof(uint64_t)));
  for (uint64_t i = 0; i < count; ++i) positions[i] = i;
  Sorter(context, base, size, compare, swap, positions).sort(count);
  if (positions != on_stack) gen_free_hook(positions);
}

void* gen_bsearch(void* context, const void* key, const void* base, uint64_t count, uint64_t size,
                  gen_compare_fn compare) {
  const char* low = static_cast<const char*>(base);
  while (count > 0) {
    const uint64_t half = count / 2;
    const char* mid = low + half * size;
    int order = compare(context, key, mid);
    if (order == 0) return const_cast<char*>(mid);
    if (order < 0) {
      count = half;
    } else {
      low = mid + size;
      count -= half + 1;
    }
  }
  return nullptr;
}

int gen_strptrcmp(void*, const void* a, const void* b) {
  return gen_strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

int gen_swap_bytes(void* a, void* b, uint64_t size) {
  auto* x = static_cast<unsigned char*>(a);
  auto* y = static_cast<unsigned char*>(b);
  const bool words =
      (reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | size) % 4 == 0;
  const uint64_t step = words ? 4 : 1;
  for (uint64_t i = 0; i < size; i += step) {
    unsigned char held[4];
    std::memcpy(held, x + i, step);
    std::memcpy(x + i, y + i, step);
    std::memcpy(y + i, held, step);
  }
  return 0;
}
