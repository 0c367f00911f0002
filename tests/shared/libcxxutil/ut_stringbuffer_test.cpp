/*
 * Exercises StringBuffer, a growable character block described by the pointers storage, start, end
 * and limit. Dropping characters from the front only moves start, so texts, lengths and positions
 * count from start while the capacity counts the whole block from storage. Tests change a buffer
 * and hand it to expect_buffer, which checks the pointers, the zeroed tail, the text and the
 * capacity together. Tables of cases hold the boundary arguments: negative, zero and past the end.
 * Capacities are compared as exact numbers, so a change to the growth rule shows up in several
 * tests at once.
 */
#include "shared/libcxxutil/ut_stringbuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/zpx_transport/zpx_sharedstring.h"
#include "support/owned_text.h"

namespace {

// The text with any embedded NULs.
std::string text_of(const StringBuffer& buffer) {
  // The explicit length keeps what follows an embedded NUL; a string built from start alone would
  // end at the first one.
  return std::string(buffer.start, static_cast<size_t>(buffer.length()));
}

// The pointers are ordered and every byte from end up to limit is NUL.
::testing::AssertionResult well_formed(const StringBuffer& buffer) {
  // The last comparison is strict: at least one byte stays between end and limit, so the text is
  // always followed by a NUL and start can be read as a C string.
  if (!(buffer.storage <= buffer.start && buffer.start <= buffer.end &&
        buffer.end < buffer.limit)) {
    return ::testing::AssertionFailure() << "pointers out of order";
  }
  // The scan starts at end itself, so it covers the terminator too. Any method that shortens the
  // text must therefore zero the bytes it gives up, not just move end back.
  for (const char* p = buffer.end; p < buffer.limit; ++p) {
    if (*p != '\0') {
      return ::testing::AssertionFailure()
             << "byte " << (p - buffer.storage) << " of the tail is " << static_cast<int>(*p);
    }
  }
  return ::testing::AssertionSuccess();
}

// The capacity includes the byte for the final NUL and any dropped front, so a buffer built from
// "abc" has 4.
void expect_buffer(const StringBuffer& buffer, const std::string& text, int32_t capacity) {
  EXPECT_TRUE(well_formed(buffer));
  EXPECT_EQ(text_of(buffer), text);
  EXPECT_EQ(buffer.capacity(), capacity);
}

TEST(StringBufferConstruction, CapacitiesAndTexts) {
  expect_buffer(StringBuffer(), "", 8);
  expect_buffer(StringBuffer(0), "", 1);
  // A size below 1 is raised to 1, because even an empty buffer needs its NUL.
  expect_buffer(StringBuffer(-4), "", 1);
  expect_buffer(StringBuffer(20), "", 20);
  expect_buffer(StringBuffer("abc"), "abc", 4);
  // The cast makes the argument a text pointer, so that the text constructor is the one called.
  expect_buffer(StringBuffer(static_cast<const char*>(nullptr)), "", 1);
  expect_buffer(StringBuffer("abcdef", 3), "abc", 4);
  expect_buffer(StringBuffer("ab", 5), "ab", 3);  // stops at the NUL; limit behind it
  expect_buffer(StringBuffer("ab\0cd", 5), "ab", 3);
  expect_buffer(StringBuffer(nullptr, 3), "", 1);
  expect_buffer(StringBuffer("abc", -1), "", 1);
  expect_buffer(StringBuffer(SharedString()), "", 1);
  expect_buffer(StringBuffer(SharedString("xyz")), "xyz", 4);
}

// The source holds 'a', 'b', NUL, 'c', 'd' behind two dropped characters. The copy goes by length,
// not by the first NUL, and leaves the dropped part behind: 5 characters plus the NUL give 6.
TEST(StringBufferConstruction, CopyTakesTheTextFromStartWithItsNuls) {
  StringBuffer source("xxab");
  source.dropFront(2);
  source.appendNul();
  source.appendCString("cd");
  StringBuffer copy(source);
  expect_buffer(copy, std::string("ab\0cd", 5), 6);
}

TEST(StringBufferAssignment, FromBufferAndText) {
  StringBuffer buffer(64);
  StringBuffer other("..hello");
  other.dropFront(2);
  // Assignment sizes the block anew to the text plus its NUL: the 64 bytes shrink to 6 for
  // "hello", and the dropped ".." is not carried over.
  buffer = other;
  expect_buffer(buffer, "hello", 6);
  EXPECT_EQ(buffer.start, buffer.storage);
  buffer = "hi";
  expect_buffer(buffer, "hi", 3);
  buffer = static_cast<const char*>(nullptr);
  expect_buffer(buffer, "", 1);
}

TEST(StringBufferAssignment, SourceInsideTheOwnBlock) {
  StringBuffer buffer("abcdef");
  buffer.dropFront(1);
  const StringBuffer& same = buffer;
  // Assigning a buffer to itself still repacks it: the capacity goes from 7 to 6 because the
  // dropped 'a' is left out.
  buffer = same;
  expect_buffer(buffer, "bcdef", 6);
  // The source pointer lies in the block being replaced, so the text has to be copied before that
  // block is freed.
  buffer = buffer.start + 2;
  expect_buffer(buffer, "def", 4);
}

// Each growth takes twice the old capacity plus the one character asked for: 8, 2*8+1 = 17, 2*17+1
// = 35, 2*35+1 = 71. The first comes with the 8th character, since 8 bytes hold 7 and the NUL.
TEST(StringBufferGrowth, OneCharacterAtATime) {
  StringBuffer buffer;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 40; ++i) {
    buffer.appendChar(static_cast<char>('a' + i % 26));
    if (capacities.empty() || capacities.back() != buffer.capacity()) {
      capacities.push_back(buffer.capacity());
    }
    ASSERT_TRUE(well_formed(buffer)) << "after " << i + 1 << " characters";
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{8, 17, 35, 71}));
  EXPECT_EQ(buffer.length(), 40);
  EXPECT_EQ(std::string(buffer.start, 3), "abc");
}

TEST(StringBufferGrowth, GrowthKeepsConsumedOffsetAndZeroesTheNewPart) {
  StringBuffer buffer("abcdefg");
  buffer.dropFront(3);
  // grow adds its argument to the doubled capacity without looking at the free room, and start
  // must keep its distance of 3 from the new storage.
  buffer.grow(5);
  EXPECT_EQ(buffer.capacity(), 2 * 8 + 5);
  EXPECT_EQ(buffer.start - buffer.storage, 3);
  expect_buffer(buffer, "defg", 21);
}

TEST(StringBufferGrowth, AppendGrowsByTheRequestedCount) {
  StringBuffer buffer;
  buffer.append("abcdefghij", 10);
  expect_buffer(buffer, "abcdefghij", 2 * 8 + 10);
  StringBuffer exact;
  exact.append("abcdefg", 7);  // fills the block up to its last NUL
  expect_buffer(exact, "abcdefg", 8);
}

// reserve compares its argument with the whole capacity, not with the free room. From 8,
// reserve(100) grows by 100+1-8 = 93, giving 2*8+93 = 109, and the second call finds that enough.
// The full buffer of 8 stays as it is for 7, though no room is free, and grows by 1 to 17 for 8.
TEST(StringBufferGrowth, ReserveTestsTheWholeCapacity) {
  StringBuffer buffer;
  buffer.reserve(100);
  EXPECT_EQ(buffer.capacity(), 109);
  buffer.reserve(100);
  EXPECT_EQ(buffer.capacity(), 109);
  StringBuffer full("abcdefg");
  full.reserve(7);
  EXPECT_EQ(full.capacity(), 8);
  full.reserve(8);
  expect_buffer(full, "abcdefg", 17);
}

// Each statement runs in a child process, which must end with exit code 3 and the message on
// stderr. A capacity past INT32_MAX has to be caught, not wrapped to a small or negative size.
TEST(StringBufferGrowthDeathTest, BeyondThirtyTwoBitsIsOutOfMemory) {
  EXPECT_EXIT(
      {
        StringBuffer buffer;
        buffer.reserve(INT32_MAX);
      },
      ::testing::ExitedWithCode(3), "Out of memory \\(0x");
  EXPECT_EXIT(
      {
        StringBuffer buffer;
        buffer.append("x", INT32_MAX);
      },
      ::testing::ExitedWithCode(3), "Out of memory \\(0x");
}

TEST(StringBufferAppend, CharactersAndNuls) {
  StringBuffer buffer;
  buffer.appendChar('a');
  // appendChar ignores a NUL, while appendNul really lengthens the text: 'a', NUL, 'b', 'c' make
  // the length of 4 below.
  buffer.appendChar('\0');
  expect_buffer(buffer, "a", 8);
  buffer.appendNul();
  buffer.appendCString("bc");
  EXPECT_EQ(buffer.length(), 4);
  EXPECT_STREQ(buffer.start, "a");
  EXPECT_STREQ(buffer.start + 2, "bc");
  EXPECT_TRUE(well_formed(buffer));
}

// Null texts and counts below 1 change nothing. The quoting methods add no empty pair of quotes
// for null either, unlike for an empty text.
TEST(StringBufferAppend, IgnoredArguments) {
  StringBuffer buffer("ab");
  buffer.append("cd", 0);
  buffer.append("cd", -3);
  buffer.append(nullptr, 4);
  buffer.appendCString(nullptr);
  buffer.appendQuoted(nullptr);
  buffer.appendQuoted(nullptr, 3);
  buffer.appendQuotedIfNeeded(nullptr);
  buffer.appendQuotedIfNeeded(nullptr, 3);
  expect_buffer(buffer, "ab", 3);
}

// The count is an upper limit: "ab\0cd" with 5 gives "ab", and "efgh" with 2 gives "ef".
TEST(StringBufferAppend, CopiesUpToTheFirstNul) {
  StringBuffer buffer;
  buffer.append("ab\0cd", 5);
  buffer.append("efgh", 2);
  buffer.appendString(SharedString("ij"));
  buffer.appendString(SharedString());
  EXPECT_EQ(text_of(buffer), "abefij");
  EXPECT_TRUE(well_formed(buffer));
}

TEST(StringBufferAppend, SourceInsideTheOwnBlockSurvivesGrowth) {
  StringBuffer buffer("abcdef");
  // Capacity 7 cannot take 6 more characters, so the block is replaced while the source still
  // points into it. The source must stay readable until its characters are copied.
  buffer.append(buffer.start, buffer.length());
  expect_buffer(buffer, "abcdefabcdef", 2 * 7 + 6);
  buffer.appendCString(buffer.start + 9);
  EXPECT_EQ(text_of(buffer), "abcdefabcdefdef");
  StringBuffer quoted("a\"b");
  // Quoting adds 6 characters to a block of 4, so the text being read and escaped is again in the
  // block that growth replaces.
  quoted.appendQuoted(quoted.start);
  EXPECT_EQ(text_of(quoted), "a\"b\"a\\\"b\"");
  EXPECT_TRUE(well_formed(quoted));
}

// One text with the results of the three quoting methods. An n of -1 means up to the NUL; any
// larger n is a limit that the NUL can cut short.
struct QuoteCase {
  const char* text;
  int32_t n;
  bool needs;
  const char* quoted;     // appendQuoted(text, n)
  const char* if_needed;  // appendQuotedIfNeeded(text, n)
};

TEST(StringBufferQuoting, Cases) {
  // A blank, a double quote or a single quote calls for quoting; a tab, a newline, a backslash or
  // an empty text does not. Once quoted, double quotes and backslashes each get a backslash in
  // front, so c:\dir changes under appendQuoted but not under appendQuotedIfNeeded.
  const QuoteCase cases[] = {
      {"plain", -1, false, "\"plain\"", "plain"},
      {"a\tb", -1, false, "\"a\tb\"", "a\tb"},
      {"a b", -1, true, "\"a b\"", "\"a b\""},
      {"say \"hi\"", -1, true, "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"it's", -1, true, "\"it's\"", "\"it's\""},
      {"c:\\dir", -1, false, "\"c:\\\\dir\"", "c:\\dir"},
      {"ab\ncd", -1, false, "\"ab\ncd\"", "ab\ncd"},
      {"", -1, false, "\"\"", ""},
      {"ab cd", 2, false, "\"ab\"", "ab"},
      {"ab cd", 3, true, "\"ab \"", "\"ab \""},
      {"ab cd", 0, false, "\"\"", ""},
      {"ab", 9, false, "\"ab\"", "ab"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' n " + std::to_string(c.n));
    EXPECT_EQ(StringBuffer::needsQuoting(c.text, c.n), c.needs);
    StringBuffer quoted;
    quoted.appendQuoted(c.text, c.n);
    EXPECT_EQ(text_of(quoted), c.quoted);
    EXPECT_TRUE(well_formed(quoted));
    StringBuffer if_needed;
    if_needed.appendQuotedIfNeeded(c.text, c.n);
    EXPECT_EQ(text_of(if_needed), c.if_needed);
    // The overloads without a count must agree with a count of -1, so they are compared just for
    // those cases.
    if (c.n == -1) {
      StringBuffer whole;
      whole.appendQuoted(c.text);
      EXPECT_EQ(text_of(whole), c.quoted);
      StringBuffer whole_if_needed;
      whole_if_needed.appendQuotedIfNeeded(c.text);
      EXPECT_EQ(text_of(whole_if_needed), c.if_needed);
    }
  }
}

TEST(StringBufferQuoting, StopsAtTheFirstNul) {
  // The blank that would call for quotes lies behind the NUL and is not seen.
  EXPECT_FALSE(StringBuffer::needsQuoting("ab\0 c", 5));
  EXPECT_FALSE(StringBuffer::needsQuoting(nullptr, -1));
  StringBuffer buffer;
  buffer.appendQuoted("ab\0\"c", 5);
  EXPECT_EQ(text_of(buffer), "\"ab\"");
}

TEST(StringBufferReading, EndsAndDrops) {
  StringBuffer empty;
  EXPECT_EQ(empty.firstChar(), '\0');
  EXPECT_EQ(empty.lastChar(), '\0');
  // Dropping from an empty buffer must not push start past end or end before start.
  empty.dropFront();
  empty.dropFront(3);
  empty.dropBack();
  expect_buffer(empty, "", 8);

  StringBuffer buffer("abcdef");
  EXPECT_EQ(buffer.firstChar(), 'a');
  EXPECT_EQ(buffer.lastChar(), 'f');
  buffer.dropFront();
  buffer.dropBack();
  EXPECT_EQ(text_of(buffer), "bcde");
  // A negative count is ignored, so that start cannot move back over dropped characters.
  buffer.dropFront(-2);
  buffer.dropFront(2);
  EXPECT_EQ(text_of(buffer), "de");
  // A count above the length of 2 is cut to it, leaving start equal to end.
  buffer.dropFront(10);
  EXPECT_EQ(buffer.length(), 0);
  EXPECT_EQ(buffer.start, buffer.end);
  EXPECT_TRUE(well_formed(buffer));
}

// The newline stops the trim from the left, so "\na b" remains. The capacity of 10, for 9
// characters and the NUL, shows that trimming keeps the block.
TEST(StringBufferReading, TrimsBlanksAndTabsOnly) {
  StringBuffer buffer(" \t\na b \t ");
  buffer.trimLeft();
  buffer.trimRight();
  expect_buffer(buffer, "\na b", 10);
  StringBuffer blanks(" \t ");
  blanks.trimRight();
  blanks.trimLeft();
  expect_buffer(blanks, "", 4);
}

TEST(StringBufferReading, DetachMovesTheTextToTheFront) {
  auto* buffer = new StringBuffer("abcdef");
  buffer->dropFront(3);
  // With true, detach also disposes of the StringBuffer object, so buffer is neither deleted nor
  // used after this line.
  ktxtest::Owned block(buffer->detach(true));
  // All 7 bytes of the block are compared: "def" has moved to the front and its old place is
  // zeroed.
  EXPECT_EQ(std::string(block.get(), 7), std::string("def\0\0\0\0", 7));

  StringBuffer kept("xyz");
  ktxtest::Owned other(kept.detach(false));
  EXPECT_STREQ(other.get(), "xyz");
  // The block now belongs to the caller; a storage left set would let the destructor free it a
  // second time.
  EXPECT_EQ(kept.storage, nullptr);
}

TEST(StringBufferReading, ClearZeroesTheBlock) {
  StringBuffer buffer("abcdef");
  buffer.dropFront(2);
  buffer.clear();
  EXPECT_EQ(buffer.start, buffer.storage);
  expect_buffer(buffer, "", 7);
  buffer.appendCString("q");
  // Reading the whole block from storage shows that nothing of "abcdef" is left behind the new
  // text.
  EXPECT_EQ(std::string(buffer.storage, 7), std::string("q\0\0\0\0\0\0", 7));
}

// Positions count from start. A count of -1 erases to the end and one that is too large is cut,
// but -2, 0 or a position outside the text leaves the text alone.
struct EraseCase {
  int32_t pos;
  int32_t count;
  const char* left;
};

TEST(StringBufferErase, Cases) {
  const EraseCase cases[] = {
      {2, -1, "ab"},     {2, 2, "abef"},   {0, 1, "bcdef"},   {4, 10, "abcd"},  {6, 1, "abcdef"},
      {-1, 1, "abcdef"}, {1, 0, "abcdef"}, {1, -2, "abcdef"}, {5, -1, "abcde"}, {0, 6, ""},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE("erase(" + std::to_string(c.pos) + ", " + std::to_string(c.count) + ")");
    StringBuffer buffer("..abcdef");
    buffer.dropFront(2);
    buffer.erase(c.pos, c.count);
    EXPECT_EQ(text_of(buffer), c.left);
    EXPECT_TRUE(well_formed(buffer));  // the freed characters are zero
  }
}

// A piece gets its length plus one as capacity, so "cdef" has 5. An empty result has the 8 of a
// default buffer instead, and -1 again means to the end while -5 selects nothing.
struct SubstrCase {
  int32_t pos;
  int32_t count;
  const char* piece;
  int32_t capacity;
};

TEST(StringBufferSubstr, Cases) {
  const SubstrCase cases[] = {
      {2, 10, "cdef", 5}, {0, 6, "abcdef", 7}, {7, 1, "", 8},       {6, 1, "", 8},  {-1, 2, "", 8},
      {1, 0, "", 8},      {1, 3, "bcd", 4},    {1, -1, "bcdef", 6}, {1, -5, "", 8}, {5, 1, "f", 2},
  };
  StringBuffer source("..abcdef");
  source.dropFront(2);
  for (const SubstrCase& c : cases) {
    SCOPED_TRACE("substr(" + std::to_string(c.pos) + ", " + std::to_string(c.count) + ")");
    StringBuffer out("old contents");
    source.substr(c.pos, c.count, out);
    expect_buffer(out, c.piece, c.capacity);
  }
  EXPECT_EQ(text_of(source), "abcdef");
}

TEST(StringBufferSubstr, IntoItself) {
  StringBuffer buffer("abcdef");
  // The output is also the source, so the piece must be taken before the old contents are given
  // up.
  buffer.substr(1, 3, buffer);
  expect_buffer(buffer, "bcd", 4);
}

// The count comes before the position here, the reverse of erase and substr.
struct CopyOutCase {
  int32_t count;
  int32_t pos;
  int32_t copied;
  const char* text;
};

TEST(StringBufferCopyOut, Cases) {
  const CopyOutCase cases[] = {
      {-1, 0, 6, "abcdef"}, {3, 1, 3, "bcd"}, {10, 4, 2, "ef"}, {-1, 6, 0, ""},
      {2, 7, 0, ""},        {2, -1, 0, ""},   {0, 2, 0, ""},    {-3, 0, 0, ""},
  };
  StringBuffer source("abcdef");
  for (const CopyOutCase& c : cases) {
    SCOPED_TRACE("copyOut(" + std::to_string(c.count) + ", " + std::to_string(c.pos) + ")");
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(source.copyOut(dest, c.count, c.pos), c.copied);
    EXPECT_EQ(std::string(dest, static_cast<size_t>(c.copied)), c.text);
    // The '#' filling shows an extra byte written; the caller has to add a terminator from the
    // returned count.
    EXPECT_EQ(dest[c.copied], '#');  // no NUL written
  }
}

// The dropped "xx" is out of reach and not counted. A negative start position searches from 0, and
// one equal to the length finds nothing.
TEST(StringBufferFind, CountsFromStart) {
  StringBuffer buffer("xxabcabc");
  buffer.dropFront(2);
  EXPECT_EQ(buffer.find('b', 0), 1);
  EXPECT_EQ(buffer.find('b', 2), 4);
  EXPECT_EQ(buffer.find('b', -3), 1);
  EXPECT_EQ(buffer.find('x', 0), -1);
  EXPECT_EQ(buffer.find('a', 6), -1);
  EXPECT_EQ(buffer.findText("ca"), 2);
  EXPECT_EQ(buffer.findText("abc"), 0);
  EXPECT_EQ(buffer.findText("xx"), -1);
  EXPECT_EQ(buffer.findText(""), 0);
  EXPECT_EQ(buffer.findText(nullptr), -1);
}

// The search has to go by length: strchr or strstr would stop at the NUL at position 2.
TEST(StringBufferFind, SeesPastEmbeddedNuls) {
  StringBuffer buffer("ab");
  buffer.appendNul();
  buffer.appendCString("cd");
  EXPECT_EQ(buffer.find('d', 0), 4);
  EXPECT_EQ(buffer.findText("cd"), 3);
}

}  // namespace
