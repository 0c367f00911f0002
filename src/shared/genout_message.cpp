// The leveled message functions and the default message handler.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "genout.h"
#include "gen_printf.h"
#include "indgen.h"
#include "indgeninit.h"
#include "skeld_log.h"

uint32_t gen_error_count[7];
uint32_t gen_error_total;

namespace {

// Indexed by level. A null entry means that no label is printed, as for levels 0 and 6.
constexpr const char* prefixes[] = {nullptr, "disaster", "fatal", "error", "warning", "info",
                                    nullptr};
constexpr const char* quorin_prefixes[] = {"ERROR",   "ERROR: DISASTER", "ERROR: FATAL", "ERROR",
                                           "WARNING", "INFO",            nullptr};
// All three arrays are indexed by the same level, so a new level needs an entry in each.
static_assert(std::size(prefixes) == std::size(gen_error_count));
static_assert(std::size(quorin_prefixes) == std::size(prefixes));

constinit unsigned char use_quorin_prefixes = 0;

// Levels from here on have no counter and no prefix; the message is still printed, but it is
// logged under unknown_channel.
constexpr unsigned first_unlisted_level = 7;
constexpr const char* unknown_channel = "DOMESSAGE Unknown Code";

// The copy of the line for the trace log; text past its capacity is dropped from the copy
// only.
class MessageLine {
 public:
  // The buffer starts zeroed and room() holds back one byte, so the text stays terminated after
  // every append.
  void append(const char* text) {
    size_t n = std::min(std::strlen(text), room());
    std::memcpy(_text + _length, text, n);
    _length += n;
  }
  void append_formatted(const char* format, va_list args) {
    int written = gen_vsnprintf(_text + _length, room() + 1, format, args);
    // The result may exceed what was stored, so it is capped: with 4000 characters held, room() is
    // 95, and a result of 200 moves the length to 4095.
    if (written > 0) _length += std::min(static_cast<size_t>(written), room());
  }
  const char* text() const { return _text; }

 private:
  size_t room() const { return sizeof _text - 1 - _length; }
  char _text[4096] = {};
  size_t _length = 0;
};

// Counts the message as well as naming it, so it must run exactly once per message. Levels 0 to 3
// also add to the total.
const char* level_prefix(unsigned level) {
  gen_assert(level < std::size(gen_error_count),
             "code < (sizeof(gen_error_count)/sizeof(gen_error_count[0]))", "../src/shared/genout",
             113, 0);
  gen_assert(level < std::size(prefixes), "code < (sizeof(prefixes)/sizeof(prefixes[0]))",
             "../src/shared/genout", 114, 0);
  gen_assert(level < std::size(quorin_prefixes),
             "code < (sizeof(quorin_prefixes)/sizeof(quorin_prefixes[0]))",
             "../src/shared/genout", 115, 0);
  ++gen_error_count[level];
  if (level <= GEN_LEVEL_ERROR) ++gen_error_total;
  return use_quorin_prefixes ? quorin_prefixes[level] : prefixes[level];
}

void print_label(MessageLine& line, const char* label) {
  line.append(label);
  line.append(": ");
  gen_fprintf(stderr, "%s: ", label);
}

// Looks at the format, not the formatted text. A format of "%s" therefore gets a newline added,
// and so does an empty one.
bool ends_with_newline(const char* format) {
  size_t length = std::strlen(format);
  return length > 0 && format[length - 1] == '\n';
}

}  // namespace

void gen_default_message(unsigned level, const char* format, va_list args) {
  // Taken first because the output calls below may change errno before its text is needed.
  int saved_errno = errno;
  MessageLine line;
  // Strictly above 100: level 103 becomes 3 with error text, while 100 itself stays as it is and
  // counts as an unlisted level.
  bool wants_error_text = level > GEN_LEVEL_ERRNO;
  if (wants_error_text) level -= GEN_LEVEL_ERRNO;
  const char* prefix = level < first_unlisted_level ? level_prefix(level) : nullptr;

  // Output the program has already buffered must not be overtaken by the message.
  std::fflush(stdout);
  const char* program = gen_getprogname();
  // Raw messages go out without the program name, and their null prefix leaves them without any
  // label.
  if (program != nullptr && *program != '\0' && level != GEN_LEVEL_RAW) print_label(line, program);
  if (prefix != nullptr) print_label(line, prefix);

  if (format != nullptr) {
    // Formatting to stderr uses up args, so the second pass for the log needs a copy made
    // beforehand.
    va_list copy;
    va_copy(copy, args);
    gen_vfprintf(stderr, format, args);
    line.append_formatted(format, copy);
    va_end(copy);
  }
  if (wants_error_text && saved_errno != 0) {
    const char* error_text = std::strerror(saved_errno);
    gen_fprintf(stderr, ": %s\n", error_text);
    line.append(": ");
    line.append(error_text);
    // The error has now been reported, so errno is left at 0; in the other cases the caller gets
    // its errno back unchanged.
    saved_errno = 0;
  } else if (format != nullptr && !ends_with_newline(format)) {
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  // Raw messages also arrive under unknown_channel, as their prefix is null. The newline added on
  // stderr is not part of the logged text.
  SKELD_LogText(prefix != nullptr ? prefix : unknown_channel, line.text());
  errno = saved_errno;
}

// Each leveled message function hands its arguments to the message hook unchanged.
#define GEN_MESSAGE_FUNCTION(name, level) \
  void name(const char* format, ...) {    \
    va_list args;                         \
    va_start(args, format);               \
    gen_message_hook(level, format, args); \
    va_end(args);                         \
  }

// The functions differ only in level; gen_error_perror passes 103, which asks for the error text
// as well.
GEN_MESSAGE_FUNCTION(gen_error, GEN_LEVEL_ERROR)
GEN_MESSAGE_FUNCTION(gen_warning, GEN_LEVEL_WARNING)
GEN_MESSAGE_FUNCTION(gen_info, GEN_LEVEL_INFO)
GEN_MESSAGE_FUNCTION(gen_rawmsg, GEN_LEVEL_RAW)
GEN_MESSAGE_FUNCTION(gen_error_perror, GEN_LEVEL_ERRNO + GEN_LEVEL_ERROR)
