/*
 * Exercises the formatted output helpers by reading back what they wrote, checking the returned
 * count or text, and confirming that misuse either yields -1 or ends the process.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "shared/genout.h"
#include "support/temp_dir.h"

namespace {

TEST(StreamPrintf, CountsTheCharactersWritten) {
  ktxtest::TempDir dir;
  std::string path = dir.file("out.txt");
  // Opened for writing and reading, so the same stream can be rewound and its content compared.
  FILE* stream = std::fopen(path.c_str(), "w+");
  ASSERT_NE(stream, nullptr);
  // The count is 2 for "n=" plus 11 digits, which makes 13; the closing null is not part of it.
  EXPECT_EQ(gen_fprintf(stream, "%s=%I64u", "n", 12345678901ull), 13);
  std::rewind(stream);
  char buffer[32] = {};
  ASSERT_NE(std::fgets(buffer, sizeof buffer, stream), nullptr);
  EXPECT_STREQ(buffer, "n=12345678901");
  std::fclose(stream);
}

TEST(StreamPrintf, NullStreamOrFormatWritesNothing) {
  EXPECT_EQ(gen_fprintf(nullptr, "x"), -1);
  EXPECT_EQ(gen_fprintf(stdout, nullptr), -1);
}

TEST(Mprintf, FormatsIntoANewText) {
  // The result is a new allocation that the caller releases with std::free, not with the hook used
  // elsewhere.
  char* text = gen_mprintf("%05d|%-3s|", 42, "ab");
  EXPECT_STREQ(text, "00042|ab |");
  std::free(text);
}

struct Str64Case {
  uint64_t value;
  char kind;
  const char* expected;
};

TEST(Str64, HexadecimalAndSignedDecimal) {
  // The same 64 bits read differently by kind: the largest unsigned value is sixteen f digits in
  // hexadecimal but -1 in signed decimal.
  const Str64Case cases[] = {{255, 'x', "ff"},
                             {0, 'x', "0"},
                             {UINT64_MAX, 'x', "ffffffffffffffff"},
                             {UINT64_MAX, 'd', "-1"},
                             {1234567890123ull, 'd', "1234567890123"}};
  for (const auto& c : cases) {
    // The longest signed decimal has 20 characters including the minus sign, so 21 leaves room for
    // the closing null.
    char buffer[21];
    EXPECT_STREQ(gen_str64(buffer, c.value, c.kind), c.expected) << c.value << c.kind;
  }
}

TEST(Str64, MisuseIsFatal) {
  char buffer[21];
  EXPECT_EXIT(gen_str64(nullptr, 1, 'x'), testing::ExitedWithCode(1),
              "fatal: gen_str64\\(\\): Buffer to fill is NULL");
  EXPECT_EXIT(gen_str64(buffer, 1, 'q'), testing::ExitedWithCode(1),
              "fatal: gen_str64\\(\\): Unrecognized format character");
}

}  // namespace
