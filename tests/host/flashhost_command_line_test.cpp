/*
 * Feeds argument lists to parse_command_line and checks the options, the commands and the error
 * text that come back. A good parse leaves the error empty, so the tests of longer command lines
 * assert that before they look at the options. Commands keep the order of the arguments and are
 * then picked by index. The tests need no chip, database or image file, since the parser takes
 * file names as plain text. The number parser that the addresses and block numbers depend on is
 * checked separately at the end.
 */
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using flashhost::CommandKind;
using flashhost::parse_command_line;

TEST(CommandLineTest, OptionsThenCommandsInOrder) {
  auto parsed = parse_command_line({"--chip", "p5674", "--state", "s.bin", "--fault", "low_voltage=1",
                                    "-v", "detect", "erase", "3", "0x4", "program", "a.s19",
                                    "verify", "b.bin", "--address", "0x800000", "read", "0", "16",
                                    "out.bin", "blank-check", "erase", "all", "info", "erase", "shadow", "9"});
  ASSERT_EQ(parsed.error, "");
  const flashhost::Options& o = parsed.options;
  EXPECT_EQ(o.chip, "p5674");
  EXPECT_EQ(o.state, "s.bin");
  EXPECT_EQ(o.faults.at(0), (std::pair<std::string, std::string>{"low_voltage", "1"}));
  EXPECT_EQ(o.verbosity, 1);
  // The words split into detect, erase 3 0x4, program, verify, read, blank-check, erase all, info
  // and erase shadow 9, which gives indexes 0 to 8. Asserting the size first keeps the indexing
  // below within the vector.
  ASSERT_EQ(o.commands.size(), 9u);
  EXPECT_EQ(o.commands[1].kind, CommandKind::erase);
  // The list of blocks ends at the first word that is no block number, here "program"; "0x4" is
  // stored as 4.
  EXPECT_EQ(o.commands[1].blocks, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(o.commands[2].file, "a.s19");
  // An address that was not given is distinct from address 0, which the read command below does
  // store.
  EXPECT_FALSE(o.commands[2].address);
  EXPECT_EQ(o.commands[3].address, 0x800000u);
  EXPECT_EQ(o.commands[4].address, 0u);
  EXPECT_EQ(o.commands[4].length, 16u);
  EXPECT_EQ(o.commands[4].file, "out.bin");
  EXPECT_EQ(o.commands[5].kind, CommandKind::blank_check);
  EXPECT_TRUE(o.commands[6].erase_all);
  EXPECT_FALSE(o.commands[6].erase_shadow);
  EXPECT_EQ(o.commands[7].kind, CommandKind::info);
  // "shadow" may be followed by block numbers, so both parts are kept. "all" ends the list
  // instead: "erase all 3" is a usage error.
  EXPECT_TRUE(o.commands[8].erase_shadow);
  EXPECT_FALSE(o.commands[8].erase_all);
  EXPECT_EQ(o.commands[8].blocks, (std::vector<std::uint32_t>{9}));
}

TEST(CommandLineTest, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Each case expects the whole message, so the wording is part of what is tested. In the read
  // case, 0x100000000 is one more than 32 bits can hold and is therefore reported as not a number.
  const Case cases[] = {
      {{}, "no command given (try --help)"},
      {{"--bogus", "detect"}, "unknown option \"--bogus\""},
      {{"--chip"}, "the chip name of --chip is missing"},
      {{"--fault", "x", "detect"}, "--fault wants NAME=VALUE, not \"x\""},
      {{"erase"}, "erase wants \"all\", \"shadow\" or block numbers"},
      {{"erase", "two"}, "block \"two\" is not a number"},
      {{"program"}, "the FILE of program is missing"},
      {{"read", "0x10", "0x100000000", "f"}, "the LENGTH of read \"0x100000000\" is not a number"},
      {{"verify", "f", "--address"}, "the address of --address is missing"},
      {{"detect", "extra"}, "\"extra\" is not a command (try --help)"},
      {{"erase", "all", "3"}, "\"3\" is not a command (try --help)"},
      {{"detect", "--chip"}, "the chip name of --chip is missing"},
      {{"--trace=1", "detect"}, "--trace takes no value"},
      {{"--state=", "detect"}, "the file of --state is empty"},
      {{"--db", "", "detect"}, "the file of --db is empty"},
      {{"--address", "0", "program", "f"}, "--address belongs after a program or verify command"},
      {{"read", "0", "4", "f", "--address", "0"}, "--address belongs after a program or verify command"},
      {{"program", "f", "--address", "0", "--address=1"}, "--address is given twice for program f"},
      {{"detect", "--address=x"}, "the address of --address \"x\" is not a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_command_line(c.args).error, c.error);
}

// Covers both "--name value" and "--name=value", with options placed between commands and even
// between the arguments of one command.
TEST(CommandLineTest, OptionsStandAnywhereInEitherForm) {
  auto parsed = parse_command_line({"detect", "-v", "erase", "1", "-q", "2", "--chip=p5674", "program",
                                    "--address", "0x100", "a.bin", "verify", "a.bin", "--address=0x100",
                                    "program", "b.s19", "--fault=low_voltage=1", "--state", "s"});
  ASSERT_EQ(parsed.error, "");
  const flashhost::Options& o = parsed.options;
  EXPECT_EQ(o.chip, "p5674");
  EXPECT_EQ(o.state, "s");
  // The -q comes after a -v and still gives -1, so it does more than take back one step of
  // verbosity.
  EXPECT_EQ(o.verbosity, -1);
  EXPECT_EQ(o.faults.at(0), (std::pair<std::string, std::string>{"low_voltage", "1"}));
  ASSERT_EQ(o.commands.size(), 5u);
  // The -q between the two numbers does not end the block list of erase.
  EXPECT_EQ(o.commands[1].blocks, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(o.commands[2].file, "a.bin");
  // Here --address precedes the file name, yet it belongs to the program command that is still
  // waiting for its file.
  EXPECT_EQ(o.commands[2].address, 0x100u);
  EXPECT_EQ(o.commands[3].address, 0x100u);
  // The address given to the verify before it does not carry over to this program command.
  EXPECT_FALSE(o.commands[4].address);
}

TEST(CommandLineTest, HelpNeedsNoCommand) {
  auto parsed = parse_command_line({"--help"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.help);
  EXPECT_TRUE(parse_command_line({"--version"}).options.version);
  EXPECT_EQ(parse_command_line({"--version"}).error, "");
}

TEST(CommandLineTest, NumbersAreDecimalOrHexadecimalWithinThirtyTwoBits) {
  EXPECT_EQ(flashhost::parse_number("4096"), 4096u);
  EXPECT_EQ(flashhost::parse_number("0xFFFFFFFF"), 0xFFFFFFFFu);
  // 4294967296 is 2^32, one past the largest value accepted above. "0x" has no digits after its
  // prefix, and signs, trailing letters and leading blanks are refused rather than skipped.
  for (const char* bad : {"", "-1", "0x", "12a", "4294967296", " 1"})
    EXPECT_FALSE(flashhost::parse_number(bad)) << bad;
}

}  // namespace
