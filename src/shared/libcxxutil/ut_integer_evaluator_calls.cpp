// Names and function calls in integer expressions, both answered by the client.
#include "shared/genout.h"
#include "shared/libcxxutil/ut_integer_evaluator.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

using Kind = simple_integer_evaluator::TokenKind;

bool is_argument(Kind kind) {
  return kind == Kind::identifier || kind == Kind::string || kind == Kind::number;
}

// A name and a string pass their text, a number its value in signed decimal.
SharedString argument_text(const simple_integer_evaluator::Token& token) {
  if (token.kind != Kind::number) return SharedString(token.text);
  char digits[21];
  return SharedString(gen_str64(digits, token.number, 'd'));
}

}  // namespace

uint64_t simple_integer_evaluator::name_value(const char* name, const char* mark,
                                              StringList& guard, bool skip) {
  if (skip) return 0;
  const char* value = _client->variable_value(name, false);
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  uint64_t number = ut_parse_sized_number(value, &end);
  if (*end == '\0') return number;
  if (guard.find(value) != nullptr) return report("parse error: infinite recursion", mark);
  // The copy in the guard is what is read, so the client may change its macros meanwhile.
  StringListNode* node = guard.prepend(value);
  const char* cursor = node->value.c_str();
  uint64_t result = parse(cursor, 0, guard, skip);
  guard.erase(node);
  return result;
}

std::optional<uint64_t> simple_integer_evaluator::function_call(const char* name,
                                                                const char*& cursor,
                                                                const char* mark, bool skip) {
  Token token;
  // The '(' that made the name a call.
  next_token(token, cursor);
  SharedString values[max_arguments];
  const char* texts[max_arguments];
  int32_t count = 0;
  bool need_argument = false;
  for (;;) {
    next_token(token, cursor);
    if (token.kind == Kind::close && !need_argument) break;
    if (!is_argument(token.kind)) {
      parse_error(mark);
      return std::nullopt;
    }
    if (count == max_arguments) {
      report("parse error: too many arguments", mark);
      return std::nullopt;
    }
    values[count] = argument_text(token);
    texts[count] = values[count].c_str();
    ++count;
    peek_token(token, cursor);
    need_argument = token.kind == Kind::comma;
    if (need_argument) next_token(token, cursor);
  }
  return _client->call_function(name, count, texts, skip);
}
