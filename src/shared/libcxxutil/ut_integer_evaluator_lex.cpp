// Tokens of integer expressions: names, string literals, sized numbers and the operators.
#include <cstring>
#include <iterator>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_integer_evaluator.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

using Kind = simple_integer_evaluator::TokenKind;

// One operator as the scanner matches it. read_token copies everything but the text into the
// token, and the parser and combine work from those copies.
struct OperatorRow {
  const char* text;
  Kind kind;
  // A larger value binds tighter: parse ends a level at an operator below that level's minimum, so
  // in "1+2*3" the "*" (12) stays inside the operand begun after "+" (11).
  int32_t precedence;
  // The orderings of left against right (-1 less, 0 equal, 1 greater) for which a comparison gives
  // 1. "<=" holds -1 and 0, so 3<=3 matches on 0. An operator with one accepted ordering repeats
  // it, since a spare 0 would accept equality.
  int8_t signs[2];
  // Tells apart two operators of one kind: when set, a shift goes left and an additive subtracts
  // or negates.
  bool flag;
};

// Two-character operators come first, so that "<<" is never read as two '<'.
constexpr OperatorRow operator_rows[] = {
    {.text = "||", .kind = Kind::logical_or, .precedence = 3, .signs = {0, 0}, .flag = false},
    {.text = "&&", .kind = Kind::logical_and, .precedence = 4, .signs = {0, 0}, .flag = false},
    {.text = "==", .kind = Kind::comparison, .precedence = 8, .signs = {0, 0}, .flag = false},
    {.text = "!=", .kind = Kind::comparison, .precedence = 8, .signs = {-1, 1}, .flag = false},
    {.text = "<=", .kind = Kind::comparison, .precedence = 9, .signs = {-1, 0}, .flag = false},
    {.text = ">=", .kind = Kind::comparison, .precedence = 9, .signs = {1, 0}, .flag = false},
    {.text = "<<", .kind = Kind::shift, .precedence = 10, .signs = {0, 0}, .flag = true},
    {.text = ">>", .kind = Kind::shift, .precedence = 10, .signs = {0, 0}, .flag = false},
    {.text = "(", .kind = Kind::open, .precedence = 0, .signs = {0, 0}, .flag = false},
    {.text = ")", .kind = Kind::close, .precedence = 0, .signs = {0, 0}, .flag = false},
    {.text = ",", .kind = Kind::comma, .precedence = 1, .signs = {0, 0}, .flag = false},
    {.text = ":", .kind = Kind::colon, .precedence = 2, .signs = {0, 0}, .flag = false},
    {.text = "?", .kind = Kind::question, .precedence = 2, .signs = {0, 0}, .flag = false},
    {.text = "|", .kind = Kind::bit_or, .precedence = 5, .signs = {0, 0}, .flag = false},
    {.text = "^", .kind = Kind::bit_xor, .precedence = 6, .signs = {0, 0}, .flag = false},
    {.text = "&", .kind = Kind::bit_and, .precedence = 7, .signs = {0, 0}, .flag = false},
    {.text = "<", .kind = Kind::comparison, .precedence = 9, .signs = {-1, -1}, .flag = false},
    {.text = ">", .kind = Kind::comparison, .precedence = 9, .signs = {1, 1}, .flag = false},
    {.text = "+", .kind = Kind::additive, .precedence = 11, .signs = {0, 0}, .flag = false},
    {.text = "-", .kind = Kind::additive, .precedence = 11, .signs = {0, 0}, .flag = true},
    {.text = "*", .kind = Kind::times, .precedence = 12, .signs = {0, 0}, .flag = false},
    {.text = "!", .kind = Kind::logical_not, .precedence = 14, .signs = {0, 0}, .flag = false},
};
static_assert(std::size(operator_rows) == 22);

// The first row whose text is a prefix of the input wins, so "<=" has to stand before "<". A lone
// "=" matches no row and gives null, which read_token turns into bad.
const OperatorRow* find_operator(const char* text) {
  for (const OperatorRow& row : operator_rows) {
    if (std::strncmp(text, row.text, std::strlen(row.text)) == 0) return &row;
  }
  return nullptr;
}

// The position after the token at text, filling token; text itself for end and bad.
const char* read_token(simple_integer_evaluator::Token& token, const char* text) {
  char* end = nullptr;
  // The token must arrive reset: this return leaves it untouched and relies on its kind already
  // being end.
  if (*text == '\0') return text;
  if (ut_is_ident_start(*text)) {
    token.kind = Kind::identifier;
    token.text = ut_copy_ident(text, &end);
    return end;
  }
  if (ut_is_quote(*text)) {
    token.kind = Kind::string;
    token.text = ut_unquote_c_string_dup(text, &end);
    return end;
  }
  if (ut_is_digit(*text)) {
    token.kind = Kind::number;
    token.number = ut_parse_sized_number(text, &end);
    return end;
  }
  const OperatorRow* row = find_operator(text);
  if (row == nullptr) {
    token.kind = Kind::bad;
    return text;
  }
  token.kind = row->kind;
  token.precedence = row->precedence;
  token.signs[0] = row->signs[0];
  token.signs[1] = row->signs[1];
  token.flag = row->flag;
  return text + std::strlen(row->text);
}

}  // namespace

simple_integer_evaluator::Token::~Token() { reset(); }

void simple_integer_evaluator::Token::reset() {
  // Text is set to null below, so a second reset, or the destructor after one, does not release it
  // again.
  if (text != nullptr) gen_free_hook(text);
  kind = TokenKind::end;
  precedence = 0;
  text = nullptr;
  number = 0;
  signs[0] = 0;
  signs[1] = 0;
  flag = false;
}

void simple_integer_evaluator::next_token(Token& token, const char*& cursor) {
  token.reset();
  // An abandoned evaluation sees only the end, so every level unwinds at once.
  if (_abandoned) return;
  // Peeks count too, since peek_token comes through here: an operator that is peeked and then
  // taken costs two steps.
  if (++_steps > max_steps) {
    static_assert(max_steps == 1000000, "the message names the limit");
    abandon("parse error: expression takes more than 1000000 steps", cursor);
    return;
  }
  const char* start = ut_skip_blanks(cursor);
  // For end and bad the position comes back unchanged, so cursor stays put and the next read meets
  // the same token.
  const char* after = read_token(token, start);
  if (after != start) cursor = after;
}

void simple_integer_evaluator::peek_token(Token& token, const char* cursor) {
  next_token(token, cursor);
}
