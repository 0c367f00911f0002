/*
 * Logs texts through SKELD_LogTextf and its Alt and argument-list forms, then asks a fake host
 * what arrived and how many blocks were taken and given back. A table of lengths covers the step
 * from a text that needs no block to one that does, and the cut when no block can be had or the
 * text is very long. The host object has to exist before the logging call, since results are read
 * from it.
 */
#include <cstdarg>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/skeld_log.h"
#include "support/fake_skeld_host.h"

namespace {

using ktxtest::FakeSkeldHost;
using ktxtest::FakeSkeldHostOptions;

struct FormatCase {
  bool allocator;
  size_t formatted_length;
  size_t written_length;
  int allocations;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.formatted_length << (c.allocator ? " with" : " without") << " allocator";
}

class SkeldFormattedTextTest : public testing::TestWithParam<FormatCase> {};

TEST_P(SkeldFormattedTextTest, LongTextsTakeABlockFromTheHost) {
  const FormatCase& c = GetParam();
  FakeSkeldHostOptions options;
  options.allocator = c.allocator;
  FakeSkeldHost host(options);
  // The format puts an x in front, so a body of 127 characters gives a formatted length of 128,
  // the shortest in the table that takes a block.
  std::string body(c.formatted_length - 1, 'a');
  SKELD_LogTextf("ch", "x%s", body.c_str());
  std::vector<std::string> texts = host.texts("ch");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], ("x" + body).substr(0, c.written_length));
  EXPECT_EQ(host.allocations(), c.allocations);
  EXPECT_EQ(host.releases(), c.allocations);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SkeldFormattedTextTest,
                         testing::Values(FormatCase{true, 127, 127, 0},
                                         FormatCase{true, 128, 128, 1},
                                         FormatCase{true, 200, 200, 1},
                                         FormatCase{false, 200, 127, 0},
                                         FormatCase{true, 20000, 16383, 1}));

TEST(SkeldFormattedText, NullFormatAndPlainStringFormat) {
  FakeSkeldHost host;
  SKELD_LogTextf("ch", nullptr);
  // "%s" alone passes its argument through unformatted, however long.
  std::string long_text(300, '%');
  // The percent signs would not come through intact if the argument were parsed as a format, and
  // no block is taken although 300 exceeds 127.
  SKELD_LogTextf("ch", "%s", long_text.c_str());
  SKELD_LogTextfAlt("ch", "%s", "alt");
  EXPECT_EQ(host.texts("ch"), (std::vector<std::string>{"(null)", long_text, "alt"}));
  EXPECT_EQ(host.allocations(), 0);
  EXPECT_EQ(host.entries().back().type, skeld_type::text_alt);
}

TEST(SkeldFormattedText, UsesTheLibrarysFormatterWithItsSixtyFourBitModifiers) {
  FakeSkeldHost host;
  // 1 shifted by 40 needs more than 32 bits, so a formatter that read a narrower argument would
  // print another number.
  SKELD_LogTextf("LogSpam", "%I64u: %s, logging disabled", static_cast<uint64_t>(1) << 40,
                 "site");
  EXPECT_TRUE(host.has_text("LogSpam", "1099511627776: site, logging disabled"));
}

void log_textv(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SKELD_LogTextvAlt("ch", format, args);
  va_end(args);
}

TEST(SkeldFormattedText, ArgumentListFormFormatsALongTextTwiceFromTheSameList) {
  FakeSkeldHost host;
  std::string body(150, 'b');
  // 150 letters plus the suffix make 152 characters, past the 127 that fit without a block.
  log_textv("%s|%d", body.c_str(), 5);
  EXPECT_EQ(host.texts("ch"), std::vector<std::string>{body + "|5"});
}

}  // namespace
