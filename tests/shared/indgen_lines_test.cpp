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
  ASSERT_EQ(gen_readline(stream, &buffer, &size), buffer);
  EXPECT_EQ(size, 504);
  EXPECT_EQ(std::string(buffer), std::string(300, 'z'));
  EXPECT_STREQ(gen_readline(stream, &buffer, &size), "");
  EXPECT_EQ(gen_readline(stream, &buffer, &size), nullptr);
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

TEST(FirstLine, OfAFile) {
  ktxtest::TempDir dir;
  EXPECT_EQ(take(gen_firstline(dir.write("f", "first\r\nsecond\n").c_str())), "first");
  EXPECT_EQ(gen_firstline(dir.write("empty", "").c_str()), nullptr);
  EXPECT_EQ(take(gen_firstline(dir.write("blank", "\n").c_str())), "");
  EXPECT_EQ(gen_firstline(dir.file("none").c_str()), nullptr);
  EXPECT_EQ(gen_firstline(nullptr), nullptr);
}

}  // namespace
