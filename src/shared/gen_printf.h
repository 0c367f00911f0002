// The library's own printf-like formatting engine and its bounded front-ends.
#pragma once

#include <cstdarg>
#include <cstdint>

/// Receives one output byte (a signed char widened to int); the result is ignored.
using gen_char_callback = int (*)(int character, void* user_data);
/// Turns a checked-mode error code into the bounded front-end's result.
using gen_format_error_fn = int (*)(int code);

/// Formats to callback (null: only counts); returns the character count, -1 on failure.
/// A non-null error_code selects the checked mode, which reports its failures there.
int gen_printf_engine(void* user_data, gen_char_callback callback, const char* format,
                      va_list* args, int* error_code);
/// The engine over a plain argument list, unchecked.
int gen_vprintf_cb(void* user_data, gen_char_callback callback, const char* format,
                   va_list args);
/// Formats into buffer, cut to size - 1 bytes and terminated; returns the whole length, or
/// on_error's result for a checked-mode failure.
int gen_vsnprintf_checked(char* buffer, uint64_t size, const char* format, va_list* args,
                          gen_format_error_fn on_error);
int gen_vsnprintf(char* buffer, uint64_t size, const char* format, va_list args);
int gen_snprintf(char* buffer, uint64_t size, const char* format, ...);
/// Stores the low 16 bits of character at slot; returns the next slot, null for a null slot.
char16_t* fmt_store_wchar(char16_t* slot, unsigned character);
