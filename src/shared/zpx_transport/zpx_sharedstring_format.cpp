// SharedString printf-style formatting (two passes, one allocation) and word wrapping.
#include <algorithm>
#include <cstring>

#include "shared/gen_printf.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

namespace {

// The room made by the counting pass; the writing pass never runs past it.
struct FormatCursor {
  char* next;
  char* end;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int32_t text_length(const char* text) {
  return text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text));
}

// Where rest is broken next: its position, or -1 for no break; forced for a newline.
struct LineBreak {
  int32_t at = -1;
  bool forced = false;
};

// The last character of rest is never examined: a blank there would only end the text.
LineBreak find_break(const char* rest, int32_t rest_len, int32_t avail) {
  LineBreak result;
  int32_t last = rest_len - 1;
  int32_t limit = std::min(last, avail);
  for (int32_t p = 0; p < last; ++p) {
    if (p >= limit && result.at >= 0) break;
    if (rest[p] == '\n') return LineBreak{p, true};
    if (is_blank(rest[p])) result.at = p;
  }
  return result;
}

}  // namespace

int SharedString::putFormattedChar(int character, void* context) {
  auto* cursor = static_cast<FormatCursor*>(context);
  if (cursor->next < cursor->end) *cursor->next++ = static_cast<char>(character);
  return character;
}

SharedString& SharedString::vformatAppend(const char* format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  int n = gen_vprintf_cb(nullptr, nullptr, format, counting);
  va_end(counting);
  if (n < 0) return *this;
  // The previous text is released only after the writing pass: an argument may point
  // into it.
  char* old = _text;
  char* room = extendBuilder(n);
  FormatCursor cursor{room, room + n};
  va_list writing;
  va_copy(writing, args);
  gen_vprintf_cb(&cursor, putFormattedChar, format, writing);
  va_end(writing);
  releaseRep(old);
  return *this;
}

SharedString& SharedString::formatAppend(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformatAppend(format, args);
  va_end(args);
  return *this;
}

SharedString& SharedString::vformat(const char* format, va_list args) {
  // Kept alive until the text is formatted: an argument may point into it.
  SharedString previous(*this);
  clear();
  return vformatAppend(format, args);
}

SharedString& SharedString::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat(format, args);
  va_end(args);
  return *this;
}

SharedString SharedString::wrap(int32_t width, const char* first, const char* continuation,
                                int32_t* lines) const {
  SharedString result(first);
  SharedString rest(*this);
  int32_t usable = width != 0 ? width - 1 : 0;
  int32_t avail = usable - text_length(first);
  int32_t breaks = 0;
  for (int32_t rest_len = rest.length(); rest_len > 0; rest_len = rest.length()) {
    LineBreak line = find_break(rest, rest_len, avail);
    if (line.at < 0 || (!line.forced && rest_len <= avail)) {
      result.appendString(rest);
      break;
    }
    result.append(rest, line.at);
    result.appendChar('\n');
    result.appendCString(continuation);
    rest = rest.substr(line.at + 1, -1);
    avail = usable - text_length(continuation);
    ++breaks;
  }
  if (lines != nullptr) *lines = breaks;
  return result;
}

void SharedString::wrapInPlace(int32_t width, const char* first, const char* continuation,
                               int32_t* lines) {
  *this = wrap(width, first, continuation, lines);
}
