/*
 * Checks where a switch gets its value from and which source wins: the compiled default,
 * environment variable, switch file, command line, host vector or run-time setter. A test first
 * puts its sources in place, then starts initialisation through init(), through the exported
 * callback, or simply by reading a switch with KSwitch_GetValue. It then compares the switch's
 * value and recorded source, often along with the captured messages, pass-on texts and environment
 * variables. The two switches defined here are globals shared between tests, so a loop or test
 * that tries a second setup calls reset() first; otherwise the earlier result would still stand.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gen_switch_fixture.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"

namespace {

using ktxtest::ArgVector;
using ktxtest::local_switch;
using ktxtest::SwitchRegistryBase;
using ktxtest::SwitchRegistryTest;

// The defaults differ on purpose: a source that says 0 is visible only on the first switch and one
// that says 1 only on the second, because a setting equal to the current value changes nothing.
KSWITCH_DEFINE(KswSourceOn, 1);
KSWITCH_DEFINE(KswSourceOff, 0);

// Value and source are compared as a pair, since the right value can come from the wrong source.
// With a default of 1 and a file that also says 1, the value alone would prove nothing.
struct Setting {
  unsigned char value;
  uint32_t source;
};

// Copies the fields directly instead of calling KSwitch_GetValue, so it neither starts
// initialisation nor marks the switch as read. A test must therefore call init() or read a switch
// before it expects loaded values here.
Setting setting_of(const KSwitch& ksw) { return {ksw.value, ksw.source}; }

bool operator==(const Setting& a, const Setting& b) {
  return a.value == b.value && a.source == b.source;
}

// Used by GoogleTest when a comparison fails. The cast to int makes the unsigned char appear as
// the digit 0 or 1 instead of an unprintable character.
void PrintTo(const Setting& s, std::ostream* out) {
  *out << "{value " << int(s.value) << ", source " << s.source << "}";
}

constexpr uint32_t compiled = KSWITCH_SOURCE_COMPILED_IN;
constexpr uint32_t environment = KSWITCH_SOURCE_ENVIRONMENT;
constexpr uint32_t ksw_file = KSWITCH_SOURCE_KSW_FILE;
constexpr uint32_t command_line = KSWITCH_SOURCE_COMMAND_LINE;
constexpr uint32_t command_line_arg = KSWITCH_SOURCE_COMMAND_LINE_ARG;
constexpr uint32_t runtime = KSWITCH_SOURCE_RUNTIME;

// ---- Precedence -------------------------------------------------------------------------

TEST_F(SwitchRegistryTest, EachLaterSourceOverridesTheEarlierOnes) {
  // The environment says 0 and the file says 1. Because the file is applied later, the switch goes
  // from 1 to 0 and back to 1, and the source names the file.
  set_switch_env("KswSourceOn", "0");
  write_ksw("KswSourceOn 1\n");
  ArgVector plain({"prog"});
  init(plain);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{1, ksw_file}));

  reset();
  ArgVector with_option({"prog", "-KTXZKswSourceOn"});
  init(with_option);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{0, command_line}));
  EXPECT_EQ(with_option.remaining(), std::vector<std::string>{"prog"});
  EXPECT_TRUE(with_option.terminated());
  EXPECT_EQ(switch_env("KswSourceOn"), "0");

  // Initialisation is done and the switch has not been read through KSwitch_GetValue, so this
  // change is accepted without a warning.
  KSwitch_SetValue(&KswSourceOn, 1);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{1, runtime}));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(SwitchRegistryTest, OnlyAnEnvironmentValueOfExactlyZeroOrOneCounts) {
  struct Case {
    const char* value;
    Setting on;
    Setting off;
  };
  // Each row gives one environment text and its effect on both switches. Text "1" moves only the
  // off switch to the environment source; the on switch already holds 1 and keeps its compiled
  // source. Near misses such as "01", " 1" and the empty text are ignored without a message.
  const Case cases[] = {
      {"1", {1, compiled}, {1, environment}}, {"0", {0, environment}, {0, compiled}},
      {"true", {1, compiled}, {0, compiled}}, {"01", {1, compiled}, {0, compiled}},
      {"", {1, compiled}, {0, compiled}},     {" 1", {1, compiled}, {0, compiled}},
      {"0 ", {1, compiled}, {0, compiled}},   {"2", {1, compiled}, {0, compiled}},
  };
  for (const Case& c : cases) {
    reset();
    set_switch_env("KswSourceOn", c.value);
    set_switch_env("KswSourceOff", c.value);
    // Reading one switch starts the loading for both: the on switch is checked next without ever
    // being read through the API.
    EXPECT_EQ(KSwitch_GetValue(&KswSourceOff), c.off.value) << "'" << c.value << "'";
    EXPECT_EQ(setting_of(KswSourceOn), c.on) << "'" << c.value << "'";
    EXPECT_EQ(setting_of(KswSourceOff), c.off) << "'" << c.value << "'";
  }
  EXPECT_TRUE(capture.messages().empty());
}

// ---- The switch file --------------------------------------------------------------------

TEST_F(SwitchRegistryTest, SwitchFileLinesSetSwitchesOrAreWarnedAbout) {
  struct Case {
    const char* text;
    Setting off;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"KswSourceOff 1\n", {1, ksw_file}, {}},
      {"  kswsourceoff\t1 \t\r\n", {1, ksw_file}, {}},
      {"KswSourceOff +1", {1, ksw_file}, {}},
      {"KswSourceOff 0\n", {0, compiled}, {}},
      {"KswSourceOff 1\nKswSourceOff 0\n", {0, ksw_file}, {}},
      {"\n   # KswSourceOff 1\n\t\n", {0, compiled}, {}},
      {"KswSourceOff 2\n",
       {0, compiled},
       {"Invalid switch value 2 on line 1 for switch KswSourceOff\n"}},
      {"\n#\nKswSourceOff -1\n",
       {0, compiled},
       {"Invalid switch value -1 on line 3 for switch KswSourceOff\n"}},
      {"KswSourceOff 1 on\n",
       {0, compiled},
       {"Trailing garbage after switch on line 1 for switch KswSourceOff\n"}},
      {"KswSourceOff 1x\n",
       {0, compiled},
       {"Trailing garbage after switch on line 1 for switch KswSourceOff\n"}},
      {"KswSourceOff\n", {0, compiled}, {"Invalid switch format on line 1: KswSourceOff\n"}},
      {"KswSourceOff=1\n", {0, compiled}, {"Invalid switch format on line 1: KswSourceOff=1\n"}},
      {"KswSourceOff \n",
       {0, compiled},
       {"Invalid switch value format on line 1 for switch KswSourceOff\n"}},
      {"KswSourceOff on\nKswSourceOff 1\n",
       {1, ksw_file},
       {"Invalid switch value format on line 1 for switch KswSourceOff\n"}},
      {"KswSourceOff 99999999999\n",
       {0, compiled},
       {"Invalid switch value 2147483647 on line 1 for switch KswSourceOff\n"}},
  };
  for (const Case& c : cases) {
    reset();
    // A capture per row keeps the warnings of earlier rows out of the comparison below.
    ktxtest::MessageCapture messages;
    write_ksw(c.text);
    // No init() is needed; this first read makes the file load and its warnings appear.
    KSwitch_GetValue(&KswSourceOff);
    EXPECT_EQ(setting_of(KswSourceOff), c.off) << c.text;
    std::vector<std::string> warnings;
    for (const ktxtest::CapturedMessage& m : messages.messages()) {
      EXPECT_EQ(m.level, GEN_LEVEL_WARNING) << c.text;
      warnings.push_back(m.text);
    }
    EXPECT_EQ(warnings, c.warnings) << c.text;
  }
}

TEST_F(SwitchRegistryTest, SettingsNoSwitchClaimsAreWarnedAboutWhenInitialisationStarts) {
  write_ksw("KswNobodyHasThis 1\nKswSourceOff 1\nKswLateLocal 1\n");
  // This switch is created after its line was written to the file and is not one of the defined
  // globals, yet its first read picks up the setting.
  KSwitch late = local_switch("KswLateLocal", 0);
  EXPECT_EQ(KSwitch_GetValue(&late), 1);
  EXPECT_EQ(setting_of(late), (Setting{1, ksw_file}));
  // Loading the file through a read says nothing about unclaimed names, as a switch may still turn
  // up for them. The check happens in init() below, when KswLateLocal has been claimed and only
  // one name is left over.
  EXPECT_TRUE(capture.messages().empty());
  ArgVector args({"prog"});
  init(args);
  EXPECT_EQ(messages_at(GEN_LEVEL_WARNING),
            std::vector<std::string>{"Unknown switch specified in .ksw file: KswNobodyHasThis\n"});
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, ksw_file}));
}

TEST_F(SwitchRegistryTest, AMissingSwitchFileLeavesTheDefaults) {
  ArgVector args({"prog"});
  init(args);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{1, compiled}));
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{0, compiled}));
  EXPECT_TRUE(capture.messages().empty());
}

// ---- The command line -------------------------------------------------------------------

TEST_F(SwitchRegistryTest, SwitchOptionsAreConsumedUpToTheEndOfOptions) {
  // X sets 1 and Z sets 0. An option is taken even from the first slot, the prefix must match in
  // case while the switch name need not, and nothing after "--" is touched. So two of the three
  // options before "--" disappear, and "-ktxxKswSourceOn" stays.
  ArgVector args({"-KTXXKswSourceOff", "prog", "-ktxxKswSourceOn", "-KTXZkswsourceon", "a b", "--",
                  "-KTXXKswSourceOff", "tail"});
  init(args);
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"prog", "-ktxxKswSourceOn", "a b", "--",
                                                        "-KTXXKswSourceOff", "tail"}));
  EXPECT_TRUE(args.terminated());
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, command_line}));
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{0, command_line}));
  // Pass-on texts use the Arg form and keep the spelling that was typed, whereas the environment
  // variable is written under the switch's defined name. That is why "kswsourceon" is unset below.
  EXPECT_EQ(pass_on_texts(),
            (std::vector<std::string>{"-KTXArgXKswSourceOff", "-KTXArgZkswsourceon"}));
  EXPECT_EQ(switch_env("KswSourceOff"), "1");
  EXPECT_EQ(switch_env("KswSourceOn"), "0");
  EXPECT_EQ(switch_env("kswsourceon"), "(unset)");
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(SwitchRegistryTest, ArgumentFormsNameSwitchesOfOtherModulesSilently) {
  // The Arg form stays silent about a name no switch has, since it may belong to another module;
  // the plain form warns. Both are still passed on and written to the environment. "-KTXX" with no
  // name is dropped with a warning and is not passed on.
  ArgVector args({"prog", "-KTXArgXKswSourceOff", "-KTXArgXKswOtherModule", "-KTXXKswNowhere",
                  "-KTXArgZKswSourceOn", "-KTXX", "x"});
  init(args);
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"prog", "x"}));
  EXPECT_TRUE(args.terminated());
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, command_line_arg}));
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{0, command_line_arg}));
  EXPECT_EQ(pass_on_texts(),
            (std::vector<std::string>{"-KTXArgXKswSourceOff", "-KTXArgXKswOtherModule",
                                      "-KTXArgXKswNowhere", "-KTXArgZKswSourceOn"}));
  EXPECT_EQ(switch_env("KswOtherModule"), "1");
  EXPECT_EQ(switch_env("KswNowhere"), "1");
  EXPECT_EQ(messages_at(GEN_LEVEL_WARNING),
            (std::vector<std::string>{"No KTX switch found for KswNowhere, ignoring\n",
                                      "No KTX XSwitch name specified, ignoring argument.\n"}));
}

TEST_F(SwitchRegistryTest, OnlyTheFirstVectorIsTaken) {
  ArgVector first({"prog", "-KTXXKswSourceOff"});
  init(first);
  ArgVector second({"prog", "-KTXZKswSourceOff", "-KTXXKswSourceOn"});
  init(second);
  // The second vector keeps its options and its count, because only the first one given to
  // initialisation is consumed.
  EXPECT_EQ(second.argc, 3);
  EXPECT_EQ(second.remaining(),
            (std::vector<std::string>{"prog", "-KTXZKswSourceOff", "-KTXXKswSourceOn"}));
  char* host[] = {const_cast<char*>("host"), const_cast<char*>("-KTXZKswSourceOff"), nullptr};
  KSwitch_SORegistrationCallback("svc_x.dll", 2, host);
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, command_line}));
  EXPECT_EQ(pass_on_texts(), std::vector<std::string>{"-KTXArgXKswSourceOff"});
}

TEST_F(SwitchRegistryTest, TheExportInitialisesFromACopyOfTheHostsVector) {
  // These texts are writable, so any change made to the host's own strings would show in the
  // comparisons at the end of this step.
  std::string option = "-KTXXKswSourceOff";
  std::string other = "-KTXArgZKswSourceOn";
  char* host[] = {const_cast<char*>("host.exe"), option.data(), other.data(), nullptr};
  KSwitch_SORegistrationCallback("svc_x.dll", 3, host);
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, command_line}));
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{0, command_line_arg}));
  EXPECT_STREQ(host[1], "-KTXXKswSourceOff");
  EXPECT_STREQ(host[2], "-KTXArgZKswSourceOn");

  // Initialisation is complete: start-up's vector is no longer looked at.
  ArgVector args({"prog", "-KTXZKswSourceOff"});
  init(args);
  EXPECT_EQ(args.argc, 2);
  KSwitch_SORegistrationCallback("svc_x.dll", 3, host);
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, command_line}));
}

TEST_F(SwitchRegistryTest, TheExportToleratesACountBeyondTheHostsVector) {
  char* host[] = {const_cast<char*>("host.exe"), const_cast<char*>("-KTXZKswSourceOn"), nullptr};
  // The count claims 50 entries but only two precede the null pointer. Reading has to stop at that
  // null, or it would run past the array.
  KSwitch_SORegistrationCallback("svc_x.dll", 50, host);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{0, command_line}));

  reset();
  // The option above also wrote 0 to this environment variable. Left in place, it would give the
  // switch the value 0 from the environment instead of its default.
  env.unset("KTX_KSW_KswSourceOn");
  KSwitch_SORegistrationCallback(nullptr, 0, nullptr);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{1, compiled}));
  KSwitch stray = local_switch("KswAfterExport", 0);
  EXPECT_EQ(KSwitch_GetValue(&stray), 1);  // initialisation completed
}

TEST_F(SwitchRegistryTest, PassOnTextsAreInsertedAfterTheProgramName) {
  ArgVector options({"prog", "-KTXXKswSourceOff", "-KTXArgZKswElsewhere"});
  init(options);
  // Four slots hold three arguments and the closing null. The vector comes from the hook allocator
  // because the call may replace it and the test later releases whatever it left with
  // gen_free_hook.
  char** vector = static_cast<char**>(gen_calloc_hook(4, sizeof(char*)));
  char program[] = "child";
  char first[] = "a";
  char second[] = "b";
  vector[0] = program;
  vector[1] = first;
  vector[2] = second;
  int32_t argc = 3;
  // Two texts go in after the program name, so the count grows from 3 to 5, "a" moves from index 1
  // to 3 and the null ends up at index 5.
  EXPECT_EQ(KSwitch_InsertPassOnArgs(&argc, &vector, 1), 2);
  ASSERT_EQ(argc, 5);
  std::vector<std::string> texts(vector, vector + argc);
  EXPECT_EQ(texts, (std::vector<std::string>{"child", "-KTXArgXKswSourceOff",
                                             "-KTXArgZKswElsewhere", "a", "b"}));
  EXPECT_EQ(vector[5], nullptr);
  // Existing arguments are moved as pointers, not copied. The inserted texts, however, differ from
  // the list's own pointers here, so the caller owns them and frees exactly those two along with
  // the vector.
  EXPECT_EQ(vector[0], program);
  EXPECT_EQ(vector[3], first);
  EXPECT_NE(vector[1], KSwitch_GetPassOnList()->text);
  gen_free_hook(vector[1]);
  gen_free_hook(vector[2]);
  gen_free_hook(vector);
}

// ---- Run-time changes -------------------------------------------------------------------

TEST_F(SwitchRegistryTest, ChangingAValueThatWasReadIsWarnedAbout) {
  KSwitch_SetValue(&KswSourceOff, 1);
  EXPECT_EQ(setting_of(KswSourceOff), (Setting{1, runtime}));
  EXPECT_TRUE(capture.messages().empty());

  // This read marks the switch as used. The next KSwitch_SetValue then warns twice, once because
  // initialisation has not run and once because of the earlier read, even though the value stays
  // 1.
  EXPECT_EQ(KSwitch_GetValue(&KswSourceOff), 1);
  KSwitch_SetValue(&KswSourceOff, 1);
  EXPECT_EQ(messages_at(GEN_LEVEL_WARNING),
            (std::vector<std::string>{
                "Attempting to modify switch KswSourceOff that was used before being "
                "initialized.\n",
                "Changing switch KswSourceOff which has been used in the past.\n"}));
  // Unlike KSwitch_SetByName, setting through the switch itself adds nothing to the pass-on list.
  EXPECT_TRUE(pass_on_texts().empty());
}

TEST_F(SwitchRegistryTest, SettingByNameNeedsInitialisationAndAKnownNameOrForce) {
  guard_name("KswUnknownForced");
  // Names can be looked up only after initialisation, so this call returns 0 and reports an error,
  // and the switch keeps its value.
  EXPECT_EQ(KSwitch_SetByName("KswSourceOn", 0, 0), 0);
  EXPECT_EQ(messages_at(GEN_LEVEL_ERROR),
            std::vector<std::string>{
                "Attempted to modify switch by name before initialization is done.\n"});
  ArgVector args({"prog"});
  init(args);

  // Marks the switch as read, so that the change by name below brings the warning. That warning
  // quotes the name as the caller spelled it.
  EXPECT_EQ(KSwitch_GetValue(&KswSourceOn), 1);
  EXPECT_EQ(KSwitch_SetByName("kswsourceon", 0, 0), 1);
  EXPECT_EQ(setting_of(KswSourceOn), (Setting{0, runtime}));
  EXPECT_EQ(KSwitch_SetByName("KswUnknownName", 1, 0), 0);
  // The last argument forces an unknown name through: no switch changes, but the setting is passed
  // on and exported. An empty or null name is refused even with force, and without a warning.
  EXPECT_EQ(KSwitch_SetByName("KswUnknownForced", 1, 1), 1);
  EXPECT_EQ(KSwitch_SetByName("", 1, 1), 0);
  EXPECT_EQ(KSwitch_SetByName(nullptr, 1, 1), 0);
  EXPECT_EQ(
      messages_at(GEN_LEVEL_WARNING),
      (std::vector<std::string>{"Changing switch kswsourceon which has been used in the past.\n",
                                "Unknown switch name KswUnknownName, ignoring.\n"}));
  EXPECT_EQ(pass_on_texts(),
            (std::vector<std::string>{"-KTXArgZkswsourceon", "-KTXArgXKswUnknownForced"}));
  EXPECT_EQ(switch_env("KswUnknownForced"), "1");
  EXPECT_EQ(switch_env("KswSourceOn"), "0");
}

// ---- A reader of a switch -----------------------------------------------------------------

TEST_F(SwitchRegistryTest, HostProcessorsEnvVariableDecidesWhetherTheEnvironmentCounts) {
  const auto system = static_cast<int32_t>(std::thread::hardware_concurrency());
  // Adding 5 ensures that the variable's answer cannot be confused with the real processor count.
  env.set("KTX_NUM_HOST_PROCESSORS", std::to_string(system + 5));
  EXPECT_EQ(gen_num_processors(), system + 5);
  reset();
  // The variable is still set, but with this switch at 0 it no longer counts. The reset() above is
  // needed because the switch was already loaded by the first call.
  set_switch_env("HostProcessorsEnvVariable", "0");
  EXPECT_EQ(gen_num_processors(), system);
}

using SwitchRegistryDeathTest = SwitchRegistryBase;

TEST_F(SwitchRegistryDeathTest, InsertingPassOnTextsNeedsAProgramName) {
  // Pass-on texts go after the program name, so an argument count of 0 breaks the precondition.
  // The statement runs in a child process, which may exit without ending the test run.
  EXPECT_EXIT(
      {
        int32_t argc = 0;
        char* empty[] = {nullptr};
        char** vector = empty;
        KSwitch_InsertPassOnArgs(&argc, &vector, 0);
      },
      testing::ExitedWithCode(1),
      "Assertion \\(\\*argc >= 1\\) failed in '../src/shared/gen_switch' on line 788");
  // The expected text includes the position of the assertion in its source and the expanded form
  // of NULL, so moving that assertion means changing this text too.
  EXPECT_EXIT(KSwitch_InitFromArgs(nullptr, nullptr), testing::ExitedWithCode(1),
              "Assertion \\(argv != \\(\\(void \\*\\)0\\)\\) failed in '../src/shared/gen_switch' "
              "on line 176");
}

}  // namespace
