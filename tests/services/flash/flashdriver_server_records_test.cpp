/*
 * Tests how the flash driver's records and fields turn into message text and back. Most tests
 * encode a value, compare the exact text and decode it again, or decode a hand-written body that
 * is short, malformed or contradictory. Decoding reports by its result whether the data was
 * complete, and the tests also pin down what the output holds when it was not. The last ones cover
 * the trace forms, which differ from the message text.
 */
#include "services/flash/flashdriver_server_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flashdriver_fixture.h"
#include "services/flash/flashdriver_server_fields.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"

namespace {

using fdtest::body_of;
using fdtest::new_body;
using fdtest::reader;

// Widens each element to 32 bits, so one helper serves the three widths and bytes print as numbers
// in a failure. It relies on count, so data must hold that many elements.
template <typename T>
std::vector<uint32_t> elements(const FlashDriverArray<T>& array) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < array.count; ++i) out.push_back(array.data[i]);
  return out;
}

template <typename T>
void fill(FlashDriverArray<T>& array, const std::vector<uint32_t>& values) {
  // Must come before the loop, which writes through data and needs the block to be there.
  array.allocate(static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) array.data[i] = static_cast<T>(values[i]);
}

TEST(FlashDriverEinfoTest, WrittenAsIdAndEscapedTextAndReadBack) {
  FlashDriverEinfo einfo;
  einfo.id = 5;
  einfo.str = gen_strdup("bad \"block\"");
  auto message = new_body();
  FdKind_einfo::encode(message.get(), "einfo", einfo);
  // The inner quotes are escaped on the wire, and decoding takes the escapes away again.
  EXPECT_EQ(body_of(*message), "einfo:{ id:0x5 str:\"bad \\\"block\\\"\"  } ");

  auto in = reader(*message);
  FlashDriverEinfo back;
  EXPECT_TRUE(FdKind_einfo::decode(in.get(), "einfo", &back));
  EXPECT_EQ(back.id, 5);
  EXPECT_STREQ(back.str, "bad \"block\"");
}

TEST(FlashDriverEinfoTest, NullTextTravelsAsNullAndAMissingTextIsIncomplete) {
  FlashDriverEinfo einfo;
  einfo.id = -1;
  auto message = new_body();
  einfo.encode(message.get());
  EXPECT_EQ(body_of(*message), "id:0xffffffff str:null ");
  FlashDriverEinfo back;
  EXPECT_TRUE(back.decode(reader(*message).get()));
  EXPECT_EQ(back.id, -1);
  EXPECT_EQ(back.str, nullptr);

  // A text written as null is complete, but an absent one is not. The id that was present is still
  // stored.
  EXPECT_FALSE(back.decode(reader("id:0x3 ").get()));
  EXPECT_EQ(back.id, 3);
  EXPECT_EQ(back.str, nullptr);
}

TEST(FlashDriverEinfoTest, DecodingReplacesAnEarlierText) {
  FlashDriverEinfo einfo;
  einfo.str = gen_strdup("old");
  ASSERT_TRUE(einfo.decode(reader("id:0x1 str:\"new\" ").get()));
  EXPECT_STREQ(einfo.str, "new");
}

TEST(FlashDriverArrayTest, WrittenAsCountAndCountedArrayAndReadBack) {
  FlashDriverArray8 array;
  fill(array, {1, 2, 0xff});
  auto message = new_body();
  FdKind_array8::encode(message.get(), "buffer", array);
  // The length travels twice, as the record's count field and in the array's own parentheses, so
  // the two can disagree in a message from a peer.
  EXPECT_EQ(body_of(*message), "buffer:{ count:0x3 data:(0x3 )[ 0x1 0x2 0xff  ]  } ");

  FlashDriverArray8 back;
  EXPECT_TRUE(FdKind_array8::decode(reader(*message).get(), "buffer", &back));
  EXPECT_EQ(elements(back), (std::vector<uint32_t>{1, 2, 0xff}));
}

TEST(FlashDriverArrayTest, AnEmptyArrayReadsAsNoElementsAndNoBlock) {
  FlashDriverArray32 empty;
  auto message = new_body();
  empty.encode(message.get());
  EXPECT_EQ(body_of(*message), "count:0x0 data:(0x0 )[  ] ");
  FlashDriverArray32 back;
  // Gives the target an element beforehand, so the test shows that decoding an empty array also
  // drops what was there.
  fill(back, {7});
  EXPECT_TRUE(back.decode(reader(*message).get()));
  EXPECT_EQ(back.count, 0);
  EXPECT_EQ(back.data, nullptr);
}

TEST(FlashDriverArrayTest, ElementsAreCutToTheirWidth) {
  FlashDriverArray16 narrow;
  // 0x12345 does not fit into 16 bits and keeps its low part 0x2345, which still counts as
  // complete.
  EXPECT_TRUE(narrow.decode(reader("count:0x2 data:(0x2 )[ 0x12345 0xffff ] ").get()));
  EXPECT_EQ(elements(narrow), (std::vector<uint32_t>{0x2345, 0xffff}));
  FlashDriverArray32 wide;
  EXPECT_TRUE(wide.decode(reader("count:0x1 data:(0x1 )[ 0xffffffff ] ").get()));
  EXPECT_EQ(elements(wide), (std::vector<uint32_t>{0xffffffff}));
}

// A peer's count field, the array's own count and the elements it holds may disagree; the
// record then keeps only elements that were really there and says it was not complete.
TEST(FlashDriverArrayTest, DisagreeingCountsKeepOnlyTheElementsHeld) {
  struct Case {
    const char* body;
    bool complete;
    std::vector<uint32_t> kept;
  };
  // With a count of 5 and an array of 2 both elements are kept, and with 1 against 3 only the
  // first; either mismatch is incomplete. When the counts agree, a surplus element is ignored and
  // the record is complete. An element that is no number becomes 0 and keeps its place. A claim of
  // 0x7fffffff in both counts keeps nothing, although one element is there.
  const Case cases[] = {
      {"count:0x2 data:(0x2 )[ 0x1 0x2 ] ", true, {1, 2}},
      {"count:0x5 data:(0x2 )[ 0x1 0x2 ] ", false, {1, 2}},
      {"count:0x1 data:(0x3 )[ 0x1 0x2 0x3 ] ", false, {1}},
      {"count:0x3 data:(0x3 )[ 0x9 ] ", false, {9}},
      {"count:0x2 data:(0x2 )[ 0x1 0x2 0x3 ] ", true, {1, 2}},
      {"count:0x2 data:(0x2 )[ 0x1 \"x\" ] ", false, {1, 0}},
      {"count:0x7fffffff data:(0x7fffffff )[ 0x1 ] ", false, {}},
      {"count:0xffffffff data:(0x1 )[ 0x4 ] ", false, {4}},
      {"count:0x1 ", false, {}},
      {"data:(0x1 )[ 0x4 ] ", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FlashDriverArray8 array;
    EXPECT_EQ(array.decode(reader(c.body).get()), c.complete);
    EXPECT_EQ(elements(array), c.kept);
    // An empty result has no block at all, so callers may test data as well as count.
    EXPECT_EQ(array.data == nullptr, c.kept.empty());
  }
}

TEST(FlashDriverArrayTest, ARecordClaimingElementsItDoesNotHoldIsWrittenEmpty) {
  FlashDriverArray8 broken;
  // Claims four elements without a block behind them. Encoding must not follow the count into
  // missing data, so it writes an empty array.
  broken.count = 4;
  auto message = new_body();
  broken.encode(message.get());
  // Makes the record agree with its missing block again before it is destroyed.
  broken.count = 0;
  EXPECT_EQ(body_of(*message), "count:0x0 data:(0x0 )[  ] ");
}

TEST(FlashDriverAddressTest, OneBareNumberHighWordInTheUpperHalf) {
  auto message = new_body();
  FdKind_gadr::encode(message.get(), "address", gadr{0x2000, 0x1});
  // The address is a number without a name inside its own braces: 1 in the high word and 0x2000 in
  // the low word make 0x100002000.
  EXPECT_EQ(body_of(*message), "address:{ 0x100002000  } ");
  gadr back;
  EXPECT_TRUE(FdKind_gadr::decode(reader(*message).get(), "address", &back));
  EXPECT_EQ(back.lo, 0x2000u);
  EXPECT_EQ(back.hi, 0x1u);
}

TEST(FlashDriverAddressTest, AMissingAddressReadsAsZeroNotAsNoAddress) {
  // The bodies lack the field, hold empty braces, or give a number without braces. Each fails and
  // still sets both words to 0.
  for (const char* body : {"other:0x1 ", "address:{ } ", "address:0x5 "}) {
    SCOPED_TRACE(body);
    gadr back = FdKind_gadr::initial();
    EXPECT_FALSE(FdKind_gadr::decode(reader(body).get(), "address", &back));
    EXPECT_EQ(back.lo, 0u);
    EXPECT_EQ(back.hi, 0u);
  }
}

TEST(FlashDriverAddressTest, PrintedInFullAndShort) {
  struct Case {
    gadr address;
    const char* full;
    const char* shortForm;
  };
  // The full form is 16 hexadecimal digits and the short one drops the leading zeros but keeps one
  // digit for address 0. The form that takes the address by value prints the same as the full one.
  for (const Case& c : {Case{{0x2000, 0x1}, "0000000100002000", "100002000"},
                        Case{{0x2000, 0}, "0000000000002000", "2000"},
                        Case{{0, 0}, "0000000000000000", "0"},
                        Case{{0xFFFFFFFF, 0xFFFFFFFF}, "ffffffffffffffff", "ffffffffffffffff"}}) {
    ZPXLog full;
    fdPrintAddress(&c.address, &full);
    EXPECT_STREQ(full.text(), c.full);
    ZPXLog copy;
    fdPrintAddressCopy(c.address, &copy);
    EXPECT_STREQ(copy.text(), c.full);
    ZPXLog brief;
    fdPrintAddressShort(&c.address, &brief);
    EXPECT_STREQ(brief.text(), c.shortForm);
  }
}

TEST(FlashDriverAddressTest, BinaryFormIsTheLowThenTheHighWordAligned) {
  ByteBuffer buffer;
  // One byte puts the buffer out of line, so the first address must be preceded by three zero
  // bytes to start at offset 4. The second starts at 12 and needs none. Each word is stored with
  // its lowest byte first.
  buffer.putU8(0xAA);
  const gadr address{0x89abcdef, 0x1};
  fdEncodeAddressWords(&address, &buffer);
  fdEncodeAddressWordsCopy(gadr{5, 6}, &buffer);
  const std::vector<uint8_t> bytes(buffer._begin, buffer._end);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAA, 0, 0, 0, 0xef, 0xcd, 0xab, 0x89, 1, 0, 0, 0,
                                         5, 0, 0, 0, 6, 0, 0, 0}));
  // The single byte must be read first; decoding then skips the same three padding bytes that
  // encoding put in.
  EXPECT_EQ(buffer.getU8(), 0xAA);
  gadr back{};
  fdDecodeAddressWords(&back, &buffer);
  EXPECT_EQ(back.lo, 0x89abcdefu);
  EXPECT_EQ(back.hi, 0x1u);
  fdDecodeAddressWords(&back, &buffer);
  EXPECT_EQ(back.lo, 5u);
  EXPECT_EQ(back.hi, 6u);
}

TEST(FlashDriverAgentTest, EightFieldsInOrderAndReadBackByName) {
  FlashDriverAgent agent;
  agent.start_addr = gadr{0x40000000, 0};
  agent.finish_addr = gadr{0x40000100, 0};
  agent.agent_size = 0x100;
  agent.safe_begin = gadr{0x40001000, 0};
  agent.safe_length = 0x200;
  agent.wait_cycle_begin_off = 8;
  agent.wait_cycle_size = 12;
  agent.timeout_ms = 5000;
  auto message = new_body();
  agent.encode(message.get());
  // In an address the high word comes first and the low word follows in eight digits, so 0 and
  // 0x40000000 give 0x040000000. The other fields are plain hexadecimal, with 5000 as 0x1388.
  EXPECT_EQ(body_of(*message),
            "start_addr:{ 0x040000000  } finish_addr:{ 0x040000100  } agent_size:0x100 "
            "safe_begin:{ 0x040001000  } safe_length:0x200 wait_cycle_begin_off:0x8 "
            "wait_cycle_size:0xc timeout_ms:0x1388 ");
  FlashDriverAgent back;
  EXPECT_TRUE(back.decode(reader(*message).get()));
  EXPECT_EQ(back.finish_addr.lo, 0x40000100u);
  EXPECT_EQ(back.safe_begin.lo, 0x40001000u);
  EXPECT_EQ(back.safe_length, 0x200);
  EXPECT_EQ(back.timeout_ms, 5000);
  // Only two of the eight fields are present, so the record is incomplete.
  EXPECT_FALSE(back.decode(reader("start_addr:{ 0x1 } agent_size:0x2 ").get()));
}

TEST(FlashDriverFieldTest, MissingAndMalformedFieldsReadEmptyAndSaySo) {
  // The word abc is no number and word has no quotes, so both fail, while null is a valid text.
  // The numbers start at 7 and 9 to show that a failed decode resets them to 0.
  auto in = reader("n:abc s:word z:null ");
  uint32_t number = 7;
  EXPECT_FALSE(FdKind_u32::decode(in.get(), "n", &number));
  EXPECT_EQ(number, 0u);
  char* text = nullptr;
  EXPECT_FALSE(FdKind_text::decode(in.get(), "s", &text));
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(FdKind_text::decode(in.get(), "z", &text));
  EXPECT_EQ(text, nullptr);
  uint64_t wide = 9;
  EXPECT_FALSE(FdKind_u64::decode(in.get(), "absent", &wide));
  EXPECT_EQ(wide, 0u);
}

TEST(FlashDriverFieldTest, FlagsTakeAnyBitAndBoolsTheLowByte) {
  struct Case {
    const char* body;
    bool flag;
    bool boolean;
  };
  // The value 0x100 tells the two kinds apart: some bit is set, so the flag is true, but the low
  // byte is 0, so the boolean is false.
  const Case cases[] = {
      {"f:0x0 ", false, false},
      {"f:0x1 ", true, true},
      {"f:0x100 ", true, false},
      {"f:0x101 ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    bool value = false;
    EXPECT_TRUE(FdKind_flag::decode(reader(c.body).get(), "f", &value));
    EXPECT_EQ(value, c.flag);
    EXPECT_TRUE(FdKind_boolean::decode(reader(c.body).get(), "f", &value));
    EXPECT_EQ(value, c.boolean);
  }
}

TEST(FlashDriverFieldTest, ANestedRecordIsLeftWhereTheNextFieldCanBeRead) {
  // The unknown nested record has braces of its own, and decoding must skip it whole to find the
  // end of einfo. Otherwise tail would be looked for at the wrong depth.
  auto in = reader("einfo:{ id:0x2 str:\"x\" extra:{ a:0x1 } } tail:0x7 ");
  FlashDriverEinfo einfo;
  EXPECT_TRUE(FdKind_einfo::decode(in.get(), "einfo", &einfo));
  EXPECT_EQ(einfo.id, 2);
  uint32_t tail = 0;
  EXPECT_TRUE(FdKind_u32::decode(in.get(), "tail", &tail));
  EXPECT_EQ(tail, 7u);
}

// ---- Trace forms ----

template <typename Record>
std::string printed(const Record& record) {
  ZPXLog log;
  record.print(&log);
  return log.text();
}

TEST(FlashDriverTraceFormTest, RecordsPrintTheirFieldsInHexadecimal) {
  FlashDriverArray8 bytes;
  fill(bytes, {1, 2, 3});
  // Each element is followed by a comma and a space, the last one too. The array's own count is
  // not repeated here as it is in a message.
  EXPECT_EQ(printed(bytes), "{count:0x3 data:0x1, 0x2, 0x3, }");
  EXPECT_EQ(printed(FlashDriverArray32{}), "{count:0x0 data:}");
  FlashDriverArray16 halves;
  fill(halves, {0xffff});
  EXPECT_EQ(printed(halves), "{count:0x1 data:0xffff, }");

  FlashDriverEinfo einfo;
  // A null text prints as an empty string, so the trace does not tell the two apart.
  EXPECT_EQ(printed(einfo), "{id:0x0 str:\"\"}");
  einfo.id = 5;
  einfo.str = gen_strdup("locked");
  EXPECT_EQ(printed(einfo), "{id:0x5 str:\"locked\"}");

  FlashDriverAgent agent;
  // Addresses print as 16 digits without a prefix, unlike the other numbers: the words 1 and
  // 0x2000 give 0000000100002000, and 100 gives 0x64.
  agent.start_addr = gadr{0x2000, 0x1};
  agent.timeout_ms = 100;
  EXPECT_EQ(printed(agent),
            "{start_addr:0000000100002000 finish_addr:0000000000000000 agent_size:0x0 "
            "safe_begin:0000000000000000 safe_length:0x0 wait_cycle_begin_off:0x0 "
            "wait_cycle_size:0x0 timeout_ms:0x64}");
}

}  // namespace
