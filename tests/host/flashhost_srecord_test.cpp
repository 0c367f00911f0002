/*
 * Checks the conversion between S-record text and images made of address segments, in both
 * directions, and the reading of image files from disk. The parser reports a failure as text with
 * the file name and line, and leaves that text empty on success, so tests check it before using
 * the segments. Parsing and formatting work on strings, while the file tests put real files in a
 * temporary directory. Limits are probed at their edges: the end of the 32-bit address space and
 * the largest image size.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "srecord.h"
#include "support/temp_dir.h"

namespace {

using flashhost::Image;
using flashhost::ImageSegment;
using flashhost::parse_srecords;

TEST(SRecordTest, DataRecordsOfEveryAddressWidthAndOrderMergeIntoSegments) {
  // S1: 16-bit, S2: 24-bit, S3: 32-bit addresses; the first S1 continues the second, and
  // the third repeats two of its bytes.
  const std::string text =
      "S00600004844521B\n"
      "S10500040506EB\r\n"
      "S107000001020304EE\n"
      "S10500020304F1\n"
      "S2060100001122C5\n"
      "S30700800000AABB13\n"
      "S5030005F7\n"
      "S9030000FC\n";
  // The S1 records cover 4-5, 0-3 and 2-3, which merge into one segment of six bytes at 0. The S5
  // record gives 5, the number of S1, S2 and S3 records together; the S0 header is not counted.
  // One line ends in CR LF and must parse like the others.
  flashhost::ImageResult result = parse_srecords(text, "a.s19");
  ASSERT_EQ(result.error, "");
  const std::vector<ImageSegment>& s = result.image.segments;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].address, 0u);
  EXPECT_EQ(s[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s[1].address, 0x10000u);
  EXPECT_EQ(s[1].bytes, (std::vector<std::uint8_t>{0x11, 0x22}));
  EXPECT_EQ(s[2].address, 0x800000u);
  EXPECT_EQ(s[2].bytes, (std::vector<std::uint8_t>{0xAA, 0xBB}));
  // The size adds up the bytes held, 6 + 2 + 2, and leaves out the gaps between segments.
  EXPECT_EQ(result.image.size(), 10u);
}

TEST(SRecordTest, BadInputIsReportedWithTheFileAndLine) {
  const std::string header = "S00600004844521B\n";
  // The checksum is the ones' complement of the low byte of the sum: 07+00+00+01+02+03+04 is 0x11,
  // so EE is right and EF is wrong. Overlapping records are accepted while their bytes agree; a
  // conflict names the later line and the line it differs from. The wrong count records carry
  // correct checksums, so the count itself is what gets refused.
  const std::pair<std::string, const char*> cases[] = {
      {header + "S107000001020304EF\n", "t.s19:2: bad checksum"},
      {header + "S407000001020304EE\n", "t.s19:2: unknown record type S4"},
      {header + "S1070000010203\n", "t.s19:2: record length does not match its count"},
      {header + "S1070000010203G4EE\n", "t.s19:2: malformed hexadecimal digits"},
      {header + "S10200FD\n", "t.s19:2: record too short for its address"},
      {header + ":10000000\n", "t.s19:2: not an S-record"},
      // 0x0002 is 0x03 on line 1 and 0x09 on line 3; line 2 repeats line 1's byte.
      {"S107000001020304EE\nS104000203F6\nS104000209F0\n", "t.s19:3: data for 0x00000002 differs from line 1"},
      // The record at the higher address comes first in the file.
      {"S10500020909E6\n\nS107000001020304EE\n", "t.s19:3: data for 0x00000002 differs from line 1"},
      {"S107000001020304EE\nS5030002FA\n", "t.s19:2: the count record gives 2 data records, the file has 1"},
      {"S107000001020304EE\nS604000000FB\n", "t.s19:2: the count record gives 0 data records, the file has 1"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(parse_srecords(text, "t.s19").error, error) << text;
}

TEST(SRecordTest, WrittenRecordsReadBackToTheSameImage) {
  Image image;
  image.segments.push_back(ImageSegment{0x1000, std::vector<std::uint8_t>(100, 0x5A)});
  // This address needs the 32-bit record form, and the three bytes end at 0xFFFFFFF2, still inside
  // the address space.
  image.segments.push_back(ImageSegment{0xFFFFFFF0, {1, 2, 3}});
  std::string text = flashhost::format_srecords(image, "demo");
  flashhost::ImageResult back = parse_srecords(text, "demo.s19");
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.image.segments.size(), 2u);
  EXPECT_EQ(back.image.segments[0].address, 0x1000u);
  EXPECT_EQ(back.image.segments[0].bytes, image.segments[0].bytes);
  EXPECT_EQ(back.image.segments[1].address, 0xFFFFFFF0u);
}

TEST(SRecordTest, DataPastTheAddressSpaceIsRefused) {
  // Count 07 covers four address bytes, two data bytes and the checksum. The first data byte fits
  // at 0xFFFFFFFF, but the second would lie at 2^32.
  EXPECT_EQ(parse_srecords("S307FFFFFFFF0102F9\n", "x").error, "x:1: data beyond the 32-bit address space");
}

TEST(SRecordTest, FilesAreReadAsRecordsOrAsRawBytesAtAnAddress) {
  ktxtest::TempDir dir;
  const std::string srec = dir.write("a.s19", "S10500040506EB\n");
  EXPECT_EQ(flashhost::read_srecord_file(srec).image.size(), 2u);
  const std::string raw = dir.write("a.bin", "abc");
  flashhost::ImageResult bin = flashhost::read_binary_file(raw, 0x2000);
  ASSERT_EQ(bin.error, "");
  EXPECT_EQ(bin.image.segments.at(0).address, 0x2000u);
  // Three bytes from 0xFFFFFFFE need one address more than the two that are left.
  EXPECT_EQ(flashhost::read_binary_file(raw, 0xFFFFFFFE).error,
            raw + ": extends beyond the 32-bit address space");
  EXPECT_EQ(flashhost::read_srecord_file(dir.file("none")).error,
            dir.file("none") + ": cannot read the file (No such file or directory)");
}

TEST(SRecordTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  ktxtest::TempDir dir;
  // Sparse: its size is refused before a byte is read.
  const std::string huge = dir.write("huge.bin", "");
  // 64 << 20 is 67108864, so the file is one byte over the limit.
  std::filesystem::resize_file(huge, (64u << 20) + 1);
  EXPECT_EQ(flashhost::read_binary_file(huge, 0).error, huge + ": larger than the 67108864 bytes an image can have");
  // /dev/zero never reaches an end, so it has to be refused by its kind and not by reading it.
  for (const std::string& special : {dir.path(), std::string("/dev/zero")}) {
    EXPECT_EQ(flashhost::read_srecord_file(special).error, special + ": not a regular file");
    EXPECT_EQ(flashhost::read_binary_file(special, 0).error, special + ": not a regular file");
  }
}

TEST(SRecordTest, AFileThatBeginsWithNoRecordIsMarked) {
  // The literal is split because E is a hexadecimal digit and would otherwise become part of the
  // \x7f escape.
  EXPECT_TRUE(parse_srecords("\x7f" "ELF\n", "b").not_srecords);
  EXPECT_TRUE(parse_srecords("S1xyz\n", "b").not_srecords);
  // A bad checksum on the first line is an error, but the line still has the form of a record, so
  // the mark stays off. The same holds when the first record is good and the garbage comes later.
  EXPECT_FALSE(parse_srecords("S107000001020304EF\n", "b").not_srecords);
  EXPECT_FALSE(parse_srecords("S10500040506EB\nxyz\n", "b").not_srecords);
}

}  // namespace
