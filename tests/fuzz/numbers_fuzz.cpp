// The number parsers: the input's first byte chooses the base (0 or 2 to 36) and the rest,
// up to a NUL, is the text each parser reads.
#include <cerrno>
#include <cstddef>
#include <cstdint>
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
  zpx_parse_text_num(&cursor);
  ktxfuzz::check_within(text, cursor);
  cursor = s;
  zpx_parse_text_lnum(&cursor);
  ktxfuzz::check_within(text, cursor);
  int32_t pairs = 0;
  unsigned char* bytes = gen_hexdecode(s, &pairs);
  ktxfuzz::touch(bytes, pairs);
  gen_free_hook(bytes);
  errno = saved_errno;
  return 0;
}
