/*
 * Starts this same test binary as a child through ut_spawn_with_pipes and ut_spawn_command_line,
 * and checks what the child received, sent and returned. The child learns its role from the
 * environment, so a ChildRoleEnv must stand before the spawn; its findings come back through a
 * report file, the UTPipeEnd objects and the exit code. The fixture's process field carries the
 * handle from the spawn to exit_code(). The last two tests drive UTPipeEnd within one process,
 * over the two sides of a pair from ut_make_pipe_pair.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/plat_handles.h"
#include "platform/plat_pipe.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/child_fixture.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::ChildRoleEnv;
using ktxtest::read_nul_separated;
using Args = std::vector<std::string>;
using End = std::unique_ptr<UTPipeEnd>;


// Everything the end yields until its writer has gone.
std::string read_all(UTPipeEnd& end) {
  std::string text;
  // A read keeps one byte for a terminating zero, so a pass brings at most 63 characters.
  char buffer[64];
  int32_t count = 0;
  while (end.read(&count, buffer, sizeof buffer)) text.append(buffer, count);
  // A read that finds the writer gone also closes the end. A false read that left the end open
  // would mean that the text may be cut short.
  EXPECT_FALSE(end.isOpen());
  return text;
}

class PipesTest : public ktxtest::ChildProcessTest {
 protected:
  // Passing null for in, out or err leaves that stream without a pipe. The child's handle goes
  // into the fixture's process, which exit_code() uses later.
  bool spawn(const Args& args, UTPipeEnd** in, UTPipeEnd** out, UTPipeEnd** err, bool merge,
             bool dash = false, const StringList* names = nullptr,
             const StringList* values = nullptr) {
    // The pointers borrow the characters of args, so they hold only during this call. The closing
    // null is not part of the count: {self} gives two pointers and a count of 1.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return ut_spawn_with_pipes(argv.data(), static_cast<int32_t>(args.size()), nullptr, &process,
                               in, out, err, merge, dash, names, values);
  }

  // Must stay declared before report, whose initializer calls it, because members are built in
  // declaration order.
  ktxtest::TempDir dir;
  std::string report = dir.file("report");
  std::string self = ktxtest::self_executable();
};

TEST_F(PipesTest, OutputAndErrorArriveOnTheirOwnPipesAndNothingElseLeaks) {
  ChildRoleEnv role("streams", report);
  UTPipeEnd* out = nullptr;
  UTPipeEnd* err = nullptr;
  ASSERT_TRUE(spawn({self}, nullptr, &out, &err, false));
  End out_end(out), err_end(err);
  // Reading out to its end before touching err works because the child writes only three bytes to
  // err. A child that filled the err pipe would block and never close out.
  EXPECT_EQ(read_all(*out_end), "out");
  EXPECT_EQ(read_all(*err_end), "err");
  EXPECT_EQ(exit_code(), 0u);
  Args found = read_nul_separated(report);
  ASSERT_EQ(found.size(), 3u) << "descriptors beyond the standard streams reached the child";
  // The report lists where the child's descriptors 0, 1 and 2 lead. Input was given no pipe, so it
  // is the null device.
  EXPECT_EQ(found[0], "/dev/null");
  // With a start position of 0, rfind tests only the prefix. What follows the prefix tells the two
  // pipes apart.
  EXPECT_EQ(found[1].rfind("socket:", 0), 0u) << found[1];
  EXPECT_NE(found[1], found[2]);
}

TEST_F(PipesTest, MergeSendsErrorIntoTheOutputPipe) {
  ChildRoleEnv role("streams", report);
  UTPipeEnd* out = nullptr;
  // A junk value, never dereferenced, shows that a merged spawn writes null here instead of
  // leaving the variable alone.
  UTPipeEnd* err = reinterpret_cast<UTPipeEnd*>(1);
  ASSERT_TRUE(spawn({self}, nullptr, &out, &err, true));
  End out_end(out);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(read_all(*out_end), "outerr");
  EXPECT_EQ(exit_code(), 0u);
  Args found = read_nul_separated(report);
  ASSERT_EQ(found.size(), 3u);
  // Both streams lead to the same object, which is why the text above arrives as one run in the
  // order written.
  EXPECT_EQ(found[1], found[2]);
}

TEST_F(PipesTest, InputPipeEndsTheChildsInputWhenClosed) {
  ChildRoleEnv role("wait-input", "");
  UTPipeEnd* in = nullptr;
  ASSERT_TRUE(spawn({self}, &in, nullptr, nullptr, false));
  End in_end(in);
  int32_t count = 0;
  // Large enough that a write which stopped after a partial transfer would show in count.
  const std::string text(100000, 'x');
  EXPECT_TRUE(in_end->write(&count, text.data(), static_cast<int32_t>(text.size())));
  EXPECT_EQ(count, 100000);
  // Destroying the end closes it and gives the child its end of file. The child runs until then,
  // so waiting for its exit code first would not finish.
  in_end.reset();
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(PipesTest, WritingToAnEndedChildClosesTheEndWithoutASignal) {
  ChildRoleEnv role("exit:3", "");
  UTPipeEnd* in = nullptr;
  ASSERT_TRUE(spawn({self}, &in, nullptr, nullptr, false));
  End in_end(in);
  // Waiting first makes sure the reading side is gone. Otherwise the three bytes could still fit
  // into the pipe and the write would succeed.
  EXPECT_EQ(exit_code(), 3u);
  // Starts at 7 so that the zero below must come from the failing write.
  int32_t count = 7;
  EXPECT_FALSE(in_end->write(&count, "abc", 3));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(in_end->isOpen());
  EXPECT_FALSE(in_end->write(&count, "abc", 3));
}

TEST_F(PipesTest, ExtraEnvironmentStandsBeforeTheInherited) {
  ChildRoleEnv role("env", report);
  // X goes into this process's own environment while A is passed only in the lists, so the child's
  // report shows both sources and their order.
  env.set("X", "2");
  StringList names;
  StringList values;
  names.append("A");
  values.append("1");
  ASSERT_TRUE(spawn({self}, nullptr, nullptr, nullptr, false, false, &names, &values));
  EXPECT_EQ(exit_code(), 0u);
  Args found = read_nul_separated(report);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "A=1");
  EXPECT_NE(std::find(found.begin(), found.end(), "X=2"), found.end());
}

TEST_F(PipesTest, EmptyNamesListPassesTheCallersEnvironment) {
  ChildRoleEnv role("env", report);
  env.set("X", "2");
  StringList names;
  StringList values;
  // The lists are empty but not null, and must not be taken for an empty environment.
  ASSERT_TRUE(spawn({self}, nullptr, nullptr, nullptr, false, false, &names, &values));
  EXPECT_EQ(exit_code(), 0u);
  Args found = read_nul_separated(report);
  EXPECT_NE(std::find(found.begin(), found.end(), "X=2"), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), "A=1"), found.end());
}

TEST_F(PipesTest, DashPrefixedProgramKeepsTheVectorAsStored) {
  ChildRoleEnv role("argv", report);
  // The dash is not part of the file's path. With dash set the program is still found, and the
  // child sees the dash in its first argument.
  ASSERT_TRUE(spawn({"-" + self, "a b"}, nullptr, nullptr, nullptr, false, true));
  EXPECT_EQ(exit_code(), 0u);
  EXPECT_EQ(read_nul_separated(report), (Args{"-" + self, "a b"}));
}

TEST_F(PipesTest, FailedStartLeavesNoDescriptorOpen) {
  // Taken before the call, so that any pipe side left behind by the failed start raises the later
  // count.
  const size_t before = ktxtest::open_descriptor_count();
  UTPipeEnd* in = nullptr;
  UTPipeEnd* out = nullptr;
  UTPipeEnd* err = nullptr;
  process = 5;
  EXPECT_FALSE(spawn({dir.file("missing")}, &in, &out, &err, false));
  EXPECT_EQ(process, 0);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(ktxtest::open_descriptor_count(), before);
}

TEST_F(PipesTest, CommandLineIsSplitWithoutDecoding) {
  ChildRoleEnv role("argv", report);
  // The backslash stays an ordinary character, and the apostrophes group c d into one argument and
  // are then dropped.
  const std::string line = "\"" + self + "\" a\\b 'c d'";
  ASSERT_TRUE(ut_spawn_command_line(line.c_str(), &process, nullptr, nullptr, nullptr, false,
                                    nullptr, false, false));
  EXPECT_EQ(exit_code(), 0u);
  EXPECT_EQ(read_nul_separated(report), (Args{self, "a\\b", "c d"}));
  int32_t none = 9;
  EXPECT_FALSE(ut_spawn_command_line("", &none, nullptr, nullptr, nullptr, false, nullptr, false,
                                     false));
}

TEST(UtPipeEnd, DataThenEndOfFile) {
  plat::Handle write_handle = 0;
  plat::Handle read_handle = 0;
  ut_make_pipe_pair(&write_handle, &read_handle);
  ASSERT_NE(write_handle, plat::invalid_pipe_handle);
  auto writer = std::make_unique<UTPipeEnd>(write_handle, false);
  UTPipeEnd reader(read_handle, false);
  EXPECT_EQ(reader.getFd(), static_cast<int>(read_handle));
  EXPECT_FALSE(reader.hasData());

  int32_t count = 0;
  ASSERT_TRUE(writer->write(&count, "abcdef", 6));
  EXPECT_TRUE(reader.hasData());
  // Room for three characters and the terminator, so the six bytes written take two reads: abc,
  // then def.
  char buffer[4];
  ASSERT_TRUE(reader.read(&count, buffer, sizeof buffer));
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(buffer, "abc");

  writer.reset();
  // The three bytes still buffered outlive the writer and must be delivered before the end of
  // file.
  EXPECT_TRUE(reader.hasData());
  ASSERT_TRUE(reader.read(&count, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "def");
  EXPECT_TRUE(reader.hasData()) << "a gone writer reads as data so the next read finds out";
  EXPECT_FALSE(reader.read(&count, buffer, sizeof buffer));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(reader.isOpen());
}

TEST(UtPipeEnd, BorrowedEndStaysOpen) {
  plat::Handle write_handle = 0;
  plat::Handle read_handle = 0;
  ut_make_pipe_pair(&write_handle, &read_handle);
  // Holds the reading side open to the end of the test, since a write to a pipe without a reader
  // would fail.
  UTPipeEnd owner(read_handle, false);
  { UTPipeEnd(static_cast<int>(write_handle), true); }
  {
    // The temporary above is borrowed from its construction, this one only after setBorrowed().
    // Neither destructor may close the handle, which the writer below shows by still delivering a
    // byte.
    UTPipeEnd borrowed(static_cast<int>(write_handle), false);
    borrowed.setBorrowed();
    EXPECT_EQ(borrowed.getHandle(), write_handle);
  }
  UTPipeEnd writer(write_handle, false);
  int32_t count = 0;
  EXPECT_TRUE(writer.write(&count, "x", 1));
  EXPECT_EQ(count, 1);
  writer.markClosed();
  EXPECT_FALSE(writer.write(&count, "x", 1));
}

}  // namespace
