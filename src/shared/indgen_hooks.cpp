// The hook table and its allocation, release, time and exit defaults.
#include <cstdlib>
#include <ctime>

#include "genout.h"
#include "indgen.h"
#include "platform/plat_process.h"

gen_calloc_fn gen_calloc_hook = gen_default_calloc;
gen_realloc_fn gen_realloc_hook = gen_default_realloc;
gen_free_fn gen_free_hook = gen_default_free;
gen_tmpdir_fn gen_tmpdir_hook = gen_default_tmpdir;
gen_exit_fn gen_exit_hook = gen_default_exit;
gen_time_fn gen_time_hook = gen_default_time;
gen_message_fn gen_message_hook = gen_default_message;
gen_message_fn gen_assert_message_hook = gen_default_message;
gen_vprintf_fn gen_vprintf_hook = gen_default_vprintf;

namespace {

constinit bool exit_entered = false;

constexpr uint64_t ordinary_request_limit = 0x1FFFFFFFFull;
constexpr uint64_t huge_half_product = 0x3FFFFFFFFFFFFFFFull;

// Only requests whose halves multiply to a huge value can overflow; everything
// ordinary skips the divisions.
bool request_overflows(uint64_t n, uint64_t size) {
  if (n + size <= ordinary_request_limit) return false;
  if ((n / 2) * (size / 2) < huge_half_product) return false;
  return n >= UINT64_MAX / size || size >= UINT64_MAX / n;
}

void refuse_request(uint64_t n, uint64_t size) {
  gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", n, size);
}

}  // namespace

void* gen_default_calloc(uint64_t n, uint64_t size) {
  if (n == 0) return nullptr;
  if (request_overflows(n, size)) {
    refuse_request(n, size);
    return nullptr;
  }
  void* block = std::calloc(n, size);
  if (block == nullptr) gen_out_of_memory(n * size);
  return block;
}

void* gen_default_realloc(void* block, int64_t size) {
  if (size <= 0) {
    gen_free_hook(block);
    return nullptr;
  }
  if (block == nullptr) return gen_calloc_hook(1, static_cast<uint64_t>(size));
  void* grown = std::realloc(block, static_cast<size_t>(size));
  if (grown == nullptr) gen_out_of_memory(static_cast<uint64_t>(size));
  return grown;
}

void* gen_reallocarray(void* block, uint64_t count, uint64_t size) {
  // The reallocation hook takes a signed size: a product past INT64_MAX cannot be asked for.
  if (size != 0 && count > static_cast<uint64_t>(INT64_MAX) / size) {
    refuse_request(count, size);
    return nullptr;
  }
  return gen_realloc_hook(block, static_cast<int64_t>(count * size));
}

void gen_default_free(void* block) { std::free(block); }

void gen_exit_free_noop(void*) {}

int64_t gen_time(int64_t* out) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (out != nullptr) *out = now;
  return now;
}

int64_t gen_default_time(int64_t* out) { return gen_time(out); }

void gen_default_exit(int code) {
  if (exit_entered) plat::exit_immediately(code);
  exit_entered = true;
  // Destructors and exit handlers that release memory must not touch a heap that is
  // being torn down.
  gen_free_hook = gen_exit_free_noop;
  std::exit(code);
}
