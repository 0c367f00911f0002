// String-literal unescaping and unquoting: the input's first byte chooses the quote
// character and whether escapes are decoded; the rest, up to a NUL, is the literal. A text
// quoted by the library must unquote to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

constexpr char kQuotes[] = {'\0', '"', '\'', '`'};

// Takes ownership of back, so the comparison comes before the release and the trap after it. A
// null result counts as a mismatch.
void expect_same(const std::string& text, char* back) {
  const bool same = back != nullptr && text == back;
  gen_free_hook(back);
  if (!same) __builtin_trap();
}

// Each step must consume at least one character, or the loop would never end; the bounds check
// catches an escape that steps over the NUL before the loop reads there.
void unescape_all(const std::string& text) {
  const char* cursor = text.c_str();
  while (*cursor != '\0') {
    const char* before = cursor;
    gen_unescape_char(&cursor);
    if (cursor <= before) __builtin_trap();
    ktxfuzz::check_within(text, cursor);
  }
}

void scan_literals(const std::string& text) {
  const char* s = text.c_str();
  ktxfuzz::check_within(text, ut_skip_c_string(s));
  ktxfuzz::check_within(text, ut_find_comment(s));
  // Room for the whole text and its NUL: unquoting that yields more than that would overrun this
  // buffer.
  std::vector<char> decoded(text.size() + 1);
  ut_unquote_c_string(decoded.data(), s);
  char* end = nullptr;
  ktxfuzz::consume(ut_unquote_c_string_dup(s, &end));
  ktxfuzz::check_within(text, end);
  ktxfuzz::consume(ut_copy_word(s, &end));
  ktxfuzz::check_within(text, end);
  // The text-body decoder is tried only on text that opens with a double quote.
  if (*s == '"') {
    const char* stop = nullptr;
    ktxfuzz::consume(zpx_decode_text_string(s, &stop));
    ktxfuzz::check_within(text, stop);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A first byte of 0x06 gives index 2, the single quote, and turns decoding on.
  const char quote = kQuotes[data[0] & 3];
  const unsigned char decode = (data[0] >> 2) & 1;
  const std::string text = ktxfuzz::text_of(data + 1, size - 1);
  const char* s = text.c_str();
  unescape_all(text);
  ktxfuzz::consume(gen_unquote_core(s, quote, decode));
  ktxfuzz::consume(gen_unquote_auto(s));
  ktxfuzz::consume(gen_unquote_sq(s));
  ktxfuzz::consume(gen_unquote_dq(s));
  ktxfuzz::consume(gen_unescape(s));
  ktxfuzz::consume(gen_unquote(s));
  scan_literals(text);
  char* quoted = gen_quote_dq(s);
  expect_same(text, gen_unquote_dq(quoted));
  gen_free_hook(quoted);
  quoted = ut_quote_c_string(s);
  // This unquoter fills a buffer of the caller's, sized here by the quoted form, so it must be
  // measured before that form is released.
  std::vector<char> back(std::strlen(quoted) + 1);
  ut_unquote_c_string(back.data(), quoted);
  gen_free_hook(quoted);
  if (text != back.data()) __builtin_trap();
  return 0;
}
