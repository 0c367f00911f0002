// Allocation utilities on top of the hook table: duplicates, the scratch ring and vectors
// of owned strings.
#include <cstring>

#include "indgen.h"

namespace {

struct ScratchSlot {
  // Zero in a slot not yet used, whose buffer is then null, so any non-zero request makes
  // gen_scratchbuf allocate.
  uint64_t capacity;
  void* buffer;
};

constinit ScratchSlot* scratch_slots = nullptr;
constinit int32_t scratch_count = 0;
// Starts before the first slot because gen_scratchbuf advances before it uses a slot.
constinit int32_t scratch_position = -1;

void grow_scratch_ring(int32_t slots) {
  auto* grown = static_cast<ScratchSlot*>(
      gen_reallocarray(scratch_slots, static_cast<uint64_t>(slots), sizeof(ScratchSlot)));
  // Only the new tail is cleared. The old slots keep their capacities and buffer pointers, so text
  // handed out before the ring grew stays where it was.
  std::memset(grown + scratch_count, 0,
              static_cast<size_t>(slots - scratch_count) * sizeof(ScratchSlot));
  scratch_slots = grown;
  scratch_count = slots;
}

// Stores the pointer itself, so the vector owns the copy from here on and gen_strvec_free releases
// it. The array grows by exactly one slot and gets no terminating null.
char* add_slot(char*** array, int32_t* count, char* copy) {
  *array = static_cast<char**>(
      gen_reallocarray(*array, static_cast<uint64_t>(*count) + 1, sizeof(char*)));
  (*array)[*count] = copy;
  ++*count;
  return copy;
}

}  // namespace

void gen_free_and_null(void** pointer) {
  if (pointer == nullptr) return;
  gen_free_hook(*pointer);
  *pointer = nullptr;
}

void* gen_memdup(const void* source, uint64_t n) {
  if (source == nullptr) return nullptr;
  void* copy = gen_calloc_hook(1, n);
  if (copy != nullptr) std::memcpy(copy, source, n);
  return copy;
}

// A result lasts until the ring comes round to its slot again: with three slots, the fourth call
// reuses the first buffer. The ring never shrinks, so a smaller slots value still cycles through
// all the slots there are. Reused buffers keep their old bytes.
void* gen_scratchbuf(int32_t slots, uint64_t size) {
  if (size == 0) return nullptr;
  if (scratch_count < slots) grow_scratch_ring(slots);
  if (++scratch_position == scratch_count) scratch_position = 0;
  ScratchSlot& slot = scratch_slots[scratch_position];
  if (slot.capacity < size) {
    slot.buffer = gen_realloc_hook(slot.buffer, static_cast<int64_t>(size));
    slot.capacity = size;
  }
  return slot.buffer;
}

void* gen_scratchbuf_zero(int32_t slots, uint64_t size) {
  void* buffer = gen_scratchbuf(slots, size);
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return buffer;
}

char* gen_scratchstr(int32_t slots, const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  // At least 1 because of the terminator, so empty text doesn't take the null return for size 0.
  auto* copy = static_cast<char*>(gen_scratchbuf(slots, length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

char*** gen_strvec_init(char*** array, int32_t* count) {
  *array = nullptr;
  *count = 0;
  return array;
}

void gen_strvec_free(char*** array, int32_t* count) {
  if (*array == nullptr) return;
  for (int32_t i = 0; i < *count; ++i) gen_free_hook((*array)[i]);
  gen_free_hook(*array);
  *array = nullptr;
  *count = 0;
}

char* gen_strvec_add(char*** array, int32_t* count, const char* text) {
  return add_slot(array, count, gen_strdup(text));
}

char* gen_strvec_addn(char*** array, int32_t* count, const char* text, uint64_t n) {
  return add_slot(array, count, gen_strndup(text, static_cast<int64_t>(n)));
}

void gen_strvec_copy(char*** out, int32_t* out_count, char* const* source, int32_t count,
                     unsigned char add_terminator) {
  if (source == nullptr) {
    *out = nullptr;
    if (out_count != nullptr) *out_count = 0;
    return;
  }
  // A count of -1 means that source ends with a null pointer, which is not counted.
  if (count == -1) {
    count = 0;
    while (source[count] != nullptr) ++count;
  }
  uint64_t slots = static_cast<uint64_t>(count) + (add_terminator ? 1 : 0);
  // The zeroed allocation supplies the terminator: two strings with add_terminator take three
  // slots, the last left null, while the reported count stays 2.
  auto* copy = static_cast<char**>(gen_calloc_hook(slots, sizeof(char*)));
  for (int32_t i = 0; i < count; ++i) copy[i] = gen_strdup(source[i]);
  *out = copy;
  if (out_count != nullptr) *out_count = count;
}

int32_t gen_strvec_find(char* const* array, int32_t count, const char* text,
                        unsigned char case_sensitive) {
  if (array == nullptr || text == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    bool equal = case_sensitive ? gen_streq(array[i], text) : gen_strequal(array[i], text);
    if (equal) return i;
  }
  return -1;
}
