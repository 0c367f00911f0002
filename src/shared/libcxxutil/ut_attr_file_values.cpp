// The values of assignments: strings, truth words, numbers with their typing, brace lists,
// and the reader's parse errors.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/libcxxutil/ut_tokenizer.h"

namespace {

// 1 or 0 for a truth word, -1 for any other token.
int truth_of(const char* token) {
  switch (*token) {
    case 'f':
    case 'F':
      return gen_strequal(token, "false") != 0 ? 0 : -1;
    case 'n':
    case 'N':
      return gen_strcaseprefix(token, "no") != 0 ? 0 : -1;
    case 'o':
    case 'O':
      if (gen_strcaseprefix(token, "on") != 0) return 1;
      return gen_strcaseprefix(token, "off") != 0 ? 0 : -1;
    case 't':
    case 'T':
      return gen_strcaseprefix(token, "true") != 0 ? 1 : -1;
    case 'y':
    case 'Y':
      return gen_strcaseprefix(token, "yes") != 0 ? 1 : -1;
    default:
      return -1;
  }
}

// True after reading the 32-bit number at token into value; false when no digit is there.
bool read_int32(const char* token, int32_t& value) {
  char* end = nullptr;
  uint32_t number = gen_strtoul(token, &end, 0);
  if (end == token) return false;
  // Values above 2^31-1 keep their 32 bits, so 4294967295 becomes -1; write_int_list depends on
  // this for negatives after the first element.
  value = static_cast<int32_t>(number);
  return true;
}

void store_int32(attr_record* target, const char* name, bool append, int32_t value) {
  if (append) {
    // Appending a number adds another entry of the same name, not a sum: "a = 1" and "a += 2"
    // leave two entries, and by-name getters see the first.
    target->addInt32(name, value);
  } else {
    target->setInt32(name, value);
  }
}

void store_int64(attr_record* target, const char* name, bool append, int64_t value) {
  if (append) {
    target->addInt64(name, value);
  } else {
    target->setInt64(name, value);
  }
}

void store_string(attr_record* target, const char* name, bool append, const char* text) {
  if (append) {
    // For a str, "+=" extends the text: "x" and then "y" give "xy".
    target->appendString(name, text);
  } else {
    target->setString(name, text);
  }
}

}  // namespace

// Returns false so that callers can report and fail in one statement. It takes the location from
// _tokenizer, so it may run only while readInto has that set; a null format gives a message
// without detail.
bool attr_file::parseError(const char* format, ...) {
  char* detail = nullptr;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    detail = gen_vasprintf(format, args);
    va_end(args);
  }
  gen_error("%s: parse error: %s", _tokenizer->location(), detail != nullptr ? detail : "");
  gen_free_hook(detail);
  _parse_error = true;
  return false;
}

bool attr_file::parseValue(attr_record* target, const std::string& name, bool append) {
  // No end-of-line test here, so the value may stand on a later line than its operator.
  char* token = _tokenizer->nextToken();
  if (name.empty()) return parseError("empty attribute name");
  if (token == nullptr) return parseError("empty attribute value");
  // Quotes are tested first, so "yes" or "12" in quotes stays a str.
  if (ut_is_quote(*token)) {
    store_string(target, name.c_str(), append, _tokenizer->unquoteToken(token));
    return true;
  }
  // Raw mode keeps the token as text before braces, truth words or numbers get a meaning.
  if (_raw_values) {
    store_string(target, name.c_str(), append, token);
    return true;
  }
  if (std::strcmp(token, "{") == 0) return parseList(target, name, append);
  // A number in base 0 starts with a digit, so trying words first takes no number away; a word
  // that matches none fails in parseNumber.
  int truth = truth_of(token);
  if (truth >= 0) {
    store_int32(target, name.c_str(), append, truth);
    return true;
  }
  return parseNumber(target, name, append, token);
}

bool attr_file::parseNumber(attr_record* target, const std::string& name, bool append,
                            const char* token) {
  const bool negative = std::strcmp(token, "-") == 0;
  if (negative) {
    token = _tokenizer->atEndOfLine() ? nullptr : _tokenizer->nextToken();
    if (token == nullptr) return parseError("unexpected end of line");
  }
  char* end = nullptr;
  uint32_t narrow = gen_strtoul(token, nullptr, 0);
  uint64_t wide = gen_strtoull(token, &end, 0);
  if (end == token) return parseError(nullptr);
  int shift = 0;
  if (_size_suffixes && (*end == 'K' || *end == 'k')) shift = 10;
  if (_size_suffixes && (*end == 'M' || *end == 'm')) shift = 20;
  narrow <<= shift;
  // Like a number too large to read, a scaled one that leaves 64 bits saturates.
  wide = wide > (UINT64_MAX >> shift) ? UINT64_MAX : wide << shift;
  // Equal results mean that 32 bits held the number and its scaling. "4M" gives 4194304 both ways
  // and becomes an int32; "4096M" is 2^32, which narrow shifts out to 0, so it becomes an int64.
  bool fits = uint64_t{narrow} == wide;
  // A negative number fits 32 bits only down to -2^31; below, it would wrap to a positive.
  if (negative && wide > uint64_t{0x80000000}) fits = false;
  if (fits) {
    // The subtraction is unsigned, so it is defined for 2^31 as well: -5 becomes 0xFFFFFFFB, and
    // -2147483648 stays 0x80000000.
    store_int32(target, name.c_str(), append,
                static_cast<int32_t>(negative ? 0u - narrow : narrow));
    return true;
  }
  // Below -2^63 a negative number saturates instead of wrapping.
  constexpr uint64_t most_negative = uint64_t{1} << 63;
  uint64_t magnitude = negative && wide > most_negative ? most_negative : wide;
  store_int64(target, name.c_str(), append,
              static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude));
  return true;
}

bool attr_file::parseList(attr_record* target, const std::string& name, bool append) {
  char* first = _tokenizer->atEndOfLine() ? nullptr : _tokenizer->nextToken();
  if (first == nullptr) return parseError("unexpected end of line");
  // The first element decides the kind of the whole list; a quoted one makes a string list even
  // where integer lists are on.
  bool ok = _int_lists && !ut_is_quote(*first) ? parseIntList(target, name, append, first)
                                                : parseStringList(target, name, append, first);
  if (!ok) return false;
  // The brace has to be taken here, or parseStatements would read it as the end of a block.
  if (!_tokenizer->accept("}")) return parseError("expected '}'");
  return true;
}

bool attr_file::parseIntList(attr_record* target, const std::string& name, bool append,
                             const char* first) {
  int32_t value = 0;
  if (std::strcmp(first, "-") == 0) {
    const char* number = _tokenizer->nextToken();
    if (number == nullptr || !read_int32(number, value)) {
      return parseError("expected an integer or string");
    }
    value = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
  } else if (!read_int32(first, value)) {
    return parseError("expected an integer or string");
  }
  // Only the first element distinguishes "=" from "+="; the rest extend what it left. With a list
  // of 0 present, "+= { 1, 2 }" gives 0, 1, 2 and "= { 1, 2 }" gives 1, 2.
  if (append) {
    target->appendToInt32List(name.c_str(), value);
  } else {
    target->setInt32List(name.c_str(), value);
  }
  while (_tokenizer->accept(",")) {
    const char* next = _tokenizer->atEndOfLine() ? nullptr : _tokenizer->nextToken();
    if (next == nullptr) return parseError("unexpected end of line");
    // A '-' has no digit and fails here; -2 has to be written as 4294967294.
    if (!read_int32(next, value)) return parseError("expected an integer");
    target->appendToInt32List(name.c_str(), value);
  }
  return true;
}

bool attr_file::parseStringList(attr_record* target, const std::string& name, bool append,
                                char* first) {
  const char* text = _tokenizer->unquoteToken(first);
  if (text == nullptr) return parseError("expected a string");
  // The record copies the text, so it is stored before the next token is fetched, which may
  // replace it.
  if (append) {
    target->appendToStringList(name.c_str(), text);
  } else {
    target->setStringList(name.c_str(), text);
  }
  while (_tokenizer->accept(",")) {
    char* next = _tokenizer->atEndOfLine() ? nullptr : _tokenizer->nextToken();
    if (next == nullptr) return parseError("unexpected end of line");
    text = _tokenizer->unquoteToken(next);
    if (text == nullptr) return parseError("expected a string");
    target->appendToStringList(name.c_str(), text);
  }
  return true;
}
