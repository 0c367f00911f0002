/*
 * Feeds small input files to simple_tokenizer and compares the tokens, the reported locations and
 * the messages that come back. Many tests go through tokens_of, which writes t.odb, opens it and
 * calls nextToken until it returns null; tests that look at the state between two tokens drive a
 * tokenizer of their own. The macro table of the fixture is passed to each tokenizer, so a test
 * defines its macros there before it reads. Messages gather in the capture of the fixture, in the
 * order they were raised, and are compared as whole texts or by prefix.
 */
#include "shared/libcxxutil/ut_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_macro_table.h"
#include "support/capture.h"
#include "ut_attr_file_fixture.h"

namespace {

using Texts = std::vector<std::string>;

class Tokenizer : public ktxtest::AttrFileTest {
 protected:
  // Every token of the file named name, read in word mode (or not).
  Texts tokens_of(const std::string& text, bool word_mode = true) {
    // The fixed name lets expected messages and locations spell out "t.odb".
    write("t.odb", text);
    // With 0 as the first argument the messages reach the capture and reading returns normally;
    // the last test passes 1 and expects the process to exit.
    simple_tokenizer tokenizer(0, word_mode, &table, nullptr);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and so need a void
    // function.
    EXPECT_TRUE(tokenizer.openTopLevel("t.odb"));
    // Holds copies, since the tokenizer that handed out the token pointers is destroyed when this
    // function returns.
    Texts out;
    while (const char* token = tokenizer.nextToken()) out.push_back(token);
    return out;
  }

  Texts message_texts() const {
    Texts out;
    for (const ktxtest::CapturedMessage& m : capture.messages()) out.push_back(m.text);
    return out;
  }

  // Lives as long as the test, so macros defined before one tokens_of call still hold in the next.
  macro_table table;
  // Active before the test body starts, and it gathers over the whole test; a second tokens_of
  // call adds to the same messages.
  ktxtest::MessageCapture capture;
};

struct TokenCase {
  const char* text;
  Texts tokens;
};

TEST_F(Tokenizer, WordModeTokens) {
  // Word mode keeps a slash inside a word but splits at a dot, so abc/def.x gives three tokens.
  // Operators such as += and && come out joined, while ==, <= and != come out as single
  // characters. A # starts a comment even directly after a word, but not inside a literal, and a
  // literal left open is still returned, without a closing quote.
  const TokenCase cases[] = {
      {"abc/def.x", {"abc/def", ".", "x"}},
      {"x = -5", {"x", "=", "-", "5"}},
      {"a += 1 == 2", {"a", "+=", "1", "=", "=", "2"}},
      {"&& || ++ -- &= |= -= %= *= /= ^=", {"&&", "||", "++", "--", "&=", "|=", "-=", "%=", "*=",
                                            "/=", "^="}},
      {"<= != << $ $x", {"<", "=", "!", "=", "<", "<", "$", "$", "x"}},
      {"a # b", {"a"}},
      {"# only a comment", {}},
      {"word#comment", {"word"}},
      {"12abc_9", {"12abc_9"}},
      {"x;y", {"x", ";", "y"}},
      {"\"a b\" c", {"\"a b\"", "c"}},
      {"\"hash # in\"", {"\"hash # in\""}},
      {"\"open", {"\"open"}},
      {"last line\nwithout feed", {"last", "line", "without", "feed"}},
      {"", {}},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

TEST_F(Tokenizer, IdentifiersAndNumbersOutsideWordMode) {
  // Outside word mode the slash is a token of its own, and a number ends at the first character
  // that cannot belong to it: 9z gives 9 and z, whereas word mode keeps 12abc_9 whole.
  EXPECT_EQ(tokens_of("abc/def 0x1F+2 9z", false),
            (Texts{"abc", "/", "def", "0x1F", "+", "2", "9", "z"}));
}

TEST_F(Tokenizer, StringLiteralsKeepTheirEscapesUntilUnquoted) {
  // Without the C++ escapes the line reads "a\"b" "\$X" plain. The escaped quote must not end the
  // first literal.
  write("t.odb", "\"a\\\"b\" \"\\$X\" plain\n");
  // X is defined so that an expansion of the escaped \$X would show up as "expanded" in the second
  // token.
  table.define("X", "expanded", false);
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  char* first = tokenizer.nextToken();
  EXPECT_STREQ(first, "\"a\\\"b\"");
  char* second = tokenizer.nextToken();
  // By now second has been read, so first is no longer the last token and is refused with null.
  EXPECT_EQ(tokenizer.unquoteToken(first), nullptr) << "only the last token is unquoted";
  EXPECT_STREQ(second, "\"\\$X\"");
  // Unquoting drops the quotes and the backslash, and the dollar that this uncovers is not taken
  // for a macro reference afterwards.
  EXPECT_STREQ(tokenizer.unquoteToken(second), "$X");
  char* third = tokenizer.nextToken();
  // This is the last token, but it is not a literal, so there is nothing to unquote.
  EXPECT_EQ(tokenizer.unquoteToken(third), nullptr);
  EXPECT_STREQ(first, "\"a\\\"b\"") << "earlier tokens of the line stay";
}

TEST_F(Tokenizer, EndOfLineAndAcceptance) {
  // The lines are: 1 "a b", 2 empty, 3 "  , c", 4 the raw rest, 5 "x y z", 6 "num 42 word". Each
  // check below depends on where the one before it left off.
  write("t.odb", "a b\n\n  , c\nrest of it # comment\nx y z\nnum 42 word\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  EXPECT_STREQ(tokenizer.nextToken(), "a");
  EXPECT_FALSE(tokenizer.atEndOfLine());
  // The Unless forms return null on a match and leave the matching text unread, which is why the
  // next nextToken still gives b.
  EXPECT_STREQ(tokenizer.nextTokenUnless("b"), nullptr);
  EXPECT_STREQ(tokenizer.nextToken(), "b");
  EXPECT_TRUE(tokenizer.atEndOfLine());
  // accept reads on over empty lines.
  EXPECT_FALSE(tokenizer.accept(";"));
  EXPECT_EQ(tokenizer.acceptEither(";", ","), 2);
  EXPECT_STREQ(tokenizer.nextTokenUnlessEither("x", "c"), nullptr);
  EXPECT_STREQ(tokenizer.nextToken(), "c");
  EXPECT_STREQ(tokenizer.restOfLine(), "rest of it # comment");
  // The next text is x, the second argument, so null comes back and x stays to be read.
  EXPECT_STREQ(tokenizer.nextTokenUpToUnless("z", "x"), nullptr);
  // Returns the raw text in front of z, trailing blank included, and leaves z unread.
  EXPECT_STREQ(tokenizer.nextTokenUpTo("z"), "x y ");
  // When the text to stop at is not on the line, the rest of the line is returned.
  EXPECT_STREQ(tokenizer.nextTokenUpTo("missing"), "z");
  EXPECT_TRUE(tokenizer.expect("num"));
  EXPECT_EQ(tokenizer.expectNumber(), 42u);
  // Finding "word" reports an error and returns 0, which by itself looks like a number 0. The word
  // is consumed all the same: the next expect already meets the end of the source.
  EXPECT_EQ(tokenizer.expectNumber(), 0u);
  EXPECT_FALSE(tokenizer.expect("more"));
  EXPECT_TRUE(tokenizer.atEndOfInput());
  EXPECT_EQ(message_texts(), (Texts{"\"t.odb\", line 6: error: expected a number, got \"word\"",
                                    "\"t.odb\", At end of source: error: expected \"more\", got \"\""}));
  EXPECT_TRUE(tokenizer.hadError());
}

TEST_F(Tokenizer, LocationNamesTheFirstLineOfAContinuedLine) {
  write("t.odb", "one\ntwo \\\nthree\nfour\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  // Before a file is open there is no location, and the text is empty rather than null.
  EXPECT_STREQ(tokenizer.location(), "");
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  // A second top-level file is refused while the first is open, and reading then goes on in the
  // first as before.
  EXPECT_FALSE(tokenizer.openTopLevel("t.odb"));
  EXPECT_STREQ(tokenizer.nextToken(), "one");
  EXPECT_STREQ(tokenizer.location(), "\"t.odb\", line 1");
  EXPECT_STREQ(tokenizer.nextToken(), "two");
  EXPECT_STREQ(tokenizer.nextToken(), "three");
  EXPECT_STREQ(tokenizer.location(), "\"t.odb\", line 2");
  EXPECT_STREQ(tokenizer.nextToken(), "four");
  EXPECT_STREQ(tokenizer.location(), "\"t.odb\", line 4");
  tokenizer.warning("look %d", 1);
  EXPECT_EQ(tokenizer.nextToken(), nullptr);
  EXPECT_STREQ(tokenizer.location(), "\"t.odb\", At end of source");
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].level, GEN_LEVEL_WARNING);
  EXPECT_EQ(capture.messages()[0].text, "\"t.odb\", line 4: warning: look 1");
  // A warning does not count as an error.
  EXPECT_FALSE(tokenizer.hadError());
}

TEST_F(Tokenizer, AMissingTopLevelFileIsNotReported) {
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  // Only the return value tells that the file is missing. A missing %include, by contrast, is
  // reported and marks the input as failed.
  EXPECT_FALSE(tokenizer.openTopLevel("missing.odb"));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(tokenizer.inputFailed());
}

TEST_F(Tokenizer, OpenedFilesAreListedInOpeningOrder) {
  write("t.odb", "%include \"a.odb\"\n%include \"b.odb\"\n");
  write("a.odb", "a\n");
  write("b.odb", "b\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  EXPECT_STREQ(tokenizer.nextToken(), "a");
  // The depth counts the top-level file too, so it is 2 inside a.odb and 0 once the last file has
  // ended.
  EXPECT_EQ(tokenizer.includeDepth(), 2);
  EXPECT_STREQ(tokenizer.nextToken(), "b");
  EXPECT_EQ(tokenizer.nextToken(), nullptr);
  EXPECT_EQ(tokenizer.includeDepth(), 0);
  StringList expected;
  for (const char* name : {"t.odb", "a.odb", "b.odb"}) expected.append(name);
  EXPECT_TRUE(tokenizer.filesOpened() == expected);
}

TEST_F(Tokenizer, AFailedIncludeEndsTheInputForGood) {
  write("t.odb", "before\n%include \"missing.odb\"\nafter\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  EXPECT_STREQ(tokenizer.nextToken(), "before");
  // The token "after" is not delivered, although t.odb itself could be read further. Null is
  // returned again on the next call, so a caller that keeps asking cannot slip past the failure.
  EXPECT_EQ(tokenizer.nextToken(), nullptr);
  EXPECT_EQ(tokenizer.nextToken(), nullptr);
  EXPECT_FALSE(tokenizer.nextLine());
  EXPECT_TRUE(tokenizer.inputFailed());
  // The location stays at the failed directive and does not turn into the end of the source.
  EXPECT_STREQ(tokenizer.location(), "\"t.odb\", line 2");
  // The message text ends with a blank after the quoted name.
  EXPECT_EQ(message_texts(), Texts{"\"t.odb\", line 2: error: could not open \"missing.odb\" "});
}

// "0x" without a hexadecimal digit after it is no number to the number scan; the tokenizer
// must still move on, in the file and in a macro value spliced into a literal.
TEST_F(Tokenizer, AHexPrefixWithoutDigitsIsADigitAndAName) {
  // Outside the literal the text splits into 0 and xg; inside it the macro value is spliced in as
  // one piece.
  table.define("V", "0xg", false);
  EXPECT_EQ(tokens_of("0xg 1 \"${V}\"", false), (Texts{"0", "xg", "1", "\"0xg\""}));
}

TEST_F(Tokenizer, MacroReferencesOutsideLiterals) {
  // Values outside a literal are split into tokens themselves: "a b" gives two, an empty value
  // none, and the # in HASH drops only the rest of that value, so w still follows.
  table.define("X", "a b", false);
  table.define("EMPTY", "", false);
  table.define("HASH", "h # dropped", false);
  EXPECT_EQ(tokens_of("v = ${X} ${EMPTY} ${HASH} w ${Y} ${unclosed"),
            (Texts{"v", "=", "a", "b", "h", "w", "Y", "$", "{", "unclosed"}));
  // The undefined Y leaves its name as a token and one message. The reference without a closing
  // brace is read as plain characters and is not reported.
  EXPECT_EQ(message_texts(), Texts{"macro not defined(Y) ..."});
}

TEST_F(Tokenizer, MacroReferencesInsideLiterals) {
  // The quotes in the value must come out escaped, or they would end the literal around it.
  table.define("X", "a \"b\"", false);
  // The value of INNER is itself a macro name, and $INNER in a literal follows it on to the text
  // of X.
  table.define("INNER", "X", false);
  EXPECT_EQ(tokens_of("\"$X|${X}|$INNER|$Z|${Z}|$|$ \""),
            Texts{"\"a \\\"b\\\"|a \\\"b\\\"|a \\\"b\\\"|$Z|Z|$|$ \""});
  // Only ${Z} is reported and loses its braces; $Z stays as written without a message, as does a
  // lone dollar.
  EXPECT_EQ(message_texts(), Texts{"macro not defined(Z) ..."});
}

TEST_F(Tokenizer, HooksAnswerMacroNames) {
  // The first lambda says whether a name is known and the second supplies its value. H is not in
  // the table, so both references below can only be answered here.
  attr_file_hooks hooks(
      nullptr, nullptr, [](void*, const char* name) { return std::string(name) == "H"; },
      [](void*, const char*) -> const char* { return "hooked"; }, nullptr, nullptr, nullptr,
      nullptr);
  write("t.odb", "${H} \"$H\"\n");
  simple_tokenizer tokenizer(0, true, &table, &hooks);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  EXPECT_STREQ(tokenizer.nextToken(), "hooked");
  EXPECT_STREQ(tokenizer.nextToken(), "\"hooked\"");
}

TEST_F(Tokenizer, DirectivesFollowBlanksAndSkippedLinesVanish) {
  // Blanks may stand before the percent sign. Neither the directives nor the skipped %else branch
  // leave a token behind.
  EXPECT_EQ(tokens_of("  \t%define A 1\n%if A\nyes\n%else\nno\n%endif\n"), Texts{"yes"});
}

TEST_F(Tokenizer, DirOfTheIncludingFileIsRestored) {
  // __DIR__ is empty for t.odb, so the first line gives only x, and it is "sub" within the
  // included file. If it were not restored, "sub" would appear again before y.
  write("sub/in.odb", "${__DIR__}\n");
  EXPECT_EQ(tokens_of("${__DIR__}x\n%include \"sub/in.odb\"\n${__DIR__}y\n"),
            (Texts{"x", "sub", "y"}));
}

// ---- Token storage ----

TEST_F(Tokenizer, TokensOfALineStayValidWhateverTheExpansionsGrowTo) {
  // Twelve literals of 20000 characters put more than 240000 characters on one line, so the
  // storage has to grow while earlier tokens of the line are still in use.
  std::string big(20000, 'q');
  table.define("BIG", big.c_str(), false);
  std::string line;
  for (int i = 0; i < 12; ++i) line += "w" + std::to_string(i) + " \"$BIG\" ";
  write("t.odb", line + "\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  // Keeps the bare pointers on purpose and compares them only after the whole line has been read;
  // copies would hide a token that had moved.
  std::vector<const char*> tokens;
  while (const char* token = tokenizer.nextToken()) tokens.push_back(token);
  // Twelve pairs of a word and a literal: word i is at index 2i, its literal at 2i + 1.
  ASSERT_EQ(tokens.size(), 24u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(tokens[2 * i], ("w" + std::to_string(i)).c_str());
    EXPECT_EQ(tokens[2 * i + 1], "\"" + big + "\"");
  }
}

TEST_F(Tokenizer, StoreMovesOnlyTheUnfinishedToken) {
  TokenStore store;
  store.reset(0);
  // A token is built between begin and finish, and put appends to the one that is open.
  store.begin();
  store.put("first", 5);
  char* first = store.finish();
  store.begin();
  // The long text arrives while the second token is open; making room for it must leave the
  // finished first token where it is.
  std::string long_text(100000, 'x');
  store.put(long_text.c_str(), static_cast<int64_t>(long_text.size()));
  store.put('!');
  char* second = store.finish();
  EXPECT_STREQ(first, "first");
  EXPECT_EQ(second, long_text + "!");
  store.reset(10);
  store.begin();
  // Finishing a token without any put gives an empty string, not null.
  EXPECT_STREQ(store.finish(), "");
}

// ---- Lines ----

TEST_F(Tokenizer, CarriageReturnsEndLines) {
  // The explicit length of 16 is needed because the text holds a NUL, at which the std::string
  // constructor for plain C strings would stop.
  write("t.odb", std::string("a\r\nb\rc\r\rd\\\r\ne\0f\n", 16));
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  Texts seen;
  while (const char* token = tokenizer.nextToken()) {
    // Asks for the location before the next token is read, since reading on can change it.
    seen.push_back(std::string(token) + "@" + tokenizer.location());
  }
  // A lone CR ends its line (the next one is empty); the NUL is dropped.
  EXPECT_EQ(seen, (Texts{"a@\"t.odb\", line 1", "b@\"t.odb\", line 2", "c@\"t.odb\", line 3",
                         "def@\"t.odb\", line 5"}));
}

TEST_F(Tokenizer, ALogicalLineBeyondOneMebibyteEndsTheInput) {
  // One character over the limit, counted without the line feed. The line "last" must not be
  // reached.
  write("t.odb", "first\n" + std::string(simple_tokenizer::max_line_length + 1, 'x') + "\nlast\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  EXPECT_STREQ(tokenizer.nextToken(), "first");
  EXPECT_EQ(tokenizer.nextToken(), nullptr);
  EXPECT_TRUE(tokenizer.inputFailed());
  EXPECT_EQ(message_texts(), Texts{"\"t.odb\", line 2: error: line longer than 1048576 characters"});
}

TEST_F(Tokenizer, ALineOfExactlyOneMebibyteIsRead) {
  // The limit itself is still allowed.
  write("t.odb", std::string(simple_tokenizer::max_line_length, 'x') + "\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  const char* token = tokenizer.nextToken();
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(std::string(token).size(), static_cast<size_t>(simple_tokenizer::max_line_length));
  EXPECT_FALSE(tokenizer.inputFailed());
}

// ---- Limits of expansion ----

TEST_F(Tokenizer, NestedReferencesStopAtTheDepthLimit) {
  // M0 refers to M1 and so on up to M99, which refers to M100. Starting at M0, the references M0
  // to M63 use up the 64 levels and M64 is refused; starting at M60, the 41 references up to M100
  // fit.
  for (int i = 0; i < 100; ++i) {
    table.define(("M" + std::to_string(i)).c_str(), ("${M" + std::to_string(i + 1) + "}").c_str(),
                 false);
  }
  table.define("M100", "end", false);
  // In a literal the reference that is too deep stays as it was written.
  EXPECT_EQ(tokens_of("${M0} \"$M0\" ${M60}"), (Texts{"M64", "\"${M64}\"", "end"}));
  // Two references run too deep, one outside and one inside the literal, but only one message
  // appears.
  EXPECT_EQ(message_texts(),
            Texts{"\"t.odb\", line 1: error: macro expansion nested deeper than 64 levels at \"M64\""});
}

TEST_F(Tokenizer, DoublingReferencesStopAtTheSizeLimit) {
  // Each macro names the next twice: the expansion would double 40 times.
  for (int i = 0; i < 40; ++i) {
    std::string next = "M" + std::to_string(i + 1);
    // The M macros are for the literal and have no braces or blanks; the S macros are for plain
    // text. Fully expanded, M0 would be 2 to the power of 40 characters long.
    table.define(("M" + std::to_string(i)).c_str(), ("$" + next + "$" + next).c_str(), false);
    table.define(("S" + std::to_string(i)).c_str(),
                 ("${S" + std::to_string(i + 1) + "} ${S" + std::to_string(i + 1) + "}").c_str(),
                 false);
  }
  table.define("M40", "x", false);
  // A blank gives no token, so here the length of the expanded text has to stop the expansion, not
  // the number of tokens.
  table.define("S40", " ", false);
  write("t.odb", "\"$M0\"\n${S0}\nnext\n");
  simple_tokenizer tokenizer(0, true, &table, nullptr);
  ASSERT_TRUE(tokenizer.openTopLevel("t.odb"));
  const char* literal = tokenizer.nextToken();
  ASSERT_NE(literal, nullptr);
  // A loose bound of 3145728 characters, three times the limit named in the message. It shows only
  // that the growth was cut off.
  EXPECT_LE(std::string(literal).size(), size_t{3} << 20);
  Texts rest;
  while (const char* token = tokenizer.nextToken()) rest.push_back(token);
  ASSERT_FALSE(rest.empty());
  // Unlike a line that is too long, an expansion that is too long does not end the input: the last
  // line is still read.
  EXPECT_EQ(rest.back(), "next");
  EXPECT_LT(rest.size(), 200u);
  Texts expected{"\"t.odb\", line 1: error: macro expansion longer than 1048576 characters at",
                 "\"t.odb\", line 2: error: macro expansion longer than 1048576 characters at"};
  Texts seen = message_texts();
  ASSERT_EQ(seen.size(), 2u);
  // A match of rfind at position 0 is a test for a prefix; what follows "at" in the messages is
  // left open.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(seen[i].rfind(expected[i], 0), 0u) << seen[i];
}

TEST_F(Tokenizer, RecursionIsReportedOnceWithTheNameAsText) {
  table.define("R", "${R}", false);
  // The inner reference is not followed again and leaves its name, so the result is the single
  // token R.
  EXPECT_EQ(tokens_of("${R}"), Texts{"R"});
  EXPECT_EQ(message_texts(),
            Texts{"\"t.odb\", line 1: error: macro recursion detected for: \"R\""});
}

// ---- Message mode ----

TEST_F(Tokenizer, OtherMessageModesWriteRawAndExit) {
  write("t.odb", "x\n%include \"missing.odb\"\n");
  // The block runs in a child process, so neither the changed message hook nor the exit touches
  // this one. The default handler is put back there so that the message is written to standard
  // error, where the pattern is matched.
  EXPECT_EXIT(
      {
        gen_message_hook = gen_default_message;
        simple_tokenizer tokenizer(1, true, &table, nullptr);
        tokenizer.openTopLevel("t.odb");
        while (tokenizer.nextToken() != nullptr) {
        }
      },
      ::testing::ExitedWithCode(1), "\"t.odb\", line 2: error: could not open \"missing.odb\"");
}

}  // namespace
