/*
 * Drives a ByteBuffer through short call sequences and checks offsets, capacity and written bytes
 * after them. The buffer is one block with a read cursor and a write end: puts and appends move
 * the write end, gets and getLine move the cursor, and the seeks set one of them and return its
 * earlier offset. Appending text in chunks also leaves a pending-CR flag behind, so the order of
 * appends, reads and compact matters. The table-driven tests build a new buffer for each case, so
 * no flag leaks from one case to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_bytebuffer.h"
#include "support/owned_text.h"
#include "ut_bytebuffer_bytes.h"

namespace {

using ktxtest::Bytes;
using ktxtest::capacity_of;
using ktxtest::read_offset;
using ktxtest::stream_of;
using ktxtest::write_offset;
using ktxtest::written;
using ktxtest::written_text;

// Turns getLine's result into an optional, so that nullopt means no line. With partial set, an
// unfinished rest of the data counts as a line too.
std::optional<std::string> take_line(ByteBuffer& buffer, bool partial) {
  return ktxtest::take(buffer.getLine(partial));
}

TEST(ByteBufferPositions, SeekRead) {
  ByteBuffer buffer(16);
  buffer.putU32(1);
  EXPECT_EQ(buffer.seekRead(2), 0);
  EXPECT_EQ(read_offset(buffer), 2);
  EXPECT_EQ(buffer.seekRead(17), 2);  // beyond the capacity: the write end
  EXPECT_EQ(read_offset(buffer), 4);
  buffer.seekRead(10);  // between the write end and the capacity: every read is short
  EXPECT_EQ(read_offset(buffer), 10);
  EXPECT_EQ(buffer.getU8(), 0);
  EXPECT_EQ(read_offset(buffer), 4);
  // A negative offset goes to the write end like one beyond the capacity, not to the start.
  buffer.seekRead(-1);
  EXPECT_EQ(read_offset(buffer), 4);
}

TEST(ByteBufferPositions, SeekWrite) {
  ByteBuffer buffer(10);
  buffer.putU32(7);
  EXPECT_EQ(buffer.seekWrite(2), 4);
  EXPECT_EQ(write_offset(buffer), 2);
  EXPECT_EQ(buffer.seekWrite(30), 2);
  // Seeking to 30 in a block of 10 falls 20 short, so the block doubles and adds the shortfall:
  // 40.
  EXPECT_EQ(capacity_of(buffer), 2 * 10 + 20);
  EXPECT_EQ(write_offset(buffer), 30);
}

TEST(ByteBufferPositions, SkipStaysInsideTheData) {
  auto buffer = stream_of(Bytes(8, 1));
  EXPECT_EQ(buffer->skip(5), 0);
  // Going back 9 from offset 5 would give -4, so the cursor stops at 0; the return value is still
  // the old offset.
  EXPECT_EQ(buffer->skip(-9), 5);
  EXPECT_EQ(read_offset(*buffer), 0);
  buffer->skip(100);
  EXPECT_EQ(read_offset(*buffer), 8);
}

TEST(ByteBufferPositions, LimitFromCursorAndReadFromEnd) {
  ByteBuffer buffer(12);
  for (int i = 0; i < 8; ++i) buffer.putU8(static_cast<uint8_t>(i));
  buffer.seekRead(2);
  buffer.limitFromCursor(3);
  EXPECT_EQ(write_offset(buffer), 5);
  // The limit is cut to the capacity of 12, not to the old write end, so it can also raise the
  // write end.
  buffer.limitFromCursor(100);
  EXPECT_EQ(write_offset(buffer), 12);
  buffer.seekWrite(8);
  buffer.setReadFromEnd(3);
  EXPECT_EQ(read_offset(buffer), 5);
  buffer.setReadFromEnd(20);
  EXPECT_EQ(read_offset(buffer), 0);
}

TEST(ByteBufferPositions, CompactMovesUnreadData) {
  ByteBuffer buffer;
  buffer.putText("abcdef");
  buffer.getU8();
  buffer.getU8();
  buffer.compact();
  EXPECT_EQ(written_text(buffer), "cdef");
  EXPECT_EQ(buffer._cursor, buffer._begin);
}

TEST(ByteBufferPositions, CompactClampsCursorPastTheEnd) {
  ByteBuffer buffer(16);
  buffer.putText("abcd");
  // Leaves the cursor 6 bytes past the write end. Compact has to treat that as no unread data, or
  // it would move a negative length.
  buffer.seekRead(10);
  buffer.compact();
  EXPECT_EQ(buffer._cursor, buffer._begin);
  EXPECT_EQ(buffer._end, buffer._begin);
  buffer.putText("xy");
  EXPECT_EQ(written_text(buffer), "xy");
}

struct ChunkCase {
  std::vector<std::string> chunks;
  std::string expected;
  // True when the text ends in a CR that a later chunk starting with LF would still remove.
  bool pending;
};

TEST(ByteBufferText, AppendTextStripCR) {
  const ChunkCase cases[] = {
      {{"a\r", "\nb"}, "a\nb", false},     {{"a\r", "b"}, "a\rb", false},
      {{"\r\r\n"}, "\r\n", false},         {{"a\r\n"}, "a\n", false},
      {{"\r", "\r", "\n"}, "\r\n", false}, {{"x\r"}, "x\r", true},
      {{"a\r\r"}, "a\r\r", true},          {{"\r\n\r\n", "c"}, "\n\nc", false},
      {{"a\r", "", "\n"}, "a\n", false},
  };
  for (const ChunkCase& c : cases) {
    ByteBuffer buffer;
    int result = 0;
    for (const std::string& chunk : c.chunks) {
      // The result is the length of the whole written text, not of this chunk: "a\r" and then
      // "\nb" end with 3. An empty chunk keeps the pending CR alive.
      result = buffer.appendTextStripCR(chunk.data(), static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(written_text(buffer), c.expected) << c.chunks[0];
    EXPECT_EQ(result, static_cast<int>(c.expected.size()));
    EXPECT_EQ(buffer._pending_cr, c.pending) << c.chunks[0];
  }
}

TEST(ByteBufferText, PendingCRAfterCompactingNeverWritesBeforeTheBlock) {
  ByteBuffer buffer;
  buffer.appendTextStripCR("a\r", 2);
  EXPECT_EQ(take_line(buffer, true), "a\r");
  buffer.compact();
  // The CR has been read and compacted away while its flag may still be set. Dropping it now would
  // step back to before _begin, so the LF is simply appended.
  ASSERT_EQ(write_offset(buffer), 0);
  EXPECT_EQ(buffer.appendTextStripCR("\nb", 2), 2);
  EXPECT_EQ(written_text(buffer), "\nb");
  EXPECT_FALSE(buffer._pending_cr);
}

TEST(ByteBufferText, StripCRFromAnOffsetKeepsWhatLiesBefore) {
  ByteBuffer buffer;
  buffer.putText("a\r\nb\r\n");
  // Offset 3 is the 'b', so the CR at 1 stays and the one at 4 goes: 6 bytes become 5.
  EXPECT_EQ(buffer.stripCR(3), 5);
  EXPECT_EQ(written_text(buffer), "a\r\nb\n");
}

struct ExpandCase {
  std::string text;
  int offset;
  std::string expected;
};

TEST(ByteBufferText, ExpandLF) {
  const ExpandCase cases[] = {
      {"a\nb\n", 0, "a\r\nb\r\n"}, {"\r\n", 0, "\r\r\n"},   {"\nx\n", 1, "\nx\r\n"},
      {"abc", 0, "abc"},           {"\n\n", 0, "\r\n\r\n"},
  };
  for (const ExpandCase& c : cases) {
    ByteBuffer buffer(c.text.data(), static_cast<int>(c.text.size()));
    // A CR goes in before an LF even if one is there already, so "\r\n" grows to "\r\r\n"; an LF
    // before the offset is left alone.
    EXPECT_EQ(buffer.expandLF(c.offset), static_cast<int>(c.expected.size()));
    EXPECT_EQ(written_text(buffer), c.expected) << c.text;
  }
}

TEST(ByteBufferText, ExpandLFGrowsAFullBuffer) {
  ByteBuffer buffer("a\nb\n", 4);
  buffer.expandLF(0);
  // Two LFs need 2 more bytes in a full block of 4, which grows to 10 for a text of 6.
  EXPECT_EQ(capacity_of(buffer), 2 * 4 + 2);
}

TEST(ByteBufferText, GetLine) {
  // A line ends at LF or at a zero byte, and getLine keeps the CR. "two" ends at offset 8, so the
  // cursor stands at 9, and a failed call leaves it there.
  auto buffer = stream_of({'o', 'n', 'e', '\r', '\n', 't', 'w', 'o', '\0', 'x', 'y', 'z'});
  EXPECT_EQ(take_line(*buffer, false), "one\r");
  EXPECT_EQ(take_line(*buffer, false), "two");
  EXPECT_EQ(take_line(*buffer, false), std::nullopt);
  EXPECT_EQ(read_offset(*buffer), 9);
  EXPECT_EQ(take_line(*buffer, true), "xyz");
  EXPECT_EQ(buffer->_cursor, buffer->_end);
  EXPECT_EQ(take_line(*buffer, true), std::nullopt);
}

TEST(ByteBufferText, GetLineSeesACompletedLine) {
  ByteBuffer buffer;
  buffer.appendTextStripCR("ab", 2);
  EXPECT_EQ(take_line(buffer, false), std::nullopt);
  buffer.appendTextStripCR("c\r\nd", 4);
  EXPECT_EQ(take_line(buffer, false), "abc");
  EXPECT_EQ(take_line(buffer, true), "d");
}

TEST(ByteBufferText, AppendWithSizeByteComesFirst) {
  ByteBuffer buffer;
  buffer._low_word_first = true;
  // With _low_word_first set, one byte is written ahead of the text, and the CR is still dropped.
  buffer.appendTextStripCR("a\r\n", 3);
  EXPECT_EQ(written(buffer), (Bytes{0x01, 'a', '\n'}));
}

}  // namespace
