/*
 * Checks the path work under the viewpath calls: splitting NVPATH into nodes, telling a name
 * relative to node zero, and folding dots and repeated slashes. Nodes are collected from the
 * messages of a debugging run, while the folding functions take a writable buffer and need neither
 * a node list nor a fixture. Tests that read a second list call V_reset_for_testing first, since
 * the state stays on between calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen_fileaccess_fixture.h"
#include "shared/genout.h"
#include "shared/libvp.h"
#include "support/capture.h"
#include "support/owned_text.h"

namespace {

using ktxtest::show;
using ktxtest::take;

class ViewNodes : public ktxtest::FileTest {
 protected:
  // The nodes that a debugging run reports for the list.
  std::vector<std::string> nodes_of(const std::string& list) {
    env.set("NVPATH", list);
    env.set("KTX_VP_DEBUG", "1");
    ktxtest::MessageCapture capture;
    gen_viewpathing(2);
    std::vector<std::string> nodes;
    const std::string prefix = "Adding viewpath node ";
    for (const auto& m : capture.messages()) {
      // The node begins after the first ": " of the message. The colon in C:/work is followed by a
      // slash, so a drive name is not cut in two.
      if (m.text.rfind(prefix, 0) == 0) nodes.push_back(m.text.substr(m.text.find(": ") + 2));
    }
    return nodes;
  }
};

TEST_F(ViewNodes, DriveColonsDoNotSeparateEntries) {
  // A colon after a single drive letter belongs to the name, while the one in /a:/b separates
  // entries. Empty entries, also at the end, are dropped.
  EXPECT_EQ(nodes_of("C:/work;D:/base"), (std::vector<std::string>{"C:/work", "D:/base"}));
  V_reset_for_testing();
  EXPECT_EQ(nodes_of("/a:/b"), (std::vector<std::string>{"/a", "/b"}));
  V_reset_for_testing();
  EXPECT_EQ(nodes_of("/a;;/b;"), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(ViewNodes, TheListStopsAt128Nodes) {
  std::string list;
  // Entries /n0 to /n129 are offered; the first 128 are taken and the last two dropped.
  for (int i = 0; i < 130; ++i) list += "/n" + std::to_string(i) + ";";
  std::vector<std::string> nodes = nodes_of(list);
  ASSERT_EQ(nodes.size(), 128u);
  EXPECT_EQ(nodes.back(), "/n127");
}

TEST_F(ViewNodes, AListTooLongForItsBufferIsIgnored) {
  // The list of 1101 characters is given up as a whole, with a warning; it is not cut to a shorter
  // name.
  env.set("NVPATH", "/" + std::string(1100, 'a'));
  ktxtest::MessageCapture capture;
  gen_viewpathing(2);
  EXPECT_EQ(gen_viewpathing_on(), 0);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].level, GEN_LEVEL_WARNING);
}

TEST_F(ViewNodes, AnAbsoluteSpellingOtherThanTheNodeIsTheAlternateRoot) {
  // Node zero is stored folded as /w, and the spelling as written is kept beside it, so names
  // under either one are recognised.
  env.set("NVPATH", "/w2/../w;/b");
  env.set("KTX_VP_DEBUG", "1");
  {
    ktxtest::MessageCapture capture;
    gen_viewpathing(2);
    bool announced = false;
    // Debugging reports other things as well, so the announcement is searched for among all
    // messages.
    for (const auto& m : capture.messages())
      announced |= m.text == "Using alternate root: /w2/../w";
    EXPECT_TRUE(announced);
  }
  EXPECT_EQ(take(V_relpath("/w2/../w/x")), "x");
  EXPECT_EQ(take(V_relpath("/w/x")), "x");
  V_reset_for_testing();
  // With this set the written spelling is no longer accepted.
  env.set("KTX_VP_XSW", "1");
  gen_viewpathing(2);
  EXPECT_EQ(V_relpath("/w2/../w/x"), nullptr);
}

TEST_F(ViewNodes, RelativeNamesBelowNodeZero) {
  env.set("NVPATH", "/w;/b");
  gen_viewpathing(2);
  struct RelCase {
    const char* name;
    const char* relative;
  };
  // Upper and lower case and both kinds of slash compare as equal here. The match must end at a
  // component, so /wx is not below /w, and a lower node such as /b does not count.
  const RelCase cases[] = {
      {"/w", "."},  {"/W/x", "x"},    {"/w\\x", "x"},     {"/w//x/y", "x/y"},
      {"/w/", "."}, {"/wx", nullptr}, {"/w2/x", nullptr}, {"/b/x", nullptr},
  };
  for (const RelCase& c : cases) {
    EXPECT_EQ(take(V_relpath(c.name)), ktxtest::text_or_null(c.relative)) << show(c.name);
  }
}

TEST(ViewCompath, FoldsDotsInPlace) {
  struct FoldCase {
    const char* path;
    const char* folded;
  };
  // A .. that has no name left to cancel is kept: in a/../../b the first one cancels a and the
  // second stays, giving ../b. Nothing left over gives a dot.
  const FoldCase cases[] = {
      {"", "."},           {"./a", "a"},  {"a//b", "a/b"}, {"/..", "/.."}, {"a/./b/../c", "a/c"},
      {"../x", "../x"},    {"a/..", "."}, {"a/b/", "a/b"}, {"/", "/"},     {"a/../../b", "../b"},
      {"/a/b/../..", "/"},
  };
  for (const FoldCase& c : cases) {
    std::string path = c.path;
    // Leaves spare room, since the result can be longer than the input: an empty path becomes ".".
    path.resize(path.size() + 2);
    EXPECT_STREQ(V_compath(path.data()), c.folded) << show(c.path);
  }
  EXPECT_EQ(V_compath(nullptr), nullptr);
}

TEST(ViewCompath, AbsoluteFoldingStopsAtTheFirstNameAfterAFold) {
  struct FoldCase {
    const char* path;
    const char* folded;
  };
  // After /a/.. has been folded away, b is the first name kept and the .. behind it stays, so the
  // result is /b/../c. A leading /.. is dropped, where V_compath keeps it.
  const FoldCase cases[] = {
      {"/a/../b/../c", "/b/../c"}, {"/a/b/..", "/a"},      {"/../x", "/x"},
      {"//a//b/", "/a/b"},         {"/./a/./b", "/a/./b"},
  };
  for (const FoldCase& c : cases) {
    std::string path = c.path;
    EXPECT_STREQ(V2_compath(path.data()), c.folded) << show(c.path);
  }
  // A path that is not absolute ends the process, so this has to run in a child.
  EXPECT_EXIT(
      {
        char relative[] = "a/b";
        V2_compath(relative);
      },
      ::testing::ExitedWithCode(1),
      "INTERNAL ERROR: libvp: chdir: compath2: \\(1\\) \\[a/b\\] not absolute path");
}

TEST(ViewCompath, TooManyComponentsAreReported) {
  std::string path;
  for (int i = 0; i < 130; ++i) path += "d/";
  ktxtest::MessageCapture capture;
  // The folding writes into its argument; path stays intact for the expected message.
  std::string copy = path;
  V_compath(copy.data());
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].text,
            "[V_compath]: too many directory components for \"" + path + "\"");
  // With 130 components the path comes back whole except for its trailing slash.
  EXPECT_EQ(copy.c_str(), path.substr(0, path.size() - 1));
}

TEST(ViewHelpers, ConcatenationAndTheUnimplementedNodeQuery) {
  char buffer[32];
  // The null pointer ends the argument list; given first, it leaves an empty string.
  EXPECT_STREQ(vp_concat(buffer, "a", "/", "bc", nullptr), "a/bc");
  EXPECT_STREQ(vp_concat(buffer, nullptr), "");
  int32_t count = 5;
  ktxtest::MessageCapture capture;
  EXPECT_EQ(gen_getviewpathnodes(&count, nullptr, nullptr, nullptr), nullptr);
  // The count is cleared even though the call does nothing else, so a caller looping over it does
  // nothing.
  EXPECT_EQ(count, 0);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].text, "[gen_getviewpathnodes]: not implemented");
  char node[1024];
  EXPECT_EQ(V_fullnode(nullptr, node), nullptr);
  EXPECT_EQ(V_fullnode("/x", nullptr), nullptr);
  // A name is folded into the caller's buffer, and a null for either argument gives null.
  EXPECT_STREQ(V_fullnode("/x/../y", node), "/y");
}

}  // namespace
