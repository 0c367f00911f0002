// The precedence-climbing parser of integer expressions and its error reports.
#include "shared/genout.h"
#include "shared/libcxxutil/ut_integer_evaluator.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

using Kind = simple_integer_evaluator::TokenKind;

// A unary sign binds tighter than every infix operator.
constexpr int32_t sign_precedence = 13;

// Counts the nesting of parse for the life of one level.
class DepthScope {
 public:
  explicit DepthScope(int32_t& depth) : _depth(depth) { ++_depth; }
  ~DepthScope() { --_depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int32_t& _depth;
};

}  // namespace

uint64_t simple_integer_evaluator::evaluate(const char* text, bool skip) {
  StringList guard;
  const char* cursor = text == nullptr ? "" : text;
  uint64_t value = parse(cursor, 0, guard, skip);
  return _abandoned ? 0 : value;
}

uint64_t simple_integer_evaluator::parse(const char*& cursor, int32_t minimum,
                                         StringList& guard, bool skip) {
  DepthScope scope(_depth);
  // The outermost level starts a new evaluation.
  if (_depth == 1) _abandoned = false;
  const char* mark = ut_skip_blanks(cursor);
  if (_depth > max_depth) {
    report("parse error: expression nested too deeply", mark);
    _abandoned = true;
    return 0;
  }
  std::optional<uint64_t> left = parse_operand(cursor, mark, guard, skip);
  if (!left) return 0;
  uint64_t d = *left;
  Token op;
  for (;;) {
    peek_token(op, cursor);
    if (op.kind == Kind::end || op.kind == Kind::close || op.kind == Kind::colon) return d;
    if (!is_infix(op.kind)) return parse_error(mark);
    if (op.precedence < minimum) return d;
    mark = ut_skip_blanks(cursor);
    next_token(op, cursor);
    // The right operand takes operators of its own precedence: equal ones group from the right.
    uint64_t g = parse(cursor, op.precedence, guard, operand_skip(op, d, skip));
    if (op.kind != Kind::question) {
      d = combine(op, d, g);
      continue;
    }
    peek_token(op, cursor);
    if (op.kind != Kind::colon) return parse_error(mark);
    next_token(op, cursor);
    // The branch after the colon takes further conditionals, which group from the right.
    uint64_t h = parse(cursor, op.precedence, guard, skip || d != 0);
    d = d != 0 ? g : h;
  }
}

std::optional<uint64_t> simple_integer_evaluator::parse_operand(const char*& cursor,
                                                                const char* mark,
                                                                StringList& guard, bool skip) {
  Token token;
  next_token(token, cursor);
  switch (token.kind) {
    case Kind::number:
      return token.number;
    case Kind::open: {
      uint64_t value = parse(cursor, 0, guard, skip);
      peek_token(token, cursor);
      if (token.kind != Kind::close) break;
      next_token(token, cursor);
      return value;
    }
    case Kind::additive: {
      uint64_t value = parse(cursor, sign_precedence, guard, skip);
      return token.flag ? 0 - value : value;
    }
    case Kind::logical_not:
      return parse(cursor, token.precedence, guard, skip) == 0 ? 1 : 0;
    case Kind::identifier: {
      Token after;
      peek_token(after, cursor);
      if (after.kind == Kind::open) return function_call(token.text, cursor, mark, skip);
      return name_value(token.text, mark, guard, skip);
    }
    default:
      break;
  }
  parse_error(mark);
  return std::nullopt;
}

uint64_t simple_integer_evaluator::parse_error(const char* near) {
  // Once abandoned, the levels still unwinding would only repeat the report.
  if (!_abandoned) gen_error("parse error: near: \"%s\"", near);
  return 0;
}

uint64_t simple_integer_evaluator::report(const char* message, const char* near) {
  if (!_abandoned) gen_error("%s", message);
  return parse_error(near);
}
