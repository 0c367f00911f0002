/*
 * Checks the readers that take one line or word at a time from a stream, and those that fetch the
 * first line of a file by path. gen_readline, gen_readline_trimmed and gen_readword work in a
 * buffer and size owned by the caller: both start at null and 0, later calls reuse and grow them,
 * and the caller frees the buffer once at the end. A line must therefore be used or copied before
 * the next call. gen_fgetline and the gen_firstline functions need no such buffer and return their
 * text directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "support/owned_text.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::take;

// The lines gen_readline gives for the bytes, until its first null.
std::vector<std::string> lines_of(const std::string& bytes) {
  ktxtest::TempDir dir;
  FILE* stream = fopen(dir.write("f", bytes).c_str(), "rb");
  std::vector<std::string> lines;
  // Null and 0 make the first call allocate. Each line is copied into the vector before the next
  // call overwrites the buffer.
  char* buffer = nullptr;
  int32_t size = 0;
  while (const char* line = gen_readline(stream, &buffer, &size)) lines.emplace_back(line);
  fclose(stream);
  gen_free_hook(buffer);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(ReadLine, AcceptsEveryLineEnd) {
  EXPECT_EQ(lines_of("a\r\nb\rc\n"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(lines_of("x"), Lines{"x"});
  EXPECT_EQ(lines_of("\n"), Lines{""});
  // A lone CR at the end of the input gives no line, whereas a lone LF gives an empty one.
  EXPECT_EQ(lines_of("\r"), Lines{});
  EXPECT_EQ(lines_of(""), Lines{});
  EXPECT_EQ(lines_of("a\n\nb"), (Lines{"a", "", "b"}));
}

TEST(ReadLine, GrowsItsBufferInSteps) {
  ktxtest::TempDir dir;
  FILE* stream = fopen(dir.write("f", "a\n" + std::string(300, 'z') + "\n\n").c_str(), "rb");
  char* buffer = nullptr;
  int32_t size = 0;
  ASSERT_NE(gen_readline(stream, &buffer, &size), nullptr);
  EXPECT_EQ(size, 248);
  // The 300 characters and their terminator need 301 bytes, more than 248, so one step of 256
  // brings the size to 504. The macro takes buffer by reference and so compares the pointer as it
  // is after the call, even if growing moved it.
  ASSERT_EQ(gen_readline(stream, &buffer, &size), buffer);
  EXPECT_EQ(size, 504);
  EXPECT_EQ(std::string(buffer), std::string(300, 'z'));
  EXPECT_STREQ(gen_readline(stream, &buffer, &size), "");
  EXPECT_EQ(gen_readline(stream, &buffer, &size), nullptr);
  // The buffer does not shrink for shorter lines or at the end of the input, and it still has to
  // be freed after a null result.
  EXPECT_EQ(size, 504);
  fclose(stream);
  gen_free_hook(buffer);

  // An empty first line still hands out a buffer.
  stream = fopen(dir.write("g", "\n").c_str(), "rb");
  buffer = nullptr;
  size = 0;
  EXPECT_STREQ(gen_readline(stream, &buffer, &size), "");
  EXPECT_EQ(size, 248);
  fclose(stream);
  gen_free_hook(buffer);
  EXPECT_EQ(gen_readline(nullptr, &buffer, &size), nullptr);
}

// A stream reading bytes from a file in a temporary directory, closed at the end.
class ByteStream {
 public:
  // The directory is declared before the stream, so it exists when the initialiser writes and
  // opens the file.
  explicit ByteStream(const std::string& bytes)
      : _stream(fopen(_dir.write("s", bytes).c_str(), "rb")) {}
  ~ByteStream() { fclose(_stream); }
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  FILE* get() const { return _stream; }

 private:
  ktxtest::TempDir _dir;
  FILE* _stream;
};

// A reusable line buffer, released at the end.
struct LineBuffer {
  ~LineBuffer() { gen_free_hook(text); }
  char* text = nullptr;
  int32_t size = 0;
};

TEST(ReadLine, PushedBackByteAfterCarriageReturnStartsTheNextLine) {
  // The first CR ends "a". The byte after it is another CR, not an LF, so it is kept and ends an
  // empty line of its own; the final CR and LF count as one line end.
  ByteStream in("a\r\rb\r\n");
  LineBuffer buf;
  EXPECT_STREQ(gen_readline(in.get(), &buf.text, &buf.size), "a");
  EXPECT_STREQ(gen_readline(in.get(), &buf.text, &buf.size), "");
  EXPECT_STREQ(gen_readline(in.get(), &buf.text, &buf.size), "b");
  EXPECT_EQ(gen_readline(in.get(), &buf.text, &buf.size), nullptr);
}

TEST(ReadLineTrimmed, SkipsBlanksCommentsAndEmptyLines) {
  ByteStream in("  # only comment\n\n  key 1  # c\n\tv\t\n");
  LineBuffer buf;
  // The last argument cuts comments and the one before it skips empty lines. With both set, the
  // comment-only line shrinks to nothing and is passed over like the blank one.
  EXPECT_STREQ(gen_readline_trimmed(in.get(), &buf.text, &buf.size, 1, 1), "key 1");
  EXPECT_STREQ(gen_readline_trimmed(in.get(), &buf.text, &buf.size, 1, 1), "v");
  EXPECT_EQ(gen_readline_trimmed(in.get(), &buf.text, &buf.size, 1, 1), nullptr);

  ByteStream plain("  # kept\n\n x # y \n");
  EXPECT_STREQ(gen_readline_trimmed(plain.get(), &buf.text, &buf.size, 0, 0), "# kept");
  EXPECT_STREQ(gen_readline_trimmed(plain.get(), &buf.text, &buf.size, 0, 0), "");
  // With only comment cutting on, "x # y" loses its comment and then the blanks around what is
  // left.
  EXPECT_STREQ(gen_readline_trimmed(plain.get(), &buf.text, &buf.size, 0, 1), "x");
  EXPECT_EQ(gen_readline_trimmed(plain.get(), &buf.text, &buf.size, 0, 0), nullptr);
}

TEST(ReadWord, SplitsAtWhiteSpaceAndGrowsInSteps) {
  ByteStream in("  ab\tcd\n\f\r");
  LineBuffer buf;
  EXPECT_STREQ(gen_readword(in.get(), &buf.text, &buf.size), "ab");
  EXPECT_EQ(buf.size, 250);
  EXPECT_STREQ(gen_readword(in.get(), &buf.text, &buf.size), "cd");
  // Trailing white space alone gives null, not an empty word.
  EXPECT_EQ(gen_readword(in.get(), &buf.text, &buf.size), nullptr);

  // A word of 250 characters needs 251 bytes with its terminator, one more than the first step of
  // 250, so the size must reach 500.
  std::string word(250, 'w');
  ByteStream exact(word);
  LineBuffer fresh;
  ASSERT_NE(gen_readword(exact.get(), &fresh.text, &fresh.size), nullptr);
  EXPECT_EQ(std::string(fresh.text), word);
  EXPECT_EQ(fresh.size, 500);
}

TEST(FgetLine, KeepsTheLineFeedOfLinesOfAnyLength) {
  std::string longline = std::string(5000, 'q') + "\n";
  std::string exact = std::string(2047, 'e');
  ByteStream in(longline + exact + "\nlast");
  EXPECT_EQ(take(gen_fgetline(in.get())), longline);
  EXPECT_EQ(take(gen_fgetline(in.get())), exact + "\n");
  EXPECT_EQ(take(gen_fgetline(in.get())), "last");
  // The end of the stream gives an empty string, which cannot be mistaken for a blank line because
  // that would carry its line feed. Null is the answer to a null stream.
  EXPECT_EQ(take(gen_fgetline(in.get())), "");
  EXPECT_EQ(gen_fgetline(nullptr), nullptr);
}

TEST(FirstLine, OfAFile) {
  ktxtest::TempDir dir;
  EXPECT_EQ(take(gen_firstline(dir.write("f", "first\r\nsecond\n").c_str())), "first");
  // An empty file has no first line and gives null; a file with just a line feed has an empty one.
  EXPECT_EQ(gen_firstline(dir.write("empty", "").c_str()), nullptr);
  EXPECT_EQ(take(gen_firstline(dir.write("blank", "\n").c_str())), "");
  EXPECT_EQ(gen_firstline(dir.file("none").c_str()), nullptr);
  EXPECT_EQ(gen_firstline(nullptr), nullptr);
}

TEST(FirstLine, InADirectoryWithADefault) {
  ktxtest::TempDir dir;
  dir.write("a/b", "ab\n");
  dir.write("a/only", "a only\n");
  dir.write("solo", "solo\n");
  const std::string& d = dir.path();
  EXPECT_EQ(take(gen_firstline_in(d.c_str(), "a", "b", "dflt")), "ab");
  // A null part is left out of the path whichever of the two it is; with both null, the first
  // argument names the file itself.
  EXPECT_EQ(take(gen_firstline_in((d + "/a").c_str(), "only", nullptr, "dflt")), "a only");
  EXPECT_EQ(take(gen_firstline_in((d + "/a").c_str(), nullptr, "only", "dflt")), "a only");
  EXPECT_EQ(take(gen_firstline_in((d + "/solo").c_str(), nullptr, nullptr, "dflt")), "solo");
  // The default stands in for a file that cannot be read; without a default the result is null.
  EXPECT_EQ(take(gen_firstline_in(d.c_str(), "a", "none", "dflt")), "dflt");
  EXPECT_EQ(gen_firstline_in(d.c_str(), "a", "none", nullptr), nullptr);
}

}  // namespace
