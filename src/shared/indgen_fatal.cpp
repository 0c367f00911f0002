// Fatal exits, assertion reports and the out-of-memory report, all ending in the exit hook.
#include <cerrno>
#include <cstring>

#include "genout.h"
#include "gen_printf.h"
#include "indgen.h"
#include "indgeninit.h"
#include "indgensys.h"

// Reports a fatal condition and then hands an exit code to the exit hook. The out-of-memory path
// writes its text straight to descriptor 2 in pieces, while the other paths pass a format and its
// arguments to a message hook. The assertion checks return at once when their condition is
// nonzero. The crash reason and crash report calls along the way record nothing here.
char gen_hexdigit(uint32_t v) {
  unsigned digit = v & 0xFFu;
  if (digit < 10) return static_cast<char>('0' + digit);
  if (digit < 16) return static_cast<char>('A' + digit - 10);
  return 'X';
}

int gen_crash_reason(const char*, const void*) { return 0; }

void gen_crash_report(uint64_t* out, const char*) {
  if (out != nullptr) *out = 0;
}

void gen_write_stderr(const void* bytes, uint64_t n) {
  int64_t result;
  do {
    // Cleared before each try, so the loop repeats only for an interruption reported by that very
    // write.
    errno = 0;
    result = gen_write(2, bytes, n);
  } while (result < 0 && errno == EINTR);
}

void gen_out_of_memory(uint64_t size) {
  // Nothing here may allocate: the heap is exhausted.
  if (const char* program = gen_getprogname()) {
    gen_write_stderr(program, std::strlen(program));
    gen_write_stderr(": ", 2);
  }
  static constexpr char head[] = "fatal: Out of memory (0x";
  static constexpr char tail[] = " bytes requested)\n";
  char digits[16];
  // Runs from the top four bits down and keeps leading zeros: a size of 4096 gives
  // 0000000000001000.
  for (int i = 0; i < 16; ++i) {
    digits[i] = gen_hexdigit(static_cast<uint32_t>((size >> (60 - 4 * i)) & 0xF));
  }
  // The two literals drop their terminator from the count; digits has none and goes out whole.
  gen_write_stderr(head, sizeof head - 1);
  gen_write_stderr(digits, sizeof digits);
  gen_write_stderr(tail, sizeof tail - 1);
  gen_crash_reason("OUT_OF_MEM", nullptr);
  gen_exit_hook(3);
}

void gen_fatal(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // With code 0 the message is still printed, but not at the fatal level.
  gen_message_hook(code != 0 ? GEN_LEVEL_FATAL : GEN_LEVEL_NONE, format, args);
  va_end(args);
  gen_exit_hook(code);
}

void gen_fatal_perror(int32_t code, const char* format, ...) {
  gen_crash_reason("PERROR_EXIT", nullptr);
  va_list args;
  va_start(args, format);
  gen_message_hook(GEN_LEVEL_ERRNO + GEN_LEVEL_FATAL, format, args);
  va_end(args);
  gen_exit_hook(code);
}

void gen_exit_success() { gen_exit_hook(0); }

// Prints and returns; the exit is left to the caller.
void gen_assert_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gen_assert_message_hook(GEN_LEVEL_RAW, format, args);
  va_end(args);
}

void gen_assert(int32_t condition, const char* expression, const char* file, int32_t line,
                int32_t id) {
  if (condition != 0) return;
  char id_text[32] = "";
  const char* program = gen_getprogname();
  if (program == nullptr) program = "";
  gen_crash_reason("ASSERT", nullptr);
  // An id of 7 gives "[7] failed in"; an id of 0 leaves the text empty.
  if (id != 0) gen_snprintf(id_text, sizeof id_text, "[%d] ", id);
  const char* place = *program != '\0' ? " in " : "";
  // "x" marks an assertion that has no expression worth printing.
  if (expression != nullptr && std::strcmp(expression, "x") != 0) {
    gen_assert_report("Assertion (%s) %sfailed in '%s' on line %d%s%s", expression, id_text,
                      file, line, place, program);
  } else {
    gen_assert_report("Assertion %sfailed in '%s' on line %d%s%s", id_text, file, line, place,
                      program);
  }
  gen_crash_report(nullptr, "encountered an assertion failure");
  gen_exit_hook(1);
}

void gen_assertf(unsigned char condition, const char* format, ...) {
  if (condition != 0) return;
  gen_crash_reason("GEN_ASSERT", nullptr);
  // The prefix joins the format itself, so args still match the caller's conversions. The joined
  // text must outlive the hook call.
  char* text = gen_strjoin2("assertion: ", format);
  va_list args;
  va_start(args, format);
  gen_message_hook(GEN_LEVEL_NONE, text, args);
  va_end(args);
  gen_free_hook(text);
  gen_crash_report(nullptr, "encountered an assertion failure");
  gen_exit_hook(1);
}
