/*
 * Checks archive detection, ELF detection and counted stream copies on small files. StreamFile
 * turns a byte string into an open stream, and copy_n uses two of them to collect both what a copy
 * wrote and what it left unread. Stream positions are compared as well, because the detection
 * calls look ahead and must put the stream back where it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

// A stream opened for reading and writing on a file holding bytes, closed at the end.
class StreamFile {
 public:
  // Members are initialised in declaration order: the directory, then the path written in it, then
  // the stream. Mode r+b needs the file to exist already, so that order must stay.
  explicit StreamFile(const std::string& bytes)
      : _path(_dir.write("s", bytes)), _stream(fopen(_path.c_str(), "r+b")) {}
  // The body runs before the members are destroyed, so the stream is closed while its directory is
  // still there.
  ~StreamFile() { fclose(_stream); }
  // A copy would close the same FILE twice.
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  FILE* get() const { return _stream; }

 private:
  ktxtest::TempDir _dir;
  std::string _path;
  FILE* _stream;
};

TEST(ArchiveKind, TellsSignaturesApartAndKeepsThePosition) {
  struct Case {
    std::string bytes;
    int kind;
  };
  // Four matching characters are enough for a lookalike, as in "<aia" or "!<arx", while the three
  // of "!<a" count as no archive. "!<arch>" is only a lookalike because its line feed is absent.
  const Case cases[] = {
      {"!<arch>\nmember", GEN_ARCHIVE_AR},
      {"<aiaff>\n", GEN_ARCHIVE_AIAFF},
      {"!<elfa>\nx", GEN_ARCHIVE_ELFA},
      {"!<arch64>\n", GEN_ARCHIVE_AR64},
      {"!<arx", GEN_ARCHIVE_LOOKALIKE},
      {"!<arch>", GEN_ARCHIVE_LOOKALIKE},
      {"<aia", GEN_ARCHIVE_LOOKALIKE},
      {"plain text\n", GEN_ARCHIVE_NONE},
      {"", GEN_ARCHIVE_NONE},
      {"!<a", GEN_ARCHIVE_NONE},
  };
  for (const Case& c : cases) {
    // Three bytes are read first, so the signature starts at offset 3; detection has to work from
    // the current position and return to it.
    StreamFile in("pad" + c.bytes);
    fgetc(in.get());
    fgetc(in.get());
    fgetc(in.get());
    EXPECT_EQ(gen_archive_kind(in.get(), "lib.a"), c.kind) << c.bytes;
    EXPECT_EQ(ftell(in.get()), 3) << c.bytes;
  }
  EXPECT_EQ(gen_archive_kind(nullptr, nullptr), GEN_ARCHIVE_NONE);
}

TEST(ArchiveKind, ReportsArchivesDamagedByLineEndConversion) {
  for (const char* bytes : {"!<arch>\r\n", "!<elfa>\r\nx", "<aiaff>\r\n", "!<arch64>\r\n"}) {
    // A new capture for each signature keeps the expected message count at one.
    ktxtest::MessageCapture capture;
    StreamFile in(bytes);
    EXPECT_EQ(gen_archive_kind(in.get(), nullptr), GEN_ARCHIVE_CRLF_DAMAGED) << bytes;
    EXPECT_EQ(ftell(in.get()), 0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].level, GEN_LEVEL_ERROR);
    // rfind from position 0 is a prefix test: it gives 0 on a match and npos otherwise, leaving
    // the rest of the message open.
    EXPECT_EQ(capture.messages()[0].text.rfind(
                  "archive file '<unknown>' has had carriage-returns (\\r)\n\tinserted before "
                  "new-lines (\\n) and is unusable.\n",
                  0),
              0u);
  }
  ktxtest::MessageCapture capture;
  StreamFile in("!<arch>\r\n");
  gen_archive_kind(in.get(), "lib.a");
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages()[0].text.find("'lib.a'"), std::string::npos);
}

TEST(IsElf, LooksAtTheNextFourBytes) {
  // The literal is split because a hex escape takes in every hex digit that follows, and E is one.
  StreamFile elf(
      "\x7f"
      "ELF\x02");
  EXPECT_EQ(gen_iself(elf.get()), 1);
  EXPECT_EQ(ftell(elf.get()), 0);
  StreamFile shifted(
      "x\x7f"
      "ELF");
  EXPECT_EQ(gen_iself(shifted.get()), 0);
  // Skipping the x puts the signature at the current position, so the same stream now counts as
  // ELF.
  fgetc(shifted.get());
  EXPECT_EQ(gen_iself(shifted.get()), 1);
  StreamFile short_one(
      "\x7f"
      "EL");
  EXPECT_EQ(gen_iself(short_one.get()), 0);
  EXPECT_EQ(gen_iself(nullptr), 0);
}

// What gen_copy_stream_n wrote and what it left unread.
struct CopyResult {
  int result;
  std::string written;
  std::string rest;
};

CopyResult copy_n(const std::string& input, int64_t count) {
  StreamFile in(input);
  StreamFile out("");
  CopyResult r{gen_copy_stream_n(in.get(), out.get(), count), "", ""};
  for (int c; (c = fgetc(in.get())) != EOF;) r.rest += static_cast<char>(c);
  // An update stream needs a repositioning call between writing and reading; this one also goes
  // back to the start.
  rewind(out.get());
  for (int c; (c = fgetc(out.get())) != EOF;) r.written += static_cast<char>(c);
  return r;
}

TEST(CopyStreamN, CopiesCountedPartsWithTheirPadding) {
  std::string big(3000, 'b');
  struct Case {
    std::string input;
    int64_t count;
    int result;
    std::string written;
    std::string rest;
  };
  // An odd count also consumes one padding byte: 3 from "abcdef" writes "abc", skips d and leaves
  // "ef". A negative count copies to the end. Too short an input gives -1, but what was there has
  // been written.
  const Case cases[] = {
      {"abcdef", 3, 0, "abc", "ef"},  {"abcdef", 4, 0, "abcd", "ef"},
      {"abcdef", 0, 0, "", "abcdef"}, {"abc", -1, 0, "abc", ""},
      {"abc", 5, -1, "abc", ""},      {big + "xy", 2999, 0, big.substr(1), "xy"},
      {big, -7, 0, big, ""},          {big, 3001, -1, big, ""},
  };
  for (const Case& c : cases) {
    CopyResult r = copy_n(c.input, c.count);
    EXPECT_EQ(r.result, c.result) << c.count;
    EXPECT_EQ(r.written, c.written) << c.count;
    EXPECT_EQ(r.rest, c.rest) << c.count;
  }
}

TEST(CopyStreamN, ShortWriteIsReported) {
  StreamFile in("abc");
  StreamFile read_only("");
  // A stream opened for reading refuses writes, which gives -2, apart from the -1 for missing
  // input.
  FILE* out = fopen("/dev/null", "rb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(gen_copy_stream_n(in.get(), out, 3), -2);
  fclose(out);
  EXPECT_EQ(gen_copy_stream_n(nullptr, read_only.get(), 3), -1);
}

}  // namespace
