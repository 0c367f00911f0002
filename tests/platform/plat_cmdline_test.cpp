/*
 * Feeds literal command lines and environment blocks to two splitters and compares the returned
 * vectors, where null input gives an empty vector but an empty command line still gives one empty
 * program name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat_cmdline.h"

namespace {

using Args = std::vector<std::string>;

struct ParseCase {
  const char* line;
  Args expected;
};

TEST(CommandLine, IsSplitAsTheMicrosoftRuntimeSplitsIt) {
  // After the program name, backslashes matter only in front of a quote: three and a quote give
  // one backslash and a literal quote, while four give two backslashes and a quote that opens a
  // quoted part.
  const ParseCase cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\tool.exe\" -x", {"C:\\Program Files\\tool.exe", "-x"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog a\\b c\\\\", {"prog", "a\\b", "c\\\\"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog a\\\\\\\\\"b c\"", {"prog", "a\\\\b c"}},
      {"prog \\\"", {"prog", "\""}},
      {"prog \"a\"\"b\" c", {"prog", "a\"b", "c"}},
      {"prog a\"\"b", {"prog", "ab"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog \"unterminated arg", {"prog", "unterminated arg"}},
      {"prog \"tab\tand\nnewline\"", {"prog", "tab\tand\nnewline"}},
      // The program name: quotes only switch blanks on and off, backslashes are plain.
      {"\"pro\"g\" x", {"prog x"}},
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
      {"C:\\d\\\"ir x\" y", {"C:\\d\\ir x", "y"}},
      {"prog", {"prog"}},
      {"", {""}},
      {" prog", {"", "prog"}},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(plat::parse_command_line(c.line), c.expected) << c.line;
  EXPECT_TRUE(plat::parse_command_line(nullptr).empty());
}

TEST(EnvironmentBlock, EntriesEndAtTheEmptyOne) {
  const char block[] = "A=1\0B=two words\0=C:=C:\\dir\0\0IGNORED=1\0";
  EXPECT_EQ(plat::environment_block_entries(block), (Args{"A=1", "B=two words", "=C:=C:\\dir"}));
  EXPECT_TRUE(plat::environment_block_entries("\0").empty());
  EXPECT_TRUE(plat::environment_block_entries(nullptr).empty());
}

TEST(EnvironmentBlock, OfEntriesWithOneNameTheFirstCounts) {
  const char block[] = "P=new\0A=1\0P=old\0PATH=x\0=C:=C:\\\0=D:=D:\\\0=C:=E:\\\0A\0A\0\0";
  EXPECT_EQ(plat::environment_block_entries(block),
            (Args{"P=new", "A=1", "PATH=x", "=C:=C:\\", "=D:=D:\\"}));
}

}  // namespace
