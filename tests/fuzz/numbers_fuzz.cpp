// The number parsers: the input's first byte chooses the base (0 or 2 to 36) and the rest,
// up to a NUL, is the text each parser reads. A text body number read must read back the
// same from the token its writer makes of it.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/zpx_transport/zpx_textbody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int choice = data[0] % 36;
  const int base = choice == 0 ? 0 : choice + 1;
  const std::string text = ktxfuzz::text_of(data + 1, size - 1);
  const char* s = text.c_str();
  const int saved_errno = errno;
  char* end = nullptr;
  gen_strtoul(s, &end, base);
  ktxfuzz::check_within(text, end);
  gen_strtoi(s, &end, base);
  ktxfuzz::check_within(text, end);
  gen_strtoll(s, &end, base);
  ktxfuzz::check_within(text, end);
  gen_strtoull(s, &end, base);
  ktxfuzz::check_within(text, end);
  ut_parse_number(s, &end);
  ktxfuzz::check_within(text, end);
  ktxfuzz::check_within(text, ut_scan_number(s));
  ut_parse_hex_number(s, &end);
  ktxfuzz::check_within(text, end);
  ktxfuzz::check_within(text, ut_scan_hex_number(s));
  ut_parse_sized_number(s, &end);
  ktxfuzz::check_within(text, end);
  ktxfuzz::check_within(text, ut_scan_sized_number(s));
  const char* cursor = s;
  const uint32_t num = zpx_parse_text_num(&cursor);
  ktxfuzz::check_within(text, cursor);
  cursor = s;
  const uint64_t lnum = zpx_parse_text_lnum(&cursor);
  ktxfuzz::check_within(text, cursor);
  char token[ZPX_TEXT_NUMBER_ROOM + 1] = {};
  zpx_format_text_num(token, num);
  cursor = token;
  if (zpx_parse_text_num(&cursor) != num) __builtin_trap();
  std::memset(token, 0, sizeof token);
  zpx_format_text_lnum(token, lnum);
  cursor = token;
  if (zpx_parse_text_lnum(&cursor) != lnum) __builtin_trap();
  int32_t pairs = 0;
  unsigned char* bytes = gen_hexdecode(s, &pairs);
  ktxfuzz::touch(bytes, pairs);
  gen_free_hook(bytes);
  errno = saved_errno;
  return 0;
}
