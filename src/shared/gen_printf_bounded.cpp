// The bounded front-ends: formatting into a caller's buffer of limited size.
#include "shared/gen_printf_internal.h"

namespace {

struct BoundedOutput {
  char* cursor;
  uint64_t room;
};

// Stores while room remains and drops the rest, so the count still covers the whole text.
int fmt_put_bounded(int character, void* user_data) {
  auto* out = static_cast<BoundedOutput*>(user_data);
  if (out->room == 0) return 0;
  *out->cursor++ = static_cast<char>(character);
  --out->room;
  return 0;
}

}  // namespace

int gen_vsnprintf_checked(char* buffer, uint64_t size, const char* format, va_list* args,
                          gen_format_error_fn on_error) {
  BoundedOutput out{buffer, size};
  int code = 0;
  int* error_code = on_error != nullptr ? &code : nullptr;
  int count = size == 0 ? gen_printf_engine(nullptr, nullptr, format, args, error_code)
                        : gen_printf_engine(&out, fmt_put_bounded, format, args, error_code);
  if (out.room != 0) {
    *out.cursor = 0;
  } else if (size != 0) {
    buffer[size - 1] = 0;
  }
  return code != 0 ? on_error(code) : count;
}

int gen_vsnprintf(char* buffer, uint64_t size, const char* format, va_list args) {
  va_list local;
  va_copy(local, args);
  int count = gen_vsnprintf_checked(buffer, size, format, &local, nullptr);
  va_end(local);
  return count;
}

int gen_snprintf(char* buffer, uint64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = gen_vsnprintf_checked(buffer, size, format, &args, nullptr);
  va_end(args);
  return count;
}
