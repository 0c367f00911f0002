// The integer expressions of the configuration preprocessor: conditions of "if" and "elif"
// lines and the expressions of "eval" lines. Values are unsigned 64-bit and wrap modulo
// 2^64. Names and function calls are answered by a client; a skip flag evaluates operands
// that cannot decide the result without reporting undefined names.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/libcxxutil/ut_stringlist.h"

/// What the evaluator asks of the one who owns the names and the functions.
class ut_simple_integer_evaluator_client_interface {
 public:
  virtual ~ut_simple_integer_evaluator_client_interface() = default;

  /// The value text of name, or null; an undefined name is reported unless skip is set.
  virtual const char* variable_value(const char* name, bool skip) = 0;
  /// The result of the function name called with count argument texts.
  virtual uint64_t call_function(const char* name, int32_t count, const char* const* arguments,
                                 bool skip) = 0;
};

/// A precedence-climbing evaluator bound to a client that it does not own.
class simple_integer_evaluator {
 public:
  enum class TokenKind : uint8_t {
    end,
    bad,
    identifier,
    string,
    number,
    open,
    close,
    comma,
    colon,
    question,
    logical_or,
    logical_and,
    bit_or,
    bit_xor,
    bit_and,
    comparison,
    shift,
    additive,
    times,
    logical_not,
  };

  /// One token: its kind and binding precedence, and by kind its text (owned), number,
  /// allowed comparison signs, or direction (shift left, additive minus).
  struct Token {
    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

    /// Releases the text and makes this an end token.
    void reset();

    TokenKind kind = TokenKind::end;
    int32_t precedence = 0;
    char* text = nullptr;
    uint64_t number = 0;
    int8_t signs[2] = {0, 0};
    bool flag = false;
  };

  /// At most this many arguments in one function call.
  static constexpr int32_t max_arguments = 12;
  /// At most this many nested levels of parse in one evaluation (parentheses, operands,
  /// macro values), so that no text can exhaust the stack.
  static constexpr int32_t max_depth = 256;

  explicit simple_integer_evaluator(ut_simple_integer_evaluator_client_interface* client)
      : _client(client) {}
  simple_integer_evaluator(const simple_integer_evaluator&) = delete;
  simple_integer_evaluator& operator=(const simple_integer_evaluator&) = delete;

  /// The value of the expression text (null counts as ""); 0 for a failed part.
  uint64_t evaluate(const char* text, bool skip);
  /// The value of the longest expression at cursor whose operators bind at least as tightly
  /// as minimum; cursor is left at the first token not used.
  uint64_t parse(const char*& cursor, int32_t minimum, StringList& guard, bool skip);
  /// Reads one token into token and advances cursor past it (not past end and bad tokens).
  void next_token(Token& token, const char*& cursor);
  /// next_token without moving cursor.
  void peek_token(Token& token, const char* cursor);

 private:
  static bool is_infix(TokenKind kind);
  static bool operand_skip(const Token& op, uint64_t left, bool skip);
  static uint64_t combine(const Token& op, uint64_t left, uint64_t right);

  std::optional<uint64_t> parse_operand(const char*& cursor, const char* mark,
                                        StringList& guard, bool skip);
  uint64_t name_value(const char* name, const char* mark, StringList& guard, bool skip);
  std::optional<uint64_t> function_call(const char* name, const char*& cursor,
                                        const char* mark, bool skip);
  uint64_t parse_error(const char* near);
  uint64_t report(const char* message, const char* near);

  ut_simple_integer_evaluator_client_interface* _client;
  // Scratch of one evaluation, restored by the time the outermost parse returns.
  int32_t _depth = 0;
  bool _abandoned = false;
};
