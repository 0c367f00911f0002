// The bounded front-ends: formatting into a caller's buffer of limited size.
#include "shared/gen_printf_internal.h"

int gen_vsnprintf_checked(char* buffer, uint64_t size, const char* format, va_list* args,
                          gen_format_error_fn on_error) {
  // Stores while room remains and drops the rest, so the count still covers the whole
  // text; a size of 0 only measures and leaves the buffer untouched.
  fmt_sink out = size == 0 ? fmt_callback_sink(nullptr, nullptr) : fmt_buffer_sink(buffer, size);
  int code = 0;
  int count = fmt_format(out, format, args, on_error != nullptr ? &code : nullptr);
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
