/*
 * Checks how a log gathers text into one line and where the finished line goes. Appends fill a
 * buffer that starts at kInitialCapacity and grows only when the log is told it may. logEnd then
 * sends the line to the trace log under the originator's name, which the fake host records, and to
 * the log's own output: a list of lines, standard error or a file. After that the buffer is empty
 * for the next line.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "support/capture.h"
#include "support/fake_skeld_host.h"
#include "support/temp_dir.h"
#include "zpx_endpoint_fixture.h"

namespace {

using zpxtest::Endpoint;
using zpxtest::kServerSide;

using zpxtest::LineLog;

class ZPXLogTest : public ::testing::Test {
 protected:
  void TearDown() override { zpx_reset_conversations_for_testing(); }

  ktxtest::FakeSkeldHost host;
  LineLog log;
};

TEST_F(ZPXLogTest, HexAppendsHaveNoLeadingZeros) {
  // The flag asks for a comma and a space after the number. The pieces are "0x0, " with 5
  // characters, the 64-bit value with 18 and "0xabc" with 5, so 28 in all.
  log.appendHex32(0, true);
  log.appendHex64(0xffffffffffffffffull, false);
  log.appendHex32(0xabc, false);
  EXPECT_STREQ(log.text(), "0x0, 0xffffffffffffffff0xabc");
  EXPECT_EQ(log.length(), 5u + 18u + 5u);
}

TEST_F(ZPXLogTest, FullLogThatCannotGrowIgnoresAppendsAndStillEndsTheLine) {
  // One byte of the capacity is kept for the terminator, so this text fills the log exactly.
  const std::string full(ZPXLog::kInitialCapacity - 1, 'f');
  log.append(full.c_str());
  log.append("more");
  log.appendFormat("%d", 42);
  log.appendBytes("x", 1);
  EXPECT_EQ(log.length(), ZPXLog::kInitialCapacity - 1);
  log.logEnd(nullptr);
  // The newline takes the place of the last character.
  std::string expected = full;
  expected.back() = '\n';
  EXPECT_EQ(log.lines, (std::vector<std::string>{expected}));
  EXPECT_EQ(log.length(), 0u);
}

TEST_F(ZPXLogTest, LongTextIsCutWhenTheLogCannotGrow) {
  const std::string half(0x3000, 'h');
  log.append(half.c_str());
  // Each half has 0x3000 characters. Together they would need 0x6000, so the second is cut where
  // the text reaches 0x3fff.
  log.append(half.c_str());
  EXPECT_EQ(log.length(), ZPXLog::kInitialCapacity - 1);
  log.logEnd(nullptr);
  log.append(half.c_str());
  log.appendFormat("%s", half.c_str());
  EXPECT_EQ(log.length(), ZPXLog::kInitialCapacity - 1);
  EXPECT_EQ(std::string(log.text()), std::string(ZPXLog::kInitialCapacity - 1, 'h'));
}

TEST_F(ZPXLogTest, GrowableLogDoublesAndShrinksBackAfterAVeryLongLine) {
  log.setGrowable(true);
  log.append(std::string(ZPXLog::kInitialCapacity - 1, 'g').c_str());
  EXPECT_EQ(log.capacity(), 0x4000u);
  // The buffer holds 0x3fff characters and the terminator, so a single character more doubles it
  // from 0x4000 to 0x8000.
  log.append("+");
  EXPECT_EQ(log.capacity(), 0x8000u);
  log.logEnd(nullptr);
  EXPECT_EQ(log.capacity(), 0x8000u);
  EXPECT_EQ(log.lines.back().size(), 0x4000u + 1);
  // The terminator makes this one byte more than 0x10000, so the buffer doubles twice, to 0x20000.
  // Ending the line then returns it to the initial size, whereas 0x8000 was kept above.
  log.append(std::string(0x10000, 'g').c_str());
  EXPECT_EQ(log.capacity(), 0x20000u);
  log.logEnd(nullptr);
  EXPECT_EQ(log.capacity(), 0x4000u);
  EXPECT_EQ(log.lines.back(), std::string(0x10000, 'g') + "\n");
}

TEST_F(ZPXLogTest, FormattedTextOfExactlyTheRoomLeftKeepsEveryCharacter) {
  log.setGrowable(true);
  log.append("ab");
  // With "ab" this makes 0x3fff characters, the most that fits without growing.
  const std::string rest(ZPXLog::kInitialCapacity - 3, 'r');
  log.appendFormat("%s", rest.c_str());
  EXPECT_EQ(log.capacity(), 0x4000u);
  EXPECT_EQ(std::string(log.text()), "ab" + rest);
  // One more character than the room: the log grows and formats again.
  log.appendFormat("%s%d", "xy", 7);
  EXPECT_EQ(log.capacity(), 0x8000u);
  EXPECT_EQ(std::string(log.text()), "ab" + rest + "xy7");
}

TEST_F(ZPXLogTest, UnfinishedLineIsReportedTwiceAndDropped) {
  auto* originator = new Endpoint(kServerSide, 2, 1);
  log.logStart(originator);
  log.append("lost");
  // The text still in the buffer is reported under the originator's name and again under
  // ZPXLogError, then thrown away, so the output shows only "kept".
  log.logStart(originator);
  log.append("kept");
  log.logEnd(originator);
  const char* report = "logStart called but still have log data";
  EXPECT_TRUE(host.has_text(originator->getLogName(), report));
  EXPECT_TRUE(host.has_text("ZPXLogError", report));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"kept\n"}));
  log.append("again");
  log.logStart(nullptr);
  EXPECT_TRUE(host.has_text("NULL originator", report));
  originator->release();
}

TEST_F(ZPXLogTest, TheTraceLogGetsTheLineWithoutItsNewlineAndTheSinkWithOne) {
  log.append("RECV: x: ");
  log.append("a:0x1\n");
  log.logEnd(nullptr);
  // The percent sign checks that a finished line is never used as a format string.
  log.append("no newline 100%");
  log.logEnd(nullptr);
  // Ending a line with nothing in it still passes an empty line on, and no newline is added to it.
  log.logEnd(nullptr);
  EXPECT_EQ(host.texts("NULL originator"),
            (std::vector<std::string>{"RECV: x: a:0x1", "no newline 100%", ""}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"RECV: x: a:0x1\n", "no newline 100%\n", ""}));
}

TEST_F(ZPXLogTest, OriginatorNameIsFetchedOncePerChangeOfOriginator) {
  auto* first = new Endpoint(kServerSide, 2, 1);
  auto* second = new Endpoint(kServerSide, 2, 1);
  const std::string unbound = first->getLogName();
  log.append("one");
  log.logEnd(first);
  auto* transport = new ZPXTransport(0x8000);
  first->setTransport(transport, 0, 0, 0);
  EXPECT_STREQ(first->getLogName(), "ZPX__Calc [2,1]");
  // The log looks the name up again only when the originator differs from the one before. The line
  // "two" therefore still goes out under the old name, and "four" gets the new one because "three"
  // came from another endpoint in between.
  log.append("two");
  log.logEnd(first);
  log.append("three");
  log.logEnd(second);
  log.append("four");
  log.logEnd(first);
  EXPECT_EQ(host.texts(unbound), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(host.texts("ZPX__Calc [2,1]"), (std::vector<std::string>{"four"}));
  EXPECT_EQ(host.texts(second->getLogName()), (std::vector<std::string>{"three"}));
  first->release();
  second->release();
  transport->release();
}

TEST_F(ZPXLogTest, StandardErrorLogWritesPercentSignsUnchangedAfterATimePrefix) {
  TimestampedZPXStdErrLog err;
  ktxtest::StderrCapture capture;
  err.logStart(nullptr);
  err.append("100% %s %d");
  err.logEnd(nullptr);
  EXPECT_TRUE(std::regex_match(capture.text(),
                               std::regex(R"(\d\d:\d\d:\d\d\.\d{6}: 100% %s %d\n)")))
      << capture.text();
}

// Swallows whatever is printed through the hook, so text can reach the capture only by being
// written to the stream directly.
int refuse_output(const char*, va_list) { return 0; }

TEST_F(ZPXLogTest, StandardErrorLogWritesToTheStreamWhateverPrintsThroughTheHook) {
  TimestampedZPXStdErrLog err;
  ktxtest::StderrCapture capture;
  const gen_vprintf_fn saved = gen_vprintf_hook;
  gen_vprintf_hook = refuse_output;
  // No logStart here, so the line has no time prefix; it is logStart that writes it.
  err.append("to stderr");
  err.logEnd(nullptr);
  gen_vprintf_hook = saved;
  EXPECT_EQ(capture.text(), "to stderr\n");
}

TEST_F(ZPXLogTest, FileLogsWriteWholeLinesAndOwnTheirFileWhenAsked) {
  ktxtest::TempDir dir;
  const std::string path = dir.file("trace.log");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  {
    TimestampedZPXFileLog stamped(file, true);
    stamped.logStart(nullptr);
    stamped.append("SEND: add: ");
    stamped.logEnd(nullptr);
    // Does not own the file. It is declared after stamped and so destroyed before it, which means
    // that its owner closes the file last.
    ZPXFileLog plain(file, false);
    plain.append("plain");
    plain.logEnd(nullptr);
  }
  // A log without a file accepts lines and drops them, even when told to own the file.
  ZPXFileLog none(nullptr, true);
  none.append("nowhere");
  none.logEnd(nullptr);
  FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  EXPECT_TRUE(std::regex_match(std::string(text, n),
                               std::regex(R"(\d\d:\d\d:\d\d\.\d{6}: SEND: add: \nplain\n)")))
      << text;
}

TEST_F(ZPXLogTest, TimestampsHaveFifteenCharacters) {
  char* stamp = ZPXLog::newTimestamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d:[0-5]\d:[0-6]\d\.\d{6})"))) << stamp;
  gen_free_hook(stamp);
  EXPECT_EQ(std::string(zpx_static_timestamp()).size(), 15u);
  char cut[10];
  // Returns the full length of 15 + 2 characters although the buffer holds just 9 and the
  // terminator, so a caller can detect a cut.
  EXPECT_EQ(zpx_format_timestamp(cut, sizeof cut, ": "), 17);
  EXPECT_EQ(std::string(cut).size(), 9u);
}

}  // namespace
