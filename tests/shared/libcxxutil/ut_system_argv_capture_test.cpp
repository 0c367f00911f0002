/*
 * Runs this test program again as a child process and checks how its output is captured into
 * memory or sent to a file. ChildRoleEnv sets the role the child plays, so it must be in place
 * before the spawn and stay alive until the child has started. The capture functions return the
 * output and the exit status in one call, whereas the spawn functions fill process, which
 * exit_code then reads. Files written by a child are read only after that.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/plat_handles.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/zpx_transport/zpx_sharedstring.h"
#include "support/child_fixture.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::read_file;

using ktxtest::ChildRoleEnv;


class CaptureTest : public ktxtest::ChildProcessTest {
 protected:
  ktxtest::TempDir dir;
  // Members are initialized in the order of declaration, so self has to stand before line, which
  // is built from it. The quotes keep a path with blanks in one argument.
  std::string self = ktxtest::self_executable();
  // Without a report file the "streams" child prints its two words and exits with 97.
  std::string line = "\"" + self + "\"";
};

TEST_F(CaptureTest, RunCaptureCollectsBothStreamsAndTheStatus) {
  ChildRoleEnv role("streams", "");
  char* out = nullptr;
  char* err = nullptr;
  int32_t out_length = -1;
  int32_t err_length = -1;
  int32_t status = -1;
  ASSERT_TRUE(ut_run_capture(line.c_str(), &out, &err, &out_length, &err_length, &status));
  EXPECT_EQ(ktxtest::take(out), "out");
  EXPECT_EQ(ktxtest::take(err), "err");
  EXPECT_EQ(out_length, 3);
  EXPECT_EQ(err_length, 3);
  EXPECT_EQ(status, 97);
}

// This program's list of tests is long enough to take many reads; the same command run into a
// file gives the bytes to expect.
TEST_F(CaptureTest, RunCaptureReadsLongOutputToItsEnd) {
  // A filter inherited from the outer run would shorten the child's list, and a leftover role
  // would make it play that role instead of listing the tests.
  env.unset("GTEST_FILTER");
  env.unset(ktxtest::child_role_variable);
  const std::string command = line + " --gtest_list_tests";
  const std::string file = dir.file("list");
  ASSERT_TRUE(ut_spawn_to_named_file(command.c_str(), &process, nullptr, true, false,
                                     file.c_str(), false, false, nullptr));
  EXPECT_EQ(exit_code(), 0u);
  const std::string expected = read_file(file);
  // Stops the test if the list ever becomes too short to need many reads, as the comparison below
  // would then show little.
  ASSERT_GT(expected.size(), 8192u);

  char* out = nullptr;
  int32_t length = 0;
  int32_t status = -1;
  ASSERT_TRUE(ut_run_capture(command.c_str(), &out, nullptr, &length, nullptr, &status));
  EXPECT_EQ(length, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(ktxtest::take(out), expected);
  EXPECT_EQ(status, 0);
}

TEST_F(CaptureTest, FailedStartLeavesTheOutParameters) {
  // A marker that is never dereferenced; finding it unchanged shows that the failed call did not
  // write the pointer, not even a null.
  char* out = reinterpret_cast<char*>(1);
  int32_t status = 5;
  const std::string missing = dir.file("missing");
  EXPECT_FALSE(ut_run_capture(missing.c_str(), &out, nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(out, reinterpret_cast<char*>(1));
  EXPECT_EQ(status, 5);
  EXPECT_FALSE(ut_run_capture("", nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The error text comes first here, although the child's own order in a shared file is "outerr".
// With neither stream wanted the old "stale" gives way to the null string, and an unwanted error
// stream does not count as error output.
TEST_F(CaptureTest, CombinedTextIsErrorThenOutput) {
  ChildRoleEnv role("streams", "");
  struct Case {
    bool want_out;
    bool want_err;
    const char* text;
    bool had_err;
  };
  const Case cases[] = {{true, true, "errout", true},
                        {true, false, "out", false},
                        {false, true, "err", true},
                        {false, false, nullptr, false}};
  for (const Case& c : cases) {
    SharedString text("stale");
    // Starting from the opposite of the expected value makes a flag that was never written fail
    // the check.
    bool had_err = !c.had_err;
    int32_t status = -1;
    ASSERT_TRUE(ut_run_capture_combined(&text, line.c_str(), c.want_out, c.want_err, &had_err,
                                        &status));
    if (c.text == nullptr) {
      EXPECT_TRUE(text.isNull());
    } else {
      EXPECT_STREQ(text.c_str(), c.text);
    }
    EXPECT_EQ(had_err, c.had_err);
    EXPECT_EQ(status, 97);
  }
}

TEST_F(CaptureTest, ProcessIdAndTermination) {
  ChildRoleEnv role("wait-input", "");
  UTPipeEnd* in = nullptr;
  ASSERT_TRUE(ut_spawn_command_line(line.c_str(), &process, &in, nullptr, nullptr, false, nullptr,
                                    false, false));
  // Owns the test's end of the child's input pipe and keeps it open past the termination below, so
  // the input does not end first.
  std::unique_ptr<UTPipeEnd> in_end(in);
  EXPECT_GT(ut_get_process_id(process), 0);
  EXPECT_EQ(ut_get_process_id(0), 0);
  EXPECT_FALSE(ut_terminate_process(0));
  EXPECT_TRUE(ut_terminate_process(process));
  // A child ended by ut_terminate_process is reported with exit code 0, so this code alone does
  // not tell it from a normal end.
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(CaptureTest, SpawnToNamedFileAppendsBothStreams) {
  ChildRoleEnv role("streams", "");
  const std::string file = dir.write("log", "before:");
  // The text already in the file must survive. Both streams go to the same file, so "out" and
  // "err" follow it in the order the child writes them.
  ASSERT_TRUE(ut_spawn_to_named_file(line.c_str(), &process, nullptr, true, true, file.c_str(),
                                     false, false, nullptr));
  EXPECT_EQ(exit_code(), 97u);
  EXPECT_EQ(read_file(file), "before:outerr");
}

TEST_F(CaptureTest, SpawnToFileRunsInTheDirectoryWithAnInputPipe) {
  const std::string report = dir.file("report");
  ChildRoleEnv role("cwd", report);
  // The blank in the name checks that the directory is passed on whole. The child writes the
  // directory it runs in to the report.
  const std::string work = dir.file("work dir");
  std::filesystem::create_directory(work);
  UTPipeEnd* in = nullptr;
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(ut_spawn_to_file(line.c_str(), &process, &in, true, false, stream, false, true,
                               work.c_str()));
  std::unique_ptr<UTPipeEnd> in_end(in);
  ASSERT_NE(in_end, nullptr);
  EXPECT_EQ(exit_code(), 0u);
  EXPECT_EQ(ktxtest::read_nul_separated(report), std::vector<std::string>{work});
  // The spawn leaves the stream open and in the caller's hands, so the test closes it.
  std::fclose(stream);
}

// A null stream, an empty command line and a file that cannot be opened must each make the call
// return false.
TEST(UtSpawnToFile, NeedsAStreamAndALine) {
  int32_t process = 0;
  EXPECT_FALSE(ut_spawn_to_file("x", &process, nullptr, true, true, nullptr, false, false,
                                nullptr));
  EXPECT_FALSE(ut_spawn_to_file("", &process, nullptr, true, true, stdout, false, false, nullptr));
  EXPECT_FALSE(ut_spawn_to_named_file("x", &process, nullptr, true, true, "/nonexistent/dir/f",
                                      false, false, nullptr));
}

}  // namespace
