// The precedence-climbing parser of integer expressions and its error reports.
#include <vector>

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
  if (_depth == 1) {
    _abandoned = false;
    _steps = 0;
  }
  const char* mark = ut_skip_blanks(cursor);
  if (_depth > max_depth) {
    abandon("parse error: expression nested too deeply", mark);
    return 0;
  }
  // Each right operand is a level of its own, as if parse were called for it; the levels
  // wait on this list instead of the stack, so a long chain of operators costs no depth.
  std::vector<Pending> pending;
  Level level{minimum, skip, mark};
  uint64_t d = 0;
  bool live = start_operand(cursor, level, level, guard, d);
  Token op;
  for (;;) {
    // While live, the current level reads on; otherwise it has ended with the value d.
    while (live) {
      peek_token(op, cursor);
      if (op.kind == Kind::end || op.kind == Kind::close || op.kind == Kind::colon) break;
      if (!is_infix(op.kind)) {
        d = parse_error(level.mark);
        break;
      }
      if (op.precedence < level.minimum) break;
      level.mark = ut_skip_blanks(cursor);
      next_token(op, cursor);
      Operator o{op.kind, op.precedence, {op.signs[0], op.signs[1]}, op.flag};
      pending.push_back(Pending{o, d, 0, false, level});
      // The right operand takes operators of its own precedence: equal ones group from the
      // right.
      Level right{o.precedence, operand_skip(o, d, level.skip), ut_skip_blanks(cursor)};
      live = start_operand(cursor, level, right, guard, d);
    }
    if (pending.empty()) return d;
    live = finish_pending(cursor, pending, level, guard, d);
  }
}

bool simple_integer_evaluator::start_operand(const char*& cursor, Level& level, const Level& next,
                                             StringList& guard, uint64_t& value) {
  level = next;
  std::optional<uint64_t> operand = parse_operand(cursor, level.mark, guard, level.skip);
  // A level whose first operand fails gives 0.
  value = operand.value_or(0);
  return operand.has_value();
}

bool simple_integer_evaluator::finish_pending(const char*& cursor, std::vector<Pending>& pending,
                                              Level& level, StringList& guard, uint64_t& value) {
  Pending p = pending.back();
  pending.pop_back();
  level = p.level;
  if (p.op.kind != Kind::question) {
    value = combine(p.op, p.left, value);
    return true;
  }
  if (p.after_colon) {
    value = p.left != 0 ? p.middle : value;
    return true;
  }
  Token colon;
  peek_token(colon, cursor);
  if (colon.kind != Kind::colon) {
    value = parse_error(p.level.mark);
    return false;
  }
  next_token(colon, cursor);
  pending.push_back(Pending{p.op, p.left, value, true, p.level});
  // The branch after the colon takes further conditionals, which group from the right.
  Level branch{colon.precedence, p.level.skip || p.left != 0, ut_skip_blanks(cursor)};
  return start_operand(cursor, level, branch, guard, value);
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

void simple_integer_evaluator::abandon(const char* message, const char* near) {
  report(message, near);
  _abandoned = true;
}
