/*
 * Pins down the text form of message bodies from both ends: the bytes the writers produce, how the
 * scanning functions step over a value, and how a reader finds fields, records and arrays again.
 * Tests either write a message and read its finalized packet through Received, or hand a literal
 * text to ZPXReceivedMessage. A reader keeps two positions, the cursor and nextField. Entering a
 * record or array saves a position for the matching leave call, which is needed even when entering
 * failed. Malformed input has to yield defaults without reading past the body.
 */
#include "shared/zpx_transport/zpx_textbody.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "support/capture.h"

namespace {

using ktxtest::MessageCapture;

std::string body_of(ZPXMessage& message) {
  const char* begin = message.getBody();
  return std::string(begin, reinterpret_cast<const char*>(message.buffer()._end) - begin);
}

// Takes over a string returned by a reader: copies it first, then frees it through the hook. Null
// becomes "<null>", which keeps it apart from a string without characters.
std::string taken(char* text) {
  std::string copy = text == nullptr ? "<null>" : text;
  gen_free_hook(text);
  return copy;
}

// The word a reader returns as a pointer and a length.
template <typename Read>
std::string word(Read read) {
  int32_t length = -1;
  const char* p = read(&length);
  return std::string(p, length);
}

// A received copy of a message finalized as the transport would.
struct Received {
  explicit Received(ZPXMessage& message) {
    // The body length is settled by finalize, so it has to run before getPacket.
    message.finalize(2);
    int32_t h;
    int32_t b;
    const uint8_t* packet = message.getPacket(&h, &b);
    received = std::make_unique<ZPXReceivedMessage>(packet, h, b);
  }
  ZPXReceivedMessage* operator->() { return received.get(); }
  std::unique_ptr<ZPXReceivedMessage> received;
};

ZPXMessage new_text_message() { return ZPXMessage(2, 1, ZPX_TYPE_TEXT, 0, 0, 0, 1, 1); }

// A 32-bit number is plain hex, while a 64-bit one is its high word followed by eight digits of
// the low word, so 5 becomes 0 and 00000005, nine digits in all. A quoted raw value gets no
// escapes, unlike a string.
TEST(ZPXTextWriterTest, TokensByteForByte) {
  struct Case {
    std::function<void(ZPXMessage&)> write;
    std::string bytes;
  };
  const Case cases[] = {
      {[](ZPXMessage& m) { m.asciiPutNum("a", 0xffffffffu); }, "a:0xffffffff "},
      {[](ZPXMessage& m) { m.asciiPutNum("a", 0); }, "a:0x0 "},
      {[](ZPXMessage& m) { m.asciiPutLnum("b", 5); }, "b:0x000000005 "},
      {[](ZPXMessage& m) { m.asciiPutLnum("b", 0x100000000ull); }, "b:0x100000000 "},
      {[](ZPXMessage& m) { m.asciiPutLnum("b", 0xfedcba9876543210ull); }, "b:0xfedcba9876543210 "},
      {[](ZPXMessage& m) { m.asciiPutStr("s", "q\"b\\\n"); }, "s:\"q\\\"b\\\\\\n\" "},
      {[](ZPXMessage& m) { m.asciiPutStr("s", ""); }, "s:\"\" "},
      {[](ZPXMessage& m) { m.asciiPutStr("s", nullptr); }, "s:null "},
      {[](ZPXMessage& m) { m.asciiPutWord("w", "abc"); }, "w:abc "},
      {[](ZPXMessage& m) { m.asciiPutWord("w", nullptr); }, "w: "},
      {[](ZPXMessage& m) { m.asciiPutQuotedRaw("r", "%u4% \\"); }, "r:\"%u4% \\\" "},
      {[](ZPXMessage& m) { m.asciiPutQuotedRaw("r", nullptr); }, "r:\"\" "},
      {[](ZPXMessage& m) { m.asciiPutQuotedRaw("r", ""); }, "r:\"\" "},
      {[](ZPXMessage& m) {
         m.asciiBeginStruct("st");
         m.asciiPutNum("x", 1);
         m.asciiEndStruct();
       },
       "st:{ x:0x1  } "},
      {[](ZPXMessage& m) {
         m.asciiBeginArray("ar", 3);
         m.asciiPutBareNum(1);
         m.asciiPutBareLnum(2);
         m.asciiPutBareStr("c");
         m.asciiEndArray();
       },
       "ar:(0x3 )[ 0x1 0x000000002 \"c\"  ] "},
      {[](ZPXMessage& m) { m.asciiBeginArray("ar", -1); }, "ar:[ "},
      {[](ZPXMessage& m) {
         m.asciiBeginBareArray(0);
         m.asciiEndArray();
       },
       "(0x0 )[  ] "},
      {[](ZPXMessage& m) {
         m.asciiBeginBareStruct();
         m.asciiPutBareWord("");
         m.asciiPutBareQuotedRaw("x");
         m.asciiEndStruct();
       },
       "{  \"x\"  } "},
      {[](ZPXMessage& m) { m.asciiPutBareWord("read_mem"); }, "read_mem "},
      {[](ZPXMessage& m) { m.asciiPutBareStr(nullptr); }, "null "},
      {[](ZPXMessage& m) {
         m.asciiAppendText("t");
         m.asciiAppendText(nullptr);
         m.asciiAppendText("");
       },
       "t"},
      {[](ZPXMessage& m) {
         m.asciiAppendBytes("a\0c", 3);
         // This call and the two after it add nothing: bytes that start with a zero, a null
         // pointer and a length of 0. The first call's three bytes remain, inner zero included.
         m.asciiAppendBytes("\0x", 2);
         m.asciiAppendBytes(nullptr, 2);
         m.asciiAppendBytes("z", 0);
       },
       std::string("a\0c", 3)},
  };
  for (const Case& c : cases) {
    ZPXMessage message = new_text_message();
    c.write(message);
    EXPECT_EQ(body_of(message), c.bytes);
  }
}

TEST(ZPXTextWriterTest, FinalizedBodyEndsWithTheZeroWord) {
  ZPXMessage message = new_text_message();
  message.asciiPutBareWord("ping");
  message.finalize(2);
  // Twelve is the five characters of "ping " and seven zero bytes, which cover the padding and the
  // zero word.
  EXPECT_EQ(message.bodyLength, 12);
  EXPECT_EQ(std::memcmp(message.getBody(), "ping \0\0\0\0\0\0\0", 12), 0);
}

TEST(ZPXTextWriterTest, MessageFromACompleteBodyText) {
  // The constructor adds the separating space the text lacks, so nine characters become ten.
  // bodyLength is still 0 because finalize has not run.
  ZPXMessage message("req a:0x1");
  EXPECT_EQ(message.headerLength, 44);
  EXPECT_EQ(message.bodyLength, 0);
  EXPECT_EQ(message.type, 0);
  EXPECT_EQ(body_of(message), "req a:0x1 ");
  // The zero word after the body is stored but not counted.
  EXPECT_EQ(std::memcmp(message.getBody() + 10, "\0\0\0\0\0\0", 6), 0);

  ZPXMessage empty("");
  EXPECT_EQ(body_of(empty), "");
  ZPXMessage none(nullptr);
  EXPECT_EQ(body_of(none), "");
}

// A word stops before a closing bracket, so the record around it can still see its end. A quoted
// text stops at the first unescaped quote. Records and arrays nest, and a bracket of the other
// kind does not close them: in { d:[ } ] } the inner brace belongs to the array. Spaces after the
// value are skipped too, and a cut-off value ends at the terminating zero.
TEST(ZPXTextScanTest, SkippingValues) {
  struct Case {
    const char* text;
    const char* rest;
  };
  const Case cases[] = {
      {"word rest", "rest"},
      {"word} rest", "} rest"},
      {"w] rest", "] rest"},
      {"}x rest", "rest"},
      {"\"a\\\"b\\\\\" rest", "rest"},
      {"\"a\\x\" rest", "rest"},
      {"\"open", ""},
      {"{ a:{ b:0x1 } c:\"}\" d:[ } ] } rest", "rest"},
      {"{ a:0x1", ""},
      {"[ 0x1 [ 0x2 ] \"]\" { x:] } ] rest", "rest"},
      {"(0x2 )[ 0x1 0x2 ] rest", "rest"},
      {"(0x2 )word rest", "rest"},
      {"(unclosed rest", "rest"},
      {"w\xff\x80x rest", "rest"},
      {"\"\xff\\\"\xe0\" rest", "rest"},
      {"\"a\\n\\", ""},
      {"{ \xff:\"}\\\"}\" [ ( ] } rest", "rest"},
      {"{ (0x1 )[ } ] } rest", "rest"},
      {"{ a:\"x\\", ""},
      {"[ w\xff ] rest", "rest"},
      {"[ w (0x1 )[ ] ] x ] rest", "x ] rest"},
      {"[ (0x1 ] rest", "rest"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(zpx_skip_text_value(c.text), c.rest) << c.text;
  }
  // Just the space character is skipped, so the tab stays.
  EXPECT_STREQ(zpx_skip_spaces("  \tx"), "\tx");
  EXPECT_STREQ(zpx_skip_past_colon("name:  value"), "value");
  EXPECT_STREQ(zpx_skip_past_colon("no colon"), "");
}

// A leading zero does not mean octal, so 010 is 10, and hex needs a lower-case x, so 0X10 reads as
// 0 and stops at X. Wider values keep their low 32 bits, and a minus sign wraps, turning -5 into
// 0xfffffffb. The pointer is left on the first character not used.
TEST(ZPXTextScanTest, Numbers) {
  struct Case {
    const char* text;
    uint64_t value;
    const char* rest;
  };
  const Case cases[] = {
      {"  0xffffffff ", 0xffffffffu, " "},
      {"-5 ", 0xfffffffbu, " "},
      {"+7}", 7, "}"},
      {"010", 10, ""},
      {"0xAbC", 0xabc, ""},
      {"0X10", 0, "X10"},
      {"0x", 0, ""},
      {"word", 0, "word"},
      {"0x1ffffffff", 0xffffffffu, ""},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(zpx_parse_text_num(&p), static_cast<uint32_t>(c.value)) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
  const char* p = "0x100000000 ";
  EXPECT_EQ(zpx_parse_text_lnum(&p), 0x100000000ull);
  p = "-1";
  EXPECT_EQ(zpx_parse_text_lnum(&p), ~0ull);
}

// Each lookup finds its field right at nextField and moves it on, until it stands on the final
// zero. The string comes back with its escapes decoded, the raw layout exactly as written.
TEST(ZPXTextReaderTest, RequestReadInWrittenOrder) {
  ZPXMessage message = new_text_message();
  message.asciiPutBareWord("program");
  message.asciiPutNum("count", 0xffffffffu);
  message.asciiPutLnum("address", 0x100000000ull);
  message.asciiPutLnum("one", 1);
  message.asciiPutStr("text", "q\"b\\\n");
  message.asciiPutStr("none", nullptr);
  message.asciiPutStr("empty", "");
  message.asciiPutWord("kind", "flash");
  message.asciiPutQuotedRaw("layout", "%u4% %s%");
  Received r(message);

  EXPECT_EQ(word([&](int32_t* n) { return r->asciiNextWord(n); }), "program");
  const char* start = r->nextField;
  EXPECT_EQ(std::string(start, 6), "count:");
  EXPECT_EQ(r->asciiGetNum("count"), 0xffffffffu);
  EXPECT_GT(r->nextField, start);
  EXPECT_EQ(r->asciiGetLnum("address"), 0x100000000ull);
  EXPECT_EQ(r->asciiGetLnum("one"), 1u);
  EXPECT_EQ(taken(r->asciiGetStr("text")), "q\"b\\\n");
  EXPECT_EQ(taken(r->asciiGetStr("none")), "<null>");
  EXPECT_EQ(taken(r->asciiGetStr("empty")), "");
  EXPECT_EQ(word([&](int32_t* n) { return r->asciiGetWord("kind", n); }), "flash");
  EXPECT_EQ(word([&](int32_t* n) { return r->asciiGetQuotedRaw("layout", n); }), "%u4% %s%");
  EXPECT_EQ(*r->nextField, '\0');
}

// Number and string lookups that scan ahead leave nextField where it was, so earlier fields can
// still be found. Names are matched per level: the a inside b, 9, is seen between enter and leave,
// and the outer a gives 1.
TEST(ZPXTextReaderTest, ReverseOrderFindsEveryFieldAndLeavesNextFieldAtTheFirst) {
  ZPXMessage message = new_text_message();
  message.asciiPutNum("a", 1);
  message.asciiBeginStruct("b");
  message.asciiPutNum("a", 9);
  message.asciiEndStruct();
  message.asciiPutStr("c", "x");
  message.asciiPutNum("d", 4);
  Received r(message);

  const char* first = r->nextField;
  EXPECT_EQ(r->asciiGetNum("d"), 4u);
  EXPECT_EQ(taken(r->asciiGetStr("c")), "x");
  const char* saved;
  ASSERT_NE(r->asciiEnterStruct(&saved, "b"), nullptr);
  EXPECT_EQ(r->asciiGetNum("a"), 9u);
  r->asciiLeaveStruct(saved);
  EXPECT_EQ(r->asciiGetNum("a"), 1u);
  EXPECT_EQ(r->nextField, first);
}

// Lookup runs forward from nextField, so a is out of reach once a and b were read in order. A miss
// gives null, 0 or a word of length 0, depending on the reader, and does not disturb later fields:
// c is still found.
TEST(ZPXTextReaderTest, FieldBeforeNextFieldIsNotFound) {
  ZPXReceivedMessage r("a:0x1 b:0x2 c:\"s\" ");
  EXPECT_EQ(r.asciiGetNum("a"), 1u);
  EXPECT_EQ(r.asciiGetNum("b"), 2u);
  EXPECT_EQ(r.asciiFindField("a"), nullptr);
  EXPECT_EQ(r.asciiGetNum("a"), 0u);
  EXPECT_EQ(taken(r.asciiGetStr("a")), "<null>");
  int32_t length = -1;
  EXPECT_STREQ(r.asciiGetWord("a", &length), "");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(taken(r.asciiGetStr("c")), "s");
}

// asciiFirstWord just looks and leaves the cursor at the start; asciiNextWord consumes the word.
// The lookup of count then has to land on the field with the colon, not on the equal word before
// it.
TEST(ZPXTextReaderTest, FirstWordIsNeverAFieldName) {
  ZPXReceivedMessage r("count count:0x5 ");
  EXPECT_EQ(word([&](int32_t* n) { return r.asciiFirstWord(n); }), "count");
  EXPECT_STREQ(r.getCursor(), "count count:0x5 ");
  EXPECT_EQ(word([&](int32_t* n) { return r.asciiNextWord(n); }), "count");
  EXPECT_EQ(r.asciiGetNum("count"), 5u);
}

// A name must match right up to the colon, so the lookup of a passes over ab. A value that does
// not open with a quote reads as a null string, whether it is the word null or another.
TEST(ZPXTextReaderTest, ValuesThatAreNotStringsAndPrefixNames) {
  ZPXReceivedMessage r("ab:0x1 a:0x7 s:nothing n:null t:\"x\" ");
  EXPECT_EQ(r.asciiGetNum("a"), 7u);
  EXPECT_EQ(taken(r.asciiGetStr("s")), "<null>");
  EXPECT_EQ(taken(r.asciiGetStr("n")), "<null>");
  int32_t length;
  EXPECT_STREQ(r.asciiGetQuotedRaw("s", &length), "");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(taken(r.asciiGetStr("t")), "x");
}

// Unlike the out-of-order number lookups above, finding w beyond a moves nextField past it, so a
// can no longer be reached and reads as 0.
TEST(ZPXTextReaderTest, WordAndQuotedRawMoveBothPositionsAlsoOutOfOrder) {
  ZPXReceivedMessage r("a:0x1 w:abc r:\"q r\" z:0x2 ");
  EXPECT_EQ(word([&](int32_t* n) { return r.asciiGetWord("w", n); }), "abc");
  EXPECT_STREQ(r.nextField, "r:\"q r\" z:0x2 ");
  EXPECT_EQ(r.getCursor(), r.nextField);
  EXPECT_EQ(word([&](int32_t* n) { return r.asciiGetQuotedRaw("r", n); }), "q r");
  EXPECT_STREQ(r.nextField, "z:0x2 ");
  EXPECT_EQ(r.asciiGetNum("a"), 0u);
}

TEST(ZPXTextReaderTest, WalkingFieldsAndValuesAtNextField) {
  ZPXReceivedMessage r("a:0x1 b:{ c:0x2 } [ 0x3 ] } tail:0x9 ");
  const char* name;
  const char* value = r.asciiNextField(&name);
  // The name points into the body and is not terminated there, so the comparison needs a length.
  EXPECT_EQ(std::string(name, 2), "a:");
  EXPECT_EQ(r.asciiParseNum(), 1u);
  value = r.asciiNextField(&name);
  EXPECT_EQ(*value, '{');
  EXPECT_EQ(std::string(name, 1), "b");
  // Steps over the whole record of b, which was not entered, to the unnamed array behind it.
  value = r.asciiNextValue();
  EXPECT_EQ(*value, '[');
  const char* saved;
  EXPECT_EQ(r.asciiEnterBareArray(&saved), 0);
  EXPECT_EQ(r.asciiParseNum(), 3u);
  r.asciiLeaveArray(saved);
  // The closing brace ends the walk: the field and the value call both return null, and tail
  // behind it is not reached.
  EXPECT_EQ(r.asciiNextField(&name), nullptr);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(r.asciiNextValue(), nullptr);
}

TEST(ZPXTextReaderTest, ArraysOfNumbersAndRecords) {
  ZPXMessage message = new_text_message();
  message.asciiBeginArray("nums", 3);
  for (uint32_t v : {7u, 8u, 9u}) message.asciiPutBareNum(v);
  message.asciiEndArray();
  message.asciiBeginArray("recs", 2);
  for (uint32_t v : {1u, 2u}) {
    message.asciiBeginBareStruct();
    message.asciiPutNum("v", v);
    message.asciiPutStr("s", "x}");
    message.asciiEndStruct();
  }
  message.asciiEndArray();
  message.asciiPutNum("after", 5);
  Received r(message);

  const char* saved;
  ASSERT_EQ(r->asciiEnterArray(&saved, "nums"), 3);
  EXPECT_EQ(r->asciiParseNum(), 7u);
  EXPECT_EQ(r->asciiParseNum(), 8u);
  EXPECT_EQ(r->asciiParseNum(), 9u);
  r->asciiLeaveArray(saved);

  ASSERT_EQ(r->asciiEnterArray(&saved, "recs"), 2);
  for (uint32_t v : {1u, 2u}) {
    const char* element;
    ASSERT_NE(r->asciiEnterBareStruct(&element), nullptr);
    EXPECT_EQ(r->asciiGetNum("v"), v);
    // Leaving moves past the record's end, so the next turn starts on the following element. The
    // brace in the unread string "x}" must not be taken for that end.
    r->asciiLeaveStruct(element);
  }
  r->asciiLeaveArray(saved);
  EXPECT_EQ(r->asciiGetNum("after"), 5u);
}

// Leaving has to work from different points within an array. For the first array, read is how many
// numbers are taken; for the second it selects no record entered, one entered but unread, or one
// partly read. Each time the cursor ends on the space behind the closing bracket.
TEST(ZPXTextReaderTest, LeavingAfterPartOfAnArrayStopsRightAfterItsBracket) {
  const char* body = "a:(0x3 )[ 0x1 0x2 0x3  ] r:(0x2 )[ { x:0x1 s:\"]}\"  } { x:0x2  }  ] n:0x4 ";
  for (int read = 0; read < 3; ++read) {
    ZPXReceivedMessage r(body);
    const char* saved;
    ASSERT_EQ(r.asciiEnterArray(&saved, "a"), 3);
    for (int i = 0; i < read; ++i) r.asciiParseNum();
    r.asciiLeaveArray(saved);
    EXPECT_STREQ(r.getCursor(), " r:(0x2 )[ { x:0x1 s:\"]}\"  } { x:0x2  }  ] n:0x4 ");

    ASSERT_EQ(r.asciiEnterArray(&saved, "r"), 2);
    if (read > 0) {
      const char* element;
      r.asciiEnterBareStruct(&element);
      if (read > 1) {
        EXPECT_EQ(r.asciiGetNum("x"), 1u);
      }
      r.asciiLeaveStruct(element);
    }
    r.asciiLeaveArray(saved);
    EXPECT_STREQ(r.getCursor(), " n:0x4 ");
    EXPECT_EQ(r.asciiGetNum("n"), 4u);
  }
}

// A failed enter parks the reader at the end, so code that goes on to read the contents finds
// nothing instead of taking fields from outside. It still fills saved, and the leave call restores
// the position. A word in place of a record or array is treated the same way as a missing field.
TEST(ZPXTextReaderTest, MissingRecordOrArrayParksTheReaderUntilItsLeave) {
  ZPXReceivedMessage r("a:0x1 w:word b:0x2 ");
  const char* saved;
  EXPECT_EQ(r.asciiEnterArray(&saved, "missing"), 0);
  EXPECT_EQ(r.asciiFindField("b"), nullptr);
  EXPECT_EQ(r.asciiParseNum(), 0u);
  r.asciiLeaveArray(saved);
  EXPECT_EQ(r.asciiGetNum("b"), 2u);

  ZPXReceivedMessage s("a:0x1 w:word b:0x2 ");
  EXPECT_EQ(s.asciiEnterStruct(&saved, "w"), nullptr);
  EXPECT_EQ(s.asciiGetNum("a"), 0u);
  s.asciiLeaveStruct(saved);
  EXPECT_EQ(s.asciiGetNum("a"), 1u);
  EXPECT_EQ(s.asciiEnterArray(&saved, "w"), 0);
  s.asciiLeaveArray(saved);
  EXPECT_EQ(s.asciiGetNum("b"), 2u);
}

// Without a count the result is 0 for both arrays, so the warning is what tells apart the one that
// does have elements.
TEST(ZPXTextReaderTest, UncountedArraysWarnOnlyWhenNotEmpty) {
  MessageCapture capture;
  ZPXReceivedMessage r("e:[  ] f:[ 0x1 0x2  ] g:0x3 ");
  const char* saved;
  EXPECT_EQ(r.asciiEnterArray(&saved, "e"), 0);
  r.asciiLeaveArray(saved);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(r.asciiEnterArray(&saved, "f"), 0);
  r.asciiLeaveArray(saved);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].text, "unspecified zpx ascii array size");
  EXPECT_EQ(r.asciiGetNum("g"), 3u);
}

// Here a leading zero does mean octal, unlike in number fields: (010 ) is 8. A count the body is
// too short for becomes 0; 0x40 asks for 64 elements in a body of 23 characters. The array can
// still be left and z found.
TEST(ZPXTextReaderTest, CountsAreReadInBaseZeroAndCountsNoBodyCanHoldAreRefused) {
  struct Case {
    const char* body;
    int32_t count;
  };
  const Case cases[] = {
      {"a:(0x2 )[ 0x1 0x2 ] z:0x9 ", 2},
      {"a:(3)[ 0x1 0x2 0x3 ] z:0x9 ", 3},
      {"a:(010 )[ 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 ] z:0x9 ", 8},
      {"a:(0xffffffff )[ 0x1 ] z:0x9 ", 0},
      {"a:(0x7fffffff )[ 0x1 ] z:0x9 ", 0},
      {"a:(0x40 )[ 0x1 ] z:0x9 ", 0},
  };
  for (const Case& c : cases) {
    ZPXReceivedMessage r(c.body);
    const char* saved;
    EXPECT_EQ(r.asciiEnterArray(&saved, "a"), c.count) << c.body;
    r.asciiLeaveArray(saved);
    EXPECT_EQ(r.asciiGetNum("z"), 9u) << c.body;
  }
  ZPXReceivedMessage no_bracket("a:(0x2 )x ");
  const char* saved;
  // The count is returned although no bracket follows, but the cursor is parked at the end, so
  // there are no elements to read.
  EXPECT_EQ(no_bracket.asciiEnterArray(&saved, "a"), 2);
  EXPECT_EQ(*no_bracket.getCursor(), '\0');
}

// An escape with an unknown letter keeps just the letter, so a\qb gives aqb. A string without its
// closing quote runs to the end of the body. If it is cut off right behind a backslash, it comes
// back undecoded, with its backslashes still in it.
TEST(ZPXTextReaderTest, StringEdgeCases) {
  struct Case {
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {"s:\"a\\\"b\\\\c\\nd\" ", "a\"b\\c\nd"},
      {"s:\"a\\qb\" ", "aqb"},
      {"s:\"open", "open"},
      {"s:\"tail\\", "tail\\"},
      {"s:\"x\\\"y\\", "x\\\"y\\"},
      {"s:0x5 ", "<null>"},
  };
  for (const Case& c : cases) {
    ZPXReceivedMessage r(c.body);
    EXPECT_EQ(taken(r.asciiGetStr("s")), c.text) << c.body;
  }
  ZPXReceivedMessage at_cursor("   null \"x\" ");
  EXPECT_EQ(taken(at_cursor.asciiParseStr()), "<null>");
  EXPECT_EQ(taken(at_cursor.asciiParseStr()), "x");
  int32_t length;
  ZPXReceivedMessage raw(" \"r a\" b");
  EXPECT_EQ(word([&](int32_t* n) { return raw.asciiNextQuotedRaw(n); }), "r a");
  EXPECT_STREQ(raw.getCursor(), "b");
  // The cursor stands on b, which opens no quote, so the length comes back as 0.
  EXPECT_STREQ(raw.asciiNextQuotedRaw(&length), "");
  EXPECT_EQ(length, 0);
}

TEST(ZPXTextReaderTest, EnterBraceAndBareRecords) {
  ZPXReceivedMessage r("  { a:0x1 } ");
  r.asciiEnterBrace();
  EXPECT_EQ(r.asciiGetNum("a"), 1u);
  ZPXReceivedMessage bare("0x5 ");
  const char* saved;
  // The text holds a number, not a record, so the reader is parked and even that number reads as 0
  // until the leave call.
  EXPECT_EQ(bare.asciiEnterBareStruct(&saved), nullptr);
  EXPECT_EQ(bare.asciiParseNum(), 0u);
  bare.asciiLeaveStruct(saved);
  EXPECT_EQ(bare.nextField, saved);
}

// Bodies from a peer: no terminator, cut-off values, names without values. Every reader stops
// at the receiver's own zero word (the sanitizer build checks that nothing reads past it).
TEST(ZPXTextReaderTest, TruncatedBodiesWithoutTerminator) {
  const char* bodies[] = {"a:\"xyz",       "a:",          "a:{ b:0x1",   "a:[ 0x1 0x2",
                          "a:(0x2 )[ 0x1", "a:(0x2",      "x y z",       "a:\"q\\",
                          "a:{ b:",        "{ { [ \" : ", "a:0x12345678"};
  for (const char* text : bodies) {
    std::vector<uint8_t> packet(44, 0);
    // Byte 0 carries the header length and byte 4 the body length, matching the two lengths handed
    // to the reader. The texts are short enough for one byte.
    packet[0] = 44;
    const auto length = static_cast<int32_t>(std::strlen(text));
    packet[4] = static_cast<uint8_t>(length);
    packet.insert(packet.end(), text, text + length);
    ZPXReceivedMessage r(packet.data(), 44, length);
    const char* saved;
    // The results of these calls are ignored, as what matters is that each one stops in time. The
    // leave calls run even where entering failed.
    r.asciiEnterStruct(&saved, "a");
    r.asciiGetNum("b");
    r.asciiLeaveStruct(saved);
    r.asciiEnterArray(&saved, "a");
    r.asciiParseNum();
    r.asciiLeaveArray(saved);
    EXPECT_EQ(r.asciiFindField("zz"), nullptr) << text;
    taken(r.asciiGetStr("a"));
    int32_t n;
    r.asciiGetQuotedRaw("a", &n);
    const char* name;
    // The loop has no other exit, so it also shows that the walk comes to an end on broken text.
    while (r.asciiNextField(&name) != nullptr) {
    }
    const char* end = r.getBody() + length;
    EXPECT_LE(r.getCursor(), end + 1) << text;
    EXPECT_LE(r.nextField, end + 1) << text;
  }
  std::vector<uint8_t> packet(44, 0);
  packet[0] = 44;
  packet[4] = 6;
  for (char c : std::string("a:\"xyz")) packet.push_back(static_cast<uint8_t>(c));
  ZPXReceivedMessage r(packet.data(), 44, 6);
  // The six bytes are a, the colon, the quote and xyz; with no closing quote the string ends where
  // the body does.
  EXPECT_EQ(taken(r.asciiGetStr("a")), "xyz");
}

// Plain text comes without a header, so both lengths stay 0 although the body is filled. The eight
// bytes compared are three characters, one byte of padding and a zero word of four.
TEST(ZPXTextReaderTest, ReaderOverPlainText) {
  ZPXReceivedMessage r("abc");
  EXPECT_EQ(r.headerLength, 0);
  EXPECT_EQ(r.bodyLength, 0);
  EXPECT_EQ(r.nextTagOffset, 0);
  EXPECT_EQ(r.scopeEnd, 0);
  EXPECT_STREQ(r.getBody(), "abc");
  EXPECT_EQ(std::memcmp(r.getBody(), "abc\0\0\0\0\0", 8), 0);
  int32_t length;
  EXPECT_EQ(word([&](int32_t* n) { return r.asciiNextWord(n); }), "abc");
  ZPXReceivedMessage none(nullptr);
  // A null text still yields a body pointer, and the word found there has length 0.
  EXPECT_EQ(none.asciiNextWord(&length), none.getBody());
  EXPECT_EQ(length, 0);
}

}  // namespace
