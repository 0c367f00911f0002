// The integer expressions of the configuration preprocessor: conditions of "if" and "elif"
// lines and the expressions of "eval" lines. Values are unsigned 64-bit and wrap modulo
// 2^64. Names and function calls are answered by a client; a skip flag evaluates operands
// that cannot decide the result without reporting undefined names.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
  /// At most this many nested levels of parse in one evaluation (parentheses, unary
  /// operands, macro values), so that no text can exhaust the stack. A chain of infix
  /// operators is no nesting: it is evaluated on a list of pending operators.
  static constexpr int32_t max_depth = 256;
  /// At most this many tokens read in one evaluation, macro values included, so that macros
  /// whose values name each other twice cannot make the work grow exponentially.
  static constexpr int32_t max_steps = 1000000;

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
  /// What an infix operator token carries.
  struct Operator {
    TokenKind kind;
    int32_t precedence;
    int8_t signs[2];
    bool flag;
  };
  /// One level of the climb: its minimum precedence, its skip flag and where it began or met
  /// its last operator (the position its parse errors name).
  struct Level {
    int32_t minimum;
    bool skip;
    const char* mark;
  };
  /// An infix operator whose right operand is being read, with its left value and the level
  /// it belongs to; a conditional keeps its middle value once its ':' is read.
  struct Pending {
    Operator op;
    uint64_t left;
    uint64_t middle;
    bool after_colon;
    Level level;
  };

  static bool is_infix(TokenKind kind);
  static bool operand_skip(const Operator& op, uint64_t left, bool skip);
  static uint64_t combine(const Operator& op, uint64_t left, uint64_t right);

  bool start_operand(const char*& cursor, Level& level, const Level& next, StringList& guard,
                     uint64_t& value);
  bool finish_pending(const char*& cursor, std::vector<Pending>& pending, Level& level,
                      StringList& guard, uint64_t& value);
  std::optional<uint64_t> parse_operand(const char*& cursor, const char* mark,
                                        StringList& guard, bool skip);
  uint64_t name_value(const char* name, const char* mark, StringList& guard, bool skip);
  std::optional<uint64_t> function_call(const char* name, const char*& cursor,
                                        const char* mark, bool skip);
  uint64_t parse_error(const char* near);
  uint64_t report(const char* message, const char* near);
  void abandon(const char* message, const char* near);

  ut_simple_integer_evaluator_client_interface* _client;
  // Scratch of one evaluation, restored by the time the outermost parse returns.
  int32_t _depth = 0;
  int32_t _steps = 0;
  bool _abandoned = false;
};
