/*
 * Drives simple_preprocessor with single directive lines, direct built-in calls and strings
 * containing ${...} references. The fixture joins three macro sources: the preprocessor's own
 * table, an external macro_table and an Owner reached through hooks. Diagnostics gather in one
 * capture, so a test's final message check covers what it has caused since its start, and an empty
 * expected list demands silence. The later tests cover nested, recursive and exploding references,
 * where substitution must stop by itself.
 */
#include "shared/libcxxutil/ut_preprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "support/capture.h"
#include "support/owned_text.h"
#include "ut_attr_file_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// The owner's macros and command outputs, answered through the hooks.
struct Owner {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> commands;
  Texts commands_run;
};

// The lambdas capture nothing and reach the owner through the data pointer, so the owner must
// outlive the returned hooks.
attr_file_hooks owner_hooks(Owner& owner) {
  return attr_file_hooks(
      &owner, nullptr,
      [](void* data, const char* name) {
        return static_cast<Owner*>(data)->values.count(name) != 0;
      },
      [](void* data, const char* name) -> const char* {
        auto& values = static_cast<Owner*>(data)->values;
        auto found = values.find(name);
        // Points into the map's string, so it stays valid until that entry is changed or erased.
        return found != values.end() ? found->second.c_str() : nullptr;
      },
      [](void* data, const char* command) -> char* {
        auto* o = static_cast<Owner*>(data);
        // Logged before the search, so commands without a prepared output are recorded too.
        o->commands_run.push_back(command);
        auto found = o->commands.find(command);
        return found != o->commands.end() ? gen_strdup(found->second.c_str()) : nullptr;
      },
      nullptr, nullptr, nullptr);
}

class Preprocessor : public ktxtest::AttrFileTest {
 protected:
  Preprocessor() : hooks(owner_hooks(owner)), pp('%', &external, &hooks) {}

  Texts messages() const {
    Texts out;
    for (const ktxtest::CapturedMessage& m : capture.messages()) out.push_back(m.text);
    return out;
  }

  // The pointers borrow the strings in arguments, which live until the call returns.
  uint64_t call(const char* name, const Texts& arguments, bool skip = false) {
    std::vector<const char*> texts;
    for (const std::string& a : arguments) texts.push_back(a.c_str());
    return pp.call_function(name, static_cast<int32_t>(texts.size()), texts.data(), skip);
  }

  // Hands over a gen_strdup copy rather than the literal, and shows a null result as "(null)" so
  // that it can be compared as text.
  std::string substituted(const char* text) {
    return ktxtest::take(pp.substitute_dirs(gen_strdup(text))).value_or("(null)");
  }

  // The lines of text that the directives leave active.
  Texts active_lines(const Texts& lines) {
    Texts kept;
    for (const std::string& line : lines) {
      // An empty line is harmless here, because index 0 of an empty std::string yields the null
      // character.
      if (line[0] == '%') {
        pp.process_directive(line.c_str());
      } else if (!pp.is_skipping()) {
        kept.push_back(line);
      }
    }
    return kept;
  }

  // Declaration order matters: pp is built last from the addresses of external and hooks, and
  // destroyed first, while the capture still exists to receive its messages.
  ktxtest::MessageCapture capture;
  Owner owner;
  attr_file_hooks hooks;
  macro_table external;
  simple_preprocessor pp;
};

TEST_F(Preprocessor, ConditionalChains) {
  EXPECT_EQ(active_lines({"%if 0", "a", "%elif 1", "b", "%else", "c", "%endif"}), Texts{"b"});
  // Once the first branch is taken, the later ones stay inactive even though their conditions are
  // true.
  EXPECT_EQ(active_lines({"%if 1", "a", "%elsif 1", "b", "%elseif 1", "c", "%else", "d",
                          "%endif"}),
            Texts{"a"});
  // The first else belongs to the nested if and stays inactive with it. The outer chain then
  // reaches "d" through its own else; the repeated else is reported but leaves "e" active.
  EXPECT_EQ(active_lines({"%if 0", "%if 1", "a", "%else", "b", "%endif", "%elif 0", "c",
                          "%else", "d", "%else", "e", "%endif"}),
            (Texts{"d", "e"}));
  EXPECT_EQ(messages(), Texts{"unexpected directive: else"});
}

TEST_F(Preprocessor, InactiveBranchesAreSilent) {
  // The nested if needs its own endif although its condition is not evaluated. The closing ifdef
  // shows that the skipped define of X had no effect.
  EXPECT_EQ(active_lines({"%if 0", "%define X 1", "%if NOPE > 3", "%endif", "%echo hidden",
                          "%error hidden", "%undef Y junk", "%endif", "%ifdef X", "x", "%endif"}),
            Texts{});
  EXPECT_EQ(messages(), Texts{});
}

TEST_F(Preprocessor, DefinitionsAndEvaluations) {
  // The trailing # comment is cut from the value, while the # inside quotes in the definition of Q
  // is kept.
  EXPECT_TRUE(pp.process_directive("%define X 5 # five"));
  EXPECT_TRUE(pp.process_directive("%define Y"));
  // The result is stored as hexadecimal text: 2*8 is 16, kept as "0x10".
  EXPECT_TRUE(pp.process_directive("%eval N 2*8"));
  EXPECT_TRUE(pp.process_directive("% define Q \"a # b\" c"));
  EXPECT_STREQ(pp.lookup_macro("X", false), "5");
  EXPECT_STREQ(pp.lookup_macro("Y", false), "");
  EXPECT_STREQ(pp.lookup_macro("N", false), "0x10");
  EXPECT_STREQ(pp.lookup_macro("Q", false), "\"a # b\" c");
  EXPECT_EQ(call("notempty", {"Y"}), 0u);
  EXPECT_EQ(call("defined", {"Y"}), 1u);
  EXPECT_TRUE(pp.process_directive("%undef X"));
  EXPECT_EQ(pp.lookup_macro("X", false), nullptr);
  EXPECT_EQ(messages(), Texts{});
}

TEST_F(Preprocessor, DirectivesWithoutANameAreIllegal) {
  for (const char* line : {"%define", "%define  # nothing", "%eval", "%undef", "%bogus", "x"}) {
    EXPECT_FALSE(pp.process_directive(line)) << line;
  }
  EXPECT_EQ(pp.get_macro_table()->count(), 0);
  // An ifdef without a name still opens a conditional, so that its endif stays paired.
  EXPECT_EQ(active_lines({"%if 1", "%ifdef", "a", "%endif", "b", "%endif"}), Texts{"b"});
  EXPECT_EQ(messages(),
            (Texts{"illegal directive: \"%define\"", "illegal directive: \"%define  # nothing\"",
                   "illegal directive: \"%eval\"", "illegal directive: \"%undef\"",
                   "illegal directive: \"%bogus\"", "illegal directive: \"x\"",
                   "illegal directive: \"%ifdef\""}));
}

TEST_F(Preprocessor, UnexpectedTokensAfterNames) {
  pp.define("X", "1");
  // Extra tokens are reported, yet the directive succeeds and X is removed.
  EXPECT_TRUE(pp.process_directive("%undef X and more"));
  EXPECT_EQ(pp.lookup_macro("X", false), nullptr);
  // Unlike in a define, a # after the name counts as an unexpected token here.
  EXPECT_EQ(active_lines({"%ifdef X # comment", "a", "%endif"}), Texts{});
  EXPECT_EQ(messages(),
            (Texts{"Unexpected token(s): and more\n", "Unexpected token(s): # comment\n"}));
}

TEST_F(Preprocessor, UndefTouchesOnlyTheOwnTable) {
  external.define("EXT", "1", false);
  owner.values["HOOKED"] = "2";
  pp.process_directive("%undef EXT");
  pp.process_directive("%undef HOOKED");
  EXPECT_STREQ(pp.lookup_macro("EXT", false), "1");
  EXPECT_STREQ(pp.lookup_macro("HOOKED", false), "2");
}

TEST_F(Preprocessor, LookupOrderAndReport) {
  external.define("A", "external", false);
  owner.values["A"] = "owner";
  owner.values["B"] = "owner";
  pp.define("A", "own");
  // The own table wins over the external one, which wins over the owner's hooks. Removing the own
  // A uncovers the external value.
  EXPECT_STREQ(pp.lookup_macro("A", true), "own");
  pp.get_macro_table()->undefine("A");
  EXPECT_STREQ(pp.lookup_macro("A", true), "external");
  EXPECT_STREQ(pp.lookup_macro("B", true), "owner");
  EXPECT_EQ(pp.lookup_macro("C", false), nullptr);
  EXPECT_EQ(pp.lookup_macro("C", true), nullptr);
  EXPECT_STREQ(pp.variable_value("C", true), nullptr);
  // C is missed three times, but a single message results.
  EXPECT_EQ(messages(), Texts{"macro not defined(C) ..."});
}

struct IncludeCase {
  const char* line;
  bool ok;
  const char* name;
  bool many;
};

TEST_F(Preprocessor, IncludeNames) {
  // Gives the ${__DIR__}/b.odb case its expected name, here/b.odb.
  pp.define("__DIR__", "here");
  const IncludeCase cases[] = {
      {"%include \"a.odb\"", true, "a.odb", false},
      {"%include <a.odb>", true, "a.odb", false},
      {"%include \"x\"", true, "x", false},
      {"%include_many \"d/*.odb\" trailing", true, "d/*.odb", true},
      {"%include \"${__DIR__}/b.odb\"", true, "here/b.odb", false},
      {"%include \"<q>\"", true, "<q>", false},
      {"%include a.odb", false, "", false},
      {"%include \"\"", false, "", false},
      {"%include <>", false, "", false},
      {"%include \"open", false, "", false},
  };
  for (const IncludeCase& c : cases) {
    EXPECT_EQ(pp.process_directive(c.line), c.ok) << c.line;
    // One preprocessor serves all cases, so a rejected include must also clear the flags left by
    // an accepted one before it.
    EXPECT_EQ(pp.last_was_include(), c.ok) << c.line;
    EXPECT_EQ(pp.last_was_include_many(), c.many) << c.line;
    if (c.ok) {
      EXPECT_STREQ(pp.include_file_name(), c.name) << c.line;
    }
  }
  EXPECT_TRUE(pp.process_directive("%define A 1"));
  EXPECT_FALSE(pp.last_was_include());
}

// ---- Built-in functions ----

struct CallCase {
  const char* name;
  // Must hold at least one entry, since the failure message prints the first.
  Texts arguments;
  uint64_t value;
};

TEST_F(Preprocessor, BuiltInFunctions) {
  pp.define("OS", "win64");
  pp.define("W", "win64");
  // Hexadecimal on purpose: definedtoval compares numbers, so "0x10" matches the argument 16.
  pp.define("NUM", "0x10");
  pp.define("ZERO", "0");
  pp.define("EMPTY", "");
  owner.values["HOME_SIZE"] = "12";
  owner.values["BLANK"] = "";
  // eval_cmd turns this output into a number, 0x20 giving 32.
  owner.commands["count"] = "0x20";
  write("present.txt", "x");
  const CallCase cases[] = {
      {"defined", {"OS"}, 1},
      {"defined", {"NOPE"}, 0},
      {"definedtoval", {"NUM", "16"}, 1},
      {"defined_to_val", {"NUM", "17"}, 0},
      {"definedtoval", {"NOPE", "0"}, 0},
      {"env", {"HOME_SIZE"}, 12},
      {"env", {"BLANK"}, 0},
      {"env", {"NOPE"}, 0},
      {"eval_cmd", {"count"}, 32},
      {"eval_cmd", {"unknown"}, 0},
      {"fileexists", {"present.txt"}, 1},
      {"file_exists", {"absent.txt"}, 0},
      {"istrue", {"NUM"}, 1},
      {"is_true", {"ZERO"}, 0},
      {"istrue", {"NOPE"}, 0},
      {"notempty", {"OS"}, 1},
      {"notempty", {"EMPTY"}, 0},
      {"streq", {"OS", "linux", "win64"}, 1},
      {"streq", {"OS", "W"}, 1},
      {"streq", {"OS", "win"}, 0},
      {"strpref", {"OS", "win"}, 1},
      {"strprefix", {"OS", "lin", "x"}, 0},
  };
  for (const CallCase& c : cases) {
    EXPECT_EQ(call(c.name, c.arguments), c.value) << c.name << " " << c.arguments[0];
  }
  // Both commands reach the hook in call order, and the one without output evaluates to 0.
  EXPECT_EQ(owner.commands_run, (Texts{"count", "unknown"}));
  EXPECT_EQ(messages(), Texts{});
}

TEST_F(Preprocessor, WrongCallsReportAndGiveZero) {
  EXPECT_EQ(call("defined", {}), 0u);
  EXPECT_EQ(call("notempty", {"a", "b"}), 0u);
  EXPECT_EQ(call("definedtoval", {"a"}), 0u);
  EXPECT_EQ(call("streq", {"a"}), 0u);
  EXPECT_EQ(call("nosuch", {"a"}), 0u);
  EXPECT_EQ(call("streq", {"UNDEF", "x"}), 0u);
  // With skip set the undefined macro goes unreported, so the two streq calls on UNDEF leave one
  // message.
  EXPECT_EQ(call("streq", {"UNDEF", "x"}, true), 0u);
  EXPECT_EQ(messages(), (Texts{"too many arguments defined", "too many arguments notempty",
                               "too many arguments definedtoval", "too few arguments streq",
                               "unknown function: nosuch", "macro not defined(UNDEF) ..."}));
}

TEST_F(Preprocessor, ConditionsUseTheFunctions) {
  pp.define("A", "5");
  // B is undefined, yet its comparison causes no message, because the false left side of && keeps
  // the right side from being reported.
  EXPECT_EQ(active_lines({"%if defined(A) && A > 3", "yes", "%endif",
                          "%if defined(B) && B > 3", "no", "%endif"}),
            Texts{"yes"});
  EXPECT_EQ(messages(), Texts{});
}

TEST_F(Preprocessor, AnOpenConditionalIsReportedOnDestruction) {
  {
    // Works without an external table or hooks. Of the two conditionals left open, the message
    // names the inner one.
    simple_preprocessor inner('%', nullptr, nullptr);
    inner.process_directive("%if 1");
    inner.process_directive("%ifdef SOMETHING");
  }
  EXPECT_EQ(messages(),
            Texts{"unclosed if or ifdef, opened on line:\n\t\"%ifdef SOMETHING\"."});
}

// ---- Directory references ----

TEST_F(Preprocessor, DirectoryMacros) {
  pp.define("__DIR__", "d");
  external.define("__TARGET_DIR__", "tgt", false);
  std::string tools = gen_getinstalldir(2);
  std::string defaults = gen_getdefaultconfigdir(2);
  EXPECT_EQ(substituted("${__DIR__}/f"), "d/f");
  // A directory reference that has no value stays in the text unchanged.
  EXPECT_EQ(substituted("${__OS_DIR__}/f"), "${__OS_DIR__}/f");
  EXPECT_EQ(substituted("${__TOOLS_DIR__}|${__TOOLS_DEFAULTS_DIR__}"), tools + "|" + defaults);
  EXPECT_EQ(substituted("${__TARGET_DIR__}"), "tgt");
  EXPECT_EQ(substituted("${__QUILB_DIR__}/${_QUILB_DIR}/_QUILB_DIR"),
            "QUILB_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/"
            "QUILB_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/"
            "QUILB_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS");
  EXPECT_EQ(substituted("${__QUILB_DEFAULTS_DIR__}"),
            "MACRO_QUILB_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS");
  EXPECT_EQ(substituted("${__QUILB_TARGET_DIR__}"), gen_gettargetdir());
  // Without a __DIR__ macro the reference falls back to the current directory.
  pp.get_macro_table()->undefine("__DIR__");
  EXPECT_EQ(substituted("${__DIR__}"), gen_getcwd());
  EXPECT_EQ(pp.substitute_dirs(nullptr), nullptr);
}

TEST_F(Preprocessor, ReferencesToAnyMacroAreExpandedRecursively) {
  pp.define("X", "a${Y}");
  pp.define("Y", "b");
  pp.define("C", "c");
  pp.define("Ac", "nested");
  // X becomes a${Y} and then ab. Using X twice side by side is not recursion, and the unknown name
  // stays as written without a message.
  EXPECT_EQ(substituted("${X}/${X}/${NOPE}"), "ab/ab/${NOPE}");
  // A replacement may complete a reference that began before it.
  EXPECT_EQ(substituted("${A${C}}"), "nested");
  EXPECT_EQ(substituted("${unclosed"), "${unclosed");
  EXPECT_EQ(messages(), Texts{});
}

TEST_F(Preprocessor, SelfReferencesEndTheSubstitution) {
  pp.define("X", "x${X}");
  pp.define("A", "${B}");
  pp.define("B", "${A}");
  EXPECT_EQ(substituted("${X}"), "x${X}");
  // A leads to ${B} and back to ${A}, where expansion stops and leaves that reference in place.
  EXPECT_EQ(substituted("${A}"), "${A}");
  EXPECT_EQ(messages(), (Texts{"macro recursion detected for: \"X\"",
                               "macro recursion detected for: \"A\""}));
}

TEST_F(Preprocessor, DoublingReferencesStopAtTheSizeLimit) {
  // Each name expands to two of the next, so D0 would need 2^40 copies of the eight characters in
  // D40. The substitution has to stop long before that.
  for (int i = 0; i < 40; ++i) {
    std::string next = "${D" + std::to_string(i + 1) + "}";
    pp.define(("D" + std::to_string(i)).c_str(), (next + next).c_str());
  }
  pp.define("D40", "xxxxxxxx");
  std::string result = substituted("${D0}");
  // Allows up to 2097152 characters, twice the limit named in the message, as the result may pass
  // the limit before expansion stops.
  EXPECT_LE(result.size(), size_t{2} << 20);
  EXPECT_EQ(messages(), Texts{"macro references expand to more than 1048576 characters"});
}

TEST_F(Preprocessor, DeepChainsOfReferencesStop) {
  for (int i = 0; i < 100; ++i) {
    pp.define(("L" + std::to_string(i)).c_str(), ("${L" + std::to_string(i + 1) + "}").c_str());
  }
  // L0 to L63 are replaced, 64 levels in all, and the reference to L64 is left in the text.
  EXPECT_EQ(substituted("${L0}"), "${L64}");
  EXPECT_EQ(messages(), Texts{"macro references nested too deeply at: \"L64\""});
}

}  // namespace
