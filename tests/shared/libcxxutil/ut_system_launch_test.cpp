/*
 * Covers command texts for the shell and the default browser, and the launching of an IDE, a
 * browser and the desktop's opener. Text tests set environment variables or let a map stand for
 * the registry, then compare the command that was built. Launch tests start this same program
 * through a symbolic link, with a role in the environment that makes it report its arguments to a
 * file. The launches do not wait, so the tests poll that file.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/plat_registry_testing.h"
#include "shared/indgen_testing.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using ktxtest::take;
using Args = std::vector<std::string>;

constexpr const char* registry_error =
    "Error: Could not read Windows registry to find the default HTML browser.";

// ---- Command texts -----------------------------------------------------------------------

TEST(CmdExeCommand, TheShellComesFromTheFirstVariableSetAndTheCommandIsQuoted) {
  struct Case {
    const char* comspec;
    const char* systemroot;
    const char* windir;
    const char* command;
    const char* line;
  };
  // COMSPEC is used whole; SYSTEMROOT and then WINDIR get \system32\cmd.exe appended. A slash in
  // the first word becomes two backslashes while later ones stay. The command goes into single
  // quotes, with an inner one escaped, unless it holds double quotes, as in the last row, where it
  // is passed on unchanged.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "a/b c/d", "C:\\windows\\system32\\cmd.exe /c 'a\\\\b c/d'"},
      {"X:\\sh.exe", "R:", "W:", "run", "X:\\sh.exe /c 'run'"},
      {nullptr, "R:", "W:", "run", "R:\\system32\\cmd.exe /c 'run'"},
      {nullptr, nullptr, "W:", "run it's", "W:\\system32\\cmd.exe /c 'run it\\'s'"},
      {nullptr, nullptr, nullptr, "run \"a b\"", "C:\\windows\\system32\\cmd.exe /c run \"a b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ktxtest::EnvGuard env;
    for (auto [name, value] : {std::pair{"COMSPEC", c.comspec}, std::pair{"SYSTEMROOT", c.systemroot},
                               std::pair{"WINDIR", c.windir}}) {
      if (value != nullptr) {
        env.set(name, value);
      } else {
        // A value from the surrounding environment would otherwise choose the shell for this row.
        env.unset(name);
      }
    }
    EXPECT_EQ(take(ut_cmd_exe_command(c.command)), c.line);
  }
}

TEST(CommandLineTooLong, FromThirtyTwoThousandCharacters) {
  EXPECT_FALSE(ut_command_line_too_long(nullptr));
  EXPECT_FALSE(ut_command_line_too_long(std::string(31999, 'a').c_str()));
  // The limit itself is already too long: 31999 characters fit, 32000 do not.
  EXPECT_TRUE(ut_command_line_too_long(std::string(32000, 'a').c_str()));
}

// The temporary directory, which the library keeps once found, is the test's own.
class ScriptCommand : public ::testing::Test {
 protected:
  ScriptCommand() {
    env.set("TMP", dir.path());
    // The reset must follow the change of TMP, so that the next lookup finds the new directory.
    gen_tmpdir_reset_for_testing();
  }
  // Makes the library forget this directory, which would otherwise be handed to later tests.
  ~ScriptCommand() override { gen_tmpdir_reset_for_testing(); }
  ktxtest::TempDir dir;
  ktxtest::EnvGuard env;
};

TEST_F(ScriptCommand, TheScriptIsANewFileOfThisUserAloneHoldingTheText) {
  char* command = nullptr;
  const auto name = take(ut_script_command("echo a\r\necho b\n", &command));
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(std::filesystem::path(*name).parent_path(), dir.path());
  EXPECT_EQ(ktxtest::read_file(*name), "echo a\r\necho b\n");
  struct stat st = {};
  // Looks at the entry itself without following a link, so a symbolic link would not pass as a
  // regular file.
  ASSERT_EQ(lstat(name->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reading the command through take also releases it, which leaves the variable free for the
  // second call.
  EXPECT_EQ(take(command), take(ut_cmd_exe_command(name->c_str())));

  const auto second = take(ut_script_command("x", &command));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *name);
  gen_free_hook(command);
}

// ---- The default browser -----------------------------------------------------------------

// The keys a fake registry of file types answers, with whether each value is a text.
std::map<std::string, std::pair<std::string, bool>> fake_registry;

// Follows the reader's contract: an absent key returns ENOENT with the outputs untouched, a known
// one fills both and returns 0.
int read_fake_registry(const char* key, std::string& value, bool& is_text) {
  auto found = fake_registry.find(key);
  if (found == fake_registry.end()) return ENOENT;
  value = found->second.first;
  is_text = found->second.second;
  return 0;
}

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() : _previous(plat::set_class_default_reader_for_testing(read_fake_registry)) {
    // The map is global, so it is refilled for each test; a command set by an earlier one would
    // otherwise remain. The lookup takes two steps: ".html" names a class, and the class's key
    // holds the command.
    fake_registry = {{".html", {"htmlfile", true}}};
  }
  ~BrowserTest() override { plat::set_class_default_reader_for_testing(_previous); }
  void set_command(const std::string& command) {
    // Marked as not plain text, which is accepted for a command but not for the class name.
    fake_registry["htmlfile\\shell\\open\\command"] = {command, false};
  }

 private:
  plat::ClassDefaultReader _previous;
};

// Does without the fixture, so the platform's own reader answers instead of the map.
TEST(DefaultBrowser, ThisPlatformHasNoRegistryToFindItIn) {
  const char* error = nullptr;
  EXPECT_EQ(take(ut_default_browser_command(nullptr, &error)), std::nullopt);
  EXPECT_STREQ(error, registry_error);
  EXPECT_EQ(take(ut_browser_url_command("http://h/", nullptr, nullptr)), std::nullopt);
  error = nullptr;
  EXPECT_FALSE(ut_open_in_browser("http://h/", &error, nullptr));
  EXPECT_STREQ(error, registry_error);
}

TEST_F(BrowserTest, TheCommandOfTheHtmlClassTakesTheUrl) {
  struct Case {
    const char* command;
    const char* url;
    const char* line;
  };
  // Only the first %1 is replaced, so "b.exe %1 %1" with "u" gives "b.exe u %1". Without a mark
  // the URL goes last after a blank, and an empty or null one adds nothing.
  const Case cases[] = {
      {"\"C:\\b.exe\" -url \"%1\"", "http://h/", "\"C:\\b.exe\" -url \"http://h/\""},
      {"b.exe %1 %1", "u", "b.exe u %1"},
      {"b.exe", "http://h/", "b.exe http://h/"},
      {"b.exe", "", "b.exe"},
      {"b.exe", nullptr, "b.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    set_command(c.command);
    EXPECT_EQ(take(ut_default_browser_command(nullptr, nullptr)), c.command);
    EXPECT_EQ(take(ut_browser_url_command(c.url, nullptr, nullptr)), c.line);
  }
}

TEST_F(BrowserTest, AClassThatIsNoTextOrAValueTooLongForTheReaderFails) {
  set_command("b.exe");
  // The first class name is flagged as no text, the second has 4097 characters.
  const std::pair<std::string, bool> broken[] = {{"htmlfile", false},
                                                 {std::string(4097, 'h'), true}};
  for (const auto& html : broken) {
    fake_registry[".html"] = html;
    const char* error = nullptr;
    EXPECT_EQ(take(ut_default_browser_command(nullptr, &error)), std::nullopt);
    EXPECT_STREQ(error, registry_error);
  }
  // Now the class name is good, but replacing the map has dropped the key with its command.
  fake_registry = {{".html", {"htmlfile", true}}};
  const char* error = nullptr;
  EXPECT_EQ(take(ut_default_browser_command(nullptr, &error)), std::nullopt);
  EXPECT_STREQ(error, registry_error);
}

// ---- Launched programs -------------------------------------------------------------------

// What a launched stub of this program reported, once it has written all it will; the
// launch does not wait for it.
Args wait_for_report(const std::string& report, size_t entries) {
  Args found;
  // Polls for up to about 20 seconds. On a timeout it returns what was found, so the caller's
  // comparison shows how far the child got.
  for (int i = 0; i < 2000 && found.size() < entries; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = read_nul_separated(report);
  }
  return found;
}

class LaunchTest : public BrowserTest {
 protected:
  ktxtest::TempDir dir;
  std::string report = dir.file("report");
  std::string self = ktxtest::self_executable();
  // A stub of this program under a name holding a blank.
  std::string stub = dir.file("my ide");
  // The link needs self and stub, which are initialized before this body runs.
  LaunchTest() { std::filesystem::create_symlink(self, stub); }
};

TEST_F(LaunchTest, TheIdeIsLaunchedForAnotherProcessAndLeftToTheSystem) {
  struct Case {
    const char* options;
    Args arguments;
  };
  // Null options stand for a default set ending in -P before the process id. Given options are
  // split with their quotes respected, and the id simply follows them.
  const Case cases[] = {{nullptr, {"-sr_private", "-nosplash", "-P", "4242"}},
                        {"-x 'a b'", {"-x", "a b", "4242"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options != nullptr ? c.options : "(null)");
    // A report left by the previous pass would satisfy the polling at once.
    std::filesystem::remove(report);
    {
      // The role needs to last only for the launch, since the started program has its own copy of
      // the environment.
      ChildRoleEnv role("argv", report);
      ASSERT_TRUE(ut_launch_ide_debugger(4242, stub.c_str(), c.options));
    }
    // The launched program must not remain a child of this process, which would then have to
    // collect it.
    EXPECT_TRUE(ktxtest::children_of_this_process().empty());
    Args expected = {stub};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(wait_for_report(report, expected.size()), expected);
  }
}

TEST_F(LaunchTest, AnIdeThatIsADirectoryOrMissingIsNotLaunched) {
  // A directory can carry execute permission too, so that permission alone does not make it a
  // program.
  EXPECT_FALSE(ut_launch_ide_debugger(4242, dir.path().c_str(), nullptr));
  EXPECT_FALSE(ut_launch_ide_debugger(4242, dir.file("missing").c_str(), nullptr));
}

TEST_F(LaunchTest, TheUrlIsOneArgumentOfTheBrowser) {
  set_command("\"" + stub + "\" -url \"%1\" --new");
  // The blank, the quote and the option-like word would break this into several arguments if it
  // were put into the command before splitting.
  const std::string url = "http://h/a b\" --evil 'c";
  const char* error = nullptr;
  {
    ChildRoleEnv role("argv", report);
    ASSERT_TRUE(ut_open_in_browser(url.c_str(), &error, nullptr));
  }
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(ktxtest::children_of_this_process().empty());
  const Args expected = {stub, "-url", url, "--new"};
  EXPECT_EQ(wait_for_report(report, expected.size()), expected);
}

TEST_F(LaunchTest, ABrowserWithoutAMarkGetsTheUrlLast) {
  set_command("\"" + stub + "\"");
  {
    ChildRoleEnv role("argv", report);
    ASSERT_TRUE(ut_open_in_browser("http://h/x y", nullptr, nullptr));
  }
  // The blank in the URL does not split it, although no quotes in the command surround it.
  const Args expected = {stub, "http://h/x y"};
  EXPECT_EQ(wait_for_report(report, expected.size()), expected);
}

TEST_F(LaunchTest, ADocumentIsOpenedByTheDesktopsOpenerFoundAlongThePath) {
  std::filesystem::create_symlink(self, dir.file("xdg-open"));
  ktxtest::EnvGuard env;
  // With the temporary directory as the whole PATH, an opener installed on the machine cannot be
  // picked up.
  env.set("PATH", dir.path());
  {
    ChildRoleEnv role("argv", report);
    ASSERT_TRUE(ut_shell_open("my doc.txt"));
  }
  // The program sees the bare name as its first argument, not the path where it was found.
  const Args expected = {"xdg-open", "my doc.txt"};
  EXPECT_EQ(wait_for_report(report, expected.size()), expected);
  // An empty document is refused even though the opener can still be found.
  EXPECT_FALSE(ut_shell_open(""));
  env.set("PATH", dir.file("missing"));
  EXPECT_FALSE(ut_shell_open("my doc.txt"));
}

}  // namespace
