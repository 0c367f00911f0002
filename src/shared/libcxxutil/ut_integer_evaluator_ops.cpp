// The infix operators of integer expressions: which tokens they are, when their right
// operand is evaluated silently, and how they combine two values modulo 2^64.
#include "shared/libcxxutil/ut_integer_evaluator.h"

using Kind = simple_integer_evaluator::TokenKind;

bool simple_integer_evaluator::is_infix(TokenKind kind) {
  switch (kind) {
    case Kind::comma:
    case Kind::question:
    case Kind::logical_or:
    case Kind::logical_and:
    case Kind::bit_or:
    case Kind::bit_xor:
    case Kind::bit_and:
    case Kind::comparison:
    case Kind::shift:
    case Kind::additive:
    case Kind::times:
      return true;
    default:
      return false;
  }
}

bool simple_integer_evaluator::operand_skip(const Operator& op, uint64_t left, bool skip) {
  if (skip) return true;
  switch (op.kind) {
    case Kind::question:
    case Kind::logical_and:
      return left == 0;
    case Kind::logical_or:
      return left != 0;
    default:
      return false;
  }
}

uint64_t simple_integer_evaluator::combine(const Operator& op, uint64_t left, uint64_t right) {
  switch (op.kind) {
    case Kind::logical_or:
      return left != 0 || right != 0 ? 1 : 0;
    case Kind::logical_and:
      return left != 0 && right != 0 ? 1 : 0;
    case Kind::bit_or:
      return left | right;
    case Kind::bit_xor:
      return left ^ right;
    case Kind::bit_and:
      return left & right;
    case Kind::comparison: {
      int sign = left == right ? 0 : (left < right ? -1 : 1);
      return sign == op.signs[0] || sign == op.signs[1] ? 1 : 0;
    }
    case Kind::shift: {
      // The count is taken modulo 64, so it never reaches the width of the value.
      unsigned count = static_cast<unsigned>(right & 63);
      return op.flag ? left << count : left >> count;
    }
    case Kind::additive:
      return op.flag ? left - right : left + right;
    case Kind::times:
      return left * right;
    default:
      break;
  }
  // The comma yields its right operand.
  return right;
}
