/*
 * Feeds expression texts to the integer evaluator and checks both the 64-bit value and the error
 * messages of each evaluation. A fake client stands behind the evaluator: it supplies macro texts,
 * answers function calls and records what it was asked, so the tests can also prove that something
 * was not looked up. The first tests cover operators, syntax errors and the tokenizer, the middle
 * ones macros and calls, and the last ones the limits on nesting and on work. Values are unsigned
 * and wrap, and operators of equal precedence group from the right, which many of the expected
 * numbers depend on.
 */
#include "shared/libcxxutil/ut_integer_evaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "support/capture.h"

namespace {

using Texts = std::vector<std::string>;
using Kind = simple_integer_evaluator::TokenKind;

// Equals 2^64 - 1, which serves both as the wrapped form of -1 and as the value of a number too
// large for 64 bits.
constexpr uint64_t all_ones = ~uint64_t{0};

// Answers names from a map, reporting undefined ones as the preprocessor does, and records
// every call; "defined" is answered from the map, every other function gives result.
class FakeClient : public ut_simple_integer_evaluator_client_interface {
 public:
  // Holds copies of the strings, so a record stays valid after the evaluator has dropped its
  // argument array.
  struct Call {
    std::string name;
    Texts arguments;
    bool skip;
  };

  const char* variable_value(const char* name, bool skip) override {
    // Recorded before the search, so that names without a macro show up too.
    looked_up.push_back(name);
    auto found = macros.find(name);
    // The pointer leads into the map's own string, so macros must not change while an evaluation
    // is running.
    if (found != macros.end()) return found->second.c_str();
    if (!skip) gen_error("macro not defined(%s) ...", name);
    return nullptr;
  }

  uint64_t call_function(const char* name, int32_t count, const char* const* arguments,
                         bool skip) override {
    calls.push_back({name, Texts(arguments, arguments + count), skip});
    // Reads the first argument after the count test, so an empty argument list is not touched.
    if (std::string(name) == "defined") return count == 1 && macros.count(arguments[0]) != 0;
    return result;
  }

  std::map<std::string, std::string> macros;
  Texts looked_up;
  std::vector<Call> calls;
  uint64_t result = 0;
};

struct Outcome {
  uint64_t value;
  Texts messages;
};

class IntegerEvaluator : public ::testing::Test {
 protected:
  // The value of text and the messages of its evaluation, each of which must have gone out
  // at level error.
  Outcome run(const char* text, bool skip = false) {
    // The capture has to be in place before evaluate runs, or the messages would miss it.
    ktxtest::MessageCapture capture;
    Outcome outcome{evaluator.evaluate(text, skip), {}};
    for (const ktxtest::CapturedMessage& message : capture.messages()) {
      EXPECT_EQ(message.level, GEN_LEVEL_ERROR) << message.text;
      outcome.messages.push_back(message.text);
    }
    return outcome;
  }

  // Expects each text to give its value without a message.
  template <typename Cases>
  void expect_values(const Cases& cases) {
    for (const auto& c : cases) {
      Outcome outcome = run(c.text);
      EXPECT_EQ(outcome.value, c.value) << c.text;
      EXPECT_EQ(outcome.messages, Texts{}) << c.text;
    }
  }

  // Declared before the evaluator, which keeps its address, and so also destroyed after it.
  FakeClient client;
  simple_integer_evaluator evaluator{&client};
};

struct ValueCase {
  const char* text;
  uint64_t value;
};

// Right grouping explains the less expected values: 10 - 3 - 2 is 10 - (3 - 2) = 9, and 64 >> 2 <<
// 1 is 64 >> 4 = 4. Addition binds tighter than a shift, so 2 << 3 + 1 is 2 << 4 = 32. In 1 < 2 ==
// 1 the comparison binds tighter than the equality and gives 1 == 1.
TEST_F(IntegerEvaluator, ValuesOfWellFormedExpressions) {
  // Arithmetic wraps at 64 bits, so 0 - 1 > 0 holds, while a decimal number that is too large
  // stops at the highest value. Shift counts are taken modulo 64: 1 << 65 is 1 << 1 = 2. K, M and
  // G multiply by 2^10, 2^20 and 2^30. A closing bracket or colon without its partner ends the
  // expression at the top level without a message, so 1 ) 2 is 1.
  const ValueCase cases[] = {
      {"1 + 2 * 3", 7},
      {"10 - 3 - 2", 9},
      {"64 >> 2 << 1", 4},
      {"2 << 3 + 1", 32},
      {"-2 * 3", all_ones - 5},
      {"- -3", 3},
      {"-1 + 1", 0},
      {"0 - 1 > 0", 1},
      {"1 < 2 == 1", 1},
      {"(1 + 2) * 3", 9},
      {"((((7))))", 7},
      {" \t 7", 7},
      {"4K", 4096},
      {"2M", 2097152},
      {"16G", uint64_t{1} << 34},
      {"0x10", 16},
      {"010", 8},
      {"99999999999999999999", all_ones},
      {"0xFFFFFFFFFFFFFFFF + 1", 0},
      {"0xFFFFFFFFFFFFFFFF * 0xFFFFFFFFFFFFFFFF", 1},
      {"1 << 63 >> 62", 1},
      {"1 << 64", 1},
      {"1 << 65", 2},
      {"0x8000000000000000 >> 127", 1},
      {"1 | 2 ^ 3 & 6", 1 | (2 ^ (3 & 6))},
      {"1 | 6", 7},
      {"6 & 3", 2},
      {"6 ^ 3", 5},
      {"2 == 2", 1},
      {"2 != 2", 0},
      {"1 != 2", 1},
      {"2 != 1", 1},
      {"3 <= 3", 1},
      {"4 <= 3", 0},
      {"3 >= 3", 1},
      {"2 >= 3", 0},
      {"3 < 3", 0},
      {"3 > 3", 0},
      {"4 > 3", 1},
      {"!0", 1},
      {"!5", 0},
      {"!0 + 1", 2},
      {"!!7", 1},
      {"0 || 0", 0},
      {"0 || 7", 1},
      {"3 && 4", 1},
      {"3 && 0", 0},
      {"1, 2", 2},
      {"1 + 2, 3", 3},
      {"1 ? 2 : 3", 2},
      {"0 ? 2 : 3", 3},
      {"1 ? 0 ? 7 : 8 : 9", 8},
      {"0 ? 1 : 0 ? 2 : 3", 3},
      {"1 ? 2 : 3, 4", 4},
      {"0 || 2 ? 5 : 6", 5},
      {"1 ) 2", 1},
      {"1 : 2", 1},
  };
  expect_values(cases);
}

struct ErrorCase {
  const char* text;
  Texts messages;
  // Left empty where the test makes no promise about the value after the error.
  std::optional<uint64_t> value;
};

TEST_F(IntegerEvaluator, SyntaxErrorsReportWhereTheFailingLevelBegan) {
  // Each failing level reports the text from its own start to the end, innermost first. In 1 + 2 3
  // the right operand fails at "2 3", then the level that began at the operator reports "+ 2 3".
  // Leading blanks are skipped before the text is quoted, so two spaces give an empty quotation.
  const ErrorCase cases[] = {
      {"5 / 2", {"parse error: near: \"5 / 2\""}, 0},
      {"(1", {"parse error: near: \"(1\""}, 0},
      {"((1)", {"parse error: near: \"((1)\""}, 0},
      {"", {"parse error: near: \"\""}, 0},
      {"  ", {"parse error: near: \"\""}, 0},
      {")", {"parse error: near: \")\""}, 0},
      {"!= 1", {"parse error: near: \"!= 1\""}, 0},
      {"\"text\"", {"parse error: near: \"\"text\"\""}, 0},
      {"1 2", {"parse error: near: \"1 2\""}, 0},
      {"1 + 2 3", {"parse error: near: \"2 3\"", "parse error: near: \"+ 2 3\""}, std::nullopt},
      {"1 +", {"parse error: near: \"\""}, std::nullopt},
      {"1 ? 2", {"parse error: near: \"? 2\""}, 0},
      {"(5 / 2)", {"parse error: near: \"5 / 2)\"", "parse error: near: \"(5 / 2)\""}, 0},
  };
  for (const ErrorCase& c : cases) {
    Outcome outcome = run(c.text);
    EXPECT_EQ(outcome.messages, c.messages) << c.text;
    if (c.value) {
      EXPECT_EQ(outcome.value, *c.value) << c.text;
    }
  }
}

TEST_F(IntegerEvaluator, CharactersThatBeginNoTokenAreErrors) {
  for (const char* text : {"7 % 2", "~1", "a = 1", "1 # one", "$X", "'a'", "1;", "@"}) {
    Outcome outcome = run(text);
    ASSERT_FALSE(outcome.messages.empty()) << text;
    // Just the last message is compared. It comes from the outermost level and quotes the whole
    // text, whatever was reported before it.
    EXPECT_EQ(outcome.messages.back(), std::string("parse error: near: \"") + text + "\"");
  }
}

TEST_F(IntegerEvaluator, SyntaxErrorsAreReportedInSkipMode) {
  // Skipping silences undefined names, as the fake client shows, but not a malformed text.
  EXPECT_EQ(run("5 / 2", true).messages, Texts{"parse error: near: \"5 / 2\""});
}

TEST_F(IntegerEvaluator, NullTextIsAnEmptyExpression) {
  Outcome outcome = run(nullptr);
  EXPECT_EQ(outcome.value, 0u);
  EXPECT_EQ(outcome.messages, Texts{"parse error: near: \"\""});
}

TEST_F(IntegerEvaluator, TokensAndTheCursor) {
  simple_integer_evaluator::Token token;
  // The doubled backslash puts a backslash and a t into the text, which the tokenizer has to turn
  // into a tab. There is no blank between name and <=, so the identifier must end at the operator.
  const char* cursor = "  name<=\"a\\tb\" 0x1fK /";
  evaluator.peek_token(token, cursor);
  EXPECT_EQ(token.kind, Kind::identifier);
  // Peeking reads a token without moving the cursor, not even over the leading blanks.
  EXPECT_STREQ(cursor, "  name<=\"a\\tb\" 0x1fK /");
  evaluator.next_token(token, cursor);
  EXPECT_STREQ(token.text, "name");
  evaluator.next_token(token, cursor);
  EXPECT_EQ(token.kind, Kind::comparison);
  EXPECT_EQ(token.precedence, 9);
  // Operators carry a precedence but no text.
  EXPECT_EQ(token.text, nullptr);
  evaluator.next_token(token, cursor);
  EXPECT_EQ(token.kind, Kind::string);
  EXPECT_STREQ(token.text, "a\tb");
  evaluator.next_token(token, cursor);
  EXPECT_EQ(token.kind, Kind::number);
  // The suffix belongs to the number token: 0x1f is 31, and K shifts it by 10 bits to 31744.
  EXPECT_EQ(token.number, uint64_t{0x1f} << 10);
  evaluator.next_token(token, cursor);
  EXPECT_EQ(token.kind, Kind::bad);
  // A bad token leaves the cursor in front of the blank before it, so an error message can quote
  // the offending character.
  EXPECT_STREQ(cursor, " /");
  cursor = "\t";
  evaluator.next_token(token, cursor);
  EXPECT_EQ(token.kind, Kind::end);
  // The end token consumes nothing either, trailing blanks included.
  EXPECT_STREQ(cursor, "\t");
}

TEST_F(IntegerEvaluator, ParseStopsAtTheMinimumPrecedence) {
  StringList guard;
  const char* cursor = "2 * 3 + 4";
  // With a minimum of 12 the multiplication is taken and the weaker addition is left, together
  // with the blank before it, for the caller to go on with.
  EXPECT_EQ(evaluator.parse(cursor, 12, guard, false), 6u);
  EXPECT_STREQ(cursor, " + 4");
}

// ---- Names ----

TEST_F(IntegerEvaluator, NamesTakeTheValueOfTheirMacro) {
  // A macro is evaluated as an expression of its own and not pasted in as text: SUM * 2 is (2+3) *
  // 2 = 10, where pasting would give 8. An empty macro is 0 without a message, unlike an empty
  // expression. B occurs twice in TWICE, which is not a recursion because the first use has ended
  // before the second starts.
  client.macros = {{"SUM", "2+3"}, {"SIZE", "5K"}, {"EMPTY", ""}, {"HEX", "0x20"},
                   {"TWICE", "B + B"}, {"B", "C"}, {"C", "1"}, {"TAIL", "1 ) 2"}};
  const ValueCase cases[] = {
      {"SUM", 5},  {"SUM * 2", 10}, {"SIZE", 5120}, {"EMPTY", 0},
      {"HEX", 32}, {"TWICE", 2},    {"TAIL", 1},
  };
  expect_values(cases);
}

TEST_F(IntegerEvaluator, UndefinedNameIsReportedByTheClient) {
  Outcome outcome = run("NOPE + 1");
  // The undefined name counts as 0 and the evaluation goes on, giving 0 + 1. No parse error
  // follows the client's message.
  EXPECT_EQ(outcome.value, 1u);
  EXPECT_EQ(outcome.messages, Texts{"macro not defined(NOPE) ..."});
}

TEST_F(IntegerEvaluator, MacroThatNamesItselfIsInfiniteRecursion) {
  client.macros = {{"SELF", "SELF"}};
  Outcome outcome = run("SELF");
  EXPECT_EQ(outcome.value, 0u);
  // The second message quotes the text in which the name came up again; the levels above it add
  // none of their own.
  EXPECT_EQ(outcome.messages,
            (Texts{"parse error: infinite recursion", "parse error: near: \"SELF\""}));
}

TEST_F(IntegerEvaluator, CycleThroughTwoMacrosIsInfiniteRecursion) {
  // A leads to B, whose text names A again. The quotation is therefore "A + 1", the text of B, and
  // not the expression that was passed in.
  client.macros = {{"A", "B"}, {"B", "A + 1"}};
  EXPECT_EQ(run("A").messages,
            (Texts{"parse error: infinite recursion", "parse error: near: \"A + 1\""}));
}

TEST_F(IntegerEvaluator, UnselectedOperandsLookNothingUp) {
  client.macros = {{"A", "4"}};
  const ValueCase cases[] = {
      {"0 ? UNDEFINED : 5", 5}, {"1 ? 5 : UNDEFINED", 5}, {"defined(NOPE) && NOPE > 3", 0},
      {"1 || UNDEFINED", 1},    {"0 && UNDEFINED", 0},    {"0 && (1 ? NOPE : NOPE)", 0},
      {"defined(A) && A > 3", 1},
  };
  expect_values(cases);
  // The single lookup comes from "defined(A) && A > 3". The argument of defined goes to the client
  // as text and is not looked up as a macro.
  EXPECT_EQ(client.looked_up, Texts{"A"});
}

TEST_F(IntegerEvaluator, DecidingOperandsAreLookedUp) {
  // The counterpart of the test above: here the value of NOPE decides the result, so it must be
  // looked up and reported once.
  for (const char* text : {"0 || NOPE", "1 && NOPE", "0 ? 1 : NOPE", "1 ? NOPE : 0"}) {
    Outcome outcome = run(text);
    EXPECT_EQ(outcome.value, 0u) << text;
    EXPECT_EQ(outcome.messages, Texts{"macro not defined(NOPE) ..."}) << text;
  }
}

TEST_F(IntegerEvaluator, SkipModeGivesNamesZero) {
  client.macros = {{"A", "4"}};
  Outcome outcome = run("A + NOPE + 1", true);
  // A has the value 4 but counts as 0 here, since skipping asks the client for no names at all.
  EXPECT_EQ(outcome.value, 1u);
  EXPECT_EQ(outcome.messages, Texts{});
  EXPECT_EQ(client.looked_up, Texts{});
}

// ---- Function calls ----

TEST_F(IntegerEvaluator, CallArgumentsAreSingleTokens) {
  client.result = 42;
  struct CallCase {
    const char* text;
    Texts arguments;
  };
  // Arguments may be separated by blanks or commas. Strings arrive without their quotes and with
  // escapes resolved, and an empty string still counts as an argument. Numbers are handed over as
  // signed decimal text, so the highest 64-bit value becomes "-1" and 4K becomes "4096".
  const CallCase cases[] = {
      {"f(a \"b\" 3)", {"a", "b", "3"}},
      {"f(a, b)", {"a", "b"}},
      {"f ( a )", {"a"}},
      {"f()", {}},
      {"f(0xFFFFFFFFFFFFFFFF 4K)", {"-1", "4096"}},
      {"f(\"a\\\"b\" \"\")", {"a\"b", ""}},
  };
  for (const CallCase& c : cases) {
    // Cleared for each case, so that entry 0 is the call made by this text.
    client.calls.clear();
    Outcome outcome = run(c.text);
    EXPECT_EQ(outcome.value, 42u) << c.text;
    EXPECT_EQ(outcome.messages, Texts{}) << c.text;
    ASSERT_EQ(client.calls.size(), 1u) << c.text;
    EXPECT_EQ(client.calls[0].name, "f");
    EXPECT_EQ(client.calls[0].arguments, c.arguments) << c.text;
    EXPECT_FALSE(client.calls[0].skip);
  }
}

TEST_F(IntegerEvaluator, CallResultJoinsTheExpression) {
  client.result = 42;
  EXPECT_EQ(run("f(x) + 1").value, 43u);
  EXPECT_EQ(run("!f(x)").value, 0u);
}

TEST_F(IntegerEvaluator, MalformedCallsAreNotMade) {
  // An argument is one token, so an operator, a sign or a bracket inside the list is an error, as
  // is an empty place between commas.
  for (const char* text : {"f(a,)", "f(,a)", "f(1+2)", "f(a", "f(-1)", "f((a))", "f(a,,b)"}) {
    Outcome outcome = run(text);
    EXPECT_EQ(outcome.value, 0u) << text;
    ASSERT_FALSE(outcome.messages.empty()) << text;
    EXPECT_EQ(outcome.messages.back(), std::string("parse error: near: \"") + text + "\"");
  }
  // The client is called after the whole list has been read, so a list that fails halfway leaves
  // no call behind.
  EXPECT_TRUE(client.calls.empty());
}

TEST_F(IntegerEvaluator, AtMostTwelveArguments) {
  client.result = 1;
  Outcome twelve = run("f(1 2 3 4 5 6 7 8 9 10 11 12)");
  EXPECT_EQ(twelve.value, 1u);
  EXPECT_EQ(twelve.messages, Texts{});
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0].arguments.size(), 12u);

  const char* text = "f(1 2 3 4 5 6 7 8 9 10 11 12 13)";
  Outcome thirteen = run(text);
  EXPECT_EQ(thirteen.value, 0u);
  EXPECT_EQ(thirteen.messages, (Texts{"parse error: too many arguments",
                                      std::string("parse error: near: \"") + text + "\""}));
  // The record was not cleared, so a count of 1 means that the call with thirteen arguments did
  // not reach the client.
  EXPECT_EQ(client.calls.size(), 1u);
}

TEST_F(IntegerEvaluator, CallsInUnselectedOperandsCarryTheSkipFlag) {
  run("0 && f(x)");
  run("g(y)", true);
  ASSERT_EQ(client.calls.size(), 2u);
  // Unlike macro names, which are not looked up at all, calls in an unselected operand still reach
  // the client. It has to honour the flag itself.
  EXPECT_TRUE(client.calls[0].skip);
  EXPECT_EQ(client.calls[1].name, "g");
  EXPECT_TRUE(client.calls[1].skip);
}

// ---- Nesting ----

std::string repeated(const std::string& piece, int32_t count) {
  std::string text;
  for (int32_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST_F(IntegerEvaluator, NestingUpToTheLimitIsEvaluated) {
  // The expression itself takes one level, which leaves max_depth - 1 for brackets. One more pair
  // fails, as the last text of the next test shows.
  int32_t deepest = simple_integer_evaluator::max_depth - 1;
  std::string text = repeated("(", deepest) + "5" + repeated(")", deepest);
  Outcome outcome = run(text.c_str());
  EXPECT_EQ(outcome.value, 5u);
  EXPECT_EQ(outcome.messages, Texts{});
}

TEST_F(IntegerEvaluator, DeeperNestingIsReportedOnceAndGivesZero) {
  // Deep enough to tell a counted limit from a recursion that would simply use up the stack.
  const int32_t deep = 100000;
  const std::string texts[] = {
      repeated("(", deep) + "1" + repeated(")", deep),
      repeated("-", deep) + "1",
      repeated("!", deep) + "0",
      repeated("(", simple_integer_evaluator::max_depth) + "5" +
          repeated(")", simple_integer_evaluator::max_depth),
  };
  for (const std::string& text : texts) {
    Outcome outcome = run(text.c_str());
    EXPECT_EQ(outcome.value, 0u) << text.substr(0, 20);
    // One message for the limit and one quotation, not one for each of the levels being left.
    ASSERT_EQ(outcome.messages.size(), 2u) << text.substr(0, 20);
    EXPECT_EQ(outcome.messages[0], "parse error: expression nested too deeply");
    // Searching backwards from position 0 can match at the start alone, so this tests for the
    // prefix.
    EXPECT_EQ(outcome.messages[1].rfind("parse error: near: \"", 0), 0u);
  }
  // The depth is counted afresh, so an aborted evaluation does not spoil the next.
  EXPECT_EQ(run("(1 + 1)").value, 2u);
}

TEST_F(IntegerEvaluator, ChainsOfOneOperatorAreNoNesting) {
  const int32_t long_chain = 100000;
  // Longer than the nesting limit, so a chain that used one level for each operator would fail
  // here.
  const int32_t beyond = simple_integer_evaluator::max_depth + 44;
  struct ChainCase {
    std::string text;
    uint64_t value;
  };
  // Examples of the expected values: sixty-two multiplications by 2 after the first 2 give 2^63,
  // and a hundred brackets that each add 1 on both sides of an inner 1 give 201 before the final
  // chain is added. For the subtraction, one operator gives 1 - 1 = 0 and two give 1 - (1 - 1) =
  // 1.
  const ChainCase chains[] = {
      {"1" + repeated(" + 1", beyond), static_cast<uint64_t>(beyond) + 1},
      {"1" + repeated("+1", long_chain), static_cast<uint64_t>(long_chain) + 1},
      // Equal precedence groups from the right: 1 - (1 - (1 - ...)) alternates 0 and 1.
      {"1" + repeated(" - 1", beyond), beyond % 2 == 0 ? 1u : 0u},
      {"2" + repeated(" * 2", 62), uint64_t{1} << 63},
      {"0" + repeated(" || 0", beyond) + " || 7", 1},
      {"1" + repeated(" && 1", beyond) + " && 0", 0},
      {"1" + repeated(" , 2", beyond), 2},
      {repeated("0 ? 1 : ", beyond) + "9", 9},
      {"1" + repeated(" + 2 * 3", beyond), 1 + 6 * static_cast<uint64_t>(beyond)},
      {repeated("(1 + ", 100) + "1" + repeated(" + 1)", 100) + repeated(" + 1", beyond),
       201 + static_cast<uint64_t>(beyond)},
  };
  for (const ChainCase& c : chains) {
    Outcome outcome = run(c.text.c_str());
    EXPECT_EQ(outcome.value, c.value) << c.text.substr(0, 40);
    EXPECT_EQ(outcome.messages, Texts{}) << c.text.substr(0, 40);
  }
}

TEST_F(IntegerEvaluator, ErrorsInsideAChainReportEachLevel) {
  // The same messages as the levels of a recursive climb give.
  Outcome outcome = run("1 + 2 + 3 4");
  EXPECT_EQ(outcome.messages,
            (Texts{"parse error: near: \"3 4\"", "parse error: near: \"+ 3 4\"",
                   "parse error: near: \"+ 2 + 3 4\""}));
  // The inner condition takes the one colon, so it is the outer one that fails, and the quotation
  // begins at the first question mark.
  EXPECT_EQ(run("1 ? 2 ? 3 : 4").messages, Texts{"parse error: near: \"? 2 ? 3 : 4\""});
}

TEST_F(IntegerEvaluator, UnselectedOperandsOfAChainLookNothingUp) {
  client.macros = {{"A", "4"}};
  EXPECT_EQ(run("0 && NOPE && NOPE || A").value, 1u);
  EXPECT_EQ(run("1 || NOPE || NOPE && NOPE").value, 1u);
  // Both evaluations share this record. A is needed because 0 && ... leaves the || undecided,
  // while the leading 1 of the second text decides everything after it.
  EXPECT_EQ(client.looked_up, Texts{"A"});
}

TEST_F(IntegerEvaluator, MacrosThatDoubleTheirWorkAreStoppedByTheStepBudget) {
  // M0 = M1 + M1, M1 = M2 + M2, ...: the work doubles with every macro of the chain.
  for (int32_t length : {22, 40}) {
    client.macros.clear();
    for (int32_t i = 0; i < length; ++i) {
      std::string next = "M" + std::to_string(i + 1);
      client.macros["M" + std::to_string(i)] = next + "+" + next;
    }
    client.macros["M" + std::to_string(length)] = "1";
    Outcome outcome = run("M0");
    EXPECT_EQ(outcome.value, 0u) << length;
    ASSERT_EQ(outcome.messages.size(), 2u) << length;
    EXPECT_EQ(outcome.messages[0], "parse error: expression takes more than 1000000 steps");
    EXPECT_EQ(outcome.messages[1].rfind("parse error: near: \"", 0), 0u);
  }
  // The budget belongs to one evaluation: the next one starts afresh.
  client.macros = {{"M0", "M1+M1"}, {"M1", "1"}};
  EXPECT_EQ(run("M0").value, 2u);
}

TEST_F(IntegerEvaluator, LongChainOfMacrosIsBounded) {
  // The work grows just linearly here, so it is the nesting limit that stops the chain: expanding
  // a macro inside a macro counts as a level.
  const int32_t length = 1000;
  for (int32_t i = 0; i < length; ++i) {
    client.macros["M" + std::to_string(i)] = "M" + std::to_string(i + 1) + " + 0";
  }
  Outcome outcome = run("M0");
  EXPECT_EQ(outcome.value, 0u);
  ASSERT_EQ(outcome.messages.size(), 2u);
  EXPECT_EQ(outcome.messages[0], "parse error: expression nested too deeply");
}

}  // namespace
