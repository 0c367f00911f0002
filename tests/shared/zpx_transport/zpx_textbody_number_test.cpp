// The number tokens of text bodies against the formatting engine's own "0x%x " and
// "0x%x%08x ", alone and in arrays of every shape, and the reader on the same texts and on
// malformed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shared/gen_printf.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_textbody.h"
#include "support/capture.h"

namespace {

std::string formatted(const char* format, uint32_t a, uint32_t b = 0) {
  char text[64];
  const int n = gen_snprintf(text, sizeof text, format, a, b);
  return std::string(text, static_cast<size_t>(n));
}

std::string num_token(uint32_t value) { return formatted("0x%x ", value); }

std::string lnum_token(uint64_t value) {
  return formatted("0x%x%08x ", static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value));
}

// Edges of every digit count and of every bit, then random values of random widths.
std::vector<uint64_t> sample_values() {
  std::vector<uint64_t> values = {0, ~0ull};
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t power = 1ull << bit;
    values.insert(values.end(), {power, power - 1, power + 1, ~power});
  }
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 4000; ++i) values.push_back(random() >> (random() % 64));
  return values;
}

std::vector<uint32_t> low_words(const std::vector<uint64_t>& values) {
  std::vector<uint32_t> words;
  for (uint64_t value : values) {
    words.push_back(static_cast<uint32_t>(value));
    words.push_back(static_cast<uint32_t>(value >> 32));
  }
  return words;
}

ZPXMessage new_text_message() { return ZPXMessage(2, 1, ZPX_TYPE_TEXT, 0, 0, 0, 1, 1); }

std::string body_of(ZPXMessage& message) {
  const char* begin = message.getBody();
  return std::string(begin, reinterpret_cast<const char*>(message.buffer()._end) - begin);
}

// The writers store whole words past a token; the buffer's aligned writers need every byte
// beyond the write end to stay zero.
bool zero_beyond_write_end(ZPXMessage& message) {
  const ByteBuffer& buffer = message.buffer();
  return std::all_of(buffer._end, buffer._limit, [](uint8_t byte) { return byte == 0; });
}

TEST(ZPXTextNumberTest, TokensEqualTheFormattingEngine) {
  char out[ZPX_TEXT_NUMBER_ROOM];
  for (uint64_t value : sample_values()) {
    const auto low = static_cast<uint32_t>(value);
    std::string expected = num_token(low);
    ASSERT_EQ(std::string(out, zpx_format_text_num(out, low)), expected) << value;
    const char* p = out;
    EXPECT_EQ(zpx_parse_text_num(&p), low) << expected;
    EXPECT_EQ(p, out + expected.size() - 1) << expected;

    expected = lnum_token(value);
    ASSERT_EQ(std::string(out, zpx_format_text_lnum(out, value)), expected) << value;
    p = out;
    EXPECT_EQ(zpx_parse_text_lnum(&p), value) << expected;
    EXPECT_EQ(p, out + expected.size() - 1) << expected;
  }
}

TEST(ZPXTextNumberTest, FieldsAndArraysOfEveryShapeByteForByte) {
  const std::vector<uint64_t> values = sample_values();
  const std::vector<uint32_t> words = low_words(values);
  for (int32_t count : {0, 1, 2, 15, 16, 17, 255, 256, 4097}) {
    ZPXMessage message = new_text_message();
    std::string expected;
    message.asciiPutBareWord("request");
    expected += "request ";
    message.asciiPutNum("n", static_cast<uint32_t>(count));
    expected += "n:" + num_token(static_cast<uint32_t>(count));
    message.asciiPutLnum("address", values[static_cast<size_t>(count)]);
    expected += "address:" + lnum_token(values[static_cast<size_t>(count)]);
    // The record of a host call's array: its count, then the counted array.
    message.asciiBeginStruct("data");
    message.asciiPutNum("count", static_cast<uint32_t>(count));
    message.asciiBeginArray("data", count);
    expected += "data:{ count:" + num_token(static_cast<uint32_t>(count)) + "data:(" +
                num_token(static_cast<uint32_t>(count)) + ")[ ";
    for (int32_t i = 0; i < count; ++i) {
      message.asciiPutBareNum(words[static_cast<size_t>(i)]);
      expected += num_token(words[static_cast<size_t>(i)]);
    }
    message.asciiEndArray();
    message.asciiEndStruct();
    expected += " ]  } ";
    // An uncounted array of 64-bit numbers and one of 8-bit values.
    message.asciiBeginArray("wide", -1);
    expected += "wide:[ ";
    for (int32_t i = 0; i < count; ++i) {
      message.asciiPutBareLnum(values[static_cast<size_t>(i)]);
      expected += lnum_token(values[static_cast<size_t>(i)]);
    }
    message.asciiEndArray();
    expected += " ] ";
    message.asciiBeginArray("bytes", count);
    expected += "bytes:(" + num_token(static_cast<uint32_t>(count)) + ")[ ";
    for (int32_t i = 0; i < count; ++i) {
      message.asciiPutBareNum(words[static_cast<size_t>(i)] & 0xff);
      expected += num_token(words[static_cast<size_t>(i)] & 0xff);
    }
    message.asciiEndArray();
    expected += " ] ";

    ASSERT_EQ(body_of(message), expected) << count;
    EXPECT_TRUE(zero_beyond_write_end(message)) << count;
  }
}

// The texts of the engine's formatting read back as the values, through the readers a
// generated decoder uses.
TEST(ZPXTextNumberTest, ReaderTakesTheEngineTextsBack) {
  const std::vector<uint64_t> values = sample_values();
  const std::vector<uint32_t> words = low_words(values);
  std::string text = "data:{ count:" + num_token(static_cast<uint32_t>(words.size())) + "data:(" +
                     num_token(static_cast<uint32_t>(words.size())) + ")[ ";
  for (uint32_t word : words) text += num_token(word);
  text += " ]  } wide:[ ";
  for (uint64_t value : values) text += lnum_token(value);
  text += " ] after:" + num_token(7);

  ktxtest::MessageCapture capture;
  ZPXReceivedMessage r(text.c_str());
  const char* record;
  ASSERT_NE(r.asciiEnterStruct(&record, "data"), nullptr);
  EXPECT_EQ(r.asciiGetNum("count"), words.size());
  const char* array;
  ASSERT_EQ(r.asciiEnterArray(&array, "data"), static_cast<int32_t>(words.size()));
  for (uint32_t word : words) {
    ASSERT_EQ(r.asciiParseNum(), word);
    ASSERT_EQ(*r.getCursor(), ' ');
  }
  r.asciiLeaveArray(array);
  r.asciiLeaveStruct(record);
  // An uncounted array is entered with count 0 and its elements are read all the same.
  EXPECT_EQ(r.asciiEnterArray(&array, "wide"), 0);
  ASSERT_EQ(capture.messages().size(), 1u);
  for (uint64_t value : values) ASSERT_EQ(r.asciiParseLnum(), value);
  r.asciiLeaveArray(array);
  EXPECT_EQ(r.asciiGetNum("after"), 7u);
}

TEST(ZPXTextNumberTest, MalformedNumbersReadAsBefore) {
  struct Case {
    const char* text;
    uint64_t num;
    uint64_t lnum;
    const char* rest;
  };
  const Case cases[] = {
      {"0x", 0, 0, ""},
      {"0xg1", 0, 0, "g1"},
      {"0x 5", 0, 0, " 5"},
      {"0x-5", 0, 0, "-5"},
      {"-", 0, 0, ""},
      {"- 5", 0, 0, " 5"},
      {"--5", 0, 0, "-5"},
      {"+-5", 0, 0, "-5"},
      {"-0x", 0, 0, ""},
      {"-0x10 ", 0xfffffff0u, 0xfffffffffffffff0ull, " "},
      {"0X1", 0, 0, "X1"},
      {"00x5", 0, 0, "x5"},
      {"\t5", 0, 0, "\t5"},
      {"\xff" "5", 0, 0, "\xff" "5"},
      {"0x5\xe0", 5, 5, "\xe0"},
      {"7\x80", 7, 7, "\x80"},
      {"0x0000000000000000001 ", 1, 1, " "},
      {"0xAbCdEf}", 0xabcdef, 0xabcdef, "}"},
      {"0x123456789", 0x23456789, 0x123456789ull, ""},
      {"4294967296", 0, 4294967296ull, ""},
      {"4294967301]", 5, 4294967301ull, "]"},
      {"0x1ffffffffffffffff", 0xffffffffu, ~0ull, ""},
      {"18446744073709551617", 1, 1, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(zpx_parse_text_num(&p), static_cast<uint32_t>(c.num)) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
    p = c.text;
    EXPECT_EQ(zpx_parse_text_lnum(&p), c.lnum) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

// Values that are no numbers read as 0 and are stepped over as words, so the fields after
// them are still found; a value the parser stops in leaves the next lookup out of order.
TEST(ZPXTextNumberTest, MalformedFieldsAndElementsKeepTheirNeighbours) {
  ZPXReceivedMessage r("a:0xzz b:- c:(0x3 )[ 0x1 q\xff 0x3  ] d:\xe9\xe9 e:0x5 ");
  EXPECT_EQ(r.asciiGetNum("a"), 0u);
  EXPECT_EQ(r.asciiGetNum("b"), 0u);
  const char* saved;
  ASSERT_EQ(r.asciiEnterArray(&saved, "c"), 3);
  EXPECT_EQ(r.asciiParseNum(), 1u);
  EXPECT_EQ(r.asciiParseNum(), 0u);
  EXPECT_EQ(*r.getCursor(), 'q');
  r.asciiLeaveArray(saved);
  EXPECT_EQ(r.asciiGetLnum("d"), 0u);
  EXPECT_EQ(*r.getCursor(), '\xe9');
  const char* before = r.nextField;
  EXPECT_EQ(r.asciiGetNum("e"), 5u);
  EXPECT_EQ(r.nextField, before);
}

}  // namespace
