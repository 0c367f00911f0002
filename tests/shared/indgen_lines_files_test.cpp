/*
 * Checks the functions that count, read, split, append to and copy whole files. Each test gets its
 * own temporary directory from LineFiles, writes its input there and compares text, counts and
 * return codes. Missing files are tried beside the normal cases because the functions fail
 * differently: gen_countlines gives 0, gen_readfile gives -1 and clears its outputs, and gen_slurp
 * ends the process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "support/owned_text.h"
#include "support/program_name.h"
#include "support/temp_dir.h"

namespace {

using ktxtest::take;

// The contents of a file, or "<missing>".
std::string contents(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string text;
  // An int keeps EOF distinct from a byte of 0xFF.
  for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
  fclose(f);
  return text;
}

// The words of an array of count entries, which is released.
std::vector<std::string> take_words(char** array, int64_t count) {
  std::vector<std::string> words;
  if (array == nullptr) return words;
  // Each word is copied, so the result outlives the array released below.
  for (int64_t i = 0; i < count; ++i) words.emplace_back(array[i]);
  // Two null entries must follow the words, so the array needs at least count + 2 slots.
  EXPECT_EQ(array[count], nullptr);
  EXPECT_EQ(array[count + 1], nullptr);
  gen_freewords(array, count);
  return words;
}

using Words = std::vector<std::string>;

class LineFiles : public ::testing::Test {
 protected:
  ktxtest::TempDir dir;
};

TEST_F(LineFiles, CountsLines) {
  struct Case {
    const char* text;
    int64_t lines;
  };
  // A last line without a line feed still counts, so "a\nb" and "a\nb\n" both have 2.
  for (const Case& c :
       {Case{"a\nb", 2}, Case{"a\nb\n", 2}, Case{"", 0}, Case{"\n\n\n", 3}, Case{"x", 1}}) {
    EXPECT_EQ(gen_countlines(dir.write("f", c.text).c_str()), c.lines) << c.text;
  }
  EXPECT_EQ(gen_countlines(dir.write("big", std::string(20000, '\n') + "x").c_str()), 20001);
  EXPECT_EQ(gen_countlines(dir.file("missing").c_str()), 0);
  EXPECT_EQ(gen_countlines(nullptr), 0);
}

TEST_F(LineFiles, ReadsAPrefixOfAFile) {
  std::string path = dir.write("f", "abcdef");
  // gen_readfile_n is given no room for a terminator here; the zeroed buffer supplies it, as
  // buffer[4] is still 0 after 4 bytes.
  char buffer[8] = {};
  EXPECT_EQ(gen_readfile_n(path.c_str(), buffer, 4), 4);
  EXPECT_EQ(std::string(buffer), "abcd");
  // Asking for 8 bytes of a 6-byte file is no error; the result is the number read.
  EXPECT_EQ(gen_readfile_n(path.c_str(), buffer, sizeof(buffer)), 6);
  EXPECT_LT(gen_readfile_n(dir.file("missing").c_str(), buffer, 4), 0);
  EXPECT_LT(gen_readfile_n(dir.path().c_str(), buffer, 4), 0);
}

TEST_F(LineFiles, SlurpsWholeFilesInBothModes) {
  // The explicit length keeps the null byte and what follows it, which a plain C string would
  // lose.
  std::string path = dir.write("f", std::string("a\r\nb\rc\r\r\n\0z\r", 12));
  int64_t length = 0;
  char* text = nullptr;
  ASSERT_EQ(gen_readfile(path.c_str(), &text, &length), 0);
  EXPECT_EQ(length, 12);
  // Compares 13 bytes, the 12 of the file and the added terminator.
  EXPECT_EQ(std::string(text, 13), std::string("a\r\nb\rc\r\r\n\0z\r\0", 13));
  gen_free_hook(text);

  EXPECT_EQ(take(gen_slurp(path.c_str())), "a\r\nb\rc\r\r\n");
  text = gen_slurp_text(path.c_str());
  // Text mode drops a CR only directly before an LF. Two of the 12 bytes go, leaving 10: "\r\r\n"
  // becomes "\r\n", and the lone and final CRs stay.
  EXPECT_EQ(std::string(text, 10), std::string("a\nb\rc\r\n\0z\r", 10));
  EXPECT_EQ(text[10], '\0');
  gen_free_hook(text);

  ASSERT_EQ(gen_readfile(dir.write("empty", "").c_str(), &text, nullptr), 0);
  EXPECT_STREQ(text, "");
  gen_free_hook(text);
  // Non-null text and a non-zero length make it visible that a failed read overwrites both.
  char sentinel = 'x';
  text = &sentinel;
  length = 5;
  EXPECT_EQ(gen_readfile(dir.file("missing").c_str(), &text, &length), -1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
}

// An empty file is reported as one that cannot be opened, although gen_readfile accepts it and
// gives an empty string.
TEST_F(LineFiles, SlurpOfAnEmptyOrMissingFileIsFatal) {
  std::string empty = dir.write("empty", "");
  std::string missing = dir.file("missing");
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_slurp(empty.c_str());
      },
      ::testing::ExitedWithCode(1), "svc: fatal: Cannot open file '.*/empty'\n");
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        gen_slurp_text(missing.c_str());
      },
      ::testing::ExitedWithCode(1), "Cannot open file '.*/missing'\n");
}

TEST_F(LineFiles, SplitsTextAndFilesIntoWords) {
  int64_t count = -1;
  // The expected count is passed as a literal because the order in which arguments are evaluated
  // is unspecified: count could be read before gen_splitwords sets it.
  EXPECT_EQ(take_words(gen_splitwords("  a  bc ", &count), 2), (Words{"a", "bc"}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(take_words(gen_splitwords("x\v\ty\r\nz", &count), 3), (Words{"x", "y", "z"}));
  EXPECT_EQ(gen_splitwords(" \t\n", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_splitwords(nullptr, nullptr), nullptr);

  std::string path = dir.write("words", "one two\nthree\n");
  EXPECT_EQ(take_words(gen_splitfile(path.c_str(), &count), 3), (Words{"one", "two", "three"}));
  EXPECT_EQ(count, 3);
  // Starts from a non-zero value so that the reset to 0 shows.
  count = 7;
  EXPECT_EQ(gen_splitfile(dir.file("missing").c_str(), &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_splitfile(nullptr, nullptr), nullptr);
  // A null array must be accepted whatever the count says.
  gen_freewords(nullptr, 3);
}

TEST_F(LineFiles, AppendsFormattedText) {
  std::string path = dir.file("log");
  EXPECT_EQ(gen_appendf(path.c_str(), "%s=%d\n", "a", 1), 0);
  // Width 5 with zero padding turns 2.5 into 002.5; the text lands behind the first call's line.
  EXPECT_EQ(gen_appendf(path.c_str(), "%05.1f|%s", 2.5, "b"), 0);
  EXPECT_EQ(contents(path), "a=1\n002.5|b");
  EXPECT_EQ(gen_appendf(dir.file("no/such/dir").c_str(), "x"), -1);
  EXPECT_EQ(gen_appendf(nullptr, "x"), -1);
}

TEST_F(LineFiles, AppendToAFullDeviceFails) {
  FILE* full = fopen("/dev/full", "a");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  fclose(full);
  // Opening this device works and writing fails. A few buffered bytes may not fail until they are
  // flushed, so the result has to cover that step too.
  EXPECT_EQ(gen_appendf("/dev/full", "%s", "lost"), -1);
}

TEST_F(LineFiles, CopiesFilesToStreams) {
  // Long enough that a CR ends the first block of the copy and its LF starts the next.
  std::string text = std::string(8191, 'x') + "\r\n" + "a\r\rb\r";
  std::string path = dir.write("f", text);
  std::string out_path = dir.file("out");
  FILE* out = fopen(out_path.c_str(), "wb");
  ASSERT_EQ(gen_copyfile_to_stream(path.c_str(), out), 0);
  // Writes to the same stream, so the file holds the exact copy followed by the text copy, in
  // which only the CR before the LF is gone.
  ASSERT_EQ(gen_copyfile_to_stream_text(path.c_str(), out), 0);
  fclose(out);
  EXPECT_EQ(contents(out_path), text + std::string(8191, 'x') + "\na\r\rb\r");

  // Reopening with wb empties the file, so the empty contents below show that the failed calls
  // wrote nothing.
  out = fopen(out_path.c_str(), "wb");
  EXPECT_EQ(gen_copyfile_to_stream(dir.file("missing").c_str(), out), -1);
  EXPECT_EQ(gen_copyfile_to_stream(path.c_str(), nullptr), -1);
  fclose(out);
  EXPECT_EQ(contents(out_path), "");
}

TEST_F(LineFiles, CopyToAStreamThatCannotBeWrittenFails) {
  std::string path = dir.write("f", std::string(100, 'x'));
  FILE* in_only = fopen(path.c_str(), "rb");
  EXPECT_EQ(gen_copyfile_to_stream(path.c_str(), in_only), -1);
  fclose(in_only);
}

}  // namespace
