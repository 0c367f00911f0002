/*
 * Checks the flash driver's two message tables, kFlashDriverRequests and
 * kFlashDriverHostFunctions, and the frames that carry their fields. The first two tests compare
 * formats, names, ids and flags with literals, so a changed field or a moved row fails. A
 * parameterized test then takes its cases from the FD_REQUESTS and FD_HOST_FUNCTIONS lists,
 * encodes a filled frame into a message body and decodes it into a fresh frame, once per
 * direction. The last test checks what clearing the outputs does to the caller's variables that a
 * frame points to.
 */
#include "services/flash/flashdriver_server_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "flashdriver_fixture.h"
#include "support/flashdriver_samples.h"
#include "services/flash/flashdriver_server_frames.h"
#include "shared/indgen.h"

namespace {

using fdtest::new_body;
using fdtest::reader;

// The request table as the interface publishes it to a peer, byte for byte.
TEST(FlashDriverTableTest, RequestsCarryTheirPublishedFieldSpecifications) {
  // Fields before the bar are inputs, those after it outputs; a request without inputs starts with
  // the bar, as get_detect_rank does. Some requests share a format, such as reset and
  // start_block_erase, so only the position in the list tells them apart.
  const char* const expected[] = {
      "bi:%lnum% | async:%num% ",
      "bi:%lnum% block:%num% page_bytes:%num% | map:{count:%num% data:*(count)[%num%] } "
      "map_bytes:%num% einfo_set:%num% einfo:{id:%num% str:%str% } ",
      "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } crc:%lnum% ",
      "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } done:%num% ",
      "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } erased:%num% ",
      "bi:%lnum% block:%num% buf_start_addr:{} buf_end_addr:{} flash_start_addr:{} "
      "einfo_set:%num% | einfo:{id:%num% str:%str% } ",
      "base:{} bi:%lnum% | detected:%num% algorithms_selected:%num% geometry_selected:%num% "
      "option:%str% ",
      "bi:%lnum% arch_info:{count:%num% data:*(count)[%num%] } | valid:%num% err_msg:%str% ",
      "bi:%lnum% | str:%str% size:%num% einfo_set:%num% einfo:{id:%num% str:%str% } ",
      "ti:%lnum% bank:%num% | device_detected:%num% algorithms_in:%num% geometry_in:%num% "
      "algorithms_selected:%num% geometry_selected:%num% userdir:%str% sitedir:%str% "
      "sitedefaultdir:%str% ",
      "bi:%lnum% | size:%num% ",
      "| rank:%num% ",
      "bi:%lnum% | ftype:%num% ",
      "bi:%lnum% block:%num% buffer:{count:%num% data:*(count)[%num%] } start_addr:{} "
      "einfo_set:%num% | einfo:{id:%num% str:%str% } ",
      "bi:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } "
      "einfo_set:%num% einfo:{id:%num% str:%str% } ",
      "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } ",
      "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } ",
      "bi:%lnum% block:%num% buffer:{count:%num% data:*(count)[%num%] } einfo_set:%num% | "
      "einfo:{id:%num% str:%str% } good:%num% ",
  };
  // Row i names the request whose format is row i of expected, and i is also the id the loop
  // demands. A new request has to go in at the same place in both lists.
  const char* const names[] = {
      "asynchronous_erase", "blank_map",      "block_crc",       "block_erase_done",
      "block_erased",       "copy_to_flash",  "detect",          "driver_valid",
      "driver_version",     "find_chip_in_db", "get_agent_size", "get_detect_rank",
      "get_flash_type",     "program_direct", "read_array",      "reset",
      "start_block_erase",  "verify",
  };
  // A fatal check, because the loop runs to FD_REQUEST_COUNT and would read past the end of
  // expected if the table had more rows.
  ASSERT_EQ(std::size(expected), size_t{FD_REQUEST_COUNT});
  for (int32_t i = 0; i < FD_REQUEST_COUNT; ++i) {
    const ZPXMessageEntry& entry = kFlashDriverRequests[i];
    EXPECT_STREQ(entry.name, names[i]);
    EXPECT_STREQ(entry.fmt, expected[i]) << entry.name;
    EXPECT_EQ(entry.id, i);
    EXPECT_EQ(entry.flags, 1);
  }
}

TEST(FlashDriverTableTest, HostFunctionsPutTheBarBeforeTheFirstOutput) {
  struct Case {
    FdHostFunction row;
    const char* fmt;
  };
  // A sample of the shapes a format can take: bank_clear has no outputs and therefore no bar,
  // svc_flash_version has no inputs and begins with it, and target_run nests a whole structure.
  const Case cases[] = {
      {FdHostFunction::bank_clear, "bi:%lnum% "},
      {FdHostFunction::block_erase_elapsed_s, "bi:%lnum% block:%num% | elapsed_s:%num% "},
      {FdHostFunction::svc_flash_version, "| version:%num% "},
      {FdHostFunction::target_readarray8,
       "ti:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } "
       "einfo_set:%num% einfo:{id:%num% str:%str% } "},
      {FdHostFunction::target_run,
       "ti:%lnum% agent:{start_addr:{} finish_addr:{} agent_size:%num% safe_begin:{} "
       "safe_length:%num% wait_cycle_begin_off:%num% wait_cycle_size:%num% timeout_ms:%num% } "
       "einfo_set:%num% | einfo:{id:%num% str:%str% } "},
      {FdHostFunction::print_string,
       "ti:%lnum% bank:%num% str:%str% error:%num% verbose_only:%num% "},
      {FdHostFunction::get_bi, "ti:%lnum% bank:%num% | bi:%lnum% "},
  };
  for (const Case& c : cases) {
    // The enumerator serves as the table index, so this also fails when the enum and the table
    // fall out of step.
    const ZPXMessageEntry& entry = kFlashDriverHostFunctions[static_cast<int>(c.row)];
    EXPECT_STREQ(entry.fmt, c.fmt) << entry.name;
  }
  for (int32_t i = 0; i < FD_HOST_FUNCTION_COUNT; ++i) {
    EXPECT_EQ(kFlashDriverHostFunctions[i].id, i);
    EXPECT_EQ(kFlashDriverHostFunctions[i].flags, 1);
  }
  EXPECT_STREQ(kFlashDriverHostFunctions[0].name, "bank_clear");
  // A row added or removed between index 0 and 53 shifts this name, so the pair guards the order
  // without listing the rows between.
  EXPECT_STREQ(kFlashDriverHostFunctions[53].name, "unlock_blocks_enabled");
}

// ---- Every row's fields survive the wire in both directions ----

// Writes direction Dir of a filled frame and reads it into a fresh one.
template <class Dir, class Frame>
void expect_round_trip(const char* name) {
  Frame sent;
  // Both directions are filled whichever one is sent, so a field encoded in the wrong direction
  // would carry real data.
  fdtest::fill<FdDir_in>(sent);
  fdtest::fill<FdDir_out>(sent);
  auto message = new_body();
  // The message name goes in front of the fields. The asciiNextWord call below moves the reader
  // past it, since the decoder would otherwise take it for the first field.
  message->asciiPutBareWord(name);
  fd_encode_fields<Dir>(sent, message.get());
  auto in = reader(*message);
  int32_t length = 0;
  in->asciiNextWord(&length);
  Frame got;
  EXPECT_TRUE(fd_decode_fields<Dir>(got, in.get()));
  // Only the fields of Dir are compared, because the fresh frame receives nothing for the other
  // direction.
  EXPECT_EQ(fdtest::fields_of<Dir>(got), fdtest::fields_of<Dir>(sent));
}

// One test case. The plain function pointer lets rows with different frame types share one array.
struct Row {
  const char* name;
  void (*check)(const char* name);
};

// gtest finds this overload by argument-dependent lookup and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

template <class Frame>
void both_directions(const char* name) {
  expect_round_trip<FdDir_in, Frame>(name);
  expect_round_trip<FdDir_out, Frame>(name);
}

// Name and frame type come from the same token, so a row cannot be checked against another row's
// frame.
#define FD_TEST_REQUEST_ROW(row) {#row, both_directions<fd_request::served::row>},
#define FD_TEST_HOST_ROW(row) {#row, both_directions<fd_host::served::row>},
// A message added to either list gets its round trip without a change here.
const Row kRows[] = {FD_REQUESTS(FD_TEST_REQUEST_ROW) FD_HOST_FUNCTIONS(FD_TEST_HOST_ROW)};

class FlashDriverRowTest : public testing::TestWithParam<Row> {};

TEST_P(FlashDriverRowTest, FieldsSurviveTheWireInBothDirections) {
  GetParam().check(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(AllMessages, FlashDriverRowTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& row) {
                           // gtest demands distinct test names; the index provides that even if a
                           // request and a host function are called the same.
                           return std::to_string(row.index) + "_" + row.param.name;
                         });

TEST(FlashDriverFrameTest, ClearingOutputsLeavesInputsAndPresetAddresses) {
  gadr address{0x1234, 0};
  uint32_t bytes = 9;
  FlashDriverArray8 buffer;
  // A filled array and a nonzero count give the clear something to undo; empty ones would pass
  // even if it did nothing.
  buffer.allocate(2);
  // The frame holds a pointer to address, so the clear could overwrite the caller's preset value;
  // it has to stay at 0x1234, unlike the array and the number of the next frame.
  fd_host::called::target_pad_addr32 pad{{5}, {6}, {&address}};
  fd_clear_fields<FdDir_out>(pad);
  EXPECT_EQ(address.lo, 0x1234u);
  fd_host::called::get_blank_map map{{1}, {2}, {&buffer}, {&bytes}};
  fd_clear_fields<FdDir_out>(map);
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(map.bi.value(), 1u);
}

}  // namespace
